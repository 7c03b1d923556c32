/*
 * Holds the variable-length codes as compile-time data and hands out references to them by
 * purpose, resolution or band. Code strings become bit values with lengths, each array of them is
 * wrapped in one row of kTables, and the accessors compute a row number from the TableIndex
 * constants. Within a row, a code's position plus the row's first value gives the decoded value,
 * so inserting or reordering entries would change what a stream means. One family has tables A and
 * B per resolution; the other, marked 4-6, has a single table per resolution and coded resolution
 * indices.
 */
#include <cstddef>

#include "format/frame_syntax.h"

namespace varq {
namespace {

// Codes are written as their bit strings, first stream bit first, so that the tables read like
// the format's own listing; each entry's position gives its value.
constexpr CodeEntry C(const char* bits) {
  // The bits end up right-aligned, and leading zeros survive only in the length: "00" and "000"
  // both have bits 0 but lengths 2 and 3. The 16-bit field leaves room, as the longest code below
  // has 14 bits.
  CodeEntry e;
  for (; *bits != '\0'; ++bits) {
    e.bits = uint16_t(e.bits << 1 | (*bits == '1' ? 1 : 0));
    ++e.length;
  }
  return e;
}

// Values 0 to 3. No code is the start of another, so a reader can stop at the first match: the
// bits 0, 1, 1 can only mean value 2.
constexpr CodeEntry kScfi[] = {C("010"), C("1"), C("011"), C("00")};
// Values -5 to 4. The one-bit code sits at position 5, so an unchanged resolution (-5 + 5 = 0)
// costs a single bit.
constexpr CodeEntry kResDelta[] = {C("01011100"),  C("0101111"),  C("01010"), C("0100"),
                                   C("00"),        C("1"),        C("011"),   C("010110"),
                                   C("010111011"), C("010111010")};
// Values -7 to 8. Lengths do not simply grow with distance from 0: the last entry, 8, takes 4 bits
// while its neighbour 7 takes 6.
constexpr CodeEntry kScfDelta[] = {C("100000"), C("00100"), C("10001"),  C("11110"),
                                   C("1101"),   C("000"),   C("011"),    C("1001"),
                                   C("101"),    C("010"),   C("1110"),   C("0011"),
                                   C("11111"),  C("00101"), C("100001"), C("1100")};
// One code covers three samples of three levels each, so there are 27 entries with values 0 to 26.
// Position 13 = 1 + 3 + 9 is the group with all three at the middle level, and has the shortest
// code.
constexpr CodeEntry kRes1A[] = {
    C("110110"), C("01001"),  C("100000"), C("00101"),  C("1010"),   C("00111"), C("110100"),
    C("00000"),  C("100011"), C("01010"),  C("0110"),   C("00100"),  C("1011"),  C("111"),
    C("1100"),   C("00011"),  C("0111"),   C("01011"),  C("100010"), C("00001"), C("110101"),
    C("00110"),  C("1001"),   C("00010"),  C("100001"), C("01000"),  C("110111")};
// Same 27 groups as table A but more uneven: the all-middle group at position 13 takes 1 bit
// instead of 3, while the rarest codes grow from 6 to 9 bits.
constexpr CodeEntry kRes1B[] = {
    C("01100111"),  C("0111110"), C("011100001"), C("0110111"), C("0011"), C("0110100"),
    C("01100101"),  C("0111100"), C("011100011"), C("011000"),  C("0000"), C("0111101"),
    C("0100"),      C("1"),       C("0101"),      C("0111111"), C("0001"), C("0111011"),
    C("011100010"), C("0111001"), C("01100100"),  C("0110101"), C("0010"), C("0110110"),
    C("011100000"), C("0111010"), C("01100110")};
// One code covers two samples of five levels each, 25 groups in all. Position 12 = 2 + 10 is the
// pair with both at the middle level, and its 3-bit code is the shortest.
constexpr CodeEntry kRes2A[] = {C("1011001"), C("101111"), C("01111"), C("00000"),  C("1011011"),
                                C("00100"),   C("0110"),   C("1101"),  C("0100"),   C("00101"),
                                C("10100"),   C("1100"),   C("100"),   C("1111"),   C("01110"),
                                C("00011"),   C("0011"),   C("1110"),  C("0101"),   C("00001"),
                                C("1011010"), C("00010"),  C("10101"), C("101110"), C("1011000")};
// The middle pair at position 12 drops to 2 bits here, against codes of up to 10 bits at the
// corners.
constexpr CodeEntry kRes2B[] = {
    C("1110011001"), C("1110001"), C("110011"), C("11100111"), C("1110011010"),
    C("1101000"),    C("11110"),   C("000"),    C("11101"),    C("1101001"),
    C("110010"),     C("001"),     C("10"),     C("011"),      C("110001"),
    C("1101011"),    C("11011"),   C("010"),    C("11111"),    C("1110000"),
    C("1110011000"), C("1101010"), C("110000"), C("1110010"),  C("1110011011")};
// From this resolution on each code stands for one signed sample, here -3 to 3, so position 3 is
// the value 0.
constexpr CodeEntry kRes3A[] = {C("1100"), C("100"), C("00"),  C("01"),
                                C("111"),  C("101"), C("1101")};
// Tables A and B of a resolution must list the same values in the same order, as both rows share
// one first value: -1 is "00" in A and "10" in B.
constexpr CodeEntry kRes3B[] = {C("00100"), C("0011"), C("10"),   C("11"),
                                C("01"),    C("000"),  C("00101")};
// Nearly flat: -4 and 4 take 4 bits, everything between takes 3.
constexpr CodeEntry kRes4A[] = {C("0101"), C("000"), C("100"), C("110"), C("111"),
                                C("101"),  C("011"), C("001"), C("0100")};
// Here -1 and 0 take 2 bits, paid for by 5-bit codes at both ends.
constexpr CodeEntry kRes4B[] = {C("01001"), C("1100"), C("011"),  C("00"),   C("10"),
                                C("111"),   C("1101"), C("0101"), C("01000")};
// Values -7 to 7; the 3-bit codes are those for -2 to 1.
constexpr CodeEntry kRes5A[] = {C("111001"), C("10111"), C("1000"),  C("1010"),  C("1101"),
                                C("000"),    C("010"),   C("011"),   C("001"),   C("1111"),
                                C("1100"),   C("1001"),  C("11101"), C("10110"), C("111000")};
// The 3-bit codes reach from -3 to 2, and the ends grow to 8 bits.
constexpr CodeEntry kRes5B[] = {C("11100101"), C("111000"),  C("00111"),   C("0010"),
                                C("000"),      C("011"),     C("101"),     C("110"),
                                C("100"),      C("010"),     C("1111"),    C("11101"),
                                C("00110"),    C("1110011"), C("11100100")};
// Values -15 to 15; position 15 is 0, and -3 to 2 take 4 bits each.
constexpr CodeEntry kRes6A[] = {
    C("1000001"), C("000110"), C("101100"), C("101101"), C("111011"), C("01101"), C("10001"),
    C("10011"),   C("10111"),  C("10101"),  C("11010"),  C("11110"),  C("0000"),  C("0010"),
    C("0101"),    C("0111"),   C("0011"),   C("0100"),   C("11111"),  C("11100"), C("11001"),
    C("11011"),   C("11000"),  C("10100"),  C("10010"),  C("01100"),  C("00010"), C("111010"),
    C("100001"),  C("000111"), C("1000000")};
// Codes run to 13 bits but the direct lookup width is 7, so the first 7 bits do not always settle
// the value: "1100101" begins the codes of -15 to -11 and of 13 to 15.
constexpr CodeEntry kRes6B[] = {
    C("1100101001000"), C("1100101001010"), C("1100101000"), C("110010101"),   C("11001011"),
    C("1100110"),       C("110001"),        C("01001"),      C("01111"),       C("11111"),
    C("0010"),          C("0110"),          C("1000"),       C("1011"),        C("1101"),
    C("000"),           C("1110"),          C("1010"),       C("1001"),        C("0101"),
    C("0011"),          C("11110"),         C("01110"),      C("01000"),       C("110000"),
    C("1100111"),       C("11001001"),      C("11001000"),   C("11001010011"), C("1100101001001"),
    C("1100101001011")};
// Values -31 to 31, with 0 at position 31. No code exceeds 8 bits, which is also the lookup width.
constexpr CodeEntry kRes7A[] = {
    C("01100111"), C("10011001"), C("10110101"), C("11101001"), C("1000000"), C("1000001"),
    C("1001101"),  C("1010001"),  C("1011011"),  C("1110001"),  C("1110000"), C("011000"),
    C("011101"),   C("100011"),   C("100101"),   C("101001"),   C("101100"),  C("101110"),
    C("110011"),   C("110001"),   C("110110"),   C("110111"),   C("111001"),  C("111100"),
    C("00000"),    C("00010"),    C("01010"),    C("00101"),    C("01001"),   C("00110"),
    C("01101"),    C("00111"),    C("01011"),    C("01111"),    C("01000"),   C("00100"),
    C("00011"),    C("00001"),    C("111111"),   C("111110"),   C("111101"),  C("110101"),
    C("111011"),   C("110100"),   C("110000"),   C("101111"),   C("101011"),  C("101010"),
    C("100111"),   C("100100"),   C("100001"),   C("011100"),   C("1110101"), C("1100101"),
    C("1100100"),  C("1010000"),  C("1000101"),  C("1000100"),  C("0110010"), C("11101000"),
    C("10110100"), C("10011000"), C("01100110")};
// Codes near 0 take as few as 4 bits and the outermost take 14, well past the lookup width of 8.
constexpr CodeEntry kRes7B[] = {
    C("11011110100100"), C("11011110101101"), C("11011110100110"), C("11011110101110"),
    C("110111101010"),   C("1011110000"),     C("1011110001"),     C("010100000"),
    C("010100010"),      C("110111100"),      C("01111010"),       C("11011111"),
    C("0111100"),        C("1001001"),        C("1101110"),        C("001110"),
    C("011000"),         C("011001"),         C("100010"),         C("100101"),
    C("110110"),         C("00011"),          C("01001"),          C("01011"),
    C("10000"),          C("10011"),          C("10101"),          C("11000"),
    C("11010"),          C("11101"),          C("11111"),          C("0010"),
    C("0000"),           C("11110"),          C("11100"),          C("11001"),
    C("10110"),          C("10100"),          C("01110"),          C("01101"),
    C("01000"),          C("00110"),          C("00010"),          C("101110"),
    C("100011"),         C("011111"),         C("010101"),         C("001111"),
    C("1011111"),        C("1001000"),        C("0101001"),        C("10111101"),
    C("01111011"),       C("101111001"),      C("010100001"),      C("1101111011"),
    C("0101000111"),     C("0101000110"),     C("110111101000"),   C("11011110101111"),
    C("11011110100111"), C("11011110101100"), C("11011110100101")};
// Eight values, 0 to 7, where the other family's table has four; the last, 7, has the 1-bit code.
constexpr CodeEntry kScfiV4[] = {C("001011"), C("00111"), C("00110"),  C("01"),
                                 C("00100"),  C("000"),   C("001010"), C("1")};
// Sixteen entries, because bands 0 to 10 use 4-bit indices. The size must stay 1 <<
// raw_index_bits_v4(band), or resolution_from_index_v4 would see a different top index.
constexpr CodeEntry kResIndexLowV4[] = {C("010"),
                                        C("1"),
                                        C("00"),
                                        C("01111"),
                                        C("011101"),
                                        C("01101"),
                                        C("01100"),
                                        C("0111001"),
                                        C("01110001"),
                                        C("011100001"),
                                        C("0111000001"),
                                        C("01110000001"),
                                        C("011100000001"),
                                        C("0111000000001"),
                                        C("01110000000001"),
                                        C("01110000000000")};
// Eight entries for the 3-bit indices of bands 11 to 22. Index 1, not 0, has the shortest code.
constexpr CodeEntry kResIndexMidV4[] = {C("01"),    C("1"),      C("001"),     C("0001"),
                                        C("00001"), C("000001"), C("0000001"), C("0000000")};
// Four entries for the 2-bit indices of bands 23 to 31.
constexpr CodeEntry kResIndexHighV4[] = {C("1"), C("01"), C("001"), C("000")};
// Values -6 to 6, with "00" at position 6 for no change.
constexpr CodeEntry kScfDeltaV4[] = {C("010100"), C("01011"), C("0100"),  C("11000"), C("1011"),
                                     C("100"),    C("00"),    C("111"),   C("011"),   C("1101"),
                                     C("1010"),   C("11001"), C("010101")};
// Single samples -1, 0 and 1, not groups: three zeros take 3 bits here, where kRes1B spends 1 on
// them.
constexpr CodeEntry kRes1V4[] = {C("01"), C("1"), C("00")};
// Single samples -2 to 2, again without pairing.
constexpr CodeEntry kRes2V4[] = {C("100"), C("00"), C("11"), C("01"), C("101")};
constexpr CodeEntry kRes3V4[] = {C("10001"), C("101"),  C("01"),   C("11"),
                                 C("00"),    C("1001"), C("10000")};
constexpr CodeEntry kRes4V4[] = {C("0101"), C("1110"), C("011"),  C("101"), C("00"),
                                 C("110"),  C("100"),  C("1111"), C("0100")};
constexpr CodeEntry kRes5V4[] = {C("111001"), C("10111"), C("11101"), C("0011"),  C("1101"),
                                 C("1111"),   C("010"),   C("100"),   C("011"),   C("000"),
                                 C("1100"),   C("1010"),  C("0010"),  C("10110"), C("111000")};
// Values -15 to 15. The mapping is not mirrored around 0, so a code cannot be derived from that of
// the opposite value.
constexpr CodeEntry kRes6V4[] = {
    C("0001000"), C("1011000"), C("101000"), C("000101"), C("101101"), C("111000"), C("01001"),
    C("10111"),   C("11000"),   C("11011"),  C("11101"),  C("11111"),  C("0011"),   C("0010"),
    C("0111"),    C("1001"),    C("1000"),   C("0101"),   C("0110"),   C("0000"),   C("11110"),
    C("11010"),   C("11001"),   C("10101"),  C("00011"),  C("111001"), C("101001"), C("010001"),
    C("010000"),  C("1011001"), C("0001001")};
constexpr CodeEntry kRes7V4[] = {
    C("00010001"), C("10010111"), C("11010100"), C("0001001"),  C("1010000"), C("0001010"),
    C("0001011"),  C("0111111"),  C("1011001"),  C("1100001"),  C("1101011"), C("1111110"),
    C("010010"),   C("100100"),   C("100110"),   C("101010"),   C("101011"),  C("101101"),
    C("110011"),   C("110010"),   C("111000"),   C("111001"),   C("111100"),  C("111101"),
    C("00110"),    C("00000"),    C("01000"),    C("00111"),    C("01110"),   C("01010"),
    C("10001"),    C("01011"),    C("10000"),    C("00101"),    C("01101"),   C("00100"),
    C("01100"),    C("00001"),    C("00011"),    C("111110"),   C("111011"),  C("110111"),
    C("110110"),   C("110001"),   C("110100"),   C("101111"),   C("101110"),  C("101001"),
    C("100111"),   C("011110"),   C("010011"),   C("1110101"),  C("1110100"), C("1100000"),
    C("1011000"),  C("1001010"),  C("0111110"),  C("11111110"), C("1010001"), C("11111111"),
    C("11010101"), C("10010110"), C("00010000")};

// Widths of the decoder's direct lookup; 0 means a linear search from the first entry.
constexpr CodeTable kTables[] = {
    {"SCFI", 0, kScfi, 0},
    {"resolution delta", -5, kResDelta, 0},
    {"scale-factor delta", -7, kScfDelta, 6},
    {"resolution 1 A", 0, kRes1A, 6},
    {"resolution 1 B", 0, kRes1B, 9},
    {"resolution 2 A", 0, kRes2A, 7},
    {"resolution 2 B", 0, kRes2B, 10},
    {"resolution 3 A", -3, kRes3A, 4},
    {"resolution 3 B", -3, kRes3B, 5},
    {"resolution 4 A", -4, kRes4A, 4},
    {"resolution 4 B", -4, kRes4B, 5},
    {"resolution 5 A", -7, kRes5A, 6},
    {"resolution 5 B", -7, kRes5B, 8},
    {"resolution 6 A", -15, kRes6A, 7},
    {"resolution 6 B", -15, kRes6B, 7},
    {"resolution 7 A", -31, kRes7A, 8},
    {"resolution 7 B", -31, kRes7B, 8},
    {"SCFI (4-6)", 0, kScfiV4, 0},
    {"resolution index, bands 0-10 (4-6)", 0, kResIndexLowV4, 0},
    {"resolution index, bands 11-22 (4-6)", 0, kResIndexMidV4, 0},
    {"resolution index, bands 23-31 (4-6)", 0, kResIndexHighV4, 0},
    {"scale-factor delta (4-6)", -6, kScfDeltaV4, 0},
    {"resolution 1 (4-6)", -1, kRes1V4, 0},
    {"resolution 2 (4-6)", -2, kRes2V4, 0},
    {"resolution 3 (4-6)", -3, kRes3V4, 0},
    {"resolution 4 (4-6)", -4, kRes4V4, 0},
    {"resolution 5 (4-6)", -7, kRes5V4, 0},
    {"resolution 6 (4-6)", -15, kRes6V4, 0},
    {"resolution 7 (4-6)", -31, kRes7V4, 0},
};

// Row numbers in kTables. A row added or moved there needs the same change here, along with every
// constant after it.
enum TableIndex : size_t {
  kScfiAt = 0,
  kResDeltaAt = 1,
  kScfDeltaAt = 2,
  // Resolution 7 table B lands on 3 + 12 + 1 = 16, just before kScfiV4At.
  kSampleAt = 3,  // resolution r table A at kSampleAt + 2 (r - 1), table B one behind
  kScfiV4At = 17,
  kResIndexV4At = 18,
  kScfDeltaV4At = 21,
  kSampleV4At = 22,  // resolution r at kSampleV4At + r - 1
  kTableCount = 29,
};
// Catches a wrong number of rows, but not two rows swapped.
static_assert(std::size(kTables) == kTableCount);

// Pointers in row order, built at compile time so that all_code_tables needs no set-up.
constexpr auto kTablePointers = [] {
  std::array<const CodeTable*, kTableCount> p{};
  for (size_t i = 0; i < kTableCount; ++i) p[i] = &kTables[i];
  return p;
}();

// Keeps the row arithmetic in range: 0 and below act as 1, anything above 7 as 7. The caller gets
// no sign of the change, so resolutions without a code table must be told apart before asking.
int clamp_res(int res) {
  return res < 1 ? 1 : res > 7 ? 7 : res;
}

}  // namespace

const CodeTable& scfi_table() {
  return kTables[kScfiAt];
}
const CodeTable& resolution_delta_table() {
  return kTables[kResDeltaAt];
}
const CodeTable& scf_delta_table() {
  return kTables[kScfDeltaAt];
}
// Resolution 3 with table B gives 3 + 2 * 2 + 1 = 8, the row "resolution 3 B".
const CodeTable& sample_table(int res, bool table_b) {
  return kTables[kSampleAt + 2 * size_t(clamp_res(res) - 1) + (table_b ? 1 : 0)];
}

const CodeTable& scfi_table_v4() {
  return kTables[kScfiV4At];
}
const CodeTable& scf_delta_table_v4() {
  return kTables[kScfDeltaV4At];
}
// Resolution 5 gives 22 + 4 = 26; there is no A or B choice.
const CodeTable& sample_table_v4(int res) {
  return kTables[kSampleV4At + size_t(clamp_res(res) - 1)];
}

// Bands 10, 11 and 23 give rows 18, 19 and 20. The limits must match those in raw_index_bits_v4.
const CodeTable& resolution_index_table_v4(int band) {
  return kTables[kResIndexV4At + (band <= 10 ? 0 : band <= 22 ? 1 : 2)];
}

// Width of an index for the band, which also sets the top index used below.
int raw_index_bits_v4(int band) {
  return band <= 10 ? 4 : band <= 22 ? 3 : 2;
}

int resolution_from_index_v4(int band, int index) {
  // The highest index of each band group stands for the finest resolution, 17.
  const int top = (1 << raw_index_bits_v4(band)) - 1;
  // An index outside the band's range yields 0, the same result as index 0.
  if (index < 0 || index > top) return 0;
  // In band 15 the top index is 7, so 7 gives 17 while 6 stays 6; in band 5 it is 15, so 7 stays
  // 7.
  return index == top ? kMaxResolution : index;
}

// The span covers both families and refers to static data, so it never expires.
std::span<const CodeTable* const> all_code_tables() {
  return kTablePointers;
}

}  // namespace varq
