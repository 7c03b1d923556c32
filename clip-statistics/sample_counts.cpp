/*
 * Counts samples in four byte planes that act as the digits of one 32-bit counter per value, then
 * joins them into a plain table.
 */
#include "clip-statistics/sample_counts.h"

namespace varq::clip {

void SampleCounts::clear() {
  for (auto& plane : planes) plane.fill(0);
}

void SampleCounts::add(std::span<const int16_t> samples) {
  for (int16_t s : samples) {
    std::size_t i = value_index(s);
    // A byte that wraps to 0 carries into the next plane: the 256th hit leaves 0 in plane 0 and 1
    // in plane 1, which assemble reads as 256.
    if (++planes[0][i] != 0) continue;
    if (++planes[1][i] != 0) continue;
    if (++planes[2][i] != 0) continue;
    ++planes[3][i];
  }
}

void SampleCounts::assemble(CountTable& counts) const {
  for (std::size_t i = 0; i < kSampleValues; ++i) {
    counts[i] = uint32_t{planes[0][i]} | uint32_t{planes[1][i]} << 8 |
                uint32_t{planes[2][i]} << 16 | uint32_t{planes[3][i]} << 24;
  }
}

}  // namespace varq::clip
