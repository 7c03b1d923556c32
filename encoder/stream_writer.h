#pragma once
// The encoder's side of the bitstream: the word buffer and its flushes, the stream header, the
// frame writer with its coding choices, and the final header correction.
#include <array>
#include <cstdint>
#include <cstdio>

#include "encoder/psy/frame_types.h"
#include "encoder/settings.h"
#include "format/bit_writer.h"

namespace varq::enc {

inline constexpr size_t kBufferWords = 12544;
inline constexpr size_t kFlushThreshold = 8191;  // a flush leaves room for the largest frame

struct StreamWriter {
  std::array<uint32_t, kBufferWords> words{};
  std::array<uint8_t, 4 * kBufferWords> bytes{};
  BitWriter bits;
  std::FILE* out = nullptr;
  bool failed = false;           // the output refused data for good (reported)
  int last_scf[2][kBands]{};     // reference of the next frame's first index
  uint8_t scf_age[2][kBands]{};  // frames since the last absolute index (wraps)
};

// Empties the buffer and the frame-writer state and directs the words to `out`.
void init_stream_writer(StreamWriter& w, std::FILE* out);

// Writes the buffered words as little-endian bytes; retries while the output accepts nothing.
void flush_words(StreamWriter& w);

// The 200-bit header; an unsupported rate ends the program ("Internal error").
void write_stream_header(StreamWriter& w, int max_band, int profile, bool mid_side, uint32_t frames,
                         int last_frame_samples, int version, float rate);

// One frame's data (without its length field). Escaped negative indices become 0 in `frame`
// and count in `settings.clip_count`.
void write_frame(StreamWriter& w, EncoderSettings& settings, QuantFrame& frame);

// Rewrites the frame count and the gapless sample count of a finished, seekable output.
void patch_stream_header(std::FILE* out, uint32_t frames, int last_frame_samples);

}  // namespace varq::enc
