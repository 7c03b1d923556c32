#pragma once
// Dense, music-like stereo test audio made without outside tools: detuned harmonic voices with
// vibrato over a chord progression, hi-hat noise bursts, kick and snare attacks, voices panned
// wide. Everything is computed from the sample index and an integer noise generator, so the same
// call gives the same samples on every run.
#include <cmath>
#include <cstdint>
#include <vector>

namespace varq::test {

namespace dense_music_detail {

// Integer noise in [-1, 1): a 32-bit linear congruential generator, top bits only.
struct Noise {
  uint32_t state;
  double next() {
    state = state * 1664525u + 1013904223u;
    return double(int32_t(state)) / 2147483648.0;
  }
};

struct Voice {
  double phase[2] = {0, 0};
};

inline constexpr int kVoices = 5;
inline constexpr int kHarmonics = 6;
// Semitone offsets of each voice for the four chords, from A2.
inline constexpr int kChords[4][kVoices] = {
    {0, 12, 16, 19, 24}, {-4, 8, 12, 15, 20}, {-7, 5, 9, 12, 17}, {-2, 10, 14, 17, 22}};
inline constexpr double kPan[kVoices] = {0.5, 0.15, 0.85, 0.3, 0.7};

}  // namespace dense_music_detail

// `seconds` of interleaved 16-bit stereo at `rate`.
inline std::vector<int16_t> dense_music(double seconds, uint32_t rate) {
  using namespace dense_music_detail;
  const uint64_t frames = uint64_t(seconds * rate);
  const uint64_t beat = rate / 4;  // sixteenth notes at 60 beats a minute
  std::vector<int16_t> out;
  out.reserve(frames * 2);
  Voice voices[kVoices];
  Noise noise{12345u};
  double hat_last[2] = {0, 0};
  for (uint64_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const int chord = int(i / (2 * rate)) % 4;
    const uint64_t in_beat = i % beat;
    const uint64_t step = i / beat;
    double lr[2] = {0, 0};
    for (int v = 0; v < kVoices; ++v) {
      const double base = 110.0 * std::pow(2.0, kChords[chord][v] / 12.0);
      const double vibrato = 1.0 + 0.006 * std::sin(2 * M_PI * (4.5 + 0.4 * v) * t);
      for (int c = 0; c < 2; ++c) {
        const double detune = c == 0 ? 0.997 : 1.003;
        Voice& vc = voices[v];
        vc.phase[c] += 2 * M_PI * base * detune * vibrato / rate;
        if (vc.phase[c] > 2 * M_PI) vc.phase[c] -= 2 * M_PI;
        double s = 0;
        for (int h = 1; h <= kHarmonics; ++h) s += std::sin(h * vc.phase[c] + v * h) / h;
        lr[c] += s * (c == 0 ? 1 - kPan[v] : kPan[v]);
      }
    }
    // Hi-hat: differenced noise, a short burst on every sixteenth, longer on the off beats.
    const double hat_env = std::exp(-double(in_beat) / (step % 2 ? 0.04 : 0.012) / rate);
    for (int c = 0; c < 2; ++c) {
      const double n = noise.next();
      lr[c] += 0.9 * hat_env * (n - hat_last[c]);
      hat_last[c] = n;
    }
    // Kick on every beat, snare (noise plus a tone) on the second and fourth.
    const double since = double(in_beat) / rate;
    if (step % 4 == 0) {
      const double kick = std::sin(2 * M_PI * (50 + 100 * std::exp(-since * 30)) * since);
      lr[0] += 1.5 * kick * std::exp(-since * 12);
      lr[1] += 1.5 * kick * std::exp(-since * 12);
    } else if (step % 8 == 2 || step % 8 == 6) {
      const double env = std::exp(-since * 20);
      const double tone = 0.4 * std::sin(2 * M_PI * 190 * since);
      lr[0] += env * (noise.next() + tone);
      lr[1] += env * (noise.next() + tone);
    }
    for (double x : lr) {
      const double y = std::lround(x * 3600.0);
      out.push_back(int16_t(y > 32767 ? 32767 : y < -32768 ? -32768 : y));
    }
  }
  return out;
}

}  // namespace varq::test
