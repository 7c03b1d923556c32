/*
 * Picks a gain index for each third of a band, pulls close indices together and scales the samples
 * in place. code_band first measures peaks and energies on the raw samples, then saves the
 * indices, merges them, derives the noise factor from how far each one moved, and finally
 * normalises and, on overload, clips. The order matters because merging overwrites the indices and
 * normalising overwrites the samples. A higher index means a larger gain, so both merge rules only
 * ever lower an index, except under a cost limit of 255 or more.
 */
#include "encoder/psy/scale_factors.h"

#include <algorithm>
#include <cmath>

namespace varq::enc {
namespace {

constexpr int kTableSize = kMaxScfIndex - kMinScfIndex + 1;
constexpr int kCostEntries = 12;
// Indexed by the number of steps a third is lowered: under a limit of 9, a single third may drop
// by at most 3.
constexpr std::array<int, kCostEntries> kMergeCost = {0,  2,  5,  9,   15,  23,
                                                      36, 54, 79, 116, 169, 246};
constexpr float kClipLevel = 32767.0f;

const std::array<float, kTableSize>& iscf_table() {
  static const std::array<float, kTableSize> table = [] {
    std::array<float, kTableSize> t{};
    for (int i = kMinScfIndex; i <= kMaxScfIndex; ++i)
      t[i - kMinScfIndex] = static_cast<float>(std::pow(10.0, (i - 1) / 12.6));
    return t;
  }();
  return table;
}

bool in_range(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

void merge_by_cost(std::span<int, kThirds> s, int n) {
  // cost(a, b) is the price of third a taking b's index. It is 255 if that would raise a's index,
  // since a larger gain could push its peak out of range.
  auto cost = [&](int a, int b) { return merge_cost(s[a] - s[b]); };
  // Whole-band merges come first, then neighbouring pairs. With n = 9, {10, 11, 12} costs 2 + 5 =
  // 7 and becomes {10, 10, 10}, while {20, 10, 12} only merges its last pair, giving {20, 10, 10}.
  if (cost(1, 0) + cost(2, 0) <= n) {
    s[1] = s[2] = s[0];
  } else if (cost(0, 1) + cost(2, 1) <= n) {
    s[0] = s[2] = s[1];
  } else if (cost(0, 2) + cost(1, 2) <= n) {
    s[0] = s[1] = s[2];
  } else if (cost(1, 0) <= n) {
    s[1] = s[0];
  } else if (cost(0, 1) <= n) {
    s[0] = s[1];
  } else if (cost(2, 1) <= n) {
    s[2] = s[1];
  } else if (cost(1, 2) <= n) {
    s[1] = s[2];
  }
}

void merge_by_distance(std::span<int, kThirds> s) {
  const int d12 = s[2] - s[1], d01 = s[1] - s[0], d02 = s[2] - s[0];
  // The first matching test wins and at most one pair is merged: {10, 12, 15} has d12 = 3 and
  // becomes {10, 12, 12}. A later third may drop further to meet an earlier one than the reverse.
  if (in_range(d12, 1, 4)) {
    s[2] = s[1];
  } else if (in_range(d12, -2, -1)) {
    s[1] = s[2];
  } else if (in_range(d01, 1, 4)) {
    s[1] = s[0];
  } else if (in_range(d01, -2, -1)) {
    s[0] = s[1];
  } else if (in_range(d02, 1, 3)) {
    s[2] = s[0];
  } else if (d02 == -1) {
    s[0] = s[2];
  }
}

// Steps 1 and 2 for one third; returns whether the third overloads the coded range.
bool third_index(const float* x, bool xlevel, int& index, float& energy) {
  float peak = 0, sum = 0;
  for (int k = 0; k < kThirdSamples; ++k) {
    peak = std::max(peak, std::fabs(x[k]));
    sum += x[k] * x[k];
  }
  energy = sum;
  // A peak of 1000 gives 20.09, hence index 20 and a gain of about 32.2, which lifts the peak to
  // about 32200. A silent third keeps the index it came with.
  if (peak > 0) index = peak_to_index(peak);
  index = std::min(index, kMaxCodedScf);
  if (index >= 0) return false;
  // A peak of 45000 gives index -1. With xlevel that is kept and the gain of 0.69 brings the peak
  // to about 31200; without it index 0 leaves about 37500, which clip_band then cuts.
  index = xlevel ? std::max(index, kMinScfIndex) : 0;
  return !xlevel;
}

void clip_band(float* x, ClipTally& clips) {
  for (int k = 0; k < kBandSamples; ++k) {
    const float m = std::fabs(x[k]);
    // Written so that NaN samples are passed over and not counted.
    if (!(m > kClipLevel)) continue;
    clips.peak = std::max(clips.peak, m);
    ++clips.clip_count;
    x[k] = std::copysign(kClipLevel, x[k]);
  }
}

void code_band(float* x, const ScaleFactorOptions& options, std::span<int, kThirds> s,
               std::span<float, kThirds> energy, float& noise_factor, ClipTally& clips) {
  bool overload = false;
  for (int t = 0; t < kThirds; ++t)
    overload |= third_index(x + t * kThirdSamples, options.xlevel, s[t], energy[t]);
  const std::array<int, kThirds> own = {s[0], s[1], s[2]};
  merge_scalefactors(s, options.newcomb);
  float nf = 0;
  for (int t = 0; t < kThirds; ++t) {
    // The table holds 10^((d - 1) / 12.6) for a difference d, so a third that was not moved adds
    // about 0.69.
    const float g = inverse_scalefactor(own[t] - s[t]);
    nf += g * g;
  }
  noise_factor = nf * 0.33333334f;
  for (int t = 0; t < kThirds; ++t) {
    const float g = inverse_scalefactor(s[t]);
    for (int k = 0; k < kThirdSamples; ++k) x[t * kThirdSamples + k] *= g;
  }
  if (overload) clip_band(x, clips);
}

}  // namespace

void init_scalefactor_tables() {
  (void)iscf_table();
}

float inverse_scalefactor(int index) {
  return iscf_table()[std::clamp(index, kMinScfIndex, kMaxScfIndex) - kMinScfIndex];
}

int merge_cost(int diff) {
  return in_range(diff, 0, kCostEntries - 1) ? kMergeCost[diff] : 255;
}

int peak_to_index(float peak) {
  const long double v =
      static_cast<long double>(57.8945) - static_cast<long double>(12.6) * std::log10(peak);
  // NaN has to leave before the conversion to int, which is undefined for it.
  if (std::isnan(v)) return kMaxCodedScf;
  // Finite peaks keep v within a few thousand of zero; infinite ones are limited by the caller.
  // The floor is taken from a guess through double and corrected against the exact value, which
  // avoids the x87 rounding-mode switches of a long double floor.
  const long double c = std::clamp(v, -1e6L, 1e6L);
  // The cast truncates towards zero, so -0.74 first gives 0 and the next line corrects it to -1.
  int i = static_cast<int>(static_cast<double>(c));
  if (static_cast<long double>(i) > c) --i;
  if (static_cast<long double>(i + 1) <= c) ++i;
  return i;
}

void merge_scalefactors(std::span<int, kThirds> scf, int newcomb) {
  if (newcomb >= 0)
    merge_by_cost(scf, newcomb);
  else
    merge_by_distance(scf);
}

// Bands above max_band keep their old indices and levels, and clips adds to whatever the caller's
// tally already holds.
void compute_scale_factors(int max_band, const ScaleFactorOptions& options, SubbandFrame& subbands,
                           int (&scf)[2][kBands][kThirds], BandLevels& levels, ClipTally& clips) {
  for (int b = 0; b <= max_band; ++b)
    for (int c = 0; c < 2; ++c)
      code_band(subbands.S[b][c], options, scf[c][b], levels.energy[c][b],
                levels.noise_factor[c][b], clips);
}

}  // namespace varq::enc
