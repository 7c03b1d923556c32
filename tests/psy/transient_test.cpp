#include <gtest/gtest.h>

#include <algorithm>

#include "encoder/psy/transients.h"

namespace varq::enc {
namespace {

// Four short blocks whose bins all carry the same power, block b with level[b].
std::array<ShortSpectrum, 4> flat_blocks(std::array<float, 4> level) {
  std::array<ShortSpectrum, 4> blocks;
  for (int b = 0; b < 4; ++b) blocks[b].fill(level[b]);
  return blocks;
}

TEST(Transients, SteadySignalRaisesNoFlag) {
  TransientState state;
  ShortThresholds nbS;
  ShortFlags flags;
  for (int g = 0; g < 6; ++g) {
    detect_transients(flat_blocks({50, 50, 50, 50}), 5, 100, nbS, state, flags);
    if (g == 0) continue;  // the start memories are far below the signal
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 0) << g;
    for (int s = 0; s < kShortPartitions; ++s) EXPECT_FLOAT_EQ(nbS[s], 50 * 5);
  }
}

TEST(Transients, ClickAfterSilenceFlagsItsPartitions) {
  TransientState state;
  ShortThresholds nbS;
  ShortFlags flags;
  detect_transients(flat_blocks({1e-3f, 1e-3f, 1e-3f, 1e-3f}), 5, 100, nbS, state, flags);
  // A click in the third block, only in bins of short partitions 16 and 17 (bin 99 is shared
  // with partition 18, so it stays quiet).
  auto blocks = flat_blocks({1e-3f, 1e-3f, 1e-3f, 1e-3f});
  std::fill(blocks[2].begin() + 59, blocks[2].begin() + 99, 1e4f);
  detect_transients(blocks, 5, 100, nbS, state, flags);
  for (int s = 0; s < kShortPartitions; ++s) EXPECT_EQ(flags[s], s == 16 || s == 17) << s;
  // The threshold comes from the quietest block, not from the click.
  EXPECT_FLOAT_EQ(nbS[16], 1e-3f * 5);

  BandFlags T;
  ShortFlags none{};
  band_transients(T, none, flags);
  for (int b = 0; b < kBands; ++b) EXPECT_EQ(T[b], b >= 14 && b <= 24) << b;
}

TEST(Transients, BandMapping) {
  struct Case {
    int partition;
    int first, last;
  };
  const Case cases[] = {{18, 24, 31}, {0, 0, 0}, {4, 1, 1}, {12, 5, 7}};
  for (const Case& c : cases) {
    ShortFlags left{}, right{};
    (c.partition % 2 ? left : right)[c.partition] = 1;
    BandFlags T;
    T.fill(7);
    band_transients(T, left, right);
    for (int b = 0; b < kBands; ++b)
      EXPECT_EQ(T[b], b >= c.first && b <= c.last) << "partition " << c.partition << " band " << b;
  }
}

TEST(Transients, HugeShortThresholdKeepsFlagsButNeverLowers) {
  TransientState state;
  ShortThresholds nbS;
  ShortFlags flags;
  detect_transients(flat_blocks({1, 1, 1, 1}), 1e9f, 100, nbS, state, flags);
  detect_transients(flat_blocks({1, 1, 1e6f, 1e6f}), 1e9f, 100, nbS, state, flags);
  EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), kShortPartitions);
  // The per-bin short threshold lies far above any bin's power, so it lowers nothing.
  for (int s = 0; s < kShortPartitions; ++s) EXPECT_GT(nbS[s], 100 * 1e6f) << s;
}

TEST(Transients, SlowRiseAgainstTheBlockBeforeLast) {
  // Each step stays under transdet x prev but exceeds 2 transdet x prev2 by the second step.
  TransientState state;
  state.prev.fill(1);
  state.prev2.fill(1);
  ShortThresholds nbS;
  ShortFlags flags;
  detect_transients(flat_blocks({1, 1, 90 * 1, 90 * 90}), 5, 100, nbS, state, flags);
  EXPECT_EQ(flags[0], 1);
  state.prev.fill(1);
  state.prev2.fill(1);
  detect_transients(flat_blocks({1, 1, 1, 90}), 5, 100, nbS, state, flags);
  EXPECT_EQ(flags[0], 0);
}

}  // namespace
}  // namespace varq::enc
