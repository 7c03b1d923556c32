#pragma once
// Frequency groupings of the model: 57 partitions of the 512 bins of a 1024-point spectrum and
// 19 short partitions of the 128 bins of a 256-point spectrum (short s covers long 3s..3s+2).
#include <array>
#include <cstdint>

namespace varq::enc {

inline constexpr int kLongBins = 512;
inline constexpr int kShortBins = 128;
inline constexpr int kPartitions = 57;
inline constexpr int kShortPartitions = 19;

inline constexpr std::array<int16_t, kPartitions> kPartStart = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  13,  15,  17,  19,  21,  23,  25,
    27,  29,  31,  33,  35,  38,  41,  44,  47,  50,  54,  58,  62,  67,  72,  78,  84,  91,  98,
    106, 115, 124, 134, 145, 157, 170, 184, 199, 216, 234, 254, 276, 301, 329, 360, 396, 437, 485};
inline constexpr std::array<int16_t, kPartitions> kPartEnd = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  12,  14,  16,  18,  20,  22,  24,  26,
    28,  30,  32,  34,  37,  40,  43,  46,  49,  53,  57,  61,  66,  71,  77,  83,  90,  97,  105,
    114, 123, 133, 144, 156, 169, 183, 198, 215, 233, 253, 275, 300, 328, 359, 395, 436, 484, 511};

inline constexpr std::array<int16_t, kShortPartitions> kShortStart = {
    0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 18, 23, 29, 36, 46, 59, 75, 99};
inline constexpr std::array<int16_t, kShortPartitions> kShortEnd = {
    0, 1, 2, 3, 5, 6, 7, 9, 12, 14, 18, 23, 29, 36, 46, 58, 75, 99, 127};

// Partitions 23..47 estimate their energy from the sum of magnitudes rather than of powers.
inline constexpr int kFirstRootPartition = 23;
inline constexpr int kLastRootPartition = 47;

inline constexpr int partition_width(int p) {
  return kPartEnd[p] - kPartStart[p] + 1;
}
inline constexpr int short_partition_width(int s) {
  return kShortEnd[s] - kShortStart[s] + 1;
}

using PartitionArray = std::array<float, kPartitions>;
using BinArray = std::array<float, kLongBins>;

// 1/width as the model stores it (single precision).
const PartitionArray& inverse_partition_widths();

// Partition index of every long-spectrum bin.
const std::array<uint8_t, kLongBins>& partition_of_bin();

}  // namespace varq::enc
