#include "gain-scanner/loudness.h"

#include <cmath>

#include "gain-scanner/loudness_tables.h"

namespace varq::gain {
namespace {

constexpr double kWindowSeconds = 0.01;
constexpr double kReferenceDb = 65.0;

int rate_index_of(long double rate) {
  for (int i = 0; i < kRateCount; ++i)
    if (rate == static_cast<long double>(kFilterRows[i].rate)) return i;
  return -1;
}

void clear_filters(LoudnessMeter& m) {
  m.channels = {};
  m.window_count = 0;
}

// The products of two floats are exact in double; the sum runs in the fixed term order.
template <size_t N>
float run_stage(const std::array<float, N + 1>& b, const std::array<float, N>& a, float in,
                std::array<float, N>& x, std::array<float, N>& y) {
  double acc = double(b[0]) * double(in);
  for (size_t k = 0; k < N; ++k)
    acc += double(b[k + 1]) * double(x[k]) - double(a[k]) * double(y[k]);
  float out = static_cast<float>(acc);
  for (size_t k = N - 1; k > 0; --k) {
    x[k] = x[k - 1];
    y[k] = y[k - 1];
  }
  x[0] = in;
  y[0] = out;
  return out;
}

float filter_sample(const FilterRow& row, ChannelFilter& ch, float in) {
  float s1 = run_stage<kStage1Order>(row.b1, row.a1, in, ch.x, ch.y1);
  // Stage 2 keeps its own input history: the last two stage-1 outputs.
  std::array<float, kStage2Order> x2 = {ch.y1[1], ch.y1[2]};
  return run_stage<kStage2Order>(row.b2, row.a2, s1, x2, ch.y2);
}

void close_window(LoudnessMeter& m) {
  double mean_square = (m.channels[0].sum + m.channels[1].sum) * 0.5 / m.window;
  m.smoothed = static_cast<float>(0.875 * m.smoothed + 0.125 * mean_square);
  double bin = std::trunc(1000.0 * std::log10(m.smoothed + 1e-37));
  int index = bin < 0.0 ? 0 : bin > kHistogramBins - 1 ? kHistogramBins - 1 : static_cast<int>(bin);
  m.title[index] = static_cast<uint16_t>(m.title[index] + 1);
  m.channels[0].sum = 0.0;
  m.channels[1].sum = 0.0;
  m.window_count = 0;
}

}  // namespace

bool loudness_reset(LoudnessMeter& m, long double rate) {
  int index = rate_index_of(rate);
  if (index < 0) return false;
  m.rate_index = index;
  m.window = static_cast<uint32_t>(std::ceil(static_cast<double>(rate) * kWindowSeconds));
  clear_filters(m);
  m.title = {};
  m.album = {};
  return true;
}

bool loudness_feed(LoudnessMeter& m, std::span<const float> left, std::span<const float> right,
                   int channels) {
  if (channels != 1 && channels != 2) return false;
  if (m.rate_index < 0) return false;
  const size_t n = left.size();
  if (channels == 2 && right.size() < n) return false;
  const FilterRow& row = kFilterRows[m.rate_index];
  std::span<const float> second = channels == 2 ? right : left;
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 2; ++c) {
      float y = filter_sample(row, m.channels[c], c == 0 ? left[i] : second[i]);
      m.channels[c].sum += double(y) * double(y);
    }
    if (++m.window_count >= m.window) close_window(m);
  }
  return true;
}

float histogram_level(const LoudnessMeter& m, const Histogram& h) {
  int64_t total = 0;
  for (uint16_t count : h) total += count;
  if (total == 0) return 0.0f;
  auto upper = static_cast<int64_t>(std::ceil(double(total) * double(m.fraction)));
  int i = kHistogramBins - 1;
  for (; i > 0; --i) {
    upper -= h[i];
    if (upper <= 0) break;
  }
  return static_cast<float>(kReferenceDb - i / 100.0 + m.offset_db);
}

float loudness_title(LoudnessMeter& m) {
  float level = histogram_level(m, m.title);
  for (int i = 0; i < kHistogramBins; ++i) {
    m.album[i] = static_cast<uint16_t>(m.album[i] + m.title[i]);
    m.title[i] = 0;
  }
  clear_filters(m);
  m.smoothed = 0.0f;
  return level;
}

float loudness_album(const LoudnessMeter& m) {
  return histogram_level(m, m.album);
}

void loudness_set_percentile(LoudnessMeter& m, float p) {
  m.fraction = static_cast<float>(1.0f - p);
  m.offset_db = static_cast<float>(1.3 * (std::log(0.05) - std::log(double(m.fraction))));
}

}  // namespace varq::gain
