#pragma once
// Adaptive noise shaping: per low band and channel, a short error-feedback filter that makes the
// quantisation noise follow the masking threshold inside the band.
#include <array>
#include <cstdint>
#include <span>

#include "encoder/psy/frame_types.h"
#include "encoder/psy/partitions.h"
#include "encoder/psy/quantize.h"
#include "encoder/psy/scale_factors.h"

namespace varq::enc {

inline constexpr int kShapedBands = 16;  // bands from here on are never shaped

// Per-bin masking thresholds of L, R, M and S (the lower of the frame's two granules).
using BinThresholds = std::array<BinArray, 4>;

// Builds the filter-design tables; once at program start (later calls do nothing).
void init_noise_shaping_tables();

// Highest filter order allowed in band b.
[[nodiscard]] int shaping_order_limit(int band);

struct NoiseShapingInput {
  int max_band;
  int ans;  // largest order the user allows
  std::span<const uint8_t, kBands> ms_flags;
  const SmrSet& smr;
  const BinThresholds& thresholds;
  std::span<const int, kBands> transient;
  const QuantFrame& frame;  // the scale-factor indices of this frame
};

// Designs the filters of both channels into `out` and raises the noise factors of the shaped
// bands by the gain each filter buys.
void adaptive_noise_shaping(const NoiseShapingInput& in, BandLevels& levels, NoiseShaping& out);

}  // namespace varq::enc
