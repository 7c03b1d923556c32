/*
 * Checks the variable-length code tables first as data, then in use. The structural tests prove
 * that the codes are complete and free of prefixes and that value ranges and selected codes are as
 * expected. The later ones build decode tables and send each table's values through BitWriter and
 * BitReader, comparing the lookup with a linear search. The last test covers the band-dependent
 * resolution indices of the old streams.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/bit_reader.h"
#include "format/bit_writer.h"
#include "format/frame_syntax.h"

namespace varq {
namespace {

// Keeps leading zeros, so comparing strings checks a code's length as well as its bits.
std::string bit_string(const CodeEntry& e) {
  std::string s;
  for (int i = e.length - 1; i >= 0; --i) s += ((e.bits >> i) & 1) ? '1' : '0';
  return s;
}

TEST(CodeTables, EveryTableIsACompletePrefixCode) {
  for (const CodeTable* table : all_code_tables()) {
    SCOPED_TRACE(table->name);
    // A code of length n takes up 2^(kMaxCodeLength - n) units, so a 1-bit code takes half of the
    // total. Reaching the total exactly means that no bit pattern is left without a code, provided
    // that no code is a prefix of another, which the loops below check.
    uint64_t kraft = 0;  // in units of 2^-kMaxCodeLength
    for (const CodeEntry& e : table->entries) {
      ASSERT_GE(e.length, 1);
      ASSERT_LE(e.length, kMaxCodeLength);
      kraft += uint64_t(1) << (kMaxCodeLength - e.length);
    }
    EXPECT_EQ(kraft, uint64_t(1) << kMaxCodeLength);
    for (const CodeEntry& a : table->entries) {
      for (const CodeEntry& b : table->entries) {
        // Entries are told apart by address, so two entries with identical codes still fail the
        // check.
        if (&a == &b) continue;
        EXPECT_NE(bit_string(b).rfind(bit_string(a), 0), 0u)
            << bit_string(a) << " is a prefix of " << bit_string(b);
      }
    }
  }
}

TEST(CodeTables, ValueRangesAndEscapePositions) {
  struct Case {
    const CodeTable& table;
    int first, last;
  };
  const Case cases[] = {
      {scfi_table(), 0, 3},
      {resolution_delta_table(), -5, kResolutionDeltaEscape},
      {scf_delta_table(), -7, kScfDeltaEscape},
      {sample_table(1, false), 0, 26},
      {sample_table(1, true), 0, 26},
      {sample_table(2, false), 0, 24},
      {sample_table(2, true), 0, 24},
      {sample_table(5, true), -7, 7},
      {sample_table(7, false), -31, 31},
      {scfi_table_v4(), 0, 7},
      {scf_delta_table_v4(), -6, 6},
      {resolution_index_table_v4(0), 0, 15},
      {resolution_index_table_v4(11), 0, 7},
      {resolution_index_table_v4(23), 0, 3},
      {sample_table_v4(1), -1, 1},
      {sample_table_v4(6), -15, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table.name);
    EXPECT_EQ(c.table.first_value, c.first);
    EXPECT_EQ(c.table.last_value(), c.last);
  }
  // The writer finds the escapes as the tables' last entries.
  EXPECT_EQ(bit_string(resolution_delta_table().code_for(kResolutionDeltaEscape)), "010111010");
  EXPECT_EQ(bit_string(scf_delta_table().code_for(kScfDeltaEscape)), "1100");
  EXPECT_EQ(bit_string(sample_table(7, true).code_for(-31)), "11011110100100");
  EXPECT_EQ(bit_string(resolution_index_table_v4(5).code_for(15)), "01110000000000");
}

TEST(CodeTables, SampleTablesCoverTheirResolution) {
  for (int res = 3; res <= 7; ++res) {
    for (bool b : {false, true}) {
      // Tables are symmetric around zero where checked in full above: resolution 5 runs from -7 to
      // 7, so its half range is 7.
      EXPECT_EQ(sample_table(res, b).first_value, -kHalfRange[size_t(res)]) << res << b;
    }
    EXPECT_EQ(sample_table_v4(res).last_value(), kHalfRange[size_t(res)]) << res;
  }
}

TEST(CodeTables, LookupNeedsSteppingOnlyWhereCodesOutgrowIt) {
  for (const CodeTable* table : all_code_tables()) {
    DecodeTable decode;
    build_decode_table(*table, decode);
    const std::string name = table->name;
    const bool expect = name == "resolution 6 B" || name == "resolution 7 B";
    EXPECT_EQ(decode.needs_stepping, expect) << name;
  }
}

// Every value, written behind a varying number of filler bits so that codes straddle word
// boundaries, reads back through both the lookup and the plain linear search.
TEST(CodeTables, EveryValueSurvivesWriteAndRead) {
  for (const CodeTable* table : all_code_tables()) {
    SCOPED_TRACE(table->name);
    DecodeTable with_lookup, linear;
    build_decode_table(*table, with_lookup);
    // A lookup width of 0 leaves the linear search to do the work, as a reference for the fast
    // path.
    build_decode_table(*table, linear, 0);
    for (int filler = 0; filler < 32; filler += 5) {
      BitReader reader;
      // The writer fills the reader's own ring, so nothing has to be copied. The pending bits must
      // be flushed by finish_bits() before the reader is reset to the start.
      BitWriter writer{reader.ring};
      put_bits(writer, 0x5A5A5A5Au, filler);
      for (int v = table->first_value; v <= table->last_value(); ++v) {
        put_bits(writer, table->code_for(v).bits, table->code_for(v).length);
      }
      finish_bits(writer);
      ASSERT_FALSE(writer.overflow);
      reader.reset();
      reader.skip(unsigned(filler));
      for (int v = table->first_value; v <= table->last_value(); ++v) {
        const uint32_t window = reader.window();
        // The window holds the next 32 bits with the code at the top; bits of the following codes
        // behind it must not affect the search.
        const SortedCode& fast = find_code(with_lookup, window);
        const SortedCode& slow = find_code(linear, window);
        ASSERT_EQ(fast.value, v);
        ASSERT_EQ(slow.value, v);
        // With a width of 0 the shift below would be by 32, which is undefined for a 32-bit value.
        if (with_lookup.lookup_bits > 0 && !with_lookup.needs_stepping) {
          // Without stepping the lookup slot itself must name the code.
          const uint8_t slot = with_lookup.lookup[window >> (32 - with_lookup.lookup_bits)];
          ASSERT_EQ(&with_lookup.entries[slot], &fast);
        }
        // Only the found length moves the reader on, so a wrong length would also spoil the values
        // that follow.
        reader.skip(fast.length);
      }
    }
  }
}

TEST(CodeTables, ResolutionIndexMapOfOldStreams) {
  struct Case {
    int band, index, res;
  };
  // The index has 4 bits at band 10, 3 at band 11 and 2 at band 23. The highest index of a width
  // (15, 7 or 3) means resolution 17, while the smaller ones tested stand for themselves. Index 4
  // does not fit band 31 and gives 0.
  const Case cases[] = {{0, 0, 0},   {0, 14, 14}, {0, 15, 17}, {10, 15, 17}, {11, 6, 6},
                        {11, 7, 17}, {22, 7, 17}, {23, 2, 2},  {31, 3, 17},  {31, 4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(resolution_from_index_v4(c.band, c.index), c.res) << c.band << " " << c.index;
  }
  EXPECT_EQ(raw_index_bits_v4(10), 4);
  EXPECT_EQ(raw_index_bits_v4(11), 3);
  EXPECT_EQ(raw_index_bits_v4(23), 2);
}

}  // namespace
}  // namespace varq
