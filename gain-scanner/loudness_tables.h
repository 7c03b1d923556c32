#pragma once
// Weighting-filter coefficients, one row per supported sampling rate.
#include <array>
#include <cstdint>

namespace varq::gain {

inline constexpr int kRateCount = 9;
inline constexpr int kStage1Order = 10;
inline constexpr int kStage2Order = 2;

struct FilterRow {
  uint32_t rate;
  std::array<float, kStage1Order + 1> b1;  // b0..b10
  std::array<float, kStage1Order> a1;      // a1..a10
  std::array<float, kStage2Order + 1> b2;  // b0..b2
  std::array<float, kStage2Order> a2;      // a1..a2
};

// Row index is the rate index: 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000.
extern const std::array<FilterRow, kRateCount> kFilterRows;

}  // namespace varq::gain
