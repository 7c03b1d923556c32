#pragma once
// Mid/side stereo: masking thresholds of M and S from those of L and R, and the per-band choice
// between coding L/R and M/S.
#include <cstdint>
#include <span>

#include "encoder/psy/frame_types.h"
#include "encoder/psy/partitions.h"

namespace varq::enc {

using PartitionValues = std::span<const float, kPartitions>;
using PartitionOutput = std::span<float, kPartitions>;

// One granule's partition data of the four signals, as the model holds it.
struct StereoPartitionInput {
  PartitionValues energy_l, energy_r, energy_m, energy_s;
  PartitionValues threshold_l, threshold_r;  // attack-limited thresholds of L and R
};

// Partition thresholds of M and S in stereo mode `ms` (non-zero). A mode the encoder does not
// know prints "Unknown stereo mode\n" for every partition and acts as mode 10.
void ms_thresholds(int ms, const StereoPartitionInput& in, PartitionOutput thr_m,
                   PartitionOutput thr_s);

// Per band 0..max_band: codes M/S where the product of the SMRs is smaller, converting the
// subband samples in place and moving the M/S SMRs into the L/R rows.
void choose_mid_side(int max_band, std::span<uint8_t, kBands> ms_flags, SmrSet& smr,
                     SubbandFrame& subbands);

}  // namespace varq::enc
