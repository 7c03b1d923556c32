#pragma once
// Scale factors per third of a band: peak to index, merging of close indices, normalisation of
// the subband samples, and the per-band energies and noise factors the allocation needs.
#include <array>
#include <span>

#include "encoder/psy/frame_types.h"

namespace varq::enc {

inline constexpr int kThirds = 3;
inline constexpr int kThirdSamples = 12;
inline constexpr int kMinScfIndex = -6;  // lowest index with an inverse scale factor
inline constexpr int kMaxScfIndex = 127;
inline constexpr int kMaxCodedScf = 63;

// Builds the inverse scale-factor table; once at program start (later calls do nothing).
void init_scalefactor_tables();

// 10^((i - 1) / 12.6); indices outside -6..127 are limited to that range.
[[nodiscard]] float inverse_scalefactor(int index);

// Cost of letting a third take an index `diff` steps below its own (255 = never).
[[nodiscard]] int merge_cost(int diff);

// floor(57.8945 - 12.6 log10(peak)) for peak > 0, with no range limit.
[[nodiscard]] int peak_to_index(float peak);

// Merges the three indices of a band by the cost rule (newcomb >= 0) or the old rule.
void merge_scalefactors(std::span<int, kThirds> scf, int newcomb);

// Energies of the raw thirds and the noise factors of one frame, per channel and band.
struct BandLevels {
  float energy[2][kBands][kThirds];
  float noise_factor[2][kBands];
};

struct ScaleFactorOptions {
  int newcomb = 9;
  bool xlevel = true;  // false: overload is clipped and counted instead of using negative indices
};

struct ClipTally {
  int clip_count = 0;
  float peak = 0;  // largest magnitude seen before a clip
};

// Bands 0..max_band of both channels. `scf` holds the previous frame's indices on entry (a silent
// third keeps its index) and this frame's on return; the samples are normalised in place.
void compute_scale_factors(int max_band, const ScaleFactorOptions& options, SubbandFrame& subbands,
                           int (&scf)[2][kBands][kThirds], BandLevels& levels, ClipTally& clips);

}  // namespace varq::enc
