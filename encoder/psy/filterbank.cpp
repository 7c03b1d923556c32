/*
 * Splits the PCM of two channels into subband samples with a windowed, folded cosine transform.
 * Both entry points fetch the shared tables, fill each channel's buffer and pass it to a kernel
 * that is built from one include under two namespaces and picked at run time. The buffer carries
 * state between calls, so a stream needs its own FilterbankState, primed before the first frame.
 */
#include "encoder/psy/filterbank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "encoder/psy/cpu_variant.h"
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
  // The cosine repeats every 128 steps of pi / 64, so the remainder keeps the angle below 2 pi
  // without changing the value: b = 31, m = 31 gives 1953 mod 128 = 33.
  for (int m = 0; m < kFold; ++m)
    for (int b = 0; b < kBands; ++b)
      t.matrix_t[m][b] =
          static_cast<float>(std::cos(((2 * b + 1) * m % 128) * std::numbers::pi / 64.0));
  t.built = true;
}

// The build runs inside the initialiser of a local static, which C++ executes once while other
// first callers wait.
const FilterbankTables& tables() {
  // Once, also when encoders in several threads (the library) start together.
  static const bool once = (build_tables(g_tables), true);
  (void)once;
  return g_tables;
}

}  // namespace

namespace plain_kernels {
namespace {
using Wide = Lanes;
#include "encoder/psy/filterbank_kernels.inc"
}  // namespace
}  // namespace plain_kernels

#if VARQ_HAVE_AVX2_VARIANT
// Functions up to the end mark may contain AVX2 instructions, so they may run only after the
// processor check in analyze_channel.
VARQ_AVX2_BEGIN
namespace avx2_kernels {
namespace {
using Wide = Lanes8;
#include "encoder/psy/filterbank_kernels.inc"
}  // namespace
}  // namespace avx2_kernels
VARQ_AVX2_END
#endif

namespace {

void analyze_channel(const FilterbankTables& t,
                     std::array<float, kFilterHistory + kFrameSamples>& buf, int channel,
                     SubbandFrame& out, int rows) {
#if VARQ_HAVE_AVX2_VARIANT
  if (active_cpu_variant() == CpuVariant::avx2)
    return avx2_kernels::analyze_channel_kernel(t, buf, channel, out, rows);
#endif
  plain_kernels::analyze_channel_kernel(t, buf, channel, out, rows);
}

// Turns a highest band index into a row count from 1 to 32: 26 gives 27, -3 gives 1, 40 gives 32.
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
    // Only the part behind the first kFilterHistory entries is replaced; the front must still hold
    // the preceding samples.
    std::copy_n(window.ch[c].begin() + kHistory, kFrameSamples, buf.begin() + kFilterHistory);
    analyze_channel(t, buf, c, out, coded_rows(max_band));
  }
}

}  // namespace varq::enc
