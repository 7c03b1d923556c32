#include "encoder/psy/psy_model.h"

#include <algorithm>

#include "encoder/psy/phase_tables.h"
#include "encoder/psy/psy_steps.h"
#include "encoder/settings.h"

namespace varq::enc {

namespace {

constexpr int kShortOffset = 168;  // first short block of a granule
constexpr int kShortStep = 144;

// No bounds check: offset + N must not exceed kWindowLength.
template <std::size_t N>
std::span<const float, N> slice(const std::array<float, kWindowLength>& channel, int offset) {
  return std::span<const float, N>(channel.data() + offset, N);
}

// Steps up to the long-block threshold and the short-block detection of one of L, R.
void analyse_channel(PsyState& state, const PsyTables& tables, const EncoderSettings& s,
                     const std::array<float, kWindowLength>& samples, int offset, int c) {
  GranuleSignal& sig = state.sig[c];
  ChannelMemory& mem = state.ch[c];
  long_spectrum(state.windows, slice<kLongFft>(samples, offset), sig.power, sig.phase);
  band_energies(sig.power, sig.band_energy);
  partition_energies(sig.power, sig.energy);
  // Needs the power and phase just computed and moves the two-granule history, so it must run
  // exactly once per granule. Its cu feeds masking_threshold.
  unpredictability(sig, mem);
  masking_threshold(tables, sig);

  std::array<ShortSpectrum, 4> blocks;
  // The blocks start 168, 312, 456 and 600 samples into the granule. The next granule's first
  // block starts at 576 + 168 = 744, again 144 further on, so the spacing stays even across
  // granules.
  for (int i = 0; i < 4; ++i)
    short_power(state.windows, slice<kShortFft>(samples, offset + kShortOffset + kShortStep * i),
                blocks[i]);
  detect_transients(blocks, s.shortthr, s.transdet, sig.nbS, mem.transient, sig.flags);
}

// Post-masking, short-block override and attack limit of one of L, R.
void finish_channel(PsyState& state, const PsyTables& tables, const EncoderSettings& s, int c) {
  GranuleSignal& sig = state.sig[c];
  ChannelMemory& mem = state.ch[c];
  if (s.tmpMask != 0) post_masking(tables, mem.post, sig.nb);
  for (int sp = 0; sp < kShortPartitions; ++sp) {
    if (!sig.flags[sp]) continue;
    for (int i = 0; i < 3; ++i) sig.nb[3 * sp + i] = std::min(sig.nb[3 * sp + i], sig.nbS[sp]);
  }
  for (int p = 0; p < kPartitions; ++p) {
    sig.nbA[p] = std::min(sig.nb[p], tables.attack_limit * mem.prev_nb[p]);
    mem.prev_nb[p] = sig.nb[p];
  }
  bin_thresholds(tables, 0.25f * state.ltq_factor, sig);
  if (tables.tuned.on) edge_alias_floor(tables, edge_tonality(sig), sig);
}

void mid_side_granule(PsyState& state, const PsyTables& tables, const EncoderSettings& s,
                      const PcmWindow& window, int offset) {
  for (int c = kMid; c <= kSide; ++c) {
    GranuleSignal& sig = state.sig[c];
    long_power(state.windows, slice<kLongFft>(window.ch[c], offset), sig.power);
    band_energies(sig.power, sig.band_energy);
    partition_energies(sig.power, sig.energy);
  }
  GranuleSignal &L = state.sig[kLeft], &R = state.sig[kRight];
  GranuleSignal &M = state.sig[kMid], &S = state.sig[kSide];
  state.ms_thresholds(s.ms, L.energy, R.energy, M.energy, S.energy, L.nbA, R.nbA, M.nbA, S.nbA);
  bin_thresholds(tables, 0.125f * state.ltq_factor, M);
  bin_thresholds(tables, 0.125f * state.ltq_factor, S);
  if (!tables.tuned.on) return;
  // M and S have no phases of their own: a bin is as tonal as the more tonal of L and R.
  const BinArray &cuL = edge_tonality(L), &cuR = edge_tonality(R);
  BinArray cu;
  for (int k = 0; k < kLongBins; ++k) cu[k] = std::min(cuL[k], cuR[k]);
  edge_alias_floor(tables, cu, M);
  edge_alias_floor(tables, cu, S);
}

}  // namespace

void model_granule(PsyState& state, const PsyTables& tables, const EncoderSettings& s,
                   const PcmWindow& window, int g) {
  const int offset = kGranuleStep * g;
  for (int c = kLeft; c <= kRight; ++c) analyse_channel(state, tables, s, window.ch[c], offset, c);
  // Needs the energies of both channels, which is why the work on L and R is split into two loops
  // around this call.
  state.ltq_factor = update_loudness(tables, s.ltq_var, state.sig[kLeft].energy,
                                     state.sig[kRight].energy, state.loudness_avg);
  for (int c = kLeft; c <= kRight; ++c) finish_channel(state, tables, s, c);
  if (s.ms != 0) mid_side_granule(state, tables, s, window, offset);
}

namespace {

// The classic model codes a frame for its worse granule. The meter found that the mean of the
// two, which bounds the frame's average noise-to-mask ratio, spends bits better: the louder
// granule's share of the SMR (granule_max) is a profile value of the tuned model.
float frame_smr(const TunedModel& tuned, float a, float b) {
  const float hi = std::max(a, b);
  if (!(tuned.granule_max < 1)) return hi;
  return tuned.granule_max * hi + (1 - tuned.granule_max) * (0.5f * a + 0.5f * b);
}

void keep_lowest_thresholds(PsyState& state, int g) {
  for (int c = 0; c < 4; ++c) {
    // The first granule overwrites, so that minima of the previous frame do not carry over.
    if (g == 0) {
      state.thrBin[c] = state.sig[c].thr;
      continue;
    }
    for (int k = 0; k < kLongBins; ++k)
      state.thrBin[c][k] = std::min(state.thrBin[c][k], state.sig[c].thr[k]);
  }
}

}  // namespace

void base_ms_thresholds(int, const PartitionArray& eL, const PartitionArray& eR,
                        const PartitionArray& eM, const PartitionArray& eS,
                        const PartitionArray& nbA_L, const PartitionArray& nbA_R,
                        PartitionArray& thrM, PartitionArray& thrS) {
  for (int p = 0; p < kPartitions; ++p) {
    const float lr = std::max(eL[p], eR[p]);
    // Silent L and R give a silent M and S: keep their threshold instead of 0/0.
    const float ratio = lr > 0 ? std::max(eM[p], eS[p]) / lr : 1.0f;
    // With thresholds 4 and 6, energies 100 and 50 for L and R, and 80 and 20 for M and S, the
    // ratio is 0.8 and both thresholds become 3.2.
    thrM[p] = thrS[p] = std::min(nbA_L[p], nbA_R[p]) * ratio;
  }
}

void init_psy_state(PsyState& state, const EncoderSettings& settings) {
  init_phase_tables();
  // The reset below would drop an installed hook, so it is saved and put back.
  const MsThresholdsHook hook = state.ms_thresholds;
  state = PsyState{};
  state.ms_thresholds = hook ? hook : base_ms_thresholds;
  init_spectral_analysis(state.windows, settings.kbd1, settings.kbd2);
  for (ChannelMemory& mem : state.ch) {
    // A zero here would make the attack limit force nbA to zero throughout the first granule.
    mem.prev_nb.fill(kInitialMemory);
    mem.post.output.fill(kInitialMemory);
    mem.transient.reset();
  }
}

void psycho_model_frame(PsyState& state, const PsyTables& tables, const EncoderSettings& settings,
                        const PcmWindow& window, SmrSet& smr, ShortFlags& flags_left,
                        ShortFlags& flags_right) {
  for (int c = kLeft; c <= kRight; ++c) {
    ChannelMemory& mem = state.ch[c];
    mem.voiced =
        settings.cvd != 0 && detect_voice(state.windows, window.ch[c], settings.cvd, mem.marks);
  }
  for (int g = 0; g < kGranules; ++g) {
    model_granule(state, tables, settings, window, g);
    for (int c = 0; c < 4; ++c)
      for (int b = 0; b < kBands; ++b)
        smr.smr[c][b] = g == 0 ? state.sig[c].smr[b]
                               : frame_smr(tables.tuned, smr.smr[c][b], state.sig[c].smr[b]);
    if (settings.ans != 0) keep_lowest_thresholds(state, g);
  }
  flags_left = state.sig[kLeft].flags;
  flags_right = state.sig[kRight].flags;
}

}  // namespace varq::enc
