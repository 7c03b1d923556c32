#pragma once
// Per-file constants of the psychoacoustic model: coded bandwidth, threshold in quiet per bin and
// per partition, minimum masking offsets, loudness weights and the spreading matrix.
#include <array>

#include "encoder/psy/partitions.h"

namespace varq::enc {

struct EncoderSettings;

// Offset of the masking threshold below the spread energy, from the tonality measure cb.
struct MaskingConstants {
  float tonal_offset = 0;  // 10^(-TMN/10), used for cb <= kTonalLimit
  float noise_offset = 0;  // 10^(-NMT/10), used for cb >= kNoiseLimit
  float exponent = 0;      // a in cb^a * B
  float factor = 0;        // B
  static constexpr float kTonalLimit = 0.057375405f;
  static constexpr float kNoiseLimit = 0.58710116f;
};

// What the tuned model adds to the classic one; off for `--model classic`.
struct TunedModel {
  bool on = false;
  float alias_margin = 1;   // linear power ratio
  float granule_max = 1;    // share of the larger granule SMR; the rest is their mean
  float fit_tolerance = 1;  // linear power ratio
  // Granules whose audible spectrum ends below `band_limit_bin` get their thresholds below the
  // end multiplied by `band_limit_gain` (<= 1).
  int band_limit_bin = 0;
  float band_limit_gain = 1;
};

// Audible content ending below this marks a band-limited granule (an MP3-sourced or
// telephone-like input, a speaker without sibilants).
inline constexpr float kBandLimitHz = 11000;

// Partitions centred in this range get the tuned model's least masking offset `mid_minval`.
inline constexpr float kMidMinvalLow = 1000, kMidMinvalHigh = 3000;  // Hz

struct PsyTables {
  BinArray ath{};               // threshold in quiet per long-spectrum bin (power)
  BinArray root_ath{};          // its square root, for the per-bin threshold
  PartitionArray ath_part{};    // smallest ath over each partition
  PartitionArray inv_ath{};     // 1 / ath_part
  PartitionArray minval_lin{};  // 10^(-MinVal/10)
  PartitionArray loudness_w{};  // weights of the adaptive threshold in quiet
  std::array<PartitionArray, kPartitions> spreading{};  // [masker][maskee], columns sum to 1
  MaskingConstants masking{};
  float attack_limit = 10;  // largest rise of a partition threshold over one granule (linear)
  TunedModel tuned{};
};

// trunc(64 bw / rate) in extended precision, clamped to 1..31.
[[nodiscard]] int compute_max_band(float bw, float sample_rate);

// Threshold-in-quiet curve in dB at frequency f_hz for model x = ltq / 100 (before tilt,
// ceiling and gain); ltq_max is the truncated ceiling that model 2 also uses.
[[nodiscard]] double ath_model_db(int model, double f_hz, int ltq_max);

// The tabulated curve, clamped to 10..29853 Hz.
[[nodiscard]] double ath_table_db(double f_hz);

// Per-file set-up in the order the model needs it; writes settings.max_band.
void init_psychoacoustics(PsyTables& tables, EncoderSettings& settings);

void init_masking_constants(PsyTables& tables, const EncoderSettings& settings);
void init_threshold_in_quiet(PsyTables& tables, float sample_rate, int ltq, int ltq_gain,
                             int ltq_max);
void init_loudness_weights(PsyTables& tables, float sample_rate);
void init_spreading(PsyTables& tables, float sample_rate);

// c of the low-partition MinVal boost: 0.0125 NMT, clamped by the `minval` mode.
[[nodiscard]] float minval_boost(int minval, float NMT);

}  // namespace varq::enc
