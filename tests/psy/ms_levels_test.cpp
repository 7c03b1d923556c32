// No stereo mode may drop sound that plain L/R coding keeps: panned and centred material through
// vqpenc and vqpdec, band levels of every mode against mode 0 at the same quality.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace varq::enc {
namespace {

constexpr int kRate = 44100;
constexpr size_t kFrames = kRate;
constexpr int kFft = 2048;
constexpr int kLevelBands = 32;  // the codec's subbands, 32 bins each
constexpr double kMaxLossDb = 1.5;

using Stereo = std::vector<int16_t>;  // interleaved L, R

// Stereo from a sine of amplitude `tone` at 1.5 kHz plus white noise of deviation `noise`;
// R = pan x L.
Stereo render(double tone, double noise, double pan) {
  std::mt19937 gen(19);
  std::normal_distribution<double> d(0, 1);
  Stereo s(2 * kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    const double l = tone * std::sin(2 * M_PI * 1500.0 * i / kRate) + noise * d(gen);
    s[2 * i] = static_cast<int16_t>(std::lround(l));
    s[2 * i + 1] = static_cast<int16_t>(std::lround(pan * l));
  }
  return s;
}

void fft(std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
      }
    }
  }
}

using Levels = std::array<std::array<double, kLevelBands>, 2>;  // mean power per channel and band

// Hann-windowed power per subband-wide band, from the second block on (past the start-up).
Levels band_levels(const Stereo& s) {
  Levels out{};
  const size_t frames = s.size() / 2;
  int blocks = 0;
  for (size_t at = kFft; at + kFft <= frames; at += kFft, ++blocks)
    for (int c = 0; c < 2; ++c) {
      std::vector<std::complex<double>> x(kFft);
      for (int k = 0; k < kFft; ++k)
        x[k] = s[2 * (at + k) + c] * (0.5 - 0.5 * std::cos(2 * M_PI * k / kFft));
      fft(x);
      for (int k = 0; k < kFft / 2; ++k) out[c][k / (kFft / 2 / kLevelBands)] += std::norm(x[k]);
    }
  for (auto& ch : out)
    for (double& v : ch) v /= blocks > 0 ? blocks : 1;
  return out;
}

// The 44-byte-header WAVE vqpdec writes, as interleaved samples.
Stereo decoded(const std::vector<uint8_t>& file) {
  Stereo s;
  for (size_t k = 44; k + 1 < file.size(); k += 2)
    s.push_back(static_cast<int16_t>(file[k] | file[k + 1] << 8));
  return s;
}

Stereo code(const std::string& dir, const Stereo& in, const std::vector<std::string>& options) {
  const std::string wav = dir + "/in.wav", vrq = dir + "/in.vrq", out = dir + "/out.wav";
  test::write_file(wav, test::make_wave(in));
  std::vector<std::string> enc = {test::program("vqpenc"), "--silent", "--overwrite"};
  enc.insert(enc.end(), options.begin(), options.end());
  enc.insert(enc.end(), {wav, vrq});
  const test::RunResult e = test::run(enc);
  EXPECT_EQ(e.exit_code, 0) << e.err;
  const test::RunResult d = test::run({test::program("vqpdec"), "--silent", "--overwrite", vrq, out});
  EXPECT_EQ(d.exit_code, 0) << d.err;
  return decoded(test::read_file(out));
}

TEST(MsLevels, NoModeLosesBandsThatLeftRightKeeps) {
  struct Material {
    const char* name;
    double tone, noise, pan;
  } const materials[] = {
      {"sine fully left", 4915, 0, 0},
      {"sine and noise fully left", 4915, 800, 0},
      {"sine and noise, R = 0.05 L", 4915, 800, 0.05},
      {"sine and noise centred", 4915, 800, 1},
  };
  // Each quality with the modes it is tried in; the profiles of quality 0 and 1 use mode 3.
  struct Setting {
    const char* quality;
    std::vector<const char*> modes;
  } const settings[] = {
      {"5", {"3", "4", "5", "6", "10", "11", "12", "13", "15", "22"}},
      {"0", {"3"}},
      {"1", {"3"}},
  };
  const std::string dir = test::scratch_dir("ms_levels");
  for (const Material& m : materials) {
    const Stereo in = render(m.tone, m.noise, m.pan);
    const Levels source = band_levels(in);
    for (const Setting& s : settings) {
      const Levels plain = band_levels(code(dir, in, {"--quality", s.quality, "--ms", "0"}));
      std::vector<std::string> modes(s.modes.begin(), s.modes.end());
      modes.emplace_back();  // the profile's own mode
      for (const std::string& mode : modes) {
        std::vector<std::string> options = {"--quality", s.quality};
        if (!mode.empty()) options.insert(options.end(), {"--ms", mode});
        const Levels got = band_levels(code(dir, in, options));
        for (int c = 0; c < 2; ++c)
          for (int b = 0; b < kLevelBands; ++b) {
            // Only bands that carry sound and that mode 0 codes.
            if (source[c][b] < 1e6 || plain[c][b] < 0.1 * source[c][b]) continue;
            const double loss = 10 * std::log10(plain[c][b] / std::max(got[c][b], 1e-9));
            EXPECT_LE(loss, kMaxLossDb)
                << m.name << ", quality " << s.quality << ", mode "
                << (mode.empty() ? "of the profile" : mode) << ", channel " << c << ", band " << b;
          }
      }
    }
  }
}

}  // namespace
}  // namespace varq::enc
