// What the encoder writes is what it meant: real frames go through the frame writer and the
// decoder's parser and dequantisation, and must come back as the encoder's own reconstruction.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "decoder/frame_decoder.h"
#include "encoder/frame_pipeline.h"
#include "encoder/settings.h"
#include "encoder/stream_writer.h"
#include "format/bit_reader.h"

namespace varq::enc {
namespace {

// The encoder's view of one frame, taken when it is written and compared later with what the
// decoder makes of the same bits.
struct Reconstruction {
  int res[2][kBands];
  int scf[2][kBands][3];
  uint8_t ms[kBands];
  float x[2][kBands][kBandSamples];  // L and R after mid/side
};

// q x Cc[res] x SCF[index] per channel, then L = m + s, R = m - s in mid/side bands. The products
// are exact in long double, so only the stores round (as in the decoder).
Reconstruction reconstruct(const QuantFrame& f, const ScaleFactorTable& scf, int max_band) {
  // Zeroed first, so a band that is skipped below reconstructs to silence.
  Reconstruction r{};
  for (int b = 0; b <= max_band; ++b) {
    r.ms[b] = f.ms_flags[b];
    long double v[2][kBandSamples] = {};
    for (int c = 0; c < 2; ++c) {
      r.res[c][b] = f.res[c][b];
      for (int t = 0; t < 3; ++t) r.scf[c][b][t] = f.scf[c][b][t];
      const int res = f.res[c][b];
      // 0 marks an empty band and -1 a noise band; neither has sample levels to scale.
      if (res < 1) continue;
      // Levels are stored with an offset of half_range, so they are never negative: at a half
      // range of 31, a stored 0 stands for -31. Each third of 12 samples has its own scale factor,
      // hence k / 12.
      for (int k = 0; k < kBandSamples; ++k)
        v[c][k] = static_cast<long double>(f.q[b][c][k] - half_range(res)) *
                  (static_cast<long double>(step_size(res)) * scf[f.scf[c][b][k / 12]]);
    }
    for (int k = 0; k < kBandSamples; ++k) {
      const bool ms = f.ms_flags[b] != 0 && (f.res[0][b] != 0 || f.res[1][b] != 0);
      r.x[0][b][k] = static_cast<float>(ms ? v[0][k] + v[1][k] : v[0][k]);
      r.x[1][b][k] = static_cast<float>(ms ? v[0][k] - v[1][k] : v[1][k]);
    }
  }
  return r;
}

// Stereo test material: a tone with noise, a mono stretch, an attack and an overload.
void fill_frame(PcmWindow& w, int n, std::mt19937& gen) {
  std::normal_distribution<float> noise(0.0f, 1.0f);
  // Moves the end of the old window to the front as history, so successive calls with rising n
  // form one continuous signal.
  for (auto& a : w.ch) std::copy(a.begin() + kFrameSamples, a.end(), a.begin());
  for (int i = 0; i < kFrameSamples; ++i) {
    const double t = (n * kFrameSamples + i) / 44100.0;
    const float tone = static_cast<float>(8000 * std::sin(2 * M_PI * 440 * t));
    float l = tone + 900 * noise(gen), r = 0.7f * tone + 900 * noise(gen);
    if (n >= 6 && n < 10) r = l;                                                // mono
    // Later lines override earlier ones, and M and S are computed last, so they match the final
    // left and right. The attack begins in mid-frame, after sample 600.
    if (n == 12 && i > 600) l = r = 20000 * noise(gen);                         // attack
    if (n == 15) l = static_cast<float>(90000 * std::sin(2 * M_PI * 100 * t));  // overload
    w.ch[kLeft][kHistory + i] = l;
    w.ch[kRight][kHistory + i] = r;
    w.ch[kMid][kHistory + i] = (l + r) / 2;
    w.ch[kSide][kHistory + i] = (l - r) / 2;
  }
}

struct StreamCase {
  const char* name;
  int ms, ans;
  float pns;
  bool xlevel;
};

class QuantStream : public testing::TestWithParam<StreamCase> {};

// Codes 18 frames, keeping the expected reconstruction of each, then parses the same bits in one
// pass. The decoder reads frame after frame without resynchronising, so a wrong bit count in one
// frame would also upset those behind it.
TEST_P(QuantStream, DecoderDequantisesWhatTheEncoderReconstructs) {
  const StreamCase& c = GetParam();
  auto s = std::make_unique<EncoderSettings>();
  set_quality(*s, 5);
  // These follow set_quality, so that values it sets cannot replace those of the test case.
  s->ms = c.ms, s->ans = c.ans, s->PNS = c.pns, s->xlevel = c.xlevel, s->sample_rate = 44100;
  auto pipeline = std::make_unique<FramePipeline>();
  init_frame_pipeline(*pipeline, *s);
  auto writer = std::make_unique<StreamWriter>();
  init_stream_writer(*writer, nullptr);
  auto window = std::make_unique<PcmWindow>();
  auto frame = std::make_unique<QuantFrame>();
  ScaleFactorTable scf;
  // The same table serves the expected values and the decoder setup; exact comparison would fail
  // with two differently scaled ones.
  build_scale_factor_table(1.0L, scf);
  std::mt19937 gen(1);
  std::vector<Reconstruction> expect;
  int noise_bands = 0, ms_bands = 0;
  for (int n = 0; n < 18; ++n) {
    fill_frame(*window, n, gen);
    // The frame object is reused, so resolutions of the previous frame are cleared before coding.
    for (auto& ch : frame->res)
      for (int& r : ch) r = 0;
    code_frame(*pipeline, *s, *window, *frame);
    write_frame(*writer, *s, *frame);  // may set escaped negative indices to 0
    // Has to come after write_frame, because the writer may still change scale factor indices and
    // the decoder sees the changed ones.
    expect.push_back(reconstruct(*frame, scf, s->max_band));
    for (int b = 0; b <= s->max_band; ++b) {
      noise_bands += (frame->res[0][b] == -1) + (frame->res[1][b] == -1);
      ms_bands += frame->ms_flags[b] != 0 && frame->res[0][b] > 0;
    }
  }
  finish_bits(writer->bits);
  ASSERT_FALSE(writer->bits.overflow);
  // Shows that the case really used its tool: noise or mid/side bands must turn up exactly when
  // the option is on.
  EXPECT_EQ(noise_bands > 0, c.pns > 0);
  EXPECT_EQ(ms_bands > 0, c.ms != 0);

  auto reader = std::make_unique<BitReader>();
  // All words are placed in the ring at once, so the 18 frames together must fit into it.
  std::copy_n(writer->words.begin(), writer->bits.count, reader->ring.begin());
  reader->reset();
  dec::StreamSetup setup;
  setup.max_band = s->max_band;
  // One past the last coded band, so no band counts as intensity coded.
  setup.intensity_start = s->max_band + 1;
  setup.mid_side = c.ms != 0;
  setup.scf = scf;
  // The qualified name picks the decoder's frame type; a plain QuantFrame would be the encoder's
  // here.
  auto decoded = std::make_unique<varq::QuantFrame>();
  dec::NoiseGenerator noise;
  dec::SubbandMatrix left{}, right{};
  for (size_t n = 0; n < expect.size(); ++n) {
    ASSERT_TRUE(dec::decode_frame_v7(*reader, setup, *decoded, noise)) << n;
    dec::dequantise(*decoded, setup, left, right);
    const Reconstruction& e = expect[n];
    for (int b = 0; b <= s->max_band; ++b) {
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(decoded->res[ch][b], e.res[ch][b]) << n << " " << b;
        // An empty band has no scale factors to compare, and its mid/side flag matters only if the
        // other channel has data.
        if (e.res[ch][b] == 0) continue;
        for (int t = 0; t < 3; ++t) ASSERT_EQ(decoded->idx[ch][b][t], e.scf[ch][b][t]) << n << b;
      }
      if (e.res[0][b] != 0 || e.res[1][b] != 0) {
        ASSERT_EQ(decoded->st[b] != 0, e.ms[b] != 0) << n << " " << b;
      }
      // One noise channel rules out both, since mid/side mixes its random values into left and
      // right.
      if (e.res[0][b] < 0 || e.res[1][b] < 0) continue;  // noise: the decoder makes its own
      for (int k = 0; k < kBandSamples; ++k) {
        // Exact equality is intended; note that the decoder's matrices are indexed by sample
        // first, then band.
        ASSERT_EQ(left[k][b], e.x[0][b][k]) << n << " " << b << " " << k;
        ASSERT_EQ(right[k][b], e.x[1][b][k]) << n << " " << b << " " << k;
      }
    }
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, QuantStream,
                         testing::Values(StreamCase{"standard", 11, 6, 0.0f, true},
                                         StreamCase{"pns", 11, 6, 0.25f, true},
                                         StreamCase{"no_ms_no_ans", 0, 0, 0.0f, true},
                                         StreamCase{"noxlevel", 3, 1, 0.5f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuantSteps, EncoderStepsAreTheStreamsDequantisationFactors) {
  // Compared bit for bit: a difference in the last place would already break the exact match of
  // the stream test.
  for (int r = 1; r <= kMaxAllocRes; ++r) EXPECT_EQ(step_size(r), dequant_factor(r)) << r;
}

}  // namespace
}  // namespace varq::enc
