#include "encoder/psy/filterbank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "encoder/psy/lanes.h"
#include "format/polyphase_window.h"

namespace varq::enc {

namespace {

constexpr int kTaps = varq::kWindowTaps;
constexpr int kFold = 32;

struct FilterbankTables {
  // Window reversed in time so that taps and samples run in the same direction.
  std::array<float, kTaps> window_rev;
  // Folded matrix, transposed: matrix_t[m][b] = cos(((2b + 1) m mod 128) pi / 64).
  std::array<std::array<float, kBands>, kFold> matrix_t;
  bool built = false;
};

FilterbankTables g_tables;

void build_tables(FilterbankTables& t) {
  for (int i = 0; i < kTaps; ++i)
    t.window_rev[i] = static_cast<float>(varq::kAnalysisWindow[kTaps - 1 - i]);
  for (int m = 0; m < kFold; ++m)
    for (int b = 0; b < kBands; ++b)
      t.matrix_t[m][b] =
          static_cast<float>(std::cos(((2 * b + 1) * m % 128) * std::numbers::pi / 64.0));
  t.built = true;
}

const FilterbankTables& tables() {
  // Once, also when encoders in several threads (the library) start together.
  static const bool once = (build_tables(g_tables), true);
  (void)once;
  return g_tables;
}

// One block of 32 new samples; `oldest` points at the oldest of the 512 taps (time order).
void analyze_block(const FilterbankTables& t, const float* oldest, int rows,
                   std::array<float, kBands>& sub) {
  // acc[r] collects taps 64j + r of the time-ordered product, which is Y[63 - r].
  std::array<float, 64> acc{};
  for (int j = 0; j < 8; ++j) {
    for (int r = 0; r < 64; r += kLanes) {
      const Lanes w = load_as<Lanes>(&t.window_rev[64 * j + r]);
      const Lanes x = load_as<Lanes>(oldest + 64 * j + r);
      store_as(&acc[r], load_as<Lanes>(&acc[r]) + w * x);
    }
  }
  auto Y = [&acc](int q) { return acc[63 - q]; };

  std::array<float, kFold> y;
  y[0] = Y(16);
  for (int m = 1; m <= 16; ++m) y[m] = Y(16 + m) + Y(16 - m);
  for (int m = 17; m < kFold; ++m) y[m] = Y(16 + m) - Y(80 - m);

  // Rows are computed in groups of four; those above `rows` are scratch and never copied out.
  const int groups = (rows + kLanes - 1) / kLanes * kLanes;
  std::fill(sub.begin(), sub.begin() + groups, 0.0f);
  for (int m = 0; m < kFold; ++m) {
    const Lanes v = {y[m], y[m], y[m], y[m]};
    const auto& col = t.matrix_t[m];
    for (int b = 0; b < groups; b += kLanes)
      store_as(&sub[b], load_as<Lanes>(&sub[b]) + load_as<Lanes>(&col[b]) * v);
  }
}

void analyze_channel(const FilterbankTables& t,
                     std::array<float, kFilterHistory + kFrameSamples>& buf, int channel,
                     SubbandFrame& out, int rows) {
  std::array<float, kBands> sub;
  for (int k = 0; k < kBandSamples; ++k) {
    // Block k's newest sample is buf[480 + 32k + 31], so its oldest tap is buf[32k].
    analyze_block(t, buf.data() + 32 * k, rows, sub);
    for (int b = 0; b < rows; ++b) out.S[b][channel][k] = sub[b];
  }
  std::copy(buf.end() - kFilterHistory, buf.end(), buf.begin());
}

int coded_rows(int max_band) {
  return std::clamp(max_band, 0, kBands - 1) + 1;
}

}  // namespace

void init_filterbank_tables() {
  (void)tables();
}

void prime_analysis_filterbank(FilterbankState& state, float first_left, float first_right,
                               SubbandFrame& out, int max_band) {
  const FilterbankTables& t = tables();
  const float first[2] = {first_left, first_right};
  for (int c = 0; c < 2; ++c) {
    state.buffer[c].fill(first[c]);
    analyze_channel(t, state.buffer[c], c, out, coded_rows(max_band));
  }
}

void analyze_frame(FilterbankState& state, const PcmWindow& window, SubbandFrame& out,
                   int max_band) {
  const FilterbankTables& t = tables();
  for (int c = 0; c < 2; ++c) {
    auto& buf = state.buffer[c];
    std::copy_n(window.ch[c].begin() + kHistory, kFrameSamples, buf.begin() + kFilterHistory);
    analyze_channel(t, buf, c, out, coded_rows(max_band));
  }
}

}  // namespace varq::enc
