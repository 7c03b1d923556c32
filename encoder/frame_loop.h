#pragma once
// The frame loop of a run and its finish: fades, coding, packing, the trailer and the tag.
#include "encoder/driver.h"

namespace varq::enc {

void run_frame_loop(EncoderRun& run);

// Fades frame n (whose samples are at entries 448.. of the window) when it lies wholly inside
// the fade-in, or starts inside the fade-out.
void apply_fades(EncoderRun& run, uint64_t n);

// Back-patch, tag, closing and deleting the input; 0 unless the input or the output failed.
[[nodiscard]] int finish_run(EncoderRun& run);

// Reads the next block and updates the counts (also on the end-of-input path).
void read_next_block(EncoderRun& run);

// A block of min(n, 1152) samples into the window's current frame; the count read.
int read_block(EncoderRun& run, uint64_t n);

// A header that announced more than the input holds: the counts shrink to what was read.
void check_end_of_input(EncoderRun& run);

}  // namespace varq::enc
