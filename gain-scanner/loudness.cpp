/*
 * Estimates the gain that brings a title or an album to a reference level. loudness_feed cuts the
 * samples into 10 ms windows, filter_run passes them through two filter stages and sums the
 * squares, and close_window turns each full window into one histogram count, from which
 * histogram_level derives the gain. Call loudness_reset before feeding, loudness_title after each
 * title, and loudness_album after that, because loudness_title moves the counts into the album.
 */
#include "gain-scanner/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// One filter output: the products of two floats are exact in double, and the terms are added
// in the fixed order b0*x[i], then (bk*x[i-k] - ak*y[i-k]) for k = 1, 2, ...; the output is
// rounded to float. The newest output comes in a register: it is the one the recursion waits for.
template <size_t Order>
double filter_at(const double* b, const double* a, const double* x, const double* y,
                 double y_prev) {
  double acc = b[0] * x[0];
  // The a array holds no a0, so a[k - 1] belongs to the output k samples back.
  acc += b[1] * x[-1] - a[0] * y_prev;
  for (size_t k = 2; k <= Order; ++k) acc += b[k] * x[-ptrdiff_t(k)] - a[k - 1] * y[-ptrdiff_t(k)];
  return double(static_cast<float>(acc));
}

// Filters a run of samples that does not cross a window boundary. Both channels advance in
// lockstep so that their independent recursions overlap in the processor.
void filter_run(const FilterCoefficients& c, std::array<ChannelFilter, 2>& ch, const float* left,
                const float* right, size_t n) {
  constexpr size_t h = kFilterHistory;
  ChannelFilter& l = ch[0];
  ChannelFilter& r = ch[1];
  double l1 = l.y1[h - 1], r1 = r.y1[h - 1], l2 = l.y2[h - 1], r2 = r.y2[h - 1];
  double lsum = l.sum, rsum = r.sum;
  for (size_t i = 0; i < n; ++i) {
    const size_t at = h + i;
    l.x[at] = double(left[i]);
    r.x[at] = double(right[i]);
    l1 = filter_at<kStage1Order>(c.b1.data(), c.a1.data(), &l.x[at], &l.y1[at], l1);
    r1 = filter_at<kStage1Order>(c.b1.data(), c.a1.data(), &r.x[at], &r.y1[at], r1);
    l.y1[at] = l1;
    r.y1[at] = r1;
    l2 = filter_at<kStage2Order>(c.b2.data(), c.a2.data(), &l.y1[at], &l.y2[at], l2);
    r2 = filter_at<kStage2Order>(c.b2.data(), c.a2.data(), &r.y1[at], &r.y2[at], r2);
    l.y2[at] = l2;
    r.y2[at] = r2;
    lsum += l2 * l2;
    rsum += r2 * r2;
  }
  l.sum = lsum;
  r.sum = rsum;
  // The last ten entries become the memory of the next run: after 441 samples, entries 441 to 450
  // move to 0 to 9.
  for (ChannelFilter& f : ch)
    for (ChannelFilter::Trace* t : {&f.x, &f.y1, &f.y2})
      std::copy(t->begin() + ptrdiff_t(n), t->begin() + ptrdiff_t(n + h), t->begin());
}

template <size_t N>
std::array<double, N> widened(const std::array<float, N>& v) {
  std::array<double, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = double(v[i]);
  return out;
}

void close_window(LoudnessMeter& m) {
  double mean_square = (m.channels[0].sum + m.channels[1].sum) * 0.5 / m.window;
  m.smoothed = static_cast<float>(0.875 * m.smoothed + 0.125 * mean_square);
  // 1000 * log10 of a mean square is in hundredths of a dB, so 1e6 falls into bin 6000, or 60 dB.
  // The 1e-37 keeps the logarithm finite for silence, which lands in bin 0.
  double bin = std::trunc(1000.0 * std::log10(m.smoothed + 1e-37));
  int index = bin < 0.0 ? 0 : bin > kHistogramBins - 1 ? kHistogramBins - 1 : static_cast<int>(bin);
  m.title[index] = static_cast<uint16_t>(m.title[index] + 1);
  m.channels[0].sum = 0.0;
  m.channels[1].sum = 0.0;
  m.window_count = 0;
}

}  // namespace

// Both checks precede the first write, so a refused rate leaves the meter as it was. Success
// clears both histograms, the album included, but keeps the percentile.
bool loudness_reset(LoudnessMeter& m, long double rate) {
  int index = rate_index_of(rate);
  if (index < 0) return false;
  auto window = static_cast<uint32_t>(std::ceil(static_cast<double>(rate) * kWindowSeconds));
  if (window > kMaxWindow) return false;  // the filter traces hold one window
  m.rate_index = index;
  m.window = window;
  const FilterRow& row = kFilterRows[index];
  m.coefficients = {widened(row.b1), widened(row.a1), widened(row.b2), widened(row.a2)};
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
  // Mono runs the left samples through both filters, so the halved sum in close_window equals that
  // of one channel.
  const float* second = channels == 2 ? right.data() : left.data();
  for (size_t done = 0; done < n;) {
    // Stopping at the window's end keeps a run within the trace size; an unfinished window carries
    // over to the next call. At 44100 Hz, 2205 samples make five runs of 441 if no window is open.
    size_t run = std::min<size_t>(n - done, m.window - m.window_count);
    filter_run(m.coefficients, m.channels, left.data() + done, second + done, run);
    done += run;
    m.window_count += uint32_t(run);
    if (m.window_count >= m.window) close_window(m);
  }
  return true;
}

float histogram_level(const LoudnessMeter& m, const Histogram& h) {
  int64_t total = 0;
  for (uint16_t count : h) total += count;
  if (total == 0) return 0.0f;
  // With 990 windows and a fraction of 0.05, the 50 loudest are counted down from the top bin;
  // stopping at bin 6000 gives 65 - 60 = 5 dB plus the offset.
  auto upper = static_cast<int64_t>(std::ceil(double(total) * double(m.fraction)));
  int i = kHistogramBins - 1;
  for (; i > 0; --i) {
    upper -= h[i];
    if (upper <= 0) break;
  }
  return static_cast<float>(kReferenceDb - i / 100.0 + m.offset_db);
}

// Samples of an unfinished window are dropped, and filters and smoothing restart from zero so that
// nothing carries into the next title. The rate stays configured.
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
  // The offset is about 0 for 0.95. For 0.92 the larger share reaches into quieter bins, which
  // raises the gain, and about -0.61 dB counters that.
  m.offset_db = static_cast<float>(1.3 * (std::log(0.05) - std::log(double(m.fraction))));
}

}  // namespace varq::gain
