/*
 * Completes the packing begun by put_bits: a position is noted, placeholder zeros are written, and
 * the real value is ORed over them later. Finishing flushes the partial word, after which the
 * words can be stored as bytes.
 */
#include "format/bit_writer.h"

namespace varq {

using bit_writer_detail::append_word;
using bit_writer_detail::low_mask;

BitPosition get_position(const BitWriter& writer) {
  return {writer.count, writer.free};
}

bool patch_bits(BitWriter& writer, uint32_t value, int n, BitPosition position) {
  if (n <= 0 || n > 32 || position.free < 1 || position.free > 32) return false;
  const int d = position.free - n;
  const size_t last = d < 0 ? position.index + 1 : position.index;
  // Word `count` is the highest one that exists, as the accumulator. This test precedes all
  // writes, so a refused patch changes nothing.
  if (last > writer.count) return false;
  value &= low_mask(n);
  // Word `count` is the accumulator, so a patch may reach into the word still being filled.
  auto word = [&writer](size_t i) -> uint32_t& {
    return i == writer.count ? writer.accumulator : writer.words[i];
  };
  if (d > 0) {
    word(position.index) |= value << d;
  } else if (d == 0) {
    word(position.index) |= value;
  } else {
    // With 4 bits free and n = 10, d is -6: the top 4 bits end this word and the low 6, shifted by
    // 26, start the next.
    word(position.index) |= value >> -d;
    word(position.index + 1) |= value << (d + 32);
  }
  return true;
}

void finish_bits(BitWriter& writer) {
  if (writer.free == 32) return;  // nothing pending: no extra zero word
  append_word(writer, writer.accumulator);
  writer.accumulator = 0;
  writer.free = 32;
}

void store_words_le(std::span<const uint32_t> words, std::span<uint8_t> out) {
  for (size_t i = 0; i < words.size() && 4 * i + 3 < out.size(); ++i) {
    for (size_t k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(words[i] >> (8 * k));
  }
}

}  // namespace varq
