/*
 * Derives two lookup tables from the partition bounds at compile time and hands out references to
 * them, so callers need no initialisation call.
 */
#include "encoder/psy/partitions.h"

namespace varq::enc {

namespace {

constexpr PartitionArray make_inverse_widths() {
  PartitionArray w{};
  for (int p = 0; p < kPartitions; ++p) w[p] = 1.0f / static_cast<float>(partition_width(p));
  return w;
}

constexpr std::array<uint8_t, kLongBins> make_bin_partitions() {
  std::array<uint8_t, kLongBins> map{};
  // The ranges join without gaps up to bin 511, so each entry is written once.
  for (int p = 0; p < kPartitions; ++p)
    for (int k = kPartStart[p]; k <= kPartEnd[p]; ++k) map[k] = static_cast<uint8_t>(p);
  return map;
}

constexpr PartitionArray kInverseWidths = make_inverse_widths();
constexpr std::array<uint8_t, kLongBins> kBinPartition = make_bin_partitions();

}  // namespace

const PartitionArray& inverse_partition_widths() {
  return kInverseWidths;
}
const std::array<uint8_t, kLongBins>& partition_of_bin() {
  return kBinPartition;
}

}  // namespace varq::enc
