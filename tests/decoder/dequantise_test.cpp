#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "decoder/frame_decoder.h"

namespace varq::dec {
namespace {

// Scale from a quantised value to a sample. The negative resolutions are sorted out first because
// kHalfRange is indexed by res; those below -1 give 0, since such a band has no samples of its
// own.
double cc(int res) {
  return res == -1 ? 111.285965 : res < -1 ? 0.0 : 32768.0 / (kHalfRange[res] + 0.5);
}
// Index 1 yields the gain itself and every 63 steps divide it by 100000, so index 64 gives g *
// 0.00001. Indices below 1 amplify: -6 gives about 3.59 * g.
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
  // A stereo value of 1 means mid/side when both resolutions are above -2. When one is -2 or -3,
  // it is a direction instead: 4 stands for 45 degrees and 8 for 90, and the other channel's
  // samples feed both outputs by cosine and sine.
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
      // The three parts of a band get different indices, among them the extremes -6 and 127, so
      // using the wrong part or channel changes the result.
      f->idx[0][b] = {1, 5, -6};
      f->idx[1][b] = {4, 127, 20};
      for (int k = 0; k < 36; ++k) {
        // The two channels follow different slopes, so a swapped channel or time slot shows up as
        // a wrong value.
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
        // The tolerance follows the inputs and not the result, because m - s can nearly cancel
        // while the rounding error keeps the size of m and s. The constant covers slots where both
        // are zero.
        const double tol = 1e-5 * (std::fabs(m) + std::fabs(s)) + 1e-3;
        ASSERT_NEAR((*left)[k][b], l, tol) << c.what << " k " << k << " gain " << gain;
        ASSERT_NEAR((*right)[k][b], r, tol) << c.what << " k " << k << " gain " << gain;
      }
      // The next band was left empty, so anything but zero there has spilled over from band b.
      for (int k = 0; k < 36; ++k) EXPECT_EQ((*left)[k][b + 1], 0.0f) << c.what;
    }
  }
}

TEST(Dequantise, IntensityBandsUseLeftSamplesWithBothScaleFactorSets) {
  StreamHeader h;
  h.intensityStereo = true;  // bit rate 0: the start band is 4
  auto setup = std::make_unique<StreamSetup>();
  set_up_stream(h, 1.0, *setup);
  // The rest relies on band 9 lying above the start band, so the test stops here if it does not.
  ASSERT_EQ(setup->intensity_start, 4);
  auto f = std::make_unique<QuantFrame>();
  const int b = 9;
  f->res[0][b] = 6;
  f->idx[0][b] = {1, 2, 3};
  f->idx[1][b] = {10, 20, 30};
  // Only the left channel gets samples and a resolution. The right output can therefore be
  // non-zero only if it is made from the left samples.
  for (int k = 0; k < 36; ++k) f->q[0][b][k] = k - 15;
  auto left = std::make_unique<SubbandMatrix>();
  auto right = std::make_unique<SubbandMatrix>();
  dequantise(*f, *setup, *left, *right);
  // Both outputs of an intensity band are scaled by 2^(-1/4), about 0.841; they differ only in
  // their scale factors.
  const double quarter = std::pow(2.0, -0.25);
  for (int k = 0; k < 36; ++k) {
    const double q = (k - 15) * cc(6) * quarter;
    const double l = q * scf(f->idx[0][b][k / 12], 1), r = q * scf(f->idx[1][b][k / 12], 1);
    EXPECT_NEAR((*left)[k][b], l, 1e-6 * std::fabs(l) + 1e-4);
    EXPECT_NEAR((*right)[k][b], r, 1e-6 * std::fabs(r) + 1e-4);
  }
}

// The stereo rules carried out literally: every product and sum in long double, one rounding to
// float at the store.
void reference_band(const QuantFrame& f, const StreamSetup& s, int b, int k, float& l, float& r) {
  using Wide = long double;
  const int rl = f.res[0][b], rr = f.res[1][b], p = k / 12;
  const auto factor = [&](int c, int res) {
    // An empty band gives zero without a lookup of its factor.
    return res == 0 ? Wide{0} : Wide{dequant_factor(res)} * s.scf[f.idx[c][b][p]];
  };
  const Wide m = f.q[0][b][k] * factor(0, rl), x = f.q[1][b][k] * factor(1, rr);
  const Wide cs = s.cos_dir[f.st[b] & 15], sn = s.sin_dir[f.st[b] & 15];
  Wide wl, wr;
  // The order of these tests decides overlapping cases. A stereo value of 0 keeps the channels
  // apart whatever the resolutions are; if both are below -1, the left samples carry the
  // direction. The tests for an empty channel come after those for directions, so a pair such as 0
  // and -2 is handled as a direction and not as mid/side.
  if (f.st[b] == 0) {
    wl = rl < -1 ? 0 : m, wr = rr < -1 ? 0 : x;
  } else if (rr < -1) {
    wl = m * cs, wr = m * sn;
  } else if (rl < -1) {
    wr = x * cs, wl = x * sn;
  } else if (rl == 0) {
    wl = x, wr = -x;
  } else if (rr == 0) {
    wl = wr = m;
  } else {
    wl = m + x, wr = m - x;
  }
  l = static_cast<float>(wl), r = static_cast<float>(wr);
}

// A mid/side band whose sums land in double exactly on a midpoint between two floats while the
// exact sums lie beside it: rounded twice, one of the outputs would be one step off. The fast
// paths must see this and take the extended path, in every variant and layout.
TEST(Dequantise, SumsOnAFloatMidpointTakeTheExtendedPath) {
  StreamHeader h;
  h.midSideStereo = true;
  auto setup = std::make_unique<StreamSetup>();
  set_up_stream(h, 1.0, *setup);
  constexpr int kUnit = 10, kTiny = 20;  // scale factor indices given the values below
  setup->scf.values[kUnit - kMinScfIndex] = 1.0f;
  // A mid value q * Cc[res] with 25 significant bits: a float midpoint, exact in double.
  int res = 0, q = 0;
  for (int r = 3; r <= 7 && q == 0; ++r)
    for (int v = 1; v <= kHalfRange[r] && q == 0; ++v) {
      const double m = v * static_cast<double>(dequant_factor(r));
      const uint64_t bits = std::bit_cast<uint64_t>(m) & ((uint64_t{1} << 52) - 1);
      if (bits != 0 && 52 - std::countr_zero(bits) == 24) res = r, q = v;
    }
  ASSERT_NE(q, 0) << "no midpoint among the mid values";
  const double m = q * static_cast<double>(dequant_factor(res));
  // A side value below the double's precision of m, but within the long double's.
  const float tiny = std::ldexp(1.0f, std::ilogb(m / dequant_factor(3)) - 58);
  setup->scf.values[kTiny - kMinScfIndex] = tiny;
  const double x = static_cast<double>(dequant_factor(3)) * tiny;
  // The case is real: rounding the double sums to float gives another value than the exact sums.
  const bool off_l =
      static_cast<float>(m + x) != static_cast<float>(static_cast<long double>(m) + x);
  const bool off_r =
      static_cast<float>(m - x) != static_cast<float>(static_cast<long double>(m) - x);
  ASSERT_TRUE(off_l || off_r);

  auto f = std::make_unique<QuantFrame>();
  f->res[0][0] = static_cast<int8_t>(res);
  f->res[1][0] = 3;
  f->st[0] = 1;
  f->idx[0][0] = {kUnit, kUnit, kUnit};
  f->idx[1][0] = {kTiny, kTiny, kTiny};
  f->q[0][0].fill(q);
  f->q[1][0].fill(1);
  auto left = std::make_unique<SubbandMatrix>(), right = std::make_unique<SubbandMatrix>();
  dequantise(*f, *setup, *left, *right);
  auto bands = std::make_unique<std::array<BandMatrix, 2>>();
  float l = 0, r = 0;
  reference_band(*f, *setup, 0, 0, l, r);
  ASSERT_EQ(l, static_cast<float>(static_cast<long double>(m) + x));
  for (int k = 0; k < 36; ++k) {
    ASSERT_EQ((*left)[k][0], l) << "row order, k " << k;
    ASSERT_EQ((*right)[k][0], r) << "row order, k " << k;
  }
  for (const SynthesisVariant v : available_variants()) {
    dequantise_function(v)(*f, *setup, (*bands)[0], (*bands)[1], nullptr);
    for (int k = 0; k < 36; ++k) {
      ASSERT_EQ((*bands)[0][0][k], l) << variant_name(v) << " k " << k;
      ASSERT_EQ((*bands)[1][0][k], r) << variant_name(v) << " k " << k;
    }
  }
}

// The fast paths (double where it is provably the same) against the literal rules, bit for bit,
// over every resolution pair, stereo value and scale-factor range, in each processor variant.
TEST(Dequantise, FastPathsMatchExtendedPrecisionBitForBit) {
  std::mt19937 rng(5);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (double gain : {1.0, 0.37, 3.1}) {
    StreamHeader h;
    h.midSideStereo = true;
    auto setup = std::make_unique<StreamSetup>();
    set_up_stream(h, gain, *setup);
    auto f = std::make_unique<QuantFrame>();
    auto left = std::make_unique<SubbandMatrix>();
    auto right = std::make_unique<SubbandMatrix>();
    auto bands = std::make_unique<std::array<BandMatrix, 2>>();
    ZeroColumns zero;
    const auto variants = available_variants();
    auto by_variant = std::make_unique<std::array<std::array<BandMatrix, 2>, kVariantCount>>();
    std::array<ZeroColumns, kVariantCount> variant_zero;
    for (int round = 0; round < 60; ++round) {
      for (int b = 0; b < kBands; ++b) {
        for (int c = 0; c < 2; ++c) {
          const int res = pick(-3, 17);
          f->res[c][b] = static_cast<int8_t>(res);
          for (int8_t& i : f->idx[c][b]) i = static_cast<int8_t>(pick(-6, 127));
          const int half = res >= 1 ? kHalfRange[res] : res == -1 ? 510 : 0;
          for (int32_t& q : f->q[c][b]) q = pick(-half, half);
        }
        f->st[b] = static_cast<uint8_t>(pick(0, 2) == 0 ? 0 : pick(0, 15));
      }
      dequantise(*f, *setup, *left, *right);
      // The band-ordered layout, with the zero-column masks carried from round to round.
      dequantise(*f, *setup, (*bands)[0], (*bands)[1], &zero);
      // Every processor variant, each with its own masks.
      for (std::size_t v = 0; v < variants.size(); ++v)
        dequantise_function(variants[v])(*f, *setup, (*by_variant)[v][0], (*by_variant)[v][1],
                                         &variant_zero[v]);
      for (int b = 0; b < kBands; ++b)
        for (int k = 0; k < 36; ++k) {
          float l = 0, r = 0;
          reference_band(*f, *setup, b, k, l, r);
          ASSERT_EQ((*left)[k][b], l) << "band " << b << " k " << k << " res " << int{f->res[0][b]}
                                      << "/" << int{f->res[1][b]} << " st " << int{f->st[b]};
          ASSERT_EQ((*right)[k][b], r) << "band " << b << " k " << k << " res " << int{f->res[0][b]}
                                       << "/" << int{f->res[1][b]};
          ASSERT_EQ((*bands)[0][b][k], l) << "band order, band " << b << " k " << k;
          ASSERT_EQ((*bands)[1][b][k], r) << "band order, band " << b << " k " << k;
          for (std::size_t v = 0; v < variants.size(); ++v) {
            ASSERT_EQ((*by_variant)[v][0][b][k], l) << variant_name(variants[v]) << " band " << b;
            ASSERT_EQ((*by_variant)[v][1][b][k], r) << variant_name(variants[v]) << " band " << b;
          }
        }
    }
  }
}

}  // namespace
}  // namespace varq::dec
