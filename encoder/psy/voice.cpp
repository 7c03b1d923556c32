#include "encoder/psy/voice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "encoder/psy/fft.h"
#include "encoder/psy/lanes.h"

namespace varq::enc {

namespace {

constexpr int kLogBins = 512;
constexpr int kCepstrumEnd = 900;  // last quefrency scaled by the transform factor
constexpr int kCorrEnd = 902;      // last quefrency with a peak-shape correlation
constexpr int kCorrStart = 10;
constexpr float kCepstrumScale = 0.00048281249473802745f;
constexpr float kPeakShape[5] = {0.64201254f, 0.49549553f, 0.18006206f, -0.061989877f,
                                 -0.10670809f};

using Correlation = std::array<float, kCorrEnd + 1>;

struct Taper {
  std::array<float, 256> f;
  Taper() {
    for (int i = 0; i < 256; ++i) {
      const double c = std::cos(i * std::numbers::pi / 512.0);
      f[i] = static_cast<float>(c * c);
    }
  }
};

const Taper kTaper;

// Every quefrency on its own, four side by side; those without a positive value keep 0.
void peak_correlation(const Cepstrum& cep, Correlation& corr) {
  corr.fill(0.0f);
  int n = kCorrStart;
  for (; n + kLanes - 1 <= kCorrEnd; n += kLanes) {
    const Lanes c = load_as<Lanes>(&cep[n]);
    Lanes dot = kPeakShape[0] * c, energy = c * c;
    for (int i = 1; i <= 4; ++i) {
      const Lanes lo = load_as<Lanes>(&cep[n - i]), hi = load_as<Lanes>(&cep[n + i]);
      dot += kPeakShape[i] * (lo + hi);
      energy += lo * lo + hi * hi;
    }
    const Lanes value = dot * dot / energy;
    store_as(&corr[n], c > 0.0f ? value : Lanes{});
  }
  for (; n <= kCorrEnd; ++n) {
    if (!(cep[n] > 0)) continue;
    float dot = kPeakShape[0] * cep[n], energy = cep[n] * cep[n];
    for (int i = 1; i <= 4; ++i) {
      dot += kPeakShape[i] * (cep[n - i] + cep[n + i]);
      energy += cep[n - i] * cep[n - i] + cep[n + i] * cep[n + i];
    }
    corr[n] = dot * dot / energy;
  }
}

// Highest-scoring local peak of corr in hi..lo (a tie keeps the larger n); `start` if none.
int best_peak(const Cepstrum& cep, const Correlation& corr, int hi, int lo, float min_corr,
              int start) {
  float best = 0;
  int pick = start;
  for (int n = hi; n >= lo; --n) {
    const float score = corr[n] * cep[n] * cep[n];
    if (score > best && corr[n] > min_corr && cep[n] > 0 && corr[n] >= corr[n - 1] &&
        corr[n] >= corr[n + 1] && corr[n + 1] >= corr[n + 2] && corr[n - 1] >= corr[n - 2]) {
      pick = n;
      best = score;
    }
  }
  return pick;
}

float peak_strength(const Cepstrum& cep, const Correlation& corr, int n) {
  return corr[n] * cep[n] * cep[n] + corr[n - 1] * cep[n - 1] * cep[n - 1] +
         corr[n + 1] * cep[n + 1] * cep[n + 1];
}

float centroid(const Cepstrum& cep, int n) {
  float sum = 0;
  for (int i = -3; i <= 3; ++i) sum += cep[n + i];
  const float moment =
      (cep[n + 1] - cep[n - 1]) + 2 * (cep[n + 2] - cep[n - 2]) + 3 * (cep[n + 3] - cep[n - 3]);
  return (static_cast<float>(n) * sum + moment + 1e-30f) / (sum + 1e-30f);
}

// Adds each low quefrency's value onto its double so that the second period's peak grows.
void fold_onto_doubles(std::span<float> v) {
  for (int m = 51; m >= 11; --m) {
    v[2 * m] += 0.5f * v[m];
    v[2 * m + 1] += 0.5f * (v[m] + v[m + 1]);
  }
}

}  // namespace

float fast_ln(float power) {
  // Held below the point where P^8 leaves double range.
  const long double p = std::min(power, 1e38f);
  const long double p2 = p * p, p4 = p2 * p2, p8 = p4 * p4;
  const uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(p8));
  const auto high = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
  return static_cast<float>((high - 1072648120.5) * 8.262958294867817e-8);
}

void compute_cepstrum(std::span<const float, kVoiceFft / 2> power, Cepstrum& cep) {
  // Even sequence of the tapered log spectrum; the upper half of the spectrum counts as 0.
  cep.fill(0.0f);
  for (int k = 0; k < kLogBins; ++k) {
    float q = fast_ln(power[k]);
    if (k >= 256) q *= kTaper.f[k - 256];
    cep[k] = q;
    if (k > 0) cep[kVoiceFft - k] = q;
  }
  real_fft(cep);
  // In place: entries 901 and up keep the raw transform output that the peak search may read.
  // Four at a time, each group read before it is written: the reads of later groups lie above.
  int n = 0;
  for (; n + kLanes - 1 <= kCepstrumEnd; n += kLanes) {
    const Lanes lo = load_as<Lanes>(&cep[2 * n]), hi = load_as<Lanes>(&cep[2 * n + kLanes]);
    store_as(&cep[n], __builtin_shufflevector(lo, hi, 0, 2, 4, 6) * kCepstrumScale);
  }
  for (; n <= kCepstrumEnd; ++n) cep[n] = cep[2 * n] * kCepstrumScale;
}

PitchResult find_pitch(Cepstrum& cep, bool dual) {
  Correlation corr;
  peak_correlation(cep, corr);
  PitchResult r;
  const int na = best_peak(cep, corr, 900, 50, 0.4f, 50);
  r.strength_a = peak_strength(cep, corr, na);
  if (r.strength_a > 0.015f) r.pitch_a = centroid(cep, na);
  if (!dual) return r;
  fold_onto_doubles(cep);
  fold_onto_doubles(corr);
  const int nb = best_peak(cep, corr, 100, 24, 0.85f, 12);
  r.strength_b = peak_strength(cep, corr, nb);
  if (r.strength_b >= 0.1f) r.pitch_b = 0.5f * centroid(cep, nb);
  return r;
}

void mark_harmonics(VoiceMarks& marks, float pitch, int value) {
  if (!(pitch > 0) || !std::isfinite(pitch)) return;
  const float step = 1024.0f / pitch;
  const float count = std::trunc(pitch * 300.0f / 1024.0f);
  auto mark = [&](float position) {
    const int k = std::min(static_cast<int>(position), kVoiceMarkBins - 2);
    marks[k] = marks[k + 1] = value;
  };
  if (step >= 1.0f) {
    for (int i = 1; i <= static_cast<int>(count); ++i) mark(static_cast<float>(i) * step);
    return;
  }
  // Harmonics closer than a bin mark every bin up to the last one; no need to visit each.
  if (count < 1) return;
  const int last = static_cast<int>(std::min(static_cast<float>(kVoiceMarkBins - 2), count * step));
  for (int k = static_cast<int>(step); k <= last; ++k) mark(static_cast<float>(k));
}

bool detect_voice(const SpectralWindows& windows, std::span<const float, kVoiceLength> samples,
                  int cvd, VoiceMarks& marks) {
  marks.fill(0);
  std::array<float, kVoiceFft / 2> power;
  voice_spectrum(windows, samples, power);
  Cepstrum cep;
  compute_cepstrum(power, cep);
  // The mode test is unsigned, so negative values also select the dual search.
  const bool dual = static_cast<unsigned>(cvd) > 1u;
  const PitchResult r = find_pitch(cep, dual);
  if (r.pitch_a > 0) mark_harmonics(marks, r.pitch_a, kMarkStrong);
  if (r.pitch_b > 0) mark_harmonics(marks, r.pitch_b, kMarkWeak);
  return r.pitch_a > 0 || r.pitch_b > 0;
}

}  // namespace varq::enc
