#include <algorithm>
#include <cmath>

#include "encoder/psy/bin_kernels.h"
#include "encoder/psy/phase_tables.h"
#include "encoder/psy/psy_steps.h"

namespace varq::enc {

namespace {

// Share of a bin's power that leaks into the neighbouring subband at distance j from the edge.
constexpr float kEdgeLeak[7] = {0.5f, 0.2776f, 0.1176f, 0.0361f, 0.0075f, 0.000948f, 0.0000598f};
constexpr std::array<float, 7> make_inverse_leak() {
  std::array<float, 7> r{};
  for (int j = 0; j < 7; ++j) r[j] = 1.0f / kEdgeLeak[j];
  return r;
}
constexpr std::array<float, 7> kInverseLeak = make_inverse_leak();

bool is_root_partition(int p) {
  return p >= kFirstRootPartition && p <= kLastRootPartition;
}

// Spreads E and cw over the neighbouring partitions the matrix reaches (-5..+7).
void spread(const PsyTables& tables, const PartitionArray& E, const PartitionArray& cw,
            PartitionArray& ecb, PartitionArray& ct) {
  ecb.fill(0.0f);
  ct.fill(0.0f);
  for (int i = 0; i < kPartitions; ++i) {
    const auto& row = tables.spreading[i];
    const int lo = std::max(0, i - 5), hi = std::min(kPartitions - 1, i + 7);
    for (int j = lo; j <= hi; ++j) {
      ecb[j] += row[j] * E[i];
      ct[j] += row[j] * cw[i];
    }
  }
}

float tonality_offset(const MaskingConstants& m, float cb) {
  if (cb <= MaskingConstants::kTonalLimit) return m.tonal_offset;
  if (cb >= MaskingConstants::kNoiseLimit) return m.noise_offset;
  return std::pow(cb, m.exponent) * m.factor;
}

}  // namespace

void band_energies(const BinArray& P, std::array<float, kBands>& Eb) {
  for (int b = 0; b < kBands; ++b) {
    const int base = 16 * b;
    float e = 0;
    for (int j = 0; j < 16; ++j) e += P[base + j];
    // Each term swaps a share of a bin for its mirror across the edge: band 1 at j = 0 gives up
    // half of bin 16 and gains half of bin 15. The lower band makes the opposite swap, so the
    // total over all bands is kept.
    if (b > 0)
      for (int j = 0; j < 7; ++j) e += kEdgeLeak[j] * (P[base - 1 - j] - P[base + j]);
    if (b < kBands - 1)
      for (int j = 9; j < 16; ++j) e += kEdgeLeak[15 - j] * (P[base + 31 - j] - P[base + j]);
    Eb[b] = e;
  }
}

void partition_energies(const BinArray& P, PartitionArray& E) {
  const PartitionArray& inv_w = inverse_partition_widths();
  for (int p = 0; p < kPartitions; ++p) {
    float s = 0;
    // Equal bins give the plain sum, but peaks count for less: powers 12, 0, 0 yield 12 / 3 = 4
    // instead of 12.
    if (is_root_partition(p)) {
      for (int k = kPartStart[p]; k <= kPartEnd[p]; ++k) s += std::sqrt(P[k]);
      E[p] = s * s * inv_w[p];
    } else {
      for (int k = kPartStart[p]; k <= kPartEnd[p]; ++k) s += P[k];
      E[p] = s;
    }
  }
}

void unpredictability(GranuleSignal& sig, ChannelMemory& mem) {
  unpredictability_bins(sig.power, sig.phase, sig.cu, mem.mag1, mem.mag2, mem.phase1, mem.phase2);
  sig.marked = mem.voiced;
  if (!mem.voiced) return;
  sig.cu_measured = sig.cu;
  for (int k = 0; k < kVoiceMarkedBins; ++k)
    if (mem.marks[k] != 0) sig.cu[k] = std::min(sig.cu[k], 0.0004f * mem.marks[k]);
}

void masking_threshold(const PsyTables& tables, GranuleSignal& sig) {
  const PartitionArray& inv_w = inverse_partition_widths();
  for (int p = 0; p < kPartitions; ++p) {
    float s = 0;
    if (is_root_partition(p)) {
      // Uses the same summation as partition_energies, so a constant cu of c gives exactly c times
      // the energy.
      for (int k = kPartStart[p]; k <= kPartEnd[p]; ++k) s += std::sqrt(sig.cu[k] * sig.power[k]);
      sig.weighted[p] = s * s * inv_w[p];
    } else {
      for (int k = kPartStart[p]; k <= kPartEnd[p]; ++k) s += sig.cu[k] * sig.power[k];
      sig.weighted[p] = s;
    }
  }
  PartitionArray ecb, ct;
  spread(tables, sig.energy, sig.weighted, ecb, ct);
  for (int p = 0; p < kPartitions; ++p) {
    // Nothing within reach of a masker: nb is 0 whatever the offset, so call it noise.
    const float cb = ecb[p] > 0 ? ct[p] / ecb[p] : 1.0f;
    sig.offset[p] = tonality_offset(tables.masking, cb);
    sig.nb[p] = ecb[p] * std::min(sig.offset[p], tables.minval_lin[p]) * inv_w[p];
  }
}

void post_masking(const PsyTables& tables, PostMasking& post, PartitionArray& nb) {
  for (int p = 0; p < kPartitions; ++p) {
    const float t = nb[p] * tables.inv_ath[p];
    const float o = post.output[p] * tables.inv_ath[p];
    // Decay is a power law in units of the threshold in quiet: 100 with exponent 0.5 falls to 10.
    // Holding it at 1 keeps the output from dropping below ath_part.
    const float decayed = o > 1 ? std::exp(post.exponent[p] * std::log(o)) : 1.0f;
    float& A = post.fast_avg[p];
    float& B = post.slow_avg[p];
    A += (t - A) * 0.5f;
    B += (t - B) * 0.15f;
    // The exponent changes only when the input exceeds the decayed value. From zero averages, t =
    // 1 gives A = 0.5 and B = 0.15, hence 0.38; a sustained level moves it towards 0.8.
    if (decayed < t) post.exponent[p] = B < A ? 0.2f + 0.6f * B / A : 0.8f;
    post.output[p] = tables.ath_part[p] * std::max(decayed, t);
    nb[p] = post.output[p];
  }
}

namespace {

// Tuned model: above the highest bin with audible content (10 dB over the threshold in quiet),
// inside its band, only the threshold in quiet masks: the spread threshold of the loud bins
// below would let the band's noise fill the empty region above a lowpassed source's cutoff.
// Returns that bin.
int quiet_above_cutoff(const PsyTables& tables, float q, GranuleSignal& sig) {
  constexpr float kAudible = 10;     // over the threshold in quiet
  constexpr float kOverFloor = 1e3;  // over the floor at the top of the spectrum
  float floor = 0;
  for (int k = kLongBins - 64; k < kLongBins; ++k) floor += sig.power[k];
  floor *= kOverFloor / 64;
  int last = kLongBins - 1;
  while (last > 0 && !(sig.power[last] > std::max(kAudible * q * tables.ath[last], floor))) --last;
  for (int k = last + 1; k < 16 * (last / 16 + 1); ++k)
    sig.thr[k] = std::min(sig.thr[k], std::max(sig.power[k], q * tables.ath[k]));
  return last;
}

// Tuned model: the meter grades a band-limited signal harder for the same noise-to-mask ratio,
// and a dB of SNR there costs bits in fewer bands: lower the thresholds below its end.
void band_limited(const PsyTables& tables, int last, GranuleSignal& sig) {
  if (last >= tables.tuned.band_limit_bin) return;
  for (int k = 0; k <= last; ++k) sig.thr[k] *= tables.tuned.band_limit_gain;
}

}  // namespace

void bin_thresholds(const PsyTables& tables, float q, GranuleSignal& sig) {
  PartitionArray root_nb;
  for (int p = 0; p < kPartitions; ++p) root_nb[p] = std::sqrt(sig.nbA[p]);
  bin_threshold_lanes(tables.root_ath, root_nb, std::sqrt(q), kInverseLeak, sig.thr);
  if (tables.tuned.on) band_limited(tables, quiet_above_cutoff(tables, q, sig), sig);
  for (int b = 0; b < kBands; ++b) {
    const float* t = sig.thr.data() + 16 * b;
    const float lowest = *std::min_element(t, t + 16);
    sig.smr[b] = (sig.band_energy[b] / 16) / std::max(lowest, 1e-30f);
  }
}

namespace {

// The error of a band is coherent with an edge component only where that component makes up
// nearly all of the band; among other components it is noise, which the SMR already covers.
// The 16th power of the component's share (0 below half) keeps the rule to bands it dominates:
// a pure tone, or the quiet neighbour that holds nothing but the tone's leakage.
float dominance(float component, float band) {
  if (!(component >= 0.5f * band) || !(band > 0)) return 0;
  float d = std::min(1.0f, component / band);
  for (int i = 0; i < 4; ++i) d *= d;
  return d;
}

// A band whose SMR the edge rule raises gets a flat threshold at the raised level, so that the
// noise shaping does not move its noise towards the edge, where the mirror is.
void raise_smr(GranuleSignal& sig, int b, float smr) {
  if (!(smr > sig.smr[b])) return;
  sig.smr[b] = smr;
  const float flat = sig.band_energy[b] / 16 / smr;
  for (int k = 16 * b; k < 16 * b + 16; ++k) sig.thr[k] = std::min(sig.thr[k], flat);
}

}  // namespace

void edge_alias_floor(const PsyTables& tables, const BinArray& cu, GranuleSignal& sig) {
  // Noise-like components give noise-like errors, which the band's SMR already covers.
  BinArray tonal;
  for (int k = 0; k < kLongBins; ++k) {
    // max(0, 1 - 2 cu) without a branch: cu is as good as random on noise.
    const float d = 1 - 2 * cu[k];
    const float t = 0.5f * (d + std::fabs(d));
    tonal[k] = t * t * sig.power[k];
  }
  for (int b = 0; b + 1 < kBands; ++b) {
    const int edge = 16 * (b + 1);
    std::array<float, 7> pb, pa;
    float tonal_low = 0, tonal_high = 0;
    for (int j = 0; j < 7; ++j) {
      const float c = kEdgeLeak[j];
      pb[j] = tonal[edge - 1 - j];
      pa[j] = tonal[edge + j];
      tonal_low += pb[j] * (1 - c) + pa[j] * c;
      tonal_high += pb[j] * c + pa[j] * (1 - c);
    }
    const float low = dominance(tonal_low, sig.band_energy[b]);
    const float high = dominance(tonal_high, sig.band_energy[b + 1]);
    if (low == 0 && high == 0) continue;
    float need = 0;
    for (int j = 0; j < 7; ++j) {
      // Each band's synthesis mirrors the share c (1 - c) of a component at distance j.
      const float share = tables.tuned.alias_margin * kEdgeLeak[j] * (1 - kEdgeLeak[j]);
      need = std::max(need,
                      share * std::max(pb[j] / sig.thr[edge + j], pa[j] / sig.thr[edge - 1 - j]));
    }
    raise_smr(sig, b, need * low);
    raise_smr(sig, b + 1, need * high);
  }
}

float update_loudness(const PsyTables& tables, float ltq_var, const PartitionArray& eL,
                      const PartitionArray& eR, float& average) {
  // When disabled, the average is left as it was.
  if (!(ltq_var > 0)) return 1.0f;
  float loudness = 0;
  for (int p = 0; p < kPartitions; ++p) loudness += (eL[p] + eR[p]) * tables.loudness_w[p];
  average = 0.98f * average + 0.02f * (0.5f * loudness);
  return 1.0f + ltq_var * 5.023771976198077e-8f * average;
}

}  // namespace varq::enc
