/*
 * Checks the subband synthesis kernels against a slow double-precision reference and against one
 * another. Random subband rows go through DirectSynthesis and the plain kernel, which may differ
 * by one output step; the kernel variants must then agree exactly in samples and overdrive counts.
 * Ring state and counters carry over from frame to frame, so rows have to be fed in order and runs
 * being compared need separate state. The remaining tests take silence, a steady level, saturation
 * and the ring's wrap one at a time.
 */
#include "decoder/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <numbers>
#include <random>

#include "format/polyphase_window.h"

namespace varq::dec {
namespace {

// Draws row by row from the caller's generator, so a fixed seed and call order give the same
// matrices on each run.
std::unique_ptr<SubbandMatrix> random_matrix(std::mt19937& rng, float amplitude) {
  auto m = std::make_unique<SubbandMatrix>();
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  for (auto& row : *m)
    for (auto& x : row) x = d(rng);
  return m;
}

// The textbook synthesis in double precision: full matrixing and the window over 16 vectors.
class DirectSynthesis {
 public:
  // Call once per row in stream order: each call adds one vector to the history, and the output
  // depends on the 15 rows before it as well.
  void row(const std::array<float, kBands>& x, double* y) {
    std::array<double, 64> v{};
    for (int i = 0; i < 64; ++i)
      for (int k = 0; k < 32; ++k)
        v[i] += std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64) * x[k];
    history_.push_front(v);
    if (history_.size() > 16) history_.pop_back();
    for (int j = 0; j < 32; ++j) {
      double s = 0;
      // Even-numbered vectors give their first half and odd-numbered ones their second half. The
      // highest tap index is 64 * 7 + 32 + 31 = 511, so the eight rounds use 512 taps.
      for (int m = 0; m < 8; ++m) {
        s += tap(64 * m + j) * vec(2 * m)[j];
        s += tap(64 * m + 32 + j) * vec(2 * m + 1)[32 + j];
      }
      y[j] = s;
    }
  }

 private:
  static double tap(int i) { return kPolyphaseWindowInt[i] / 65536.0; }
  // Vectors older than the first row read as zeros, which makes the reference start as if silence
  // had come before.
  std::array<double, 64> vec(std::size_t n) const {
    return n < history_.size() ? history_[n] : std::array<double, 64>{};
  }
  std::deque<std::array<double, 64>> history_;
};

TEST(Synthesis, FastPathMatchesDirectFormulasAcrossRingWraps) {
  std::mt19937 rng(7);
  DirectSynthesis ref;
  SynthesisChannel state;
  Overdrive od;
  auto out = std::make_unique<PcmBlock>();
  for (int frame = 0; frame < 3; ++frame) {
    auto in = random_matrix(rng, 3000.0f);
    synthesis_function(SynthesisVariant::plain)(*out, 1, state, *in, od);
    for (int r = 0; r < kRows; ++r) {
      double y[32];
      ref.row((*in)[r], y);
      for (int j = 0; j < 32; ++j) {
        const double expect = std::clamp(std::round(y[j]), -32768.0, 32767.0);
        // The kernel was told to write channel 1, so its samples sit at the odd places of the
        // interleaved block. One step of tolerance covers float sums and rounding that differ from
        // the double-precision reference.
        ASSERT_NEAR((*out)[2 * (32 * r + j) + 1], expect, 1.0) << "frame " << frame << " row " << r;
      }
    }
  }
}

TEST(Synthesis, EveryVariantGivesIdenticalSamplesAndCounters) {
  const auto variants = available_variants();
  ASSERT_GE(variants.size(), 1u);
  struct Run {
    SynthesisChannel ch[2];
    Overdrive od;
    PcmBlock out{};
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (std::size_t i = 0; i < variants.size(); ++i) runs.push_back(std::make_unique<Run>());
  std::mt19937 rng(42);
  for (int frame = 0; frame < 200; ++frame) {
    // Loud frames now and then drive the output far past the 16-bit range.
    const float amplitude = frame % 7 == 3 ? 90000.0f : frame % 13 == 5 ? 3e12f : 12000.0f;
    auto in = random_matrix(rng, amplitude);
    for (std::size_t i = 0; i < variants.size(); ++i)
      for (int c = 0; c < 2; ++c)
        synthesis_function(variants[i])(runs[i]->out, c, runs[i]->ch[c], *in, runs[i]->od);
    for (std::size_t i = 1; i < variants.size(); ++i) {
      // Variant 0 is the yardstick. State carries over, so a difference in one frame could spread
      // to later ones; stopping at the first names the frame where it began.
      ASSERT_EQ(runs[i]->out, runs[0]->out) << variant_name(variants[i]) << " frame " << frame;
      ASSERT_EQ(runs[i]->od.count, runs[0]->od.count) << variant_name(variants[i]);
      ASSERT_EQ(runs[i]->od.max_magnitude, runs[0]->od.max_magnitude) << variant_name(variants[i]);
    }
  }
  // Equal counters prove little if nothing clipped, so these two checks make sure that the loud
  // frames really went past the range.
  EXPECT_GT(runs[0]->od.count, 0u);
  EXPECT_GT(runs[0]->od.max_magnitude, 1000000u);
}

// The stereo kernels read band-ordered input and share the window between the channels; every
// variant must give the plain code's samples and counts, also when the two rings stand apart
// (the kernel then goes channel by channel), and when values that are not finite reach the
// rounding (a kernel may round without the limits first and take the limited path on a miss).
TEST(Synthesis, StereoFromBandOrderEqualsPlainPerChannel) {
  struct NonFinite {
    int frame, channel, row, band;
    float value;
  };
  // None of these frames is a loud one: 20 and 41 both use amplitude 12000. Row 35 comes late in
  // its frame, so the infinity is still inside the 16-vector window when the next frame starts.
  const NonFinite non_finite[] = {
      {20, 0, 3, 5, std::numeric_limits<float>::quiet_NaN()},
      {20, 1, 35, 0, std::numeric_limits<float>::infinity()},
      {41, 1, 9, 31, -std::numeric_limits<float>::infinity()},
  };
  for (const int offset : {0, 5}) {
    for (auto v : available_variants()) {
      struct Run {
        SynthesisChannel ch[2];
        Overdrive od;
        PcmBlock out{};
      };
      auto plain = std::make_unique<Run>(), stereo = std::make_unique<Run>();
      // Offset 5 puts channel 1's ring at 64 * 5 = 320. Both runs get the same position, so their
      // blocks stay comparable.
      for (Run* r : {plain.get(), stereo.get()}) r->ch[1].pos = 64 * offset;
      std::mt19937 rng(9);
      auto bands = std::make_unique<BandMatrix[]>(2);
      for (int frame = 0; frame < 60; ++frame) {
        // Frame 3 gets 90000 and frame 5 gets 3e12. Frame 31 meets both conditions and takes
        // 90000, because the first test wins.
        const float amplitude = frame % 7 == 3 ? 90000.0f : frame % 13 == 5 ? 3e12f : 12000.0f;
        for (int c = 0; c < 2; ++c) {
          auto in = random_matrix(rng, amplitude);
          for (const NonFinite& n : non_finite)
            if (n.frame == frame && n.channel == c) (*in)[n.row][n.band] = n.value;
          // Turns [row][band] into the [band][row] order that the stereo kernels read; the plain
          // kernel below still gets the matrix as drawn.
          for (int b = 0; b < kBands; ++b)
            for (int k = 0; k < kRows; ++k) bands[c][b][k] = (*in)[k][b];
          synthesis_function(SynthesisVariant::plain)(plain->out, c, plain->ch[c], *in, plain->od);
        }
        // The kernel takes a reference to an array of two matrices, so the heap block is viewed as
        // one without a copy.
        const BandMatrix(&pair)[2] = *reinterpret_cast<const BandMatrix(*)[2]>(bands.get());
        stereo_synthesis_function(v)(stereo->out, stereo->ch, pair, stereo->od);
        ASSERT_EQ(stereo->out, plain->out) << variant_name(v) << " frame " << frame;
        ASSERT_EQ(stereo->od.count, plain->od.count) << variant_name(v);
        ASSERT_EQ(stereo->od.max_magnitude, plain->od.max_magnitude) << variant_name(v);
      }
      EXPECT_GT(plain->od.count, 0u);
    }
  }
}

// The float store of every stereo kernel keeps the sums the 16-bit store rounds: bit for bit the
// plain code's, and saturate_sample of each gives the 16-bit block.
TEST(Synthesis, FloatStoreHoldsTheSumsThe16BitStoreRounds) {
  for (const int offset : {0, 5}) {
    for (auto v : available_variants()) {
      struct Run {
        SynthesisChannel ch[2];
        Overdrive od;
        PcmBlock out{};
        FloatBlock f{};
      };
      auto pcm = std::make_unique<Run>(), flt = std::make_unique<Run>(),
           plain = std::make_unique<Run>();
      for (Run* r : {pcm.get(), flt.get(), plain.get()}) r->ch[1].pos = 64 * offset;
      std::mt19937 rng(11);
      auto bands = std::make_unique<BandMatrix[]>(2);
      for (int frame = 0; frame < 40; ++frame) {
        const float amplitude = frame % 7 == 3 ? 90000.0f : 12000.0f;
        for (int c = 0; c < 2; ++c) {
          auto in = random_matrix(rng, amplitude);
          for (int b = 0; b < kBands; ++b)
            for (int k = 0; k < kRows; ++k) bands[c][b][k] = (*in)[k][b];
        }
        const BandMatrix(&pair)[2] = *reinterpret_cast<const BandMatrix(*)[2]>(bands.get());
        stereo_synthesis_function(v)(pcm->out, pcm->ch, pair, pcm->od);
        stereo_float_synthesis_function(v)(flt->f, flt->ch, pair);
        synthesise_stereo_float_plain(plain->f, plain->ch, pair);
        // Comparing bytes is stricter than comparing floats: 0.0f and -0.0f are equal as values
        // but differ here.
        ASSERT_EQ(0, std::memcmp(flt->f.data(), plain->f.data(), sizeof(FloatBlock)))
            << variant_name(v) << " frame " << frame;
        Overdrive od;
        for (std::size_t k = 0; k < flt->f.size(); ++k)
          ASSERT_EQ(saturate_sample(flt->f[k], od), pcm->out[k]) << variant_name(v) << " " << k;
      }
    }
  }
}

TEST(Synthesis, SilenceStaysExactlySilentInEveryVariant) {
  for (auto v : available_variants()) {
    SynthesisChannel state;
    Overdrive od;
    auto out = std::make_unique<PcmBlock>();
    // A sample the kernel failed to write would keep 123 and be caught below. Both channels have
    // to be written for the block to pass.
    out->fill(123);
    auto in = std::make_unique<SubbandMatrix>();
    for (int f = 0; f < 2; ++f)
      for (int c = 0; c < 2; ++c) synthesis_function(v)(*out, c, state, *in, od);
    for (int16_t s : *out) ASSERT_EQ(s, 0) << variant_name(v);
    EXPECT_EQ(od.count, 0u);
  }
}

TEST(Synthesis, ConstantLowBandSettlesToConstantLevel) {
  SynthesisChannel state;
  Overdrive od;
  auto out = std::make_unique<PcmBlock>();
  auto in = std::make_unique<SubbandMatrix>();
  for (auto& row : *in) row[0] = 1000.0f;
  // The second call overwrites the first block, so the samples checked come from a window already
  // filled with the constant input.
  for (int f = 0; f < 2; ++f) synthesis_function(best_variant())(*out, 0, state, *in, od);
  const int16_t level = (*out)[2 * 1000];
  EXPECT_GT(std::abs(level), 100);
  for (int n = 600; n < kFrameSamples; ++n) ASSERT_NEAR((*out)[2 * n], level, 1) << n;
}

TEST(Synthesis, SaturationAndOverdriveCounting) {
  struct Case {
    float y;
    int16_t stored;
    uint32_t count, magnitude;
  };
  // Rounding comes before the range check: -32768.4 becomes -32768 and is not counted, while
  // -40000.6 becomes -40001 and is. Huge values are held to the 32-bit range first: 2147483520 is
  // the largest float below 2^31, and the negative side reaches 2^31 itself.
  const Case cases[] = {
      {40000.4f, 32767, 1, 40000},
      {-32768.4f, -32768, 0, 0},
      {32767.4f, 32767, 0, 0},
      {-40000.6f, -32768, 1, 40001},
      {0.4f, 0, 0, 0},
      {-1.6f, -2, 0, 0},
      {1e20f, 32767, 1, 2147483520u},
      {-1e20f, -32768, 1, 2147483648u},
  };
  for (const Case& c : cases) {
    Overdrive od;
    EXPECT_EQ(saturate_sample(c.y, od), c.stored) << c.y;
    EXPECT_EQ(od.count, c.count) << c.y;
    EXPECT_EQ(od.max_magnitude, c.magnitude) << c.y;
  }
}

TEST(Synthesis, FirstRowWrapsAndLaterWrapsOncePerRingWithTheNewestVectorsMirrored) {
  SynthesisChannel state;
  advance_ring(state);
  EXPECT_EQ(state.pos, kRingSize - 64);
  for (int r = 1; r < kRingSize / 64; ++r) advance_ring(state);
  EXPECT_EQ(state.pos, 0);
  // Numbers the values at the start of the ring, so that the next wrap can be seen copying them
  // past kRingSize. There they follow the new vector at kRingSize - 64 without a gap.
  for (int i = 0; i < kMirror; ++i) state.v[static_cast<std::size_t>(i)] = static_cast<float>(i);
  advance_ring(state);
  EXPECT_EQ(state.pos, kRingSize - 64);
  for (int i = 0; i < kMirror; ++i)
    ASSERT_EQ(state.v[static_cast<std::size_t>(kRingSize + i)], static_cast<float>(i)) << i;
}

}  // namespace
}  // namespace varq::dec
