// The filterbank's aliasing at band edges cancels only when both bands code their share of an
// edge component precisely. A tone just below an edge, encoded and decoded, must show no mirror
// above the edge; the classic model left one at -40 to -55 dB. And a lowpassed source must not
// come back with the noise of the band above its cutoff filling the empty region there.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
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

// White noise through a 401-tap Kaiser-windowed sinc lowpass at 9.6 kHz (stopband below -90 dB
// from about 9.9 kHz), both channels alike, at 48 kHz.
std::vector<int16_t> lowpassed_noise(uint32_t rate) {
  constexpr int kHalf = 200;
  const double fc = 9600.0 / rate, beta = 10, norm = std::cyl_bessel_i(0.0, beta);
  std::vector<double> h(2 * kHalf + 1);
  for (int n = -kHalf; n <= kHalf; ++n) {
    const double x =
        n == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * n) / (std::numbers::pi * n);
    const double u = double(n) / kHalf;
    h[n + kHalf] = x * std::cyl_bessel_i(0.0, beta * std::sqrt(1 - u * u)) / norm;
  }
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> white(-12000, 12000);
  const size_t length = static_cast<size_t>(kSeconds * rate);
  std::vector<double> in(length + h.size());
  for (double& v : in) v = white(gen);
  std::vector<int16_t> s(length * 2);
  for (size_t n = 0; n < length; ++n) {
    double y = 0;
    for (size_t k = 0; k < h.size(); ++k) y += h[k] * in[n + k];
    s[2 * n] = s[2 * n + 1] = static_cast<int16_t>(std::lround(y));
  }
  return s;
}

// Power in lo..hi Hz, summed over 20 Hz steps of the windowed stretch.
double band_power(const std::vector<double>& x, size_t from, size_t length, double lo, double hi,
                  uint32_t rate) {
  double sum = 0;
  for (double f = lo; f <= hi; f += 20) sum += power_at(x, from, length, f, rate);
  return sum;
}

TEST(EdgeAlias, LowpassedNoiseGainsNoNoiseAboveItsCutoff) {
  const uint32_t rate = 48000;
  const std::string dir = scratch_dir("EdgeAliasLowpass");
  const std::vector<int16_t> source = lowpassed_noise(rate);
  write_file(dir + "/in.wav", make_wave(source, rate));
  std::vector<double> ref;
  for (size_t n = 0; n < source.size(); n += 2) ref.push_back(source[n]);
  const size_t from = rate / 2, length = rate * 6 / 10;
  const double ref_power = band_power(ref, from, length, 10100, 10500, rate);
  struct Case {
    const char* options;
    double max_gain_db;  // 0: the classic model, which gains far more
  };
  const Case cases[] = {{"--standard", 12}, {"--braindead", 8}, {"--standard --model classic", 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string stem = dir + "/" + std::to_string(n++);
    const RunResult enc = run_shell("'" + program("vqpenc") + "' --silent " + c.options + " '" +
                                    dir + "/in.wav' '" + stem + ".vrq'");
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    const RunResult dec = run_program("vqpdec", {"--silent", stem + ".vrq", stem + ".wav"});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    const std::vector<double> x = left_channel(read_file(stem + ".wav"));
    ASSERT_GE(x.size(), from + length);
    const double db = 10 * std::log10(band_power(x, from, length, 10100, 10500, rate) / ref_power);
    if (c.max_gain_db == 0) {
      EXPECT_GT(db, 25);
    } else {
      EXPECT_LT(db, c.max_gain_db);
    }
  }
}

}  // namespace
}  // namespace varq::test
