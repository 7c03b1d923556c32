#pragma once
// Frame content, the entropy codes of both stream generations, and the dequantisation tables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace varq {

inline constexpr int kBands = 32;
inline constexpr int kChannels = 2;
inline constexpr int kBandSamples = 36;  // subband samples per band and frame
inline constexpr int kPartSamples = 12;  // samples sharing one scale factor
inline constexpr int kFrameSamples = 1152;
inline constexpr int kFilterDelay = 481;  // analysis + synthesis delay, in samples
inline constexpr int kFrameLengthBits = 20;
inline constexpr int kLastFrameSamplesBits = 11;  // trailer field of versions 6 and 7

inline constexpr int kMinResolution = -3;
inline constexpr int kMaxResolution = 17;
inline constexpr int kResolutionDeltaEscape = 4;  // then 4 raw bits
inline constexpr int kScfDeltaEscape = 8;         // then 6 raw bits
inline constexpr int kMinScfIndex = -6;
inline constexpr int kMaxScfIndex = 127;
inline constexpr int kScfCount = kMaxScfIndex - kMinScfIndex + 1;

// One frame as the decoder holds it. idx[..][..][2] persists between frames (both sides start
// every stream at 0); samples of a resolution-0 channel are stale and never used.
struct QuantFrame {
  std::array<std::array<int8_t, kBands>, kChannels> res{};
  std::array<uint8_t, kBands> st{};
  std::array<std::array<uint8_t, kBands>, kChannels> scfi{};
  std::array<std::array<std::array<int8_t, 3>, kBands>, kChannels> idx{};
  std::array<std::array<std::array<int32_t, kBandSamples>, kBands>, kChannels> q{};
  int lastBand = -1;  // highest band with a non-zero resolution, -1 for none
};

// Quantiser half-range D[res], res = 0...17: resolution res codes -D...+D.
inline constexpr std::array<int32_t, kMaxResolution + 1> kHalfRange = {
    0, 1, 2, 3, 4, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};

// --- Code tables -------------------------------------------------------------------------------

// One code, right-aligned: the low `length` bits of `bits`, first stream bit highest.
struct CodeEntry {
  uint16_t bits = 0;
  uint8_t length = 0;
};

// Entries in value order: entries[i] codes the value first_value + i. A writer indexes it
// directly; a reader builds a DecodeTable from it.
struct CodeTable {
  const char* name;
  int first_value;
  std::span<const CodeEntry> entries;
  int lookup_bits;  // direct-lookup width the decoder uses (0 = linear search)

  [[nodiscard]] int last_value() const { return first_value + int(entries.size()) - 1; }
  [[nodiscard]] const CodeEntry& code_for(int value) const {
    return entries[size_t(value - first_value)];
  }
};

inline constexpr int kMaxCodeLength = 14;

// Version 7.
[[nodiscard]] const CodeTable& scfi_table();              // 0...3
[[nodiscard]] const CodeTable& resolution_delta_table();  // -5...+4 (+4 = escape)
[[nodiscard]] const CodeTable& scf_delta_table();         // -7...+8 (+8 = escape)
// res = 1...7; table B when table_b. Resolution 1 codes 0...26, 2 codes 0...24, 3...7 code -D...D.
[[nodiscard]] const CodeTable& sample_table(int res, bool table_b);

// Versions 4-6.
[[nodiscard]] const CodeTable& scfi_table_v4();       // 0...7
[[nodiscard]] const CodeTable& scf_delta_table_v4();  // -6...+6, no escape
[[nodiscard]] const CodeTable& resolution_index_table_v4(int band);
[[nodiscard]] const CodeTable& sample_table_v4(int res);  // res = 1...7, -D...D
// The resolution that a band's index stands for, and the index width when sent raw
// (bit rates above 128 kbit/s). index must be below 1 << raw_index_bits_v4(band).
[[nodiscard]] int resolution_from_index_v4(int band, int index);
[[nodiscard]] int raw_index_bits_v4(int band);

// Every table above once, for tests and set-up loops.
[[nodiscard]] std::span<const CodeTable* const> all_code_tables();

// A table sorted for reading: codes left-aligned in 32 bits, in descending order, plus a
// direct-lookup array over the next lookup_bits bits giving the first entry to try.
struct SortedCode {
  uint32_t code = 0;
  int8_t value = 0;
  uint8_t length = 0;
};

struct DecodeTable {
  std::array<SortedCode, 64> entries{};
  std::array<uint8_t, 1024> lookup{};
  uint8_t size = 0;
  uint8_t lookup_bits = 0;
  bool needs_stepping = false;  // some lookup slot holds codes longer than lookup_bits
};

// Built once at program start. lookup_bits = -1 takes the table's own width.
void build_decode_table(const CodeTable& table, DecodeTable& out, int lookup_bits = -1);

// The entry whose code starts `window` (the next 32 stream bits, left-aligned). Every window
// matches, since each table is a complete prefix code.
[[nodiscard]] const SortedCode& find_code(const DecodeTable& table, uint32_t window);

// --- Dequantisation ----------------------------------------------------------------------------

// Cc[res] for res = -3...17: 32768 / (D + 0.5) in single precision, the noise factor for -1 and
// 0 for the intensity-carried -2 and -3. Out-of-range res gives 0.
[[nodiscard]] float dequant_factor(int res);
inline constexpr uint32_t kNoiseFactorBits = 0x42DE926A;     // Cc[-1] = 111.285965
inline constexpr uint32_t kIntensityScaleBits = 0x3F5744FD;  // 2^-1/4 as float

// SCF[i] for i = -6...127 with overall gain G: G * 10^(35/63) at i = -6, then repeated factors
// of 10^(-5/63), carried in extended precision and stored as float.
struct ScaleFactorTable {
  std::array<float, kScfCount> values{};
  // Indices outside -6...127 (damaged streams) are clamped to the table's ends.
  [[nodiscard]] float operator[](int index) const;
};
void build_scale_factor_table(long double gain, ScaleFactorTable& table);

}  // namespace varq
