#include "encoder/psy/noise_shaping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "encoder/psy/levinson.h"

namespace varq::enc {
namespace {

constexpr int kBins = 16;  // long-spectrum bins per subband
constexpr int kTerms = kMaxShapingOrder + 1;
constexpr std::array<int, kShapedBands> kOrderLimit = {6, 5, 4, 3, 2, 2, 2, 2,
                                                       2, 2, 2, 2, 1, 1, 1, 1};

struct DesignTables {
  float A[kTerms][kBins];   // cosine sums that turn an inverse threshold into autocorrelations
  float Hc[kTerms][kBins];  // real and imaginary parts of z^-(i+1) at each bin's centre
  float Hs[kTerms][kBins];
};

const DesignTables& design_tables() {
  static const DesignTables tables = [] {
    DesignTables t{};
    const float pi = std::numbers::pi_v<float>;
    for (int n = 0; n < kTerms; ++n)
      for (int j = 0; j < kBins; ++j) {
        t.A[n][j] = std::cos(static_cast<float>(n * j) * pi / 16) / 16;
        const double w = (2 * j + 1) * (n + 1) * std::numbers::pi / 32;
        t.Hc[n][j] = static_cast<float>(std::cos(w));
        t.Hs[n][j] = static_cast<float>(std::sin(-w));
      }
    return t;
  }();
  return tables;
}

// Threshold shape inside band b in rising frequency order (odd subbands are mirrored), scaled
// to an average of 1; false when it has no usable shape.
bool band_shape(const float* thr, int b, std::array<float, kBins>& t, float& tmin) {
  float sum = 0;
  for (int j = 0; j < kBins; ++j) {
    t[j] = thr[kBins * b + (b % 2 == 0 ? j : kBins - 1 - j)];
    sum += t[j];
  }
  tmin = 1e30f;
  for (float& v : t) {
    v = 16 * v / (1e-30f + sum);
    tmin = std::min(tmin, v);
  }
  return tmin > 0 && std::isfinite(sum);
}

// Noise-power gain of the filter a[0..m-1] against the threshold shape, and the filter's
// total power response.
float filter_gain(const std::array<float, kBins>& t, float tmin, std::span<const float> a,
                  float& sum_h) {
  const DesignTables& tab = design_tables();
  sum_h = 1e-30f;
  float mr = 1e12f;
  for (int j = 0; j < kBins; ++j) {
    float re = 1, im = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      re -= a[i] * tab.Hc[i][j];
      im += a[i] * tab.Hs[i][j];
    }
    const float h = re * re + im * im;
    sum_h += h;
    mr = std::min(mr, t[j] / h);
  }
  return 16 * mr / (tmin * sum_h);
}

// Chooses the best order up to n_max for one band; returns the gain (1 = no filter).
float design_band(const std::array<float, kBins>& t, float tmin, int n_max, float smr, int& order,
                  float* coeff) {
  const DesignTables& tab = design_tables();
  std::array<float, kTerms> r{};
  for (int n = 0; n <= n_max; ++n)
    for (int j = 0; j < kBins; ++j) r[n] += (1 / t[j]) * tab.A[n][j];
  float best = 1;
  std::array<float, kMaxShapingOrder> a{};
  for (int m = 1; m <= n_max; ++m) {
    levinson(std::span<const float>(r.data(), m + 1), m, std::span<float>(a.data(), m));
    float sum_h = 0;
    const float gain = filter_gain(t, tmin, std::span<const float>(a.data(), m), sum_h);
    if (gain > best && sum_h < smr) {
      order = m;
      std::copy_n(a.begin(), m, coeff);
      std::fill(coeff + m, coeff + kMaxShapingOrder, 0.0f);
      best = gain;
    }
  }
  return best;
}

void shape_channel(const NoiseShapingInput& in, int c, BandLevels& levels, NoiseShaping& out) {
  for (int b = 0; b <= in.max_band && b < kShapedBands; ++b) {
    const int* s = in.frame.scf[c][b];
    if (s[0] != s[1] || s[1] != s[2] || in.transient[b] != 0) continue;
    const int n_max = std::min(kOrderLimit[b], in.ans);
    const int signal = (in.ms_flags[b] != 0 ? 2 : 0) + c;
    const float smr = in.smr.smr[signal][b];
    if (n_max < 1 || !(smr >= 1)) continue;
    std::array<float, kBins> t;
    float tmin = 0;
    if (!band_shape(in.thresholds[signal].data(), b, t, tmin)) continue;
    const float best = design_band(t, tmin, n_max, smr, out.order[c][b], out.coeff[c][b]);
    if (best > 1) levels.noise_factor[c][b] *= best;
  }
}

}  // namespace

void init_noise_shaping_tables() {
  (void)design_tables();
}

int shaping_order_limit(int band) {
  return band >= 0 && band < kShapedBands ? kOrderLimit[band] : 0;
}

void adaptive_noise_shaping(const NoiseShapingInput& in, BandLevels& levels, NoiseShaping& out) {
  out = {};
  for (int c = 0; c < 2; ++c) shape_channel(in, c, levels, out);
}

}  // namespace varq::enc
