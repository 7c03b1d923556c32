#pragma once
// Mid/side stereo: masking thresholds of M and S from those of L and R, and the per-band choice
// between coding L/R and M/S.
#include <cstdint>
#include <span>

#include "encoder/psy/frame_types.h"
#include "encoder/psy/partitions.h"

namespace varq::enc {

// Partition thresholds of M and S in stereo mode `ms` (non-zero) from the energies of L, R, M, S
// and the attack-limited thresholds of L and R; the model calls it once per granule. A mode the
// encoder does not know prints "Unknown stereo mode\n" for every partition and acts as mode 10.
void ms_thresholds(int ms, const PartitionArray& e_l, const PartitionArray& e_r,
                   const PartitionArray& e_m, const PartitionArray& e_s,
                   const PartitionArray& nba_l, const PartitionArray& nba_r, PartitionArray& thr_m,
                   PartitionArray& thr_s);

// Per band 0..max_band: codes M/S where the product of the SMRs is smaller, converting the
// subband samples in place and moving the M/S SMRs into the L/R rows.
void choose_mid_side(int max_band, std::span<uint8_t, kBands> ms_flags, SmrSet& smr,
                     SubbandFrame& subbands);

}  // namespace varq::enc
