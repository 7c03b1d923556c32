// Measures what a coder adds near band edges, on a decoded file against its source:
//   spectrum_probe mirror TEST.wav TONE_HZ MIRROR_HZ   level of MIRROR_HZ below the tone, in dB
//   spectrum_probe band REF.wav TEST.wav LO_HZ HI_HZ    power of TEST over REF in LO..HI, in dB
//   spectrum_probe levels FILE.wav LO_HZ HI_HZ STEP_HZ  power per STEP_HZ slot, dB of full scale
// Both read 16-bit PCM WAVE files (the first channel) and average Kaiser-windowed 16384-point
// spectra; the window's side lobes lie below -120 dB, so mirrors far below -90 dB show.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 16384;
constexpr double kKaiserBeta = 17.0;

struct Wave {
  int rate = 0;
  std::vector<double> samples;  // first channel, full scale 1.0
};

uint32_t le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool read_wave(const char* path, Wave& w) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), {});
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4))
    return false;
  int channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= d.size();) {
    const uint32_t len = le32(&d[at + 4]);
    const size_t body = at + 8;
    if (!std::memcmp(&d[at], "fmt ", 4) && body + 16 <= d.size()) {
      channels = d[body + 2] | d[body + 3] << 8;
      w.rate = static_cast<int>(le32(&d[body + 4]));
      bits = d[body + 14] | d[body + 15] << 8;
    } else if (!std::memcmp(&d[at], "data", 4)) {
      if (bits != 16 || channels < 1) return false;
      const size_t end = std::min(d.size(), body + len);
      for (size_t i = body; i + 2 * channels <= end; i += 2 * channels)
        w.samples.push_back(static_cast<int16_t>(d[i] | d[i + 1] << 8) / 32768.0);
      return !w.samples.empty();
    }
    at = body + len + (len & 1);
  }
  return false;
}

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> t = 1;
      for (size_t k = 0; k < len / 2; ++k, t *= w) {
        const auto u = a[i + k], v = a[i + k + len / 2] * t;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Mean power spectrum over half-overlapping blocks, skipping a quarter second at each end
// (the coder's start and the fade of the generator).
std::vector<double> mean_spectrum(const Wave& w) {
  std::vector<double> win(kSize), power(kSize / 2 + 1, 0.0);
  const double norm = std::cyl_bessel_i(0.0, kKaiserBeta);
  for (int n = 0; n < kSize; ++n) {
    const double x = 2.0 * n / (kSize - 1) - 1.0;
    win[n] = std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(std::max(0.0, 1 - x * x))) / norm;
  }
  const size_t margin = static_cast<size_t>(w.rate / 4);
  int blocks = 0;
  std::vector<std::complex<double>> a(kSize);
  for (size_t at = margin; at + kSize + margin <= w.samples.size(); at += kSize / 2, ++blocks) {
    for (int n = 0; n < kSize; ++n) a[n] = w.samples[at + n] * win[n];
    fft(a);
    for (int k = 0; k <= kSize / 2; ++k) power[k] += std::norm(a[k]);
  }
  if (blocks == 0) return {};
  for (double& p : power) p /= blocks;
  return power;
}

std::vector<double> mean_spectrum_of_sine(int rate) {
  Wave w;
  w.rate = rate;
  w.samples.resize(static_cast<size_t>(rate) * 2);
  for (size_t n = 0; n < w.samples.size(); ++n)
    w.samples[n] = std::sin(2 * std::numbers::pi * 1000.0 * double(n) / rate);
  return mean_spectrum(w);
}

int bin_of(double hz, int rate) {
  return static_cast<int>(std::lround(hz * kSize / rate));
}

double peak_near(const std::vector<double>& p, int bin, int reach) {
  double best = 0;
  for (int k = std::max(0, bin - reach); k <= std::min<int>(p.size() - 1, bin + reach); ++k)
    best = std::max(best, p[k]);
  return best;
}

double sum_between(const std::vector<double>& p, int lo, int hi) {
  double s = 1e-300;
  for (int k = std::max(0, lo); k <= std::min<int>(p.size() - 1, hi); ++k) s += p[k];
  return s;
}

int fail(const char* what) {
  std::fprintf(stderr, "spectrum_probe: %s\n", what);
  return 1;
}

bool load(const char* path, Wave& w, std::vector<double>& spectrum) {
  if (!read_wave(path, w)) return false;
  spectrum = mean_spectrum(w);
  return !spectrum.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "mirror") {
    Wave w;
    std::vector<double> p;
    if (!load(argv[2], w, p)) return fail("cannot read a 16-bit WAVE file of a second or more");
    const double tone = peak_near(p, bin_of(std::atof(argv[3]), w.rate), 8);
    const double mirror = peak_near(p, bin_of(std::atof(argv[4]), w.rate), 3);
    std::printf("%.1f\n", 10 * std::log10(std::max(mirror, 1e-300) / std::max(tone, 1e-300)));
    return 0;
  }
  if (argc == 6 && std::string(argv[1]) == "band") {
    Wave ref, test;
    std::vector<double> pr, pt;
    if (!load(argv[2], ref, pr) || !load(argv[3], test, pt))
      return fail("cannot read a 16-bit WAVE file of a second or more");
    if (ref.rate != test.rate) return fail("the two files have different sampling rates");
    const int lo = bin_of(std::atof(argv[4]), ref.rate), hi = bin_of(std::atof(argv[5]), ref.rate);
    std::printf("%.1f\n", 10 * std::log10(sum_between(pt, lo, hi) / sum_between(pr, lo, hi)));
    return 0;
  }
  if (argc == 6 && std::string(argv[1]) == "levels") {
    Wave w;
    std::vector<double> p;
    if (!load(argv[2], w, p)) return fail("cannot read a 16-bit WAVE file of a second or more");
    // A full-scale sine sums to this much over its window's main lobe.
    double sine = 0;
    for (double v : mean_spectrum_of_sine(w.rate)) sine += v;
    const double step = std::atof(argv[5]);
    for (double lo = std::atof(argv[3]); lo < std::atof(argv[4]); lo += step)
      std::printf(
          "%8.0f %7.1f\n", lo,
          10 *
              std::log10(sum_between(p, bin_of(lo, w.rate), bin_of(lo + step, w.rate) - 1) / sine));
    return 0;
  }
  std::fprintf(stderr,
               "usage: spectrum_probe mirror TEST.wav TONE_HZ MIRROR_HZ\n"
               "       spectrum_probe band REF.wav TEST.wav LO_HZ HI_HZ\n"
               "       spectrum_probe levels FILE.wav LO_HZ HI_HZ STEP_HZ\n");
  return 2;
}
