// The filterbank's aliasing at band edges cancels only when both bands code their share of an
// edge component precisely. A tone just below an edge, encoded and decoded, must show no mirror
// above the edge; the classic model left one at -40 to -55 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace varq::test {
namespace {

constexpr double kSeconds = 1.5;

std::vector<int16_t> tone(double hz, uint32_t rate) {
  std::vector<int16_t> s(static_cast<size_t>(kSeconds * rate) * 2);
  for (size_t n = 0; n < s.size() / 2; ++n)
    s[2 * n] = s[2 * n + 1] = static_cast<int16_t>(
        std::lround(16384 * std::sin(2 * std::numbers::pi * hz * double(n) / rate)));
  return s;
}

// First channel of a 16-bit WAVE file as the decoder writes it (44-byte header).
std::vector<double> left_channel(const std::vector<uint8_t>& wav) {
  std::vector<double> out;
  for (size_t i = 44; i + 4 <= wav.size(); i += 4)
    out.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8));
  return out;
}

// Level of `hz` in a Kaiser-windowed stretch (side lobes below -120 dB), squared magnitude.
double power_at(const std::vector<double>& x, size_t from, size_t length, double hz,
                uint32_t rate) {
  const double beta = 17, norm = std::cyl_bessel_i(0.0, beta);
  std::complex<double> sum = 0;
  for (size_t n = 0; n < length; ++n) {
    const double u = 2.0 * double(n) / double(length - 1) - 1;
    const double w = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1 - u * u))) / norm;
    sum += w * x[from + n] * std::polar(1.0, -2 * std::numbers::pi * hz * double(n) / rate);
  }
  return std::norm(sum);
}

struct Case {
  uint32_t rate;
  int edge;  // band edge n lies at n * rate / 64
  const char* options;
  double max_mirror_db;
};

TEST(EdgeAlias, ToneBelowABandEdgeLeavesNoMirror) {
  const Case cases[] = {
      {48000, 4, "--standard", -70},
      {48000, 8, "--standard", -70},
      {48000, 13, "--standard", -80},
      {48000, 18, "--standard", -75},
      {48000, 26, "--standard", -70},
      {44100, 4, "--standard", -90},
      {44100, 9, "--standard", -95},
      {44100, 14, "--standard", -95},
      {44100, 20, "--standard", -85},
      {44100, 28, "--standard", -80},
      {48000, 4, "--insane", -80},
      {44100, 28, "--insane", -100},
      // The model before this work, to show what the cases catch.
      {48000, 4, "--standard --model classic", 0},
  };
  const std::string dir = scratch_dir("EdgeAlias");
  int n = 0;
  for (const Case& c : cases) {
    const std::string stem = dir + "/" + std::to_string(n++);
    const double edge = c.edge * double(c.rate) / 64, hz = edge - 50, mirror = edge + 50;
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, tone at " + std::to_string(hz) + " Hz, " +
                 c.options);
    write_file(stem + ".wav", make_wave(tone(hz, c.rate), c.rate));
    const RunResult enc = run_shell("'" + program("vqpenc") + "' --silent " + c.options + " '" +
                                    stem + ".wav' '" + stem + ".vrq'");
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    const RunResult dec = run_program("vqpdec", {"--silent", stem + ".vrq", stem + "-out.wav"});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    const std::vector<double> x = left_channel(read_file(stem + "-out.wav"));
    ASSERT_GE(x.size(), size_t(c.rate));
    // Half a second in, past the start of the stream, a 0.6 s stretch.
    const size_t from = c.rate / 2, length = c.rate * 6 / 10;
    const double db = 10 * std::log10(power_at(x, from, length, mirror, c.rate) /
                                      power_at(x, from, length, hz, c.rate));
    if (c.max_mirror_db == 0) {
      EXPECT_GT(db, -60);
    } else {
      EXPECT_LT(db, c.max_mirror_db);
    }
  }
}

}  // namespace
}  // namespace varq::test
