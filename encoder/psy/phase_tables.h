#pragma once
// Interpolated arctangent and cosine tables that replace library calls in the model's per-bin
// loops. Built once per program by init_phase_tables.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace varq::enc {

struct InterpEntry {
  float value;  // f averaged over the cell around i / 64
  float slope;  // f((i + 0.5) / 64) - f((i - 0.5) / 64)
};

struct PhaseTables {
  static constexpr int kAtanHalf = 64;  // atan at i / 64 for i = -64..64
  static constexpr int kCosHalf = 832;  // cos at i / 64 for i = -832..832 (+-13 rad)
  std::array<InterpEntry, 2 * kAtanHalf + 1> atan_t{};
  std::array<InterpEntry, 2 * kCosHalf + 1> cos_t{};
};

namespace detail {
extern PhaseTables g_phase_tables;
}

void init_phase_tables();

inline const PhaseTables& phase_tables() {
  return detail::g_phase_tables;
}

// Nearest cell (ties to even) plus the linear slope inside it; out-of-range input (only from
// non-finite samples) is held at the table's edge rather than read outside it.
template <std::size_t N>
inline float interp_lookup(const std::array<InterpEntry, N>& table, int half, float r) {
  const float edge = static_cast<float>(half);
  const float held = r > -edge ? (r < edge ? r : edge) : -edge;  // NaN goes to the edge too
  // Adding and removing 1.5 * 2^23 rounds to the nearest integer, ties to even.
  constexpr float kRound = 12582912.0f;
  const float nearest = (held + kRound) - kRound;
  const InterpEntry& e = table[static_cast<std::size_t>(static_cast<int>(nearest) + half)];
  return e.value + (held - nearest) * e.slope;
}

inline float table_atan(float ratio) {
  return interp_lookup(phase_tables().atan_t, PhaseTables::kAtanHalf, 64.0f * ratio);
}

// Angle of (x, y); may lie 2 pi below the usual atan2 (range (-5pi/4, 3pi/4]), which the
// model's cosines of phase differences do not see.
inline float fast_atan2(float y, float x) {
  constexpr float kPi = std::numbers::pi_v<float>;
  const uint32_t ay = std::bit_cast<uint32_t>(y) & 0x7fffffffu;
  const uint32_t ax = std::bit_cast<uint32_t>(x) & 0x7fffffffu;
  if (ax == 0 && ay == 0) return 0.0f;
  if (ay < ax) {
    const float t = table_atan(y / x);
    return std::signbit(x) ? t - kPi : t;
  }
  const float t = table_atan(x / y);
  return std::signbit(y) ? -kPi / 2 - t : kPi / 2 - t;
}

// Callers keep |angle| below 4 pi.
inline float fast_cos(float angle) {
  return interp_lookup(phase_tables().cos_t, PhaseTables::kCosHalf, 64.0f * angle);
}

}  // namespace varq::enc
