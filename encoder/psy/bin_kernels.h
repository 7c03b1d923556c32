#pragma once
// Per-bin loops of the model, compiled once plain and once for AVX2 (bin_kernels.inc); the
// variants give identical results, the plain code's.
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

}  // namespace varq::enc
