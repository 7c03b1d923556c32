#include <bit>
#include <cmath>

#include "format/frame_syntax.h"

namespace varq {
namespace {

constexpr auto kFactors = [] {
  // Index res + 3; -3 and -2 are carried by the other channel and scale by 0.
  std::array<float, kMaxResolution - kMinResolution + 1> f{};
  f[2] = std::bit_cast<float>(kNoiseFactorBits);
  for (int res = 0; res <= kMaxResolution; ++res) {
    f[size_t(res + 3)] = 32768.0f / (float(kHalfRange[size_t(res)]) + 0.5f);
  }
  return f;
}();

}  // namespace

float dequant_factor(int res) {
  if (res < kMinResolution || res > kMaxResolution) return 0.0f;
  return kFactors[size_t(res - kMinResolution)];
}

float ScaleFactorTable::operator[](int index) const {
  if (index < kMinScfIndex) index = kMinScfIndex;
  if (index > kMaxScfIndex) index = kMaxScfIndex;
  return values[size_t(index - kMinScfIndex)];
}

void build_scale_factor_table(long double gain, ScaleFactorTable& table) {
  // The values are defined by this running product; a power per entry would differ in the last
  // float bit now and then.
  const long double step = std::pow(10.0L, -5.0L / 63.0L);
  long double value = gain * std::pow(10.0L, 35.0L / 63.0L);
  for (float& entry : table.values) {
    entry = float(value);
    value *= step;
  }
}

}  // namespace varq
