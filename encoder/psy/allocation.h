#pragma once
// Bit allocation: the minimum-SMR floor, noise substitution, and the search for the smallest
// resolution whose measured quantisation noise stays under the masking threshold.
#include <span>

#include "encoder/psy/frame_types.h"
#include "encoder/psy/quantize.h"
#include "encoder/psy/scale_factors.h"

namespace varq::enc {

// Raises the SMRs of bands 0..max_band to the floor 10^(min_smr/10) (half of it for S), as far
// as a band at or above them reaches it.
void apply_min_smr(int max_band, float min_smr, SmrSet& smr);

// Scale factors of a noise-substituted band from the energies of its thirds; false (and `scf`
// untouched) when the energies are too uneven for noise.
[[nodiscard]] bool noise_params(std::span<int, kThirds> scf, float e0, float e1, float e2);

struct AllocationOptions {
  int max_band = 0;
  float pns = 0;  // noise substitution below SMR b * pns; 0 = never
  QuantGains gains;
  float fit_tolerance = 1;  // noise-to-mask ratio a resolution may reach and still fit
};

// Chooses res of `channel` for bands 0..max_band; may lower its scale factors (and scale the
// normalised samples with them).
void allocate_bits(const AllocationOptions& options, int channel,
                   std::span<const float, kBands> smr, const BandLevels& levels,
                   std::span<const int, kBands> transient, SubbandFrame& subbands,
                   QuantFrame& frame);

}  // namespace varq::enc
