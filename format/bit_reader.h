#pragma once
// Reading the stream's bits: 32-bit little-endian words, most significant bit first, from a ring
// of words that the stream reader refills behind the read position.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace varq {

inline constexpr uint32_t kRingWords = 16384;  // a power of two: indices wrap by masking

struct BitReader {
  std::array<uint32_t, kRingWords> ring{};  // filled by the stream reader

  // Back to the stream start: the first read loads ring[0]; the position count restarts at 0.
  void reset();

  // n = 0...32 bits, most significant first. Inline: the frame parsers call these per code.
  [[nodiscard]] uint32_t read(unsigned n);
  [[nodiscard]] uint32_t read_bit() { return read(1); }
  // The same bits read() would return, without consuming them.
  [[nodiscard]] uint32_t peek(unsigned n) const;
  // The next 32 bits left-aligned (what a code-table lookup compares against).
  [[nodiscard]] uint32_t window() const { return peek(32); }
  void skip(unsigned n) { (void)read(n); }

  // Bits consumed since reset, modulo 2^32. Counts ring wraps, so the caller must ask at least
  // once per pass through the ring (every frame does).
  [[nodiscard]] uint32_t position();

  // Index of the word being read (-1 before the first read) and bits of it already consumed.
  [[nodiscard]] int32_t word_index() const { return index_; }
  [[nodiscard]] unsigned bits_consumed() const { return consumed_; }

 private:
  int32_t index_ = -1;
  uint32_t current_ = 0;
  unsigned consumed_ = 32;
  int32_t last_counted_index_ = -1;
  uint32_t wraps_ = 0;
};

inline uint32_t BitReader::peek(unsigned n) const {
  if (n == 0) return 0;
  if (n > 32) n = 32;
  const unsigned end = consumed_ + n;
  const uint64_t mask = (uint64_t{1} << n) - 1;
  if (end <= 32) {
    // Shifting in 64 bits keeps end = 32 (nothing left of the word) well defined.
    return static_cast<uint32_t>((uint64_t{current_} << 32 >> (64 - end)) & mask);
  }
  const uint32_t next = ring[static_cast<uint32_t>(index_ + 1) & (kRingWords - 1)];
  const uint64_t pair = uint64_t{current_} << 32 | next;
  return static_cast<uint32_t>((pair >> (64 - end)) & mask);
}

inline uint32_t BitReader::read(unsigned n) {
  if (n > 32) n = 32;
  const uint32_t value = peek(n);
  consumed_ += n;
  if (consumed_ > 31) {
    consumed_ -= 32;
    index_ = static_cast<int32_t>(static_cast<uint32_t>(index_ + 1) & (kRingWords - 1));
    current_ = ring[static_cast<uint32_t>(index_)];
  }
  return value;
}

// Copies little-endian bytes into words; a partial last word is padded with zero bytes.
// Returns the number of words written (at most words.size()).
size_t load_words_le(std::span<const uint8_t> bytes, std::span<uint32_t> words);

}  // namespace varq
