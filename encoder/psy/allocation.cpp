/*
 * Decides how finely each band of a channel is quantised. The SMRs are first lifted to a minimum;
 * then each band is left empty, replaced by noise, or given rising resolutions until its measured
 * noise fits, after which its scale factors may be lowered. Bands are visited upwards because the
 * noise decision reads the result of the band below.
 */
#include "encoder/psy/allocation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace varq::enc {
namespace {

constexpr float kOneIndexDown = 0.8329807f;  // 10^(-1/12.6)

// Walks down from the top, carrying the largest SMR met so far, capped at the floor. With floor 1,
// the SMRs 0.2, 3, 0.4, 0.1 become 1, 3, 0.4, 0.1: only band 0 has a strong band above it.
void raise_to_floor(std::span<float> smr, int max_band, float floor) {
  float run = 0;
  for (int b = max_band; b >= 0; --b) {
    run = std::min(floor, std::max(run, smr[b]));
    smr[b] = std::max(smr[b], run);
  }
}

// The limits depend on direction: a later third may hold up to twice the energy of an earlier one,
// but may also fall to a quarter of it. So 1, 2, 2 and 4, 1, 1 pass, while 1, 3, 3 does not.
bool uneven(float e0, float e1, float e2) {
  return e0 < 0.5f * e1 || e1 < 0.5f * e2 || e0 < 0.5f * e2 || e1 < 0.25f * e0 || e2 < 0.25f * e1 ||
         e2 < 0.25f * e0;
}

// Averages neighbouring thirds of similar energy so that they get equal indices. 1, 1.2, 2 becomes
// 1.1, 1.1, 2, while 1, 2, 3 stays as it is.
void smooth(float& e0, float& e1, float& e2) {
  if (e0 < 0.8f * e1) {
    if (0.8f * e2 <= e1) e1 = e2 = (e1 + e2) / 2;
  } else if (e0 < 0.8f * e2 || e1 <= 0.8f * e2) {
    e0 = e1 = (e0 + e1) / 2;
  } else {
    e0 = e1 = e2 = (e0 + e1 + e2) * 0.33333334f;
  }
}

int noise_index(float energy) {
  const float a = static_cast<float>(std::sqrt(energy / 12 * 4 / 1.2005080577484075));
  // The negated test also catches NaN, so silence and invalid energies both get the largest index.
  if (!(a > 0)) return kMaxCodedScf;
  return std::clamp(peak_to_index(a), 0, kMaxCodedScf);
}

bool all_positive(std::span<const int, kThirds> scf) {
  return scf[0] > 0 && scf[1] > 0 && scf[2] > 0;
}

// Smaller quantised values code cheaper: lower the scale factor while the noise still fits.
void lower_scalefactors(std::span<float, kBandSamples> x, float nf, int r, float gain, float smr,
                        float ratio, std::span<int, kThirds> scf) {
  std::array<float, kBandSamples> saved;
  while (ratio > 0 && ratio < 1 && all_positive(scf)) {
    std::copy(x.begin(), x.end(), saved.begin());
    for (int& s : scf) --s;
    for (float& v : x) v *= kOneIndexDown;
    const float trial = noise_to_signal(x, nf, r, false, gain) * smr;
    // A NaN counts as not fitting. The samples come back from the copy, since dividing the factor
    // out again would leave rounding errors.
    if (!(trial <= 1)) {
      for (int& s : scf) ++s;
      std::copy(saved.begin(), saved.end(), x.begin());
      return;
    }
    ratio = trial;
  }
}

}  // namespace

void apply_min_smr(int max_band, float min_smr, SmrSet& smr) {
  const float m = std::exp(0.1f * min_smr * 2.30258512f);
  for (int row = 0; row < 4; ++row) raise_to_floor(smr.smr[row], max_band, row == 3 ? 0.5f * m : m);
}

bool noise_params(std::span<int, kThirds> scf, float e0, float e1, float e2) {
  if (uneven(e0, e1, e2)) return false;
  smooth(e0, e1, e2);
  scf[0] = noise_index(e0);
  scf[1] = noise_index(e1);
  scf[2] = noise_index(e2);
  return true;
}

void allocate_bits(const AllocationOptions& options, int channel,
                   std::span<const float, kBands> smr, const BandLevels& levels,
                   std::span<const int, kBands> transient, SubbandFrame& subbands,
                   QuantFrame& frame) {
  int* res = frame.res[channel];
  for (int b = 0; b <= options.max_band; ++b) {
    std::span<int, kThirds> scf = frame.scf[channel][b];
    const float* energy = levels.energy[channel][b];
    res[b] = 0;
    // With pns 0.5, band 4 qualifies for SMRs from 1 up to but not including 2. A noise band
    // below, marked -1, also satisfies the limit of 2.
    if (b >= 1 && res[b - 1] <= 2 && smr[b] >= 1.0f && smr[b] < b * options.pns &&
        noise_params(scf, energy[0], energy[1], energy[2])) {
      res[b] = -1;
      continue;
    }
    std::span<float, kBandSamples> x = subbands.S[b][channel];
    const float nf = levels.noise_factor[channel][b];
    float ratio = smr[b];
    if (smr[b] > 1.0f) {
      // The lowest resolution whose noise fits, trying several at once.
      for (bool done = false; !done;) {
        // Lane l holds the ratio for resolution res + 1 + l. Reading the lanes in order stops at
        // the first that fits; at kMaxAllocRes the search ends even if none does.
        const Lanes ratios =
            noise_to_signal_lanes(x, nf, res[b] + 1, transient[b] != 0, options.gains) * smr[b];
        for (int l = 0; l < kLanes && !done; ++l) {
          ++res[b];
          ratio = ratios[l];
          done = ratio <= options.fit_tolerance || res[b] >= kMaxAllocRes;
        }
      }
    }
    if (res[b] >= 1 && res[b] <= 7 && transient[b] == 0)
      lower_scalefactors(x, nf, res[b], options.gains[res[b]], smr[b], ratio, scf);
  }
}

}  // namespace varq::enc
