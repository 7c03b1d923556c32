#include "format/bit_reader.h"

namespace varq {
namespace {

constexpr uint32_t kIndexMask = kRingWords - 1;

constexpr uint32_t low_mask(unsigned n) {
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

}  // namespace

void BitReader::reset() {
  index_ = -1;
  current_ = 0;
  consumed_ = 32;
  last_counted_index_ = -1;
  wraps_ = 0;
}

uint32_t BitReader::peek(unsigned n) const {
  if (n == 0) return 0;
  if (n > 32) n = 32;
  const unsigned end = consumed_ + n;
  if (end <= 32) {
    // Shifting in 64 bits keeps end = 32 (nothing left of the word) well defined.
    return uint32_t((uint64_t(current_) << 32 >> (64 - end))) & low_mask(n);
  }
  const uint32_t next = ring[uint32_t(index_ + 1) & kIndexMask];
  const uint64_t pair = uint64_t(current_) << 32 | next;
  return uint32_t(pair >> (64 - end)) & low_mask(n);
}

uint32_t BitReader::read(unsigned n) {
  if (n > 32) n = 32;
  const uint32_t value = peek(n);
  consumed_ += n;
  if (consumed_ > 31) {
    consumed_ -= 32;
    index_ = int32_t(uint32_t(index_ + 1) & kIndexMask);
    current_ = ring[uint32_t(index_)];
  }
  return value;
}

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
