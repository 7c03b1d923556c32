/*
 * Resets the bit reader, reports its position and loads bytes into words.
 */
#include "format/bit_reader.h"

namespace varq {

void BitReader::reset() {
  index_ = -1;
  current_ = 0;
  consumed_ = 32;
  last_counted_index_ = -1;
  wraps_ = 0;
}

// An index lower than at the last call means one wrap. After reset, index -1 times 32 plus 32
// consumed gives 0.
uint32_t BitReader::position() {
  if (index_ < last_counted_index_) ++wraps_;
  last_counted_index_ = index_;
  return ((wraps_ * kRingWords) + uint32_t(index_)) * 32u + consumed_;
}

size_t load_words_le(std::span<const uint8_t> bytes, std::span<uint32_t> words) {
  size_t n = 0;
  for (size_t at = 0; at < bytes.size() && n < words.size(); at += 4, ++n) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k) w |= uint32_t(bytes[at + k]) << (8 * k);
    words[n] = w;
  }
  return n;
}

}  // namespace varq
