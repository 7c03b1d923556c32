// The stereo decision inside the real frame loop.
#include <gtest/gtest.h>

#include <string>

#include "psy/pipeline_run.h"

namespace varq::enc {
namespace {

using test_signals::music;
using test_signals::PipelineRun;

TEST(MsPipeline, MonoInputCodesMidSideWithSilentSideBands) {
  // A side factor of 0 makes left and right identical, so the side signal is exactly zero.
  PipelineRun run(11);
  auto signal = music(1, 0.0f);
  int coded = 0, mid_side = 0, side_silent = 0;
  for (int n = 0; n < 12; ++n) {
    run.code(n, signal);
    // The window starts without earlier signal, so the first two frames are coded to build up
    // history but are not counted.
    if (n < 2) continue;
    for (int b = 0; b <= run.s->max_band; ++b) {
      // A band with resolution 0 in both channels carries no samples, so its flag says nothing
      // about the stereo choice.
      if (run.frame->res[0][b] == 0 && run.frame->res[1][b] == 0) continue;
      ++coded;
      if (run.frame->ms_flags[b] == 0) continue;
      ++mid_side;
      side_silent += run.frame->res[1][b] == 0;
    }
  }
  ASSERT_GT(coded, 50);
  EXPECT_GT(mid_side, coded * 9 / 10);
  EXPECT_GT(side_silent, mid_side * 9 / 10);
}

TEST(MsPipeline, OffWritesNoFlagsAndUnknownModesReportEveryPartition) {
  struct Case {
    int ms;
    // ms_thresholds reports an unknown mode once per partition, so this is a multiple of the
    // partition count. Over three frames mode 2 must give 3 * 114 = 342 messages.
    size_t messages_per_frame;
  } cases[] = {{0, 0}, {2, 114}, {11, 0}};
  for (const auto& c : cases) {
    PipelineRun run(c.ms);
    auto signal = music(2, 0.5f);
    testing::internal::CaptureStderr();
    for (int n = 0; n < 3; ++n) run.code(n, signal);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = err.find("Unknown stereo mode\r\n"); at != std::string::npos;
         at = err.find("Unknown stereo mode\r\n", at + 1))
      ++count;
    EXPECT_EQ(count, 3 * c.messages_per_frame) << c.ms;
    if (c.ms == 0) {
      for (int b = 0; b < kBands; ++b) EXPECT_EQ(run.frame->ms_flags[b], 0) << b;
    }
  }
}

TEST(MsPipeline, EveryKnownModeCodesQuietly) {
  for (int ms : {3, 4, 5, 6, 10, 11, 12, 13, 15, 22}) {
    PipelineRun run(ms);
    auto signal = music(4, 0.3f);
    testing::internal::CaptureStderr();
    int mid_side = 0;
    for (int n = 0; n < 4; ++n) {
      run.code(n, signal);
      for (int b = 0; b <= run.s->max_band; ++b) {
        ASSERT_LE(run.frame->ms_flags[b], 1) << ms;
        mid_side += run.frame->ms_flags[b];
      }
    }
    // Fetching the text also ends the capture. That has to happen in each round, as googletest
    // allows one stderr capture at a time.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << ms;
    EXPECT_GT(mid_side, 0) << ms;  // mostly-mono material favours M/S in every mode
  }
}

}  // namespace
}  // namespace varq::enc
