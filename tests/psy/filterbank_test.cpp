/*
 * Feeds known signals through the subband analysis and checks gain, band separation, the band
 * limit and reconstruction. Analyzer holds the state that links one frame to the next, so frames
 * have to be passed in order. The last test sends the subband samples through a separate synthesis
 * written in double precision and compares the result with the delayed input.
 */
#include "encoder/psy/filterbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "format/polyphase_window.h"

namespace varq::enc {
namespace {

constexpr double kPi = std::numbers::pi;

// Runs whole frames of `signal` (one value per sample, same on L and R) through the filterbank.
struct Analyzer {
  FilterbankState state;
  PcmWindow window;
  SubbandFrame out{};
  int max_band = 31;

  // Priming acts as if the first sample had been constant for a long time, which spares a constant
  // input the start-up transient. The tables are built before priming runs the filterbank.
  explicit Analyzer(float first) {
    init_filterbank_tables();
    prime_analysis_filterbank(state, first, first, out, max_band);
  }
  void frame(const std::vector<float>& signal, size_t frame_index) {
    // The new samples go in after the history part, which is not shifted between frames: the
    // overlap from earlier frames is carried by state.
    for (int i = 0; i < kFrameSamples; ++i)
      window.ch[kLeft][kHistory + i] = window.ch[kRight][kHistory + i] =
          signal[frame_index * kFrameSamples + i];
    analyze_frame(state, window, out, max_band);
  }
};

TEST(Filterbank, ConstantInputIsBandZeroFromTheFirstFrame) {
  const float v = 1234.5f;
  auto a = std::make_unique<Analyzer>(v);
  a->frame(std::vector<float>(kFrameSamples, v), 0);
  for (int k = 0; k < kBandSamples; ++k) {
    EXPECT_NEAR(a->out.S[0][0][k], v, 1e-4 * v) << "sample " << k;
    for (int b = 1; b < kBands; ++b) ASSERT_LT(std::fabs(a->out.S[b][1][k]), 1e-5 * v) << b;
  }
}

TEST(Filterbank, CentreSineStaysInItsBand) {
  const double A = 10000;
  for (int band : {0, 3, 16, 30, 31}) {
    SCOPED_TRACE(band);
    std::vector<float> x(3 * kFrameSamples);
    for (size_t n = 0; n < x.size(); ++n)
      x[n] = static_cast<float>(A * std::sin(2 * kPi * (band + 0.5) * n / 64.0 + 0.3));
    auto a = std::make_unique<Analyzer>(x[0]);
    for (size_t f = 0; f < 3; ++f) a->frame(x, f);
    // The tone advances by pi * (band + 0.5) from one subband sample to the next, an odd multiple
    // of a quarter turn. Neighbours are therefore in quadrature, their squares add up to A * A,
    // and two steps flip the sign. The samples come from the third frame, after the artificial
    // constant history has left the filter.
    for (int k = 0; k + 2 < kBandSamples; ++k) {
      const float s0 = a->out.S[band][0][k], s1 = a->out.S[band][0][k + 1];
      EXPECT_NEAR(s0 * s0 + s1 * s1, A * A, 1e-4 * A * A);
      EXPECT_NEAR(a->out.S[band][0][k + 2], -s0, 1e-4 * A);
      for (int b = 0; b < kBands; ++b) {
        if (b == band) continue;
        ASSERT_LT(std::fabs(a->out.S[b][0][k]), 1e-5 * A) << "band " << b;
      }
    }
  }
}

TEST(Filterbank, RowsAboveMaxBandAreUntouched) {
  auto a = std::make_unique<Analyzer>(0.0f);
  a->max_band = 20;
  // The marker value is written after construction, because the constructor also passes out to the
  // filterbank, still with max_band at 31.
  for (auto& row : a->out.S)
    for (auto& ch : row)
      for (float& s : ch) s = -7.0f;
  std::vector<float> x(kFrameSamples);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-20000, 20000);
  for (float& s : x) s = u(rng);
  a->frame(x, 0);
  for (int b = 0; b < kBands; ++b)
    for (int k = 0; k < kBandSamples; ++k) {
      if (b > 20) {
        ASSERT_EQ(a->out.S[b][0][k], -7.0f);
      } else {
        ASSERT_NE(a->out.S[b][0][k], -7.0f);
      }
    }
}

// The textbook synthesis (V shift, 64 x 32 matrix, 512-tap window D = w / 65536), in double.
class ReferenceSynthesis {
 public:
  void row(const float* x, double* pcm) {
    // V moves 64 places towards higher indices. Source and target overlap, so the copy has to run
    // from the back or it would overwrite values not yet moved.
    std::copy_backward(v_.begin(), v_.end() - 64, v_.end());
    for (int i = 0; i < 64; ++i) {
      double s = 0;
      for (int k = 0; k < 32; ++k) s += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * x[k];
      v_[i] = s;
    }
    for (int j = 0; j < 32; ++j) {
      double y = 0;
      // Each output adds 16 products, two from each group of 128 values in V. For i = 1 and j = 0,
      // window taps 64 and 96 meet V[128] and V[224].
      for (int i = 0; i < 8; ++i)
        y += D(64 * i + j) * v_[128 * i + j] + D(64 * i + 32 + j) * v_[128 * i + 96 + j];
      pcm[j] = y;
    }
  }

 private:
  static double D(int i) { return varq::kPolyphaseWindowInt[i] / 65536.0; }
  std::vector<double> v_ = std::vector<double>(1024, 0.0);
};

TEST(Filterbank, SynthesisReconstructsNoiseWith481SamplesDelay) {
  constexpr int kFrames = 6, kDelay = 481;
  std::vector<float> x(kFrames * kFrameSamples);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-16000, 16000);
  for (float& s : x) s = u(rng);
  auto a = std::make_unique<Analyzer>(0.0f);
  a->state = {};  // start from silence so that the delay shows as a clean shift
  ReferenceSynthesis synth;
  std::vector<double> y(x.size());
  for (int f = 0; f < kFrames; ++f) {
    a->frame(x, f);
    for (int k = 0; k < kBandSamples; ++k) {
      float row[kBands];
      for (int b = 0; b < kBands; ++b) row[b] = a->out.S[b][0][k];
      synth.row(row, &y[f * kFrameSamples + 32 * k]);
    }
  }
  double signal = 0, error = 0;
  // The comparison starts where the first input sample comes out: y[481] is matched with x[0].
  for (size_t n = kDelay; n < y.size(); ++n) {
    signal += double(x[n - kDelay]) * x[n - kDelay];
    error += (y[n] - x[n - kDelay]) * (y[n] - x[n - kDelay]);
  }
  // A level of -80 dB means the error energy is below 1e-8 of the signal energy.
  EXPECT_LT(10 * std::log10(error / signal), -80.0);
}

}  // namespace
}  // namespace varq::enc
