/*
 * Compares each short block's partition energy with that of the two blocks before it to flag
 * sudden rises, and derives a threshold from the quietest level. The state carries over between
 * calls, so each channel needs its own and blocks must come in time order. The flags of both
 * channels then merge into one subband map.
 */
#include "encoder/psy/transients.h"

#include <algorithm>

namespace varq::enc {

namespace {

constexpr ShortThresholds make_inverse_short_widths() {
  ShortThresholds w{};
  for (int s = 0; s < kShortPartitions; ++s)
    w[s] = 1.0f / static_cast<float>(short_partition_width(s));
  return w;
}

constexpr ShortThresholds kInverseShortWidths = make_inverse_short_widths();

}  // namespace

void detect_transients(std::span<const ShortSpectrum, 4> blocks, float shortthr, float transdet,
                       ShortThresholds& nbS, TransientState& state, ShortFlags& flags) {
  for (int s = 0; s < kShortPartitions; ++s) {
    int flag = 0;
    // Starting from the last block of the previous call means a granule that only gets louder
    // keeps that earlier level.
    float quietest = state.prev[s];
    for (const ShortSpectrum& P : blocks) {
      float E = 0;
      for (int k = kShortStart[s]; k <= kShortEnd[s]; ++k) E += P[k];
      if (E <= state.prev[s])
        quietest = std::min(quietest, E);
      else if (E > transdet * state.prev[s] || E > 2 * transdet * state.prev2[s])
        flag = 1;
      state.prev2[s] = state.prev[s];
      state.prev[s] = E;
    }
    flags[s] = flag;
    nbS[s] = quietest * shortthr * kInverseShortWidths[s];
  }
}

void band_transients(BandFlags& T, const ShortFlags& left, const ShortFlags& right) {
  T.fill(0);
  for (int s = 0; s < kShortPartitions; ++s) {
    if (!left[s] && !right[s]) continue;
    // A short bin covers a quarter of a subband.
    for (int b = kShortStart[s] / 4; b <= kShortEnd[s] / 4; ++b) T[b] = 1;
  }
}

}  // namespace varq::enc
