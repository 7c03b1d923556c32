#pragma once
// Per-bin loops of the model, compiled once plain and once for AVX2 (bin_kernels.inc); the
// variants give identical results, the plain code's.
#include <array>
#include <span>

#include "encoder/psy/cpu_variant.h"
#include "encoder/psy/partitions.h"

namespace varq::enc {

// phase[k] = fast_atan2(a[2k+1], a[2k]) for the k < phase.size() (at most kLongBins).
void bin_phases(std::span<const float> a, std::span<float> phase,
                CpuVariant variant = active_cpu_variant());

// The unpredictability of every bin from the magnitudes and phases of the two previous granules
// (the sums as in unpredictability()); moves that history on by one granule.
void unpredictability_bins(const BinArray& power, const BinArray& phase, BinArray& cu,
                           BinArray& mag1, BinArray& mag2, BinArray& phase1, BinArray& phase2,
                           CpuVariant variant = active_cpu_variant());

// Per-bin thresholds (root_nb[partition] + root_q * root_ath)^2, each lowered to what its
// mirrored bin across the nearest band edge lets through (inverse_leak[j] at distance j).
void bin_threshold_lanes(const BinArray& root_ath, const PartitionArray& root_nb, float root_q,
                         const std::array<float, 7>& inverse_leak, BinArray& out,
                         CpuVariant variant = active_cpu_variant());

}  // namespace varq::enc
