#include "format/bit_writer.h"

#include <gtest/gtest.h>

#include <array>

namespace varq {
namespace {

TEST(BitWriter, WholeWordOnEmptyAccumulatorAndStraddlingFields) {
  std::array<uint32_t, 4> words{};
  BitWriter w{words};
  put_bits(w, 0xCAFEBABEu, 32);
  EXPECT_EQ(w.count, 1u);
  EXPECT_EQ(words[0], 0xCAFEBABEu);
  EXPECT_EQ(w.free, 32);
  put_bits(w, 0x5, 3);
  put_bits(w, 0xFFFFFFFFu, 32);  // straddles: 29 bits here, 3 in the next word
  EXPECT_EQ(words[1], 0xBFFFFFFFu);
  EXPECT_EQ(w.accumulator, 0xE0000000u);
  EXPECT_EQ(w.free, 29);
  EXPECT_EQ(w.total_bits, 67u);
  put_bits(w, 0xFF, 1);  // only the low bit counts
  EXPECT_EQ(w.accumulator, 0xF0000000u);
  finish_bits(w);
  EXPECT_EQ(w.count, 3u);
  EXPECT_EQ(words[2], 0xF0000000u);
  finish_bits(w);  // nothing pending: no extra word
  EXPECT_EQ(w.count, 3u);
}

TEST(BitWriter, PatchesFieldsInWordsAndAccumulator) {
  // Bits before the 20-bit field: inside one word, ending at the word's end, starting 5 bits
  // before the boundary, starting on a fresh word.
  for (const int lead : {0, 12, 27, 32}) {
    std::array<uint32_t, 4> words{};
    BitWriter w{words};
    put_bits(w, 0, lead);
    const BitPosition at = get_position(w);
    put_bits(w, 0, 20);
    put_bits(w, 1, 1);  // a bit behind the field must survive
    ASSERT_TRUE(patch_bits(w, 0xABCDE, 20, at));
    finish_bits(w);
    SCOPED_TRACE(lead);
    // Reassemble the field from the first 64 bits.
    const uint64_t bits = uint64_t(words[0]) << 32 | words[1];
    EXPECT_EQ((bits >> (64 - lead - 20)) & 0xFFFFF, 0xABCDEu);
    EXPECT_EQ((bits >> (64 - lead - 21)) & 1, 1u);
    EXPECT_EQ(bits & ((uint64_t(1) << (64 - lead - 21)) - 1), 0u);
  }
}

TEST(BitWriter, RefusesPositionsItNoLongerHolds) {
  std::array<uint32_t, 2> words{};
  BitWriter w{words};
  put_bits(w, 0, 8);
  const BitPosition at = get_position(w);
  EXPECT_FALSE(patch_bits(w, 1, 1, BitPosition{5, 32}));
  EXPECT_FALSE(patch_bits(w, 1, 0, at));
  EXPECT_TRUE(patch_bits(w, 1, 1, at));
  EXPECT_EQ(w.accumulator, 0x00800000u);
}

TEST(BitWriter, FullBufferIsFlaggedNotOverrun) {
  std::array<uint32_t, 1> words{};
  BitWriter w{words};
  put_bits(w, 0x11111111u, 32);
  EXPECT_FALSE(w.overflow);
  put_bits(w, 0x22222222u, 32);
  EXPECT_TRUE(w.overflow);
  EXPECT_EQ(w.count, 1u);
  EXPECT_EQ(words[0], 0x11111111u);
}

TEST(BitWriter, StoresLittleEndianBytes) {
  const uint32_t words[] = {0x07585156u, 0x01020304u};
  std::array<uint8_t, 8> bytes{};
  store_words_le(words, bytes);
  const std::array<uint8_t, 8> expect = {'V', 'Q', 'X', 7, 4, 3, 2, 1};
  EXPECT_EQ(bytes, expect);
}

}  // namespace
}  // namespace varq
