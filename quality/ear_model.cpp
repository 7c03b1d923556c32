/*
 * Turns the power spectrum of one frame into band excitations, and an excitation into a loudness.
 * A frame is weighted per bin, grouped into bands, raised by the internal noise, spread over
 * frequency and last smoothed over time. The constants come from tables built on first use and
 * only read afterwards. What changes between calls is the caller's EarState, so a channel's frames
 * must come in order with the same state.
 */
#include "quality/ear_model.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "quality/fft.h"

namespace varq::quality {
namespace {

double hz_to_bark(double f) {
  return 7.0 * std::asinh(f / 650.0);
}
double bark_to_hz(double z) {
  return 650.0 * std::sinh(z / 7.0);
}

Bands make_bands() {
  Bands b;
  const double low = hz_to_bark(80.0), high = hz_to_bark(18000.0);
  for (int i = 0; i < kBands; ++i) {
    const double zl = low + i * kBandStep;
    // 80 Hz to 18 kHz is about 27.24 Bark, or 108.97 steps of 0.25, so the last band is cut short
    // at the upper limit.
    const double zu = std::min(high, zl + kBandStep);
    b.lower[i] = bark_to_hz(zl);
    b.upper[i] = bark_to_hz(zu);
    b.centre[i] = bark_to_hz((zl + zu) / 2);
  }
  return b;
}

// dB gain of the outer and middle ear at f Hz.
double ear_weight_db(double f) {
  const double k = f / 1000.0;
  return -0.6 * 3.64 * std::pow(k, -0.8) + 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) -
         1e-3 * std::pow(k, 3.6);
}

double time_coeff(double fc, double tau100, double tau_min) {
  const double tau = tau_min + 100.0 / fc * (tau100 - tau_min);
  return std::exp(-kHop / (kRate * tau));
}

void make_grouping(EarTables& t, const Bands& b) {
  const double width = kRate / kFrameSize;
  for (int i = 0; i < kBands; ++i) {
    auto& span = t.spans[i];
    span.offset = int(t.share.size());
    span.first = -1;
    // A bin covers half a bin width on either side of its frequency. The first band, 80 to 103.4
    // Hz, gets 0.087 of bin 3 and 0.914 of bin 4. A band's bins are adjacent, so `first` and
    // `count` describe them.
    for (int k = 0; k < kBins; ++k) {
      const double lo = (k - 0.5) * width, hi = (k + 0.5) * width;
      const double overlap = std::min(hi, b.upper[i]) - std::max(lo, b.lower[i]);
      if (overlap <= 0) continue;
      if (span.first < 0) span.first = k;
      t.share.push_back(overlap / width);
      ++span.count;
    }
  }
}

void spread_with(const EarTables& t, const BandArray& power, BandArray& out) {
  // Per band step, on power: 27 dB/Bark downwards, level-dependent upwards. Each band's
  // contribution is normalised to its own energy, then all are added on the 0.4 power.
  const double lower = std::pow(10.0, -2.7 * kBandStep);
  const double lower_root = std::pow(lower, 0.4);
  BandArray root, up_root;
  double lower_sum = 0;  // sum of lower^m, m = 1..k
  for (int k = 0; k < kBands; ++k) {
    // The slope flattens by 0.2 dB/Bark per dB of level, so `power` must be above 0. A 60 dB band
    // at 1 kHz gets 24.23 - 12 = 12.23 dB/Bark.
    const double slope = t.upper_slope[k] - 0.2 * 10.0 * std::log10(power[k]);
    const double up = std::pow(10.0, -slope * kBandStep / 10.0);
    double upper_sum = 0, g = 1;
    for (int i = k; i < kBands; ++i, g *= up) upper_sum += g;
    root[k] = std::pow(power[k] / (lower_sum + upper_sum), 0.4);
    up_root[k] = std::pow(up, 0.4);
    lower_sum = lower * (1 + lower_sum);
  }
  BandArray sum{};
  for (int k = 0; k < kBands; ++k) {
    double g = root[k];
    for (int i = k; i < kBands; ++i, g *= up_root[k]) sum[i] += g;
  }
  double from_above = 0;  // sum over k > i of root[k] * lower_root^(k - i)
  // The downward slope does not depend on level, so one running sum from the top replaces a nested
  // loop. root[i] joins after out[i] is written because sum[i] already holds it.
  for (int i = kBands - 1; i >= 0; --i) {
    out[i] = std::pow(sum[i] + from_above, 2.5) / t.spread_norm[i];
    from_above = lower_root * (from_above + root[i]);
  }
}

double full_scale_peak(const EarTables& t) {
  // The largest bin of a full-scale 1019.5 Hz sine over a few frame phases.
  Fft fft(kFrameSize);
  std::vector<std::complex<double>> x(kFrameSize);
  double peak = 0;
  for (int start = 0; start < 8 * kHop; start += kHop / 4) {
    for (int n = 0; n < kFrameSize; ++n)
      x[n] = t.window[n] * std::sin(2 * std::numbers::pi * 1019.5 * (start + n) / kRate);
    fft.forward(x.data());
    for (int k = 0; k < kBins; ++k) peak = std::max(peak, std::abs(x[k]) / kFrameSize);
  }
  return peak;
}

EarTables make_tables() {
  EarTables t;
  const Bands& b = bands();
  const double hann_scale = 0.5 * std::sqrt(8.0 / 3.0);
  for (int n = 0; n < kFrameSize; ++n)
    t.window[n] = hann_scale * (1 - std::cos(2 * std::numbers::pi * n / (kFrameSize - 1)));
  t.ear_weight[0] = 0;
  for (int k = 1; k < kBins; ++k)
    t.ear_weight[k] = std::pow(10.0, ear_weight_db(k * kRate / kFrameSize) / 10.0);
  make_grouping(t, b);
  for (int i = 0; i < kBands; ++i) {
    const double fc = b.centre[i], k = fc / 1000.0;
    t.internal_noise[i] = std::pow(10.0, 0.4 * 0.364 * std::pow(k, -0.8));
    t.noise_root[i] = std::pow(t.internal_noise[i], 0.3);
    t.quiet_threshold[i] = std::pow(10.0, 0.364 * std::pow(k, -0.8));
    t.loudness_slope[i] = std::pow(
        10.0, 0.1 * (-2 - 2.05 * std::atan(fc / 4000) - 0.75 * std::atan(k / 1.6 * k / 1.6)));
    t.upper_slope[i] = 24.0 + 230.0 / fc;
    t.smear_coeff[i] = time_coeff(fc, 0.030, 0.008);
    t.adapt_coeff[i] = time_coeff(fc, 0.050, 0.008);
    // 3 dB up to 12 Bark above the lowest band, then 0.25 dB per Bark: the top band, at 27 Bark,
    // gets 6.75 dB, a divisor of 4.73.
    const double m = i * kBandStep <= 12 ? 3.0 : 0.25 * i * kBandStep;
    t.mask_divisor[i] = std::pow(10.0, m / 10.0);
  }
  // With unit norms this pass returns the raw spread of a 0 dB pattern, which then becomes the
  // divisor. It needs upper_slope to be filled.
  t.spread_norm.fill(1.0);
  BandArray ones, norm;
  ones.fill(1.0);
  spread_with(t, ones, norm);
  t.spread_norm = norm;
  t.level_scale = std::pow(10.0, 92.0 / 20.0) / full_scale_peak(t);
  return t;
}

}  // namespace

const Bands& bands() {
  static const Bands b = make_bands();
  return b;
}

const EarTables& ear_tables() {
  static const EarTables t = make_tables();
  return t;
}

void group_bands(const BinArray& power, BandArray& out) {
  const EarTables& t = ear_tables();
  for (int i = 0; i < kBands; ++i) {
    const auto& span = t.spans[i];
    const double* share = &t.share[size_t(span.offset)];
    double sum = 0;
    for (int j = 0; j < span.count; ++j) sum += share[j] * power[span.first + j];
    // The floor keeps later logarithms and divisions of band values finite.
    out[i] = std::max(sum, 1e-12);
  }
}

void spread_bands(const BandArray& power, BandArray& out) {
  spread_with(ear_tables(), power, out);
}

double total_loudness(const BandArray& excitation) {
  const EarTables& t = ear_tables();
  constexpr double kScale = 1.07664, kE0 = 1e4;
  double sum = 0;
  for (int i = 0; i < kBands; ++i) {
    const double s = t.loudness_slope[i], et = t.quiet_threshold[i];
    const double n = kScale * std::pow(et / (s * kE0), 0.23) *
                     (std::pow(1 - s + s * excitation[i] / et, 0.23) - 1);
    sum += std::max(n, 0.0);
  }
  return 24.0 / kBands * sum;
}

void ear_frame(EarState& state, EarFrame& frame) {
  const EarTables& t = ear_tables();
  BinArray weighted;
  for (int k = 0; k < kBins; ++k) {
    weighted[k] = frame.power[k] * t.ear_weight[k];
    frame.weighted[k] = std::sqrt(weighted[k]);
  }
  BandArray pattern;
  group_bands(weighted, pattern);
  for (int i = 0; i < kBands; ++i) pattern[i] += t.internal_noise[i];
  spread_bands(pattern, frame.unsmeared);
  for (int i = 0; i < kBands; ++i) {
    const double a = t.smear_coeff[i];
    state.smeared[i] = a * state.smeared[i] + (1 - a) * frame.unsmeared[i];
    // Rises pass at once, falls are smoothed. With a = 0.5 and a zero state, inputs of 100 and
    // then 10 smear to 50 and 30, so the excitation is 100 and then 30.
    frame.excitation[i] = std::max(state.smeared[i], frame.unsmeared[i]);
  }
}

}  // namespace varq::quality
