// Writes the two generated excerpts of the quality corpus (bench/quality.sh) as 16-bit stereo
// WAVE files at 48 kHz:
//   make_quality_signals applause|attacks SECONDS OUT.wav
// applause: a crowd of claps (short decaying noise bursts at random times, levels and places);
// attacks: sharp struck sounds and drum thumps over near-silence, where pre-echo shows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "bench/wave_writer.h"

namespace {

constexpr double kRate = 48000;

struct Noise {
  uint32_t state = 12345;
  double next() {  // in [-1, 1)
    state = state * 1664525u + 1013904223u;
    return double(int32_t(state)) / 2147483648.0;
  }
  double uniform() { return 0.5 * (next() + 1); }
};

using Stereo = std::vector<double>;  // interleaved

void applause(Stereo& out, Noise& rng) {
  const size_t frames = out.size() / 2;
  const double claps_per_second = 400;
  for (double t = 0; t < frames / kRate; t += -std::log(1 - rng.uniform()) / claps_per_second) {
    const double level = std::pow(10.0, -rng.uniform() * 1.2), pan = rng.uniform();
    const double tau = 0.002 + 0.006 * rng.uniform();
    const double tone = 0.3 + 0.6 * rng.uniform();  // how much of the burst's low end is kept
    double low = 0;
    const size_t start = size_t(t * kRate), len = size_t(10 * tau * kRate);
    for (size_t i = 0; i < len && start + i < frames; ++i) {
      const double x = rng.next();
      low = tone * low + (1 - tone) * x;
      const double s = level * (x - low) * std::exp(-double(i) / (tau * kRate));
      out[2 * (start + i)] += s * (1 - pan);
      out[2 * (start + i) + 1] += s * pan;
    }
  }
}

void attacks(Stereo& out, Noise& rng) {
  const size_t frames = out.size() / 2;
  const double pi = std::numbers::pi;
  for (size_t i = 0; i < frames; ++i) {  // a quiet pad so that the gaps are not digital silence
    const double pad = 0.003 * std::sin(2 * pi * 220 * i / kRate) * (1 + 0.3 * rng.next());
    out[2 * i] += pad;
    out[2 * i + 1] += pad;
  }
  for (double t = 0.1; t < frames / kRate - 0.3; t += 0.18 + 0.3 * rng.uniform()) {
    const bool drum = rng.uniform() < 0.35;
    const double pan = rng.uniform(), level = 0.3 + 0.6 * rng.uniform();
    const double f = drum ? 60 + 60 * rng.uniform() : 1800 + 4000 * rng.uniform();
    const double decay = drum ? 0.12 : 0.02 + 0.05 * rng.uniform();
    const size_t start = size_t(t * kRate), len = size_t(6 * decay * kRate);
    for (size_t i = 0; i < len && start + i < frames; ++i) {
      const double time = i / kRate, env = std::exp(-time / decay);
      double s = std::sin(2 * pi * f * time) + 0.5 * std::sin(2 * pi * 2.76 * f * time);
      if (drum) s = std::sin(2 * pi * f * time * (1 + 2 * std::exp(-time / 0.01)));
      if (i < 48) s += rng.next() * (1 - i / 48.0);  // the click of the strike
      out[2 * (start + i)] += level * env * s * (1 - pan);
      out[2 * (start + i) + 1] += level * env * s * pan;
    }
  }
}

bool write_wave(const char* path, const Stereo& x) {
  double peak = 1e-9;
  for (double v : x) peak = std::max(peak, std::abs(v));
  const double gain = 0.7 * 32767 / peak;
  std::vector<int16_t> pcm(x.size());
  for (size_t i = 0; i < x.size(); ++i) pcm[i] = int16_t(std::lround(x[i] * gain));
  return varq::bench::write_wave16(path, pcm, uint32_t(kRate), 2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 4 ? argv[1] : "";
  const double seconds = argc == 4 ? std::atof(argv[2]) : 0;
  if ((kind != "applause" && kind != "attacks") || !(seconds > 0 && seconds <= 600)) {
    std::fprintf(stderr, "usage: make_quality_signals applause|attacks SECONDS OUT.wav\n");
    return 2;
  }
  Stereo x(2 * size_t(seconds * kRate));
  Noise rng;
  if (kind == "applause")
    applause(x, rng);
  else
    attacks(x, rng);
  if (!write_wave(argv[3], x)) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
