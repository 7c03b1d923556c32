/*
 * Checks that the reader delivers bits from the top of each 32-bit ring word downwards, across
 * word boundaries and across the end of the ring. Most tests place known words in the ring through
 * reader_with(), then compare values and the running bit position; the last one covers packing
 * bytes into such words.
 */
#include "format/bit_reader.h"

#include <gtest/gtest.h>

#include <memory>

namespace varq {
namespace {

// A heap-held reader: the ring is 64 KiB.
std::unique_ptr<BitReader> reader_with(std::initializer_list<uint32_t> words) {
  auto reader = std::make_unique<BitReader>();
  size_t i = 0;
  for (uint32_t w : words) reader->ring[i++] = w;
  // Reading starts at ring[0]. Words that were not given read as zero, which the tests rely on
  // past their data.
  reader->reset();
  return reader;
}

TEST(BitReader, ReadsMostSignificantBitFirstAcrossWords) {
  auto r = reader_with({0x12345678u, 0x9ABCDEF0u, 0xFFFFFFFFu});
  struct Step {
    unsigned n;
    uint32_t value;
  };
  const Step steps[] = {
      {4, 0x1},    {8, 0x23},      {0, 0}, {20, 0x45678},     // ends exactly on the word
      {12, 0x9AB}, {24, 0xCDEF0F}, {1, 1}, {32, 0xFFFFFFE0},  // straddles into zeros
  };
  for (const Step& s : steps) {
    // Peeking first and then reading the same value shows that peek() does not move the position.
    EXPECT_EQ(r->peek(s.n), s.value) << "n=" << s.n;
    EXPECT_EQ(r->read(s.n), s.value) << "n=" << s.n;
  }
}

TEST(BitReader, WholeWordsAndWindow) {
  auto r = reader_with({0xDEADBEEFu, 0x01234567u});
  EXPECT_EQ(r->window(), 0xDEADBEEFu);
  EXPECT_EQ(r->read(32), 0xDEADBEEFu);
  EXPECT_EQ(r->position(), 32u);
  r->skip(4);
  // 36 bits are consumed, so the window holds the remaining 28 bits of the second word followed by
  // 4 from the zero word behind it.
  EXPECT_EQ(r->window(), 0x12345670u);
  EXPECT_EQ(r->read_bit(), 0u);
  EXPECT_EQ(r->position(), 37u);
}

TEST(BitReader, RingWrapsAndPositionCountsOn) {
  auto r = reader_with({});
  r->ring[kRingWords - 1] = 0xABCD0000u;
  r->ring[0] = 0x12340000u;
  for (uint32_t i = 0; i + 1 < kRingWords; ++i) {
    (void)r->read(32);
    if (i % 1000 == 0) (void)r->position();
  }
  EXPECT_EQ(r->position(), (kRingWords - 1) * 32);
  // The last word's low half and the first word's high half, read as one field.
  EXPECT_EQ(r->read(16), 0xABCDu);
  EXPECT_EQ(r->read(32), 0x00001234u);
  EXPECT_EQ(r->word_index(), 0);
  EXPECT_EQ(r->position(), kRingWords * 32 + 16);
  r->reset();
  EXPECT_EQ(r->position(), 0u);
  EXPECT_EQ(r->read(16), 0x1234u);
}

TEST(BitReader, LoadsLittleEndianWords) {
  const uint8_t bytes[] = {'V', 'Q', 'X', 0x07, 0xAA};
  uint32_t words[3] = {1, 1, 1};
  // Five bytes make two words: the second is filled up with zeros, and the third keeps its old
  // value.
  EXPECT_EQ(load_words_le(bytes, words), 2u);
  EXPECT_EQ(words[0], 0x0758'5156u);
  EXPECT_EQ(words[1], 0xAAu);
  EXPECT_EQ(words[2], 1u);
}

}  // namespace
}  // namespace varq
