#pragma once
// How often each 16-bit sample value occurs, counted in byte planes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace varq::clip {

inline constexpr std::size_t kSampleValues = 65536;
inline constexpr int kLowestSample = -32768;

// Table position of a sample value: -32768 at 0, 32767 at 65535.
[[nodiscard]] constexpr std::size_t value_index(int v) {
  return static_cast<std::size_t>(v - kLowestSample);
}

using CountTable = std::array<uint32_t, kSampleValues>;

// Byte k of every counter lives in plane k, so the hot loop touches only 64 KiB most of the time.
struct SampleCounts {
  std::array<std::array<uint8_t, kSampleValues>, 4> planes{};

  void clear();
  void add(std::span<const int16_t> samples);
  void assemble(CountTable& counts) const;
};

}  // namespace varq::clip
