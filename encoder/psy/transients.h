#pragma once
// Attack detection on the four short spectra of each granule, and its mapping onto subbands.
#include <array>
#include <span>

#include "encoder/psy/frame_types.h"
#include "encoder/psy/partitions.h"
#include "encoder/psy/spectrum.h"

namespace varq::enc {

inline constexpr float kInitialMemory = 0.0050119f;  // 10^-2.3, the model's start value

using ShortFlags = std::array<int, kShortPartitions>;
using ShortThresholds = std::array<float, kShortPartitions>;
using ShortSpectrum = std::array<float, kShortBins>;
using BandFlags = std::array<int, kBands>;

// Energies of the last and the one-before-last short block per short partition of a channel.
struct TransientState {
  ShortThresholds prev;
  ShortThresholds prev2;
  TransientState() { reset(); }
  void reset() {
    prev.fill(kInitialMemory);
    prev2.fill(kInitialMemory);
  }
};

// Flags short partitions whose energy jumps by more than `transdet` and gives each partition the
// per-bin threshold of its quietest block, scaled by `shortthr`.
void detect_transients(std::span<const ShortSpectrum, 4> blocks, float shortthr, float transdet,
                       ShortThresholds& nbS, TransientState& state, ShortFlags& flags);

// T[b] = 1 for every subband that a flagged short partition of L or R touches.
void band_transients(BandFlags& T, const ShortFlags& left, const ShortFlags& right);

}  // namespace varq::enc
