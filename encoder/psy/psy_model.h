#pragma once
// The per-frame psychoacoustic model: signal-to-mask ratios of L, R, M and S per subband from
// two granules of long spectra, with short-block transients, voice marks and post-masking.
#include <array>

#include "encoder/pcm_window.h"
#include "encoder/psy/ath.h"
#include "encoder/psy/frame_types.h"
#include "encoder/psy/partitions.h"
#include "encoder/psy/spectrum.h"
#include "encoder/psy/transients.h"
#include "encoder/psy/voice.h"

namespace varq::enc {

struct EncoderSettings;

inline constexpr int kGranules = 2;
inline constexpr int kGranuleStep = 576;

// Partition thresholds of M and S from the energies of L, R, M, S and the attack-limited
// thresholds of L and R; `ms` is the stereo mode. The stereo code installs its own.
using MsThresholdsHook = void (*)(int ms, const PartitionArray& eL, const PartitionArray& eR,
                                  const PartitionArray& eM, const PartitionArray& eS,
                                  const PartitionArray& nbA_L, const PartitionArray& nbA_R,
                                  PartitionArray& thrM, PartitionArray& thrS);

// thrM = thrS = min(nbA_L, nbA_R) * max(E_M, E_S) / max(E_L, E_R), the rule every mode starts from.
void base_ms_thresholds(int ms, const PartitionArray& eL, const PartitionArray& eR,
                        const PartitionArray& eM, const PartitionArray& eS,
                        const PartitionArray& nbA_L, const PartitionArray& nbA_R,
                        PartitionArray& thrM, PartitionArray& thrS);

// Temporal post-masking memory of one channel.
struct PostMasking {
  PartitionArray fast_avg{};  // A, follows the threshold with weight 0.5
  PartitionArray slow_avg{};  // B, weight 0.15
  PartitionArray exponent{};  // e, decay per granule in the dB domain
  PartitionArray output{};    // O, the last threshold handed on
};

// What the model remembers of one channel (L or R) from granule to granule.
struct ChannelMemory {
  BinArray mag1{}, mag2{};      // sqrt(P) of the previous and the one-before-previous granule
  BinArray phase1{}, phase2{};  // their phases
  PartitionArray prev_nb{};     // threshold before the attack limit, previous granule
  PostMasking post{};
  TransientState transient{};
  VoiceMarks marks{};
  bool voiced = false;  // marks are set for this frame
};

// The working values of one signal in the latest granule; kept so that the stereo code and the
// tests can look at them.
struct GranuleSignal {
  BinArray power{}, phase{};
  BinArray cu{};           // unpredictability, 0 = perfectly predicted
  BinArray cu_measured{};  // cu before the voice marks; valid while `marked`
  bool marked = false;     // voice marks lowered cu in this granule
  std::array<float, kBands> band_energy{};
  PartitionArray energy{};    // E[p]
  PartitionArray weighted{};  // cw[p]
  PartitionArray offset{};    // masking offset (linear) before MinVal
  PartitionArray nb{};        // partition threshold after post-masking and short override
  PartitionArray nbA{};       // after the attack limit (M, S: from the stereo hook)
  BinArray thr{};             // per-bin threshold after alias protection
  ShortThresholds nbS{};
  ShortFlags flags{};
  std::array<float, kBands> smr{};
};

struct PsyState {
  SpectralWindows windows;
  std::array<ChannelMemory, 2> ch;
  float loudness_avg = 0;            // running loudness of the adaptive threshold in quiet
  float ltq_factor = 1;              // its factor in the latest granule
  std::array<GranuleSignal, 4> sig;  // L, R, M, S of the latest granule
  std::array<BinArray, 4> thrBin{};  // per-bin thresholds for noise shaping, min of granules
  MsThresholdsHook ms_thresholds = base_ms_thresholds;
};

// Start of a run: windows from `kbd1`/`kbd2`, cleared histories, memories at 0.0050119.
// Also builds the phase tables if nobody has.
void init_psy_state(PsyState& state, const EncoderSettings& settings);

// One frame: SMRs of all 32 bands of L, R, M, S (M and S only meaningful when `ms` != 0) and
// the short-partition transient flags of the second granule for L and R.
void psycho_model_frame(PsyState& state, const PsyTables& tables, const EncoderSettings& settings,
                        const PcmWindow& window, SmrSet& smr, ShortFlags& flags_left,
                        ShortFlags& flags_right);

}  // namespace varq::enc
