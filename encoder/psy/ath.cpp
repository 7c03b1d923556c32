/*
 * Prepares the constants of the psychoacoustic model for one sample rate and one set of options.
 * init_psychoacoustics drives the rest: it derives the coded bandwidth, fills the masking,
 * threshold, loudness and spreading tables, and then sets the values of the tuned model. Results
 * go into PsyTables, except the highest band, which is written back to the settings. The tuned
 * adjustment of the masking offsets has to come last, since it edits a table filled earlier.
 */
#include "encoder/psy/ath.h"

#include <algorithm>
#include <cmath>

#include "encoder/settings.h"

namespace varq::enc {

namespace {

// Threshold in quiet at 10 * 10^(i/40) Hz, hundredths of a dB.
constexpr std::array<int16_t, 140> kAthTable = {
    9669, 9669, 9626, 9512, 9353, 9113, 8882, 8676, 8469, 8243, 7997, 7748, 7492, 7239, 7000, 6762,
    6529, 6302, 6084, 5900, 5717, 5534, 5351, 5167, 5004, 4812, 4638, 4466, 4310, 4173, 4050, 3922,
    3723, 3577, 3451, 3281, 3132, 3036, 2902, 2760, 2658, 2591, 2441, 2301, 2212, 2125, 2018, 1900,
    1770, 1682, 1594, 1512, 1430, 1341, 1260, 1198, 1136, 1057, 998,  943,  887,  846,  744,  712,
    693,  668,  637,  606,  580,  555,  529,  502,  475,  448,  422,  398,  375,  351,  327,  322,
    312,  301,  291,  268,  246,  215,  182,  146,  107,  61,   13,   -35,  -96,  -156, -179, -235,
    -295, -350, -401, -421, -446, -499, -532, -535, -513, -476, -431, -313, -179, 8,    203,  403,
    580,  736,  881,  1022, 1154, 1251, 1348, 1421, 1479, 1399, 1285, 1193, 1287, 1519, 1914, 2369,
    3352, 4352, 5352, 6352, 7352, 8352, 9352, 9999, 9999, 9999, 9999, 9999};

constexpr float kLn10 = 2.302585093f;

// F is in kHz and must be above zero, where the first term would become infinite.
double model1_db(double F) {
  return 3.0 * std::pow(F, -0.8) - 5.0 * std::exp(-0.1 * (F - 3.0) * (F - 3.0)) +
         1.5022693846297e-6 * std::pow(F, 6.0) + 10.0 * std::exp(-(F - 0.1) * (F - 0.1));
}

// Centre frequency of partition p in Hz.
double partition_centre_hz(int p, float sample_rate) {
  // The sum of both ends is twice the centre bin, and bins lie rate / 1024 apart, hence 2048. Bins
  // 10 to 12 at 44100 Hz give 22 * 44100 / 2048, about 474 Hz.
  return (kPartStart[p] + kPartEnd[p]) * static_cast<double>(sample_rate) / 2048.0;
}

// Moves in steps from the tonal offset at low bins to the noise offset at high ones, with an extra
// boost up to bin 10. With TMN 18, NMT 6 and c 0.075, bin 2 gets 18 + 0.075 * 80 = 24 dB and bin
// 20 gets 13.5 + 1.5 = 15 dB.
float minval_db(int j, float c, float TMN, float NMT) {
  static constexpr float kLowBoost[11] = {120, 100, 80, 60, 50, 40, 30, 20, 15, 10, 5};
  if (j <= 10) return TMN + c * kLowBoost[std::max(j, 0)];
  if (j <= 18) return TMN;
  if (j <= 22) return 0.75f * TMN + 0.25f * NMT;
  if (j <= 24) return 0.5f * TMN + 0.5f * NMT;
  if (j <= 26) return 0.25f * TMN + 0.75f * NMT;
  return NMT;
}

// Partition centre as the nearest bin of a 1024-point spectrum at 44.1 kHz.
int reference_bin(int p, float sample_rate) {
  // Adding 0.5 makes the cast round to nearest: centre bin 11 at 48000 Hz gives 12.47 and so 12.
  // Huge or NaN values take the fallback, which minval_db treats like any bin above 26.
  const double j = partition_centre_hz(p, sample_rate) * 1024.0 / 44100.0 + 0.5;
  return j < 1e6 ? static_cast<int>(j) : 1000000;
}

// Whole dB, truncated; absurd option values are held where the cast stays defined.
int whole_db(float v) {
  if (!(std::fabs(v) < 1e6f)) return v > 0 ? 1000000 : -1000000;
  return static_cast<int>(std::trunc(v));
}

}  // namespace

int compute_max_band(float bw, float sample_rate) {
  // Each of the 32 bands is rate / 64 wide. A bandwidth of 20000 Hz at 44100 Hz gives 29.02, so
  // band 29 is the last one coded.
  const long double bands = 64.0L * static_cast<long double>(bw) / sample_rate;
  if (!(bands >= 1.0L)) return 1;  // also catches 0 / 0 before any rate is known
  if (bands >= 32.0L) return 31;
  return static_cast<int>(bands);
}

double ath_table_db(double f_hz) {
  // The upper limit keeps x just below 139, so entry i + 1 is still inside the table. 1000 Hz
  // gives x = 80 and, with no interpolation, 3.12 dB.
  const double f = std::clamp(f_hz, 10.0, 29853.0);
  const double x = 40.0 * std::log10(f / 10.0);
  const int i = std::min(static_cast<int>(std::floor(x)), 138);
  return ((i + 1 - x) * kAthTable[i] + (x - i) * kAthTable[i + 1]) * 0.01;
}

double ath_model_db(int model, double f_hz, int ltq_max) {
  const double F = f_hz / 1000.0;
  switch (model) {
    case 0:
      return 3.64 * std::pow(F, -0.8) - 6.5 * std::exp(-0.6 * (F - 3.3) * (F - 3.3)) +
             0.001 * std::pow(F, 4.0);
    case 2: {
      const double t = 9.0 * std::pow(F, -0.5) - 15.0 * std::exp(-0.1 * (F - 4.0) * (F - 4.0)) +
                       0.0341796875 * std::pow(F, 2.5) + 15.0 * std::exp(-(F - 0.1) * (F - 0.1)) -
                       18.0;
      return std::min(t, ltq_max - 18.0);
    }
    case 3:
      return ath_table_db(f_hz);
    case 4:
      return F > 4.8 ? (ath_table_db(f_hz) + model1_db(F)) / 2 : ath_table_db(f_hz);
    case 5:
      return F > 4.8 ? model1_db(F) : ath_table_db(f_hz);
    default:  // 1 and every model number without a curve of its own
      return model1_db(F);
  }
}

void init_threshold_in_quiet(PsyTables& tables, float sample_rate, int ltq, int ltq_gain,
                             int ltq_max) {
  // Two options share one number: 560 means curve 5 with rolloff 60. A rolloff of 50 adds no tilt;
  // 60 lowers the threshold by 0.015 * F * F, which is 1.5 dB at 10 kHz.
  const int model = ltq / 100, rolloff = ltq % 100;
  for (int k = 0; k < kLongBins; ++k) {
    // Counting from k + 1 keeps the frequency above zero, where the curves have negative powers.
    const float F = (sample_rate / 2000.0f) * static_cast<float>(k + 1) / 512.0f;
    double T = ath_model_db(model, 1000.0 * F, ltq_max);
    T -= 0.0015 * (rolloff - 50) * F * F;
    // The ceiling applies before the gain, so a positive ltq_gain can still lift the result above
    // ltq_max.
    T = std::min(T, static_cast<double>(ltq_max));
    tables.ath[k] = std::exp(0.1f * kLn10 * static_cast<float>(T + ltq_gain - 23));
    tables.root_ath[k] = std::sqrt(tables.ath[k]);
  }
  for (int p = 0; p < kPartitions; ++p) {
    float m = 1e20f;
    // kPartEnd is inclusive. The minimum lets the most sensitive bin set the threshold of its
    // whole partition.
    for (int k = kPartStart[p]; k <= kPartEnd[p]; ++k) m = std::min(m, tables.ath[k]);
    tables.ath_part[p] = m;
    tables.inv_ath[p] = 1.0f / m;
  }
}

// Modes above 2 use the full value, mode 2 caps it at 0.1, and lower modes switch the boost off.
// NMT 14 gives 0.175, 0.1 and 0 respectively.
float minval_boost(int minval, float NMT) {
  float c = 0.0125f * NMT;
  if (minval <= 2) c = std::min(c, 0.1f);
  if (minval <= 1) c = 0;
  return c;
}

void init_masking_constants(PsyTables& tables, const EncoderSettings& s) {
  const float c = minval_boost(s.minval, s.NMT);
  for (int p = 0; p < kPartitions; ++p) {
    const float db = minval_db(reference_bin(p, s.sample_rate), c, s.TMN, s.NMT);
    tables.minval_lin[p] = std::pow(10.0f, -db / 10.0f);
  }
  MaskingConstants& m = tables.masking;
  m.tonal_offset = std::pow(10.0f, -s.TMN / 10.0f);
  m.noise_offset = std::pow(10.0f, -s.NMT / 10.0f);
  // The exponent and factor make cb^a * B meet tonal_offset at kTonalLimit and noise_offset at
  // kNoiseLimit, so the threshold does not jump between the three ranges. Changing either limit
  // means deriving these numbers again.
  m.exponent = 0.099011159f * (s.TMN - s.NMT);
  m.factor = std::pow(10.0f, -(s.NMT - 0.229f * (s.TMN - s.NMT)) / 10.0f);
}

void init_loudness_weights(PsyTables& tables, float sample_rate) {
  for (int p = 0; p < kPartitions; ++p) {
    // The added 3 places f one and a half bins above the centre, which also keeps the logarithm
    // finite for a partition at bin 0.
    const float f = sample_rate * static_cast<float>(kPartStart[p] + kPartEnd[p] + 3) / 2048.0f;
    // d is zero near 3162 Hz, where the bell-shaped part of the weight peaks.
    const float d = std::log10(f) - 3.5f;
    tables.loudness_w[p] = std::pow(10.0f, (-10.0f * d * d + 3.0f - f / 3000.0f) / 10.0f);
  }
}

namespace {

// The meter found noise-like partitions around 1...3 kHz, where hearing is keenest, the
// cheapest place to spend more SNR.
void raise_mid_minval(PsyTables& tables, const EncoderSettings& s) {
  if (!(s.mid_minval > 0)) return;
  const float least = std::pow(10.0f, -s.mid_minval / 10.0f);
  for (int p = 0; p < kPartitions; ++p) {
    const float f = static_cast<float>(kPartStart[p] + kPartEnd[p]) * s.sample_rate / 2048.0f;
    if (f >= kMidMinvalLow && f < kMidMinvalHigh)
      tables.minval_lin[p] = std::min(tables.minval_lin[p], least);
  }
}

}  // namespace

void init_psychoacoustics(PsyTables& tables, EncoderSettings& settings) {
  settings.max_band = compute_max_band(settings.bw, settings.sample_rate);
  init_masking_constants(tables, settings);
  init_threshold_in_quiet(tables, settings.sample_rate, settings.ltq, whole_db(settings.ltq_gain),
                          whole_db(settings.ltq_max));
  init_loudness_weights(tables, settings.sample_rate);
  init_spreading(tables, settings.sample_rate);
  tables.tuned.on = settings.model == kTunedModel;
  tables.tuned.alias_margin = std::pow(10.0f, 0.1f * settings.alias_margin);
  const bool tuned = tables.tuned.on;
  // With 512 long bins at 44100 Hz this is 11000 * 1024 / 44100, truncated to bin 255.
  tables.tuned.band_limit_bin =
      static_cast<int>(kBandLimitHz * 2 * kLongBins / settings.sample_rate);
  tables.tuned.band_limit_gain = std::pow(10.0f, -0.1f * settings.band_limit_boost);
  // Without the tuned model, this value and the fit tolerance become 1, which leaves the larger
  // granule SMR and the plain fit limit in force.
  tables.tuned.granule_max = tuned ? std::clamp(settings.granule_max, 0.0f, 1.0f) : 1.0f;
  // Negative option values count as 0 dB, so the tolerance never drops below 1 and never makes the
  // fit stricter.
  tables.tuned.fit_tolerance =
      tuned ? std::pow(10.0f, 0.1f * std::max(0.0f, settings.fit_tolerance)) : 1.0f;
  tables.attack_limit = tuned ? std::pow(10.0f, 0.1f * settings.attack_limit) : 10.0f;
  if (tuned) raise_mid_minval(tables, settings);
}

}  // namespace varq::enc
