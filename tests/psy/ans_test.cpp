/*
 * Checks levinson against an independent double precision solver, then checks how
 * adaptive_noise_shaping picks a filter order per channel and band. The filter tests share AnsRun:
 * its constructor sets inputs that allow shaping, a test bends single inputs, and run makes the
 * call and leaves the results in out and levels. Because run changes levels in place, a case that
 * relies on the starting noise factor of 0.7 builds a fresh AnsRun.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "encoder/psy/levinson.h"
#include "encoder/psy/noise_shaping.h"

namespace varq::enc {
namespace {

// Solves sum_l a[l] r[|i - l|] = r[i + 1], i < m, by Gaussian elimination.
std::vector<double> solve_normal_equations(const std::vector<double>& r, int m) {
  // Column m holds the right-hand side, so the row operations update it along with the matrix. No
  // rows are swapped: the matrix has to be positive definite, which keeps the pivots A[col][col]
  // above zero.
  std::vector<std::vector<double>> A(m, std::vector<double>(m + 1));
  for (int i = 0; i < m; ++i) {
    for (int l = 0; l < m; ++l) A[i][l] = r[std::abs(i - l)];
    A[i][m] = r[i + 1];
  }
  for (int col = 0; col < m; ++col) {
    for (int row = col + 1; row < m; ++row) {
      const double f = A[row][col] / A[col][col];
      for (int k = col; k <= m; ++k) A[row][k] -= f * A[col][k];
    }
  }
  std::vector<double> a(m);
  for (int i = m - 1; i >= 0; --i) {
    double v = A[i][m];
    for (int l = i + 1; l < m; ++l) v -= A[i][l] * a[l];
    a[i] = v / A[i][i];
  }
  return a;
}

TEST(AnsLevinson, MatchesADirectSolveOfTheNormalEquations) {
  std::mt19937 gen(9);
  std::normal_distribution<double> noise(0, 1);
  for (int trial = 0; trial < 20; ++trial) {
    // Autocorrelation of a coloured random signal: always positive definite.
    std::vector<double> x(256);
    double prev = 0;
    // The right side reads prev before the chained assignment replaces it. The feedback factor
    // runs from 0 (white noise) at trial 0 to 0.95 at trial 19; staying below 1 keeps the signal
    // from growing without bound.
    for (double& v : x) prev = v = noise(gen) + 0.05 * trial * prev;
    std::vector<double> r(7);
    for (int n = 0; n <= 6; ++n)
      for (size_t k = n; k < x.size(); ++k) r[n] += x[k] * x[k - n] / x.size();
    std::vector<float> rf(r.begin(), r.end());
    for (int m = 1; m <= 6; ++m) {
      std::array<float, 6> a{};
      levinson(rf, m, a);
      const auto expect = solve_normal_equations(r, m);
      for (int i = 0; i < m; ++i) EXPECT_NEAR(a[i], expect[i], 1e-4) << trial << " " << m;
      for (int i = m; i < 6; ++i) EXPECT_EQ(a[i], 0.0f);
    }
  }
}

TEST(AnsLevinson, DegenerateInputStaysFinite) {
  // Both inputs drive a divisor of the recursion to zero: r[0] is 0 in the first, and with all
  // ones the first coefficient is 1, which leaves a prediction error of 1 - 1 * 1 = 0 before order
  // 2.
  const std::vector<float> zero(7, 0.0f), singular = {1, 1, 1, 1, 1, 1, 1};
  for (const auto* r : {&zero, &singular}) {
    std::array<float, 6> a{};
    levinson(*r, 6, a);
    for (float v : a) EXPECT_TRUE(std::isfinite(v));
  }
}

// A frame whose bands all qualify for shaping unless a case changes them.
struct AnsRun {
  SmrSet smr{};
  BinThresholds thr{};
  QuantFrame frame{};
  std::array<uint8_t, kBands> ms{};
  std::array<int, kBands> transient{};
  BandLevels levels{};
  NoiseShaping out{};
  AnsRun() {
    for (auto& row : smr.smr)
      for (float& v : row) v = 1e6f;
    for (auto& ch : levels.noise_factor)
      for (float& v : ch) v = 0.7f;
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < kLongBins; ++k) thr[s][k] = 1;
  }
  // Threshold rising steeply with frequency inside every band of signal s.
  void tilt(int s) {
    // Odd bands are filled backwards: band 0 climbs from 1 at bin 0 to 10^3.75, about 5623, at bin
    // 15, while band 1 has its 1 at bin 31 and its peak at bin 16.
    for (int b = 0; b < kBands; ++b)
      for (int j = 0; j < 16; ++j)
        thr[s][16 * b + (b % 2 == 0 ? j : 15 - j)] = std::pow(10.0f, j / 4.0f);
  }
  void run(int ans, int max_band = 31) {
    adaptive_noise_shaping({max_band, ans, ms, smr, thr, transient, frame}, levels, out);
  }
};

TEST(AnsDesign, FlatThresholdChoosesNoFilter) {
  AnsRun r;
  r.run(6);
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b < kBands; ++b) {
      EXPECT_EQ(r.out.order[c][b], 0) << c << " " << b;
      EXPECT_EQ(r.levels.noise_factor[c][b], 0.7f);
    }
}

TEST(AnsDesign, OrderLimitsAndSkippedBands) {
  struct Case {
    const char* name;
    int ans;
  } cases[] = {{"ans 1", 1}, {"ans 3", 3}, {"ans 6", 6}};
  for (const auto& c : cases) {
    AnsRun r;
    r.tilt(0);
    r.tilt(1);
    // The other indices stay 0, so this disqualifies band 2 in channel 0 alone, while the
    // transient mark on band 3 rules out both channels.
    r.frame.scf[0][2][1] = 5;  // unequal indices
    r.transient[3] = 1;
    r.run(c.ans);
    for (int ch = 0; ch < 2; ++ch)
      for (int b = 0; b < kBands; ++b) {
        const int order = r.out.order[ch][b];
        EXPECT_LE(order, std::min(c.ans, shaping_order_limit(b))) << c.name << " " << b;
        const bool skipped = b >= kShapedBands || (ch == 0 && b == 2) || b == 3;
        if (skipped) {
          EXPECT_EQ(order, 0) << c.name << " " << b;
          EXPECT_EQ(r.levels.noise_factor[ch][b], 0.7f) << c.name << " " << b;
        } else {
          EXPECT_GE(order, 1) << c.name << " " << b;
          EXPECT_GT(r.levels.noise_factor[ch][b], 0.7f) << c.name << " " << b;
        }
      }
  }
  EXPECT_EQ(shaping_order_limit(0), 6);
  EXPECT_EQ(shaping_order_limit(11), 2);
  EXPECT_EQ(shaping_order_limit(15), 1);
  EXPECT_EQ(shaping_order_limit(16), 0);
}

TEST(AnsDesign, SignalFollowsTheStereoFlagAndTheSmrLimits) {
  struct Case {
    const char* name;
    int tilted;       // which of L, R, M, S has a shaped threshold
    uint8_t ms_flag;  // band coded as M/S
    // A value of 1.0 is not below the lower limit of 1, so that case reaches the second rule,
    // where the filter's power is compared with the SMR.
    float smr;        // of every signal
    bool shaped;      // channel 0 of band 4 gets a filter
  } cases[] = {
      {"L/R band reads L", 0, 0, 1e6f, true},
      {"L/R band ignores M", 2, 0, 1e6f, false},
      {"M/S band reads M", 2, 1, 1e6f, true},
      {"SMR below 1 is skipped", 0, 0, 0.5f, false},
      {"filter power must stay below the SMR", 0, 0, 1.0f, false},
  };
  for (const auto& c : cases) {
    AnsRun r;
    r.tilt(c.tilted);
    r.ms.fill(c.ms_flag);
    for (auto& row : r.smr.smr)
      for (float& v : row) v = c.smr;
    r.run(6);
    EXPECT_EQ(r.out.order[0][4] > 0, c.shaped) << c.name;
  }
}

}  // namespace
}  // namespace varq::enc
