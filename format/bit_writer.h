#pragma once
// Packing bits into 32-bit words, most significant bit first. The word buffer itself, and when it
// is written out, belong to the caller; the packer only fills it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace varq {

// Where a later patch_bits goes: the word the accumulator will become, and its free bits then.
struct BitPosition {
  size_t index = 0;
  int free = 32;
};

struct BitWriter {
  std::span<uint32_t> words;  // the caller's buffer of completed words
  size_t count = 0;           // completed words in `words`
  uint32_t accumulator = 0;   // the word being filled, from bit 31 down
  int free = 32;              // bits still free in the accumulator, 1...32
  uint64_t total_bits = 0;    // bits put since the caller last reset it
  bool overflow = false;      // a completed word found no room in `words` and was lost
};

namespace bit_writer_detail {

constexpr uint32_t low_mask(int n) {
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

inline void append_word(BitWriter& writer, uint32_t word) {
  if (writer.count < writer.words.size()) {
    writer.words[writer.count++] = word;
  } else {
    writer.overflow = true;
  }
}

}  // namespace bit_writer_detail

// Appends the n low bits of value, n = 1...32 (higher bits are masked off). Inline: the frame
// writer calls it for every field.
inline void put_bits(BitWriter& writer, uint32_t value, int n) {
  using namespace bit_writer_detail;
  if (n <= 0) return;
  if (n > 32) n = 32;
  value &= low_mask(n);
  writer.total_bits += uint64_t(n);
  writer.free -= n;
  if (writer.free > 0) {
    writer.accumulator |= value << writer.free;
  } else if (writer.free == 0) {
    append_word(writer, writer.accumulator | value);
    writer.accumulator = 0;
    writer.free = 32;
  } else {
    append_word(writer, writer.accumulator | (value >> -writer.free));
    writer.free += 32;
    writer.accumulator = value << writer.free;
  }
}

[[nodiscard]] BitPosition get_position(const BitWriter& writer);

// ORs n bits into the stream at an earlier position whose bits are still zero and still held in
// `words` or the accumulator. Returns false (and changes nothing) when the position is not held.
bool patch_bits(BitWriter& writer, uint32_t value, int n, BitPosition position);

// Moves a partly filled accumulator into `words` as the last word (zeros in its low bits).
void finish_bits(BitWriter& writer);

// The words as little-endian bytes, 4 per word; out must hold 4 * words.size() bytes.
void store_words_le(std::span<const uint32_t> words, std::span<uint8_t> out);

}  // namespace varq
