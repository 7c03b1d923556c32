#pragma once
// Reads an encoder stream back: header counts, then frame by frame through the length fields.
#include <cstdint>
#include <vector>

namespace varq::enc::test {

struct WalkedStream {
  uint32_t frames = 0;              // header frame count
  uint32_t last_frame_samples = 0;  // header copy
  int written = 0;                  // frames found behind the header
  int trailer = -1;                 // 11-bit field behind frame `frames` - 1, -1 if none
  bool clean_end = false;           // only zero bits follow the last frame, up to a word end
  size_t stream_bytes = 0;          // bytes before any tag
  std::vector<uint32_t> lengths;    // bits of each frame, from its length field
};

inline uint32_t stream_bits(const std::vector<uint8_t>& b, uint64_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++at) {
    const uint64_t word = at / 32, byte = word * 4 + 3 - (at % 32) / 8;
    const uint32_t bit = byte < b.size() ? (b[byte] >> (7 - at % 8)) & 1 : 0;
    v = v << 1 | bit;
  }
  return v;
}

// `expected_frames` bounds the walk (a stream has no end marker other than its size).
inline WalkedStream walk_stream(const std::vector<uint8_t>& b, int expected_frames) {
  WalkedStream s;
  if (b.size() < 28) return s;
  s.frames = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
  s.last_frame_samples = stream_bits(b, 5 * 32 + 1, 11);
  uint64_t at = 200;
  for (int i = 0; i < expected_frames; ++i) {
    const uint32_t length = stream_bits(b, at, 20);
    at += 20 + length;
    ++s.written;
    s.lengths.push_back(length);
    if (uint32_t(i) + 1 == s.frames) {
      s.trailer = int(stream_bits(b, at, 11));
      at += 11;
    }
  }
  const uint64_t end_bits = (at + 31) / 32 * 32;
  s.clean_end = at <= 8 * b.size();
  for (uint64_t p = at; p < end_bits && s.clean_end; ++p) s.clean_end = stream_bits(b, p, 1) == 0;
  s.stream_bytes = end_bits / 8;
  return s;
}

}  // namespace varq::enc::test
