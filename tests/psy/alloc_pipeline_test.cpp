// The allocation inside the real frame loop: what the quantiser finally stores keeps the noise
// under the masking threshold the allocation was given, within the model's fit tolerance.
#include <gtest/gtest.h>

#include <algorithm>

#include "psy/pipeline_run.h"

namespace varq::enc {
namespace {

using test_signals::music;
using test_signals::PipelineRun;

// Noise-to-signal of the stored levels of one band against the quantiser's input, by the
// allocation's measure (thirds for transient bands).
float stored_ratio(const PipelineRun& run, int c, int b) {
  const int r = run.frame->res[c][b];
  const float g = run.s->quant_gain[r];
  const float nf = run.pipeline->levels.noise_factor[c][b];
  const bool transient = run.pipeline->transient[b] != 0;
  float worst = 0, noise = 1e-30f, signal = 1e-30f;
  for (int k = 0; k < kBandSamples; ++k) {
    const float y = run.pipeline->subbands.S[b][c][k] * g;
    const float e = static_cast<float>(run.frame->q[b][c][k] - half_range(r)) * step_size(r) - y;
    noise += e * e, signal += y * y;
    if (transient && k % 12 == 11) {
      if (signal > noise) signal *= nf;
      worst = std::max(worst, noise / signal);
      noise = signal = 1e-30f;
    }
  }
  if (transient) return worst;
  if (signal > noise) signal *= nf;
  return noise / signal;
}

TEST(AllocPipeline, StoredLevelsStayUnderTheThreshold) {
  struct Case {
    int ms, ans;
    float pns, side;
  } cases[] = {{11, 0, 0, 0.5f}, {0, 6, 0, 1.0f}, {11, 6, 0.25f, 0.2f}};
  for (const auto& k : cases) {
    PipelineRun run(k.ms, k.ans, k.pns);
    auto signal = music(3, k.side);
    const float tolerance = run.pipeline->tables.tuned.fit_tolerance;
    ASSERT_LT(tolerance, 1.5f);
    int checked = 0;
    for (int n = 0; n < 10; ++n) {
      run.code(n, signal);
      for (int c = 0; c < 2; ++c)
        for (int b = 0; b <= run.s->max_band; ++b) {
          const int r = run.frame->res[c][b];
          const float smr = run.pipeline->smr.smr[c][b];
          if (smr < 1) {
            EXPECT_EQ(r, 0) << n << " " << c << " " << b;
          }
          if (r < 1 || r >= kMaxAllocRes || run.pipeline->shaping.order[c][b] > 0) continue;
          EXPECT_LE(stored_ratio(run, c, b) * smr, tolerance) << n << " " << c << " " << b;
          ++checked;
        }
    }
    EXPECT_GT(checked, 100) << k.ms << " " << k.ans;
  }
}

}  // namespace
}  // namespace varq::enc
