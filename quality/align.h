#pragma once
// Finds the delay of a decoded signal against its source by cross-correlation and trims both
// to the part they share, for decoders that add a delay or padding.
#include "quality/wave_file.h"

namespace varq::quality {

// Delay in samples of `test` behind `ref` (negative: ahead), searched within +-max_lag.
long find_delay(const Audio& ref, const Audio& test, long max_lag);
// Drops `delay` leading samples of the test (or of the reference when negative), then cuts
// both to the shorter length.
void apply_delay(Audio& ref, Audio& test, long delay);

}  // namespace varq::quality
