// The engine's title value against a plain double-precision evaluation of the same weighting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gain-scanner/loudness.h"
#include "gain-scanner/loudness_tables.h"

namespace varq::gain {
namespace {

// The 44.1 kHz weighting as published, kept here apart from the engine's table.
const double kB1[11] = {0.054186564,   -0.029110078, -0.008487094, -0.008511657,
                        -0.008349909,  0.022452932,  -0.025963385, 0.016248649,
                        -0.0024087904, 0.006746137,  -0.0018776378};
// The leading 1.0 only keeps the indices aligned with the delays; iir starts at a[1] and subtracts
// the feedback terms.
const double kA1[11] = {1.0,       -3.4784596, 6.363178, -8.547515, 9.476936,  -8.814987,
                        6.8540154, -4.39471,   2.196117, -0.751043, 0.13149318};
const double kB2[3] = {0.98500174, -1.9700035, 0.98500174};
const double kA2[3] = {1.0, -1.9697785, 0.9702285};

// Transposed direct form: a different arrangement of the same difference equation.
template <int Order>
std::vector<double> iir(const double (&b)[Order + 1], const double (&a)[Order + 1],
                        const std::vector<double>& x) {
  // The extra last element stays zero, which lets the update read z[k + 1] for the highest k
  // without a special case.
  double z[Order + 1] = {};
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    double out = b[0] * x[i] + z[0];
    // Ascending k matters: z[k + 1] must still hold the value from the previous sample when z[k]
    // is computed.
    for (int k = 0; k < Order; ++k) z[k] = b[k + 1] * x[i] - a[k + 1] * out + z[k + 1];
    y[i] = out;
  }
  return y;
}

// Both channels must have the same length and fill at least one window of 441 samples, or there is
// no bin to pick. A trailing partial window is dropped.
double reference_level(const std::vector<float>& left, const std::vector<float>& right) {
  auto weigh = [](const std::vector<float>& s) {
    std::vector<double> x(s.begin(), s.end());
    return iir<2>(kB2, kA2, iir<10>(kB1, kA1, x));
  };
  std::vector<double> l = weigh(left), r = weigh(right);
  std::vector<int> bins;
  double smoothed = 0.0;
  for (size_t start = 0; start + 441 <= l.size(); start += 441) {
    double sum = 0.0;
    for (size_t i = start; i < start + 441; ++i) sum += l[i] * l[i] + r[i] * r[i];
    // The divisor 882 is 2 * 441, the mean over both channels. Each new window enters with a
    // weight of one eighth, so a loud start takes several windows to build up.
    smoothed = 0.875 * smoothed + 0.125 * sum / 882.0;
    // Bins are hundredths of a decibel: a smoothed power of 1000 gives 3000, or 30 dB. The tiny
    // addend keeps the logarithm finite for silence, whose -37000 is then clamped to bin 0.
    bins.push_back(std::clamp(int(1000.0 * std::log10(smoothed + 1e-37)), 0, 11999));
  }
  std::sort(bins.begin(), bins.end(), std::greater<>());
  // The float constant is slightly above 0.05, so 500 windows give 25.0000004 and the ceiling is
  // 26, not 25. Writing 0.05 as a double would pick a neighbouring window.
  size_t counted = size_t(std::ceil(double(bins.size()) * double(0.05f)));
  return 65.0 - bins[counted - 1] / 100.0;
}

struct Signal {
  const char* name;
  std::vector<float> left, right;
};

// The output depends only on the arguments, so failures repeat. The seed drives just the noise:
// for the sine both channels come out identical, for the other kinds they differ.
std::vector<float> generate(int kind, size_t n, uint32_t seed) {
  std::vector<float> s(n);
  uint32_t state = seed;
  double p0 = 0, p1 = 0, p2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / 44100.0;
    state = state * 1664525u + 1013904223u;
    // The top 24 bits of the wrapping 32-bit state give a value from -0.5 up to, but not
    // including, 0.5.
    double white = double(state >> 8) / double(1u << 24) - 0.5;
    double v = 0.0;
    if (kind == 0) {  // pink noise
      p0 = 0.99765 * p0 + white * 0.0990460;
      p1 = 0.96300 * p1 + white * 0.2965164;
      p2 = 0.57000 * p2 + white * 1.0526913;
      v = 6000.0 * (p0 + p1 + p2 + white * 0.1848);
    } else if (kind == 1) {  // 1 kHz sine
      v = 10000.0 * std::sin(2 * M_PI * 1000.0 * t);
    } else {  // tones, a beat and noise bursts
      // The noise envelope restarts every half second and has decayed to exp(-4), about 0.02, just
      // before the next burst.
      v = 3000.0 * std::sin(2 * M_PI * 220.0 * t) * (1.0 + 0.5 * std::sin(2 * M_PI * 0.7 * t)) +
          1500.0 * std::sin(2 * M_PI * 660.0 * t) + 800.0 * std::sin(2 * M_PI * 5000.0 * t) +
          8000.0 * std::exp(-8.0 * std::fmod(t, 0.5)) * white;
    }
    s[i] = float(std::nearbyint(v));
  }
  return s;
}

TEST(FilterReference, TitleValueAgreesWithDoublePrecisionEvaluation) {
  const char* names[] = {"pink noise", "1 kHz sine", "music-like mix"};
  auto m = std::make_unique<LoudnessMeter>();
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(names[kind]);
    std::vector<float> left = generate(kind, 5 * 44100, 11), right = generate(kind, 5 * 44100, 29);
    ASSERT_TRUE(loudness_reset(*m, 44100.0L));
    ASSERT_TRUE(loudness_feed(*m, left, right, 2));
    float engine = loudness_title(*m);
    // One histogram bin is 0.01 dB wide, so the tolerance lets float rounding move the result by
    // one bin and no more.
    EXPECT_NEAR(engine, reference_level(left, right), 0.0101);
  }
}

// The recursion written out sample by sample as specified: float memory, double sum in term order.
struct PlainFilter {
  // Index 0 is the newest sample. The y1 history serves twice, as feedback of the first stage and
  // as input of the second.
  float x[11] = {}, y1[11] = {}, y2[3] = {};
  float step(const FilterRow& row, float in) {
    // Shifting from the oldest end down moves each value before it is overwritten.
    for (int k = 10; k > 0; --k) x[k] = x[k - 1], y1[k] = y1[k - 1];
    x[0] = in;
    double acc = double(row.b1[0]) * x[0];
    // The row's a1 has no leading 1.0, unlike kA1 above, so a1[k - 1] belongs to the output k
    // samples back.
    for (int k = 1; k <= 10; ++k) acc += double(row.b1[k]) * x[k] - double(row.a1[k - 1]) * y1[k];
    y1[0] = float(acc);
    for (int k = 2; k > 0; --k) y2[k] = y2[k - 1];
    acc = double(row.b2[0]) * y1[0];
    for (int k = 1; k <= 2; ++k) acc += double(row.b2[k]) * y1[k] - double(row.a2[k - 1]) * y2[k];
    y2[0] = float(acc);
    return y2[0];
  }
};

Histogram plain_histogram(const FilterRow& row, uint32_t window, const std::vector<float>& left,
                          const std::vector<float>& right) {
  Histogram h{};
  PlainFilter fl, fr;
  double sl = 0, sr = 0;
  float smoothed = 0;
  uint32_t count = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    float a = fl.step(row, left[i]), b = fr.step(row, right[i]);
    sl += double(a) * a;
    sr += double(b) * b;
    if (++count < window) continue;
    // The smoothed value is rounded to float once per window; keeping it in double could push a
    // level across a bin edge, and the histograms are compared without tolerance.
    smoothed = float(0.875 * smoothed + 0.125 * ((sl + sr) * 0.5 / window));
    int bin = int(std::trunc(1000.0 * std::log10(smoothed + 1e-37)));
    ++h[std::clamp(bin, 0, kHistogramBins - 1)];
    sl = sr = 0;
    count = 0;
  }
  return h;
}

TEST(FilterReference, HistogramsMatchThePlainRecursionAtEveryRate) {
  auto m = std::make_unique<LoudnessMeter>();
  const std::vector<float> left = generate(2, 30000, 3), right = generate(0, 30000, 5);
  for (int rate = 0; rate < kRateCount; ++rate) {
    SCOPED_TRACE(kFilterRows[rate].rate);
    ASSERT_TRUE(loudness_reset(*m, kFilterRows[rate].rate));
    // Blocks of 333 samples, with a last one of 30, need not line up with the windows, so filter
    // memory, partial sums and the sample count must survive from one feed to the next.
    for (size_t at = 0; at < left.size(); at += 333) {
      size_t n = std::min<size_t>(333, left.size() - at);
      ASSERT_TRUE(loudness_feed(*m, std::span(&left[at], n), std::span(&right[at], n), 2));
    }
    // The comparison comes before loudness_title, so it sees the counts just as feeding left them.
    EXPECT_EQ(m->title, plain_histogram(kFilterRows[rate], m->window, left, right));
    (void)loudness_title(*m);
  }
}

}  // namespace
}  // namespace varq::gain
