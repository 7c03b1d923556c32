#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "decoder/frame_decoder.h"

namespace varq::dec {
namespace {

double cc(int res) {
  return res == -1 ? 111.285965 : res < -1 ? 0.0 : 32768.0 / (kHalfRange[res] + 0.5);
}
double scf(int i, double g) {
  return g * std::pow(10.0, -5.0 * (i - 1) / 63.0);
}

struct Band {
  int res_l, res_r, st;
};

struct Expect {
  // Weights of m (L data) and s (R data) in each output channel.
  double l_from_m, l_from_s, r_from_m, r_from_s;
};

TEST(Dequantise, StereoRulesPerBand) {
  const double c45 = std::cos(std::numbers::pi / 4);
  struct Case {
    const char* what;
    Band band;
    Expect e;
  };
  const Case cases[] = {
      {"independent", {5, 3, 0}, {1, 0, 0, 1}},
      {"mid/side", {4, 3, 1}, {1, 1, 1, -1}},
      {"mid/side without mid", {0, 3, 1}, {0, 1, 0, -1}},
      {"mid/side without side", {4, 0, 1}, {1, 0, 1, 0}},
      {"direction 45 from L (R = -2)", {6, -2, 4}, {c45, 0, c45, 0}},
      {"direction 90 from L (R = -3)", {6, -3, 8}, {0, 0, 1, 0}},
      {"direction 45 from R (L = -2)", {-2, 5, 4}, {0, c45, 0, c45}},
      {"noise left, empty right", {-1, 0, 0}, {1, 0, 0, 0}},
      {"intensity-carried without direction is silent", {-2, 7, 0}, {0, 0, 0, 1}},
      {"large resolutions", {17, 12, 1}, {1, 1, 1, -1}},
  };
  for (double gain : {1.0, 0.5}) {
    StreamHeader h;
    h.midSideStereo = true;
    auto setup = std::make_unique<StreamSetup>();
    set_up_stream(h, gain, *setup);
    for (const Case& c : cases) {
      auto f = std::make_unique<QuantFrame>();
      const int b = 7;
      f->res[0][b] = static_cast<int8_t>(c.band.res_l);
      f->res[1][b] = static_cast<int8_t>(c.band.res_r);
      f->st[b] = static_cast<uint8_t>(c.band.st);
      f->idx[0][b] = {1, 5, -6};
      f->idx[1][b] = {4, 127, 20};
      for (int k = 0; k < 36; ++k) {
        f->q[0][b][k] = k - 18;
        f->q[1][b][k] = 3 * k - 50;
      }
      auto left = std::make_unique<SubbandMatrix>();
      auto right = std::make_unique<SubbandMatrix>();
      dequantise(*f, *setup, *left, *right);
      for (int k = 0; k < 36; ++k) {
        const int p = k / 12;
        const double m =
            c.band.res_l == 0 ? 0 : (k - 18) * cc(c.band.res_l) * scf(f->idx[0][b][p], gain);
        const double s =
            c.band.res_r == 0 ? 0 : (3 * k - 50) * cc(c.band.res_r) * scf(f->idx[1][b][p], gain);
        const double l = c.e.l_from_m * m + c.e.l_from_s * s;
        const double r = c.e.r_from_m * m + c.e.r_from_s * s;
        const double tol = 1e-5 * (std::fabs(m) + std::fabs(s)) + 1e-3;
        ASSERT_NEAR((*left)[k][b], l, tol) << c.what << " k " << k << " gain " << gain;
        ASSERT_NEAR((*right)[k][b], r, tol) << c.what << " k " << k << " gain " << gain;
      }
      for (int k = 0; k < 36; ++k) EXPECT_EQ((*left)[k][b + 1], 0.0f) << c.what;
    }
  }
}

TEST(Dequantise, IntensityBandsUseLeftSamplesWithBothScaleFactorSets) {
  StreamHeader h;
  h.intensityStereo = true;  // bit rate 0: the start band is 4
  auto setup = std::make_unique<StreamSetup>();
  set_up_stream(h, 1.0, *setup);
  ASSERT_EQ(setup->intensity_start, 4);
  auto f = std::make_unique<QuantFrame>();
  const int b = 9;
  f->res[0][b] = 6;
  f->idx[0][b] = {1, 2, 3};
  f->idx[1][b] = {10, 20, 30};
  for (int k = 0; k < 36; ++k) f->q[0][b][k] = k - 15;
  auto left = std::make_unique<SubbandMatrix>();
  auto right = std::make_unique<SubbandMatrix>();
  dequantise(*f, *setup, *left, *right);
  const double quarter = std::pow(2.0, -0.25);
  for (int k = 0; k < 36; ++k) {
    const double q = (k - 15) * cc(6) * quarter;
    const double l = q * scf(f->idx[0][b][k / 12], 1), r = q * scf(f->idx[1][b][k / 12], 1);
    EXPECT_NEAR((*left)[k][b], l, 1e-6 * std::fabs(l) + 1e-4);
    EXPECT_NEAR((*right)[k][b], r, 1e-6 * std::fabs(r) + 1e-4);
  }
}

}  // namespace
}  // namespace varq::dec
