/*
 * Holds three per-bin kernels to exact results in each variant that available_cpu_variants()
 * lists. Phases are compared with scalar fast_atan2, unpredictability with the plain variant, and
 * thresholds with a loop written out in the test. The variants are compared by bit pattern with no
 * tolerance, so a kernel may not reorder or fuse float operations where that changes the rounding.
 * Seeds are fixed, so a failing input comes back on the next run.
 */
#include "encoder/psy/bin_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "encoder/psy/phase_tables.h"

namespace varq::enc {
namespace {

// Compares representations, because == would take 0.0 and -0.0 as equal and a NaN as different
// from itself.
bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Values where a branch-free form could part from the scalar code: signed zeros, equal
// magnitudes, infinities, NaN, denormals, and ordinary numbers of every size.
std::vector<float> awkward_values() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = {0.0f,
                          -0.0f,
                          1.0f,
                          -1.0f,
                          2.0f,
                          -2.0f,
                          inf,
                          -inf,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::denorm_min(),
                          -1e-40f,
                          3e38f,
                          -3e38f};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  while (v.size() < 64) v.push_back(std::ldexp(u(rng), int(rng() % 60) - 30));
  return v;
}

TEST(BinKernels, PhasesEqualTheScalarArctangentInEveryVariant) {
  init_phase_tables();
  const std::vector<float> values = awkward_values();
  // Every pair (y, x) once, as the interleaved spectrum the kernel reads; an odd count leaves a
  // tail for the scalar remainder.
  std::vector<float> a;
  for (float y : values)
    for (float x : values) a.insert(a.end(), {x, y});
  const int bins = 509;
  for (CpuVariant v : available_cpu_variants())
    for (std::size_t at = 0; at + 2 * bins <= a.size(); at += 2 * bins) {
      std::vector<float> phase(bins);
      bin_phases(std::span<const float>(a).subspan(at, 2 * bins), phase, v);
      for (int k = 0; k < bins; ++k) {
        // Pairs are stored x first, so the odd index holds y, the first argument.
        const float want = fast_atan2(a[at + 2 * k + 1], a[at + 2 * k]);
        ASSERT_TRUE(same_bits(phase[k], want))
            << cpu_variant_name(v) << ": atan2(" << a[at + 2 * k + 1] << ", " << a[at + 2 * k]
            << ") = " << phase[k] << ", scalar " << want;
      }
    }
}

TEST(BinKernels, UnpredictabilityIsTheSameInEveryVariant) {
  init_phase_tables();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  BinArray power, phase, mag1, mag2, phase1, phase2;
  for (int k = 0; k < kLongBins; ++k) {
    // Silent bins (no magnitude at all), predictions of either sign, phases up to +-3 pi.
    const bool silent = k % 7 == 0;
    power[k] = silent ? 0.0f : std::ldexp(u(rng), int(rng() % 30) - 15);
    mag1[k] = silent ? 0.0f : u(rng);
    mag2[k] = silent ? 0.0f : 2 * u(rng);
    phase[k] = 6 * u(rng) - 3;
    phase1[k] = 6 * u(rng) - 3;
    phase2[k] = 6 * u(rng) - 3;
  }
  struct Out {
    BinArray cu, mag1, mag2, phase1, phase2;
  };
  // The kernel updates its history arrays in place, so each run starts from fresh copies;
  // otherwise the second variant would see the first one's output.
  auto run = [&](CpuVariant v) {
    Out o{{}, mag1, mag2, phase1, phase2};
    unpredictability_bins(power, phase, o.cu, o.mag1, o.mag2, o.phase1, o.phase2, v);
    return o;
  };
  const Out plain = run(CpuVariant::plain);
  for (CpuVariant v : available_cpu_variants()) {
    const Out got = run(v);
    // Comparing the whole struct covers the updated history as well as cu.
    EXPECT_EQ(0, std::memcmp(&got, &plain, sizeof got)) << cpu_variant_name(v);
  }
  EXPECT_EQ(plain.cu[0], 1.0f);  // nothing to predict from
  // Bin 3 is not silent (3 % 7 != 0), so it shows the history moving on: mag1 takes the current
  // magnitude and phase2 the former phase1.
  EXPECT_EQ(plain.mag1[3], std::sqrt(power[3]));
  EXPECT_EQ(plain.phase2[3], phase1[3]);
}

// The alias protection as a per-bin loop: the kernels must give its bits, edges included.
TEST(BinKernels, ThresholdsEqualThePerBinRule) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  BinArray root_ath;
  PartitionArray root_nb;
  for (float& x : root_ath) x = std::ldexp(u(rng), int(rng() % 20) - 10);
  for (float& x : root_nb) x = std::ldexp(u(rng), int(rng() % 20) - 10);
  // Indexed by distance from the edge of a 16-bin group: 2 caps the bin next to the edge tightly,
  // 16722 hardly binds seven bins away.
  const std::array<float, 7> leak = {2, 3.6f, 8.5f, 27.7f, 133, 1054, 16722};
  const float root_q = 0.7f;
  const auto& part = partition_of_bin();
  BinArray thr, want;
  for (int k = 0; k < kLongBins; ++k) {
    const float t = root_nb[part[k]] + root_q * root_ath[k];
    thr[k] = t * t;
  }
  // Each bin is capped by its mirror image across the nearest group edge. Bin 19 has j = 3 and
  // looks at 19 - 7 = 12; bin 12 has j = 12 and looks at 12 + 7 = 19, both with leak[3]. Positions
  // 7 and 8 have no cap, nor do the outer edges of the first and last groups. Results go to want,
  // so that a cap is taken from the uncapped thr and does not chain.
  for (int k = 0; k < kLongBins; ++k) {
    const int j = k % 16;
    float t = thr[k];
    if (j <= 6 && k >= 16)
      t = std::min(t, leak[j] * thr[k - 2 * j - 1]);
    else if (j >= 9 && k < kLongBins - 16)
      t = std::min(t, leak[15 - j] * thr[k + 31 - 2 * j]);
    want[k] = t;
  }
  for (CpuVariant v : available_cpu_variants()) {
    BinArray got;
    bin_threshold_lanes(root_ath, root_nb, root_q, leak, got, v);
    for (int k = 0; k < kLongBins; ++k)
      ASSERT_TRUE(same_bits(got[k], want[k])) << cpu_variant_name(v) << ", bin " << k;
  }
}

}  // namespace
}  // namespace varq::enc
