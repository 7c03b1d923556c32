// Dense, music-like test audio for the decoder benchmarks, made here so that no recording is
// needed: a pad of detuned harmonic voices with vibrato, a bass line, a lead with a ping-pong
// echo, drums with percussive attacks, noise swells, wide stereo, limited to produced-music
// levels. Deterministic: the same file on every machine.
//   make_music out.wav [seconds]      (default 300; 44.1 kHz, 16-bit stereo)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "bench/wave_writer.h"

namespace {

constexpr int kRate = 44100;
constexpr double kTau = 2 * std::numbers::pi;
constexpr int kTable = 4096;

struct Noise {
  uint64_t s = 0x243F6A8885A308D3u;
  // Uniform in -1...1.
  float next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return static_cast<float>(static_cast<int64_t>(s) >> 11) * 0x1p-52f;
  }
};

// One period of a band-limited wave with harmonic amplitudes amp(n), peak about 1.
std::vector<float> wave_table(double (*amp)(int), int harmonics) {
  std::vector<float> t(kTable + 1);
  double peak = 0;
  for (int i = 0; i <= kTable; ++i) {
    double v = 0;
    for (int n = 1; n <= harmonics; ++n) v += amp(n) * std::sin(kTau * n * i / kTable);
    t[static_cast<std::size_t>(i)] = static_cast<float>(v);
    peak = std::max(peak, std::abs(v));
  }
  for (float& x : t) x = static_cast<float>(x / peak);
  return t;
}

struct Osc {
  const std::vector<float>* table;
  double phase = 0;  // 0...1
  float next(double hz) {
    phase += hz / kRate;
    phase -= std::floor(phase);
    const double at = phase * kTable;
    const int i = static_cast<int>(at);
    const float f = static_cast<float>(at - i);
    const float* t = table->data();
    return t[i] + f * (t[i + 1] - t[i]);
  }
};

double note_hz(int midi) {
  return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

struct Stereo {
  std::vector<float> l, r;
};

constexpr double kBeat = 0.5;  // 120 beats per minute
constexpr std::array<std::array<int, 4>, 4> kChords = {{
    {57, 60, 64, 69},  // A minor
    {53, 57, 60, 65},  // F
    {48, 55, 60, 64},  // C
    {55, 59, 62, 67},  // G
}};

int chord_at(double t) {
  return static_cast<int>(t / (8 * kBeat)) % 4;
}

// Four chord notes, three detuned oscillators each, spread across the stereo field.
void pad(Stereo& out, const std::vector<float>& saw, Noise& rnd) {
  const std::size_t n = out.l.size();
  std::array<Osc, 12> osc{};
  for (Osc& o : osc) o = {&saw, (rnd.next() + 1) / 2};
  constexpr double kDetune[3] = {-0.0046, 0.0, 0.0052};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto& chord = kChords[static_cast<std::size_t>(chord_at(t))];
    const double swell = 0.75 + 0.25 * std::sin(kTau * t / 16);
    float l = 0, r = 0;
    for (int v = 0; v < 4; ++v) {
      const double vib = 1 + 0.003 * std::sin(kTau * (5.1 + 0.4 * v) * t + v);
      for (int d = 0; d < 3; ++d) {
        const float x = osc[static_cast<std::size_t>(3 * v + d)].next(
            note_hz(chord[static_cast<std::size_t>(v)]) * vib * (1 + kDetune[d]));
        const float pan = static_cast<float>((3 * v + d) % 5) / 4.0f;  // 0 left ... 1 right
        l += x * (1 - pan), r += x * pan;
      }
    }
    out.l[i] += static_cast<float>(0.07 * swell) * l;
    out.r[i] += static_cast<float>(0.07 * swell) * r;
  }
}

// Eighth notes on the chord root, a plucked envelope.
void bass(Stereo& out, const std::vector<float>& square) {
  Osc o{&square};
  Osc sub{&square};
  for (std::size_t i = 0; i < out.l.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double in_note = std::fmod(t, kBeat / 2);
    const int root = kChords[static_cast<std::size_t>(chord_at(t))][0] - 24;
    const int step = static_cast<int>(t / (kBeat / 2)) % 8;
    const int midi = root + (step == 3 || step == 7 ? 12 : 0);
    const float env = static_cast<float>(std::exp(-in_note * 9) * std::min(1.0, in_note * 400));
    const float x = env * (0.8f * o.next(note_hz(midi)) + 0.4f * sub.next(note_hz(midi) * 0.5));
    out.l[i] += 0.28f * x;
    out.r[i] += 0.28f * x;
  }
}

// A pentatonic line with delayed vibrato; the echo goes to the other side.
void lead(Stereo& out, const std::vector<float>& saw, Noise& rnd) {
  constexpr int kScale[] = {0, 3, 5, 7, 10, 12, 15, 17};
  Osc a{&saw}, b{&saw};
  const std::size_t n = out.l.size();
  std::vector<float> dry(n);
  double note_start = 0, note_len = kBeat;
  int midi = 69;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    if (t >= note_start + note_len) {
      note_start += note_len;
      note_len = kBeat * (rnd.next() > 0 ? 0.5 : 1.0);
      midi = 69 + kScale[static_cast<int>((rnd.next() + 1) * 3.99)];
    }
    const double age = t - note_start;
    const double vib = 1 + 0.006 * std::min(1.0, age * 3) * std::sin(kTau * 6 * t);
    const double env = std::min(1.0, age * 200) * (0.6 + 0.4 * std::exp(-age * 6));
    dry[i] = static_cast<float>(env) *
             (a.next(note_hz(midi) * vib) + 0.6f * b.next(note_hz(midi) * vib * 1.004));
  }
  const std::size_t echo = static_cast<std::size_t>(0.375 * kRate);
  for (std::size_t i = 0; i < n; ++i) {
    const float e = i >= echo ? dry[i - echo] : 0.0f;
    out.l[i] += 0.12f * dry[i] + 0.03f * e;
    out.r[i] += 0.05f * dry[i] + 0.09f * e;
  }
}

// Kick on every beat, snare on two and four, sixteenth hi-hats, a crash every four bars, and a
// noise swell every other bar.
void drums(Stereo& out, Noise& rnd) {
  float hp_l = 0, hp_r = 0, prev_l = 0, prev_r = 0, swell_l = 0, swell_r = 0;
  double kick_phase = 0;
  for (std::size_t i = 0; i < out.l.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double in_beat = std::fmod(t, kBeat);
    const int beat = static_cast<int>(t / kBeat);
    const double in_16th = std::fmod(t, kBeat / 4);
    const double in_bar4 = std::fmod(t, 16 * kBeat);
    const double in_bar2 = std::fmod(t, 8 * kBeat);
    kick_phase += (50 + 120 * std::exp(-in_beat * 30)) / kRate;
    float kick = static_cast<float>(std::sin(kTau * kick_phase) * std::exp(-in_beat * 7));
    if (in_beat < 1.0 / kRate) kick_phase = 0;
    const float nl = rnd.next(), nr = rnd.next();
    // High-passed noise for the metal parts.
    hp_l = 0.6f * (hp_l + nl - prev_l), prev_l = nl;
    hp_r = 0.6f * (hp_r + nr - prev_r), prev_r = nr;
    const bool snare_beat = beat % 2 == 1;
    const float snare = snare_beat ? static_cast<float>(std::exp(-in_beat * 18)) : 0.0f;
    const float hat = static_cast<float>(std::exp(-in_16th * (beat % 2 ? 60 : 35)));
    const float crash = static_cast<float>(std::exp(-in_bar4 * 2.5));
    // Noise swell: band-limited noise rising through the second bar.
    swell_l += 0.05f * (nl - swell_l), swell_r += 0.05f * (nr - swell_r);
    const float rise = in_bar2 > 4 * kBeat ? static_cast<float>((in_bar2 - 4 * kBeat) / 2) : 0.0f;
    const float tone = snare * static_cast<float>(std::sin(kTau * 185 * in_beat));
    out.l[i] += 0.5f * kick + 0.25f * snare * nl + 0.12f * tone + 0.05f * hat * hp_l +
                0.05f * crash * hp_l + 0.5f * rise * rise * swell_l;
    out.r[i] += 0.5f * kick + 0.25f * snare * nr + 0.12f * tone + 0.035f * hat * hp_r +
                0.06f * crash * hp_r + 0.5f * rise * rise * swell_r;
  }
}

double saw_amp(int n) {
  return 1.0 / n;
}
double square_amp(int n) {
  return n % 2 ? 1.0 / n : 0.15 / n;
}

// A fast compressor with a soft limit, then the peak at -0.3 dBFS: produced-music levels.
void master(Stereo& s) {
  float env = 0;
  for (std::size_t i = 0; i < s.l.size(); ++i) {
    const float level = std::max(std::abs(s.l[i]), std::abs(s.r[i]));
    env = level > env ? level : env + 0.0002f * (level - env);
    const float gain = env > 0.25f ? std::pow(0.25f / env, 0.6f) : 1.0f;
    s.l[i] = std::tanh(1.4f * gain * s.l[i]);
    s.r[i] = std::tanh(1.4f * gain * s.r[i]);
  }
}

bool write_wave(const char* path, const Stereo& s) {
  float peak = 1e-9f;
  for (std::size_t i = 0; i < s.l.size(); ++i)
    peak = std::max({peak, std::abs(s.l[i]), std::abs(s.r[i])});
  const float scale = 32767.0f * 0.966f / peak;
  std::vector<int16_t> pcm(2 * s.l.size());
  for (std::size_t i = 0; i < s.l.size(); ++i) {
    pcm[2 * i] = static_cast<int16_t>(std::lrint(s.l[i] * scale));
    pcm[2 * i + 1] = static_cast<int16_t>(std::lrint(s.r[i] * scale));
  }
  return varq::bench::write_wave16(path, pcm, kRate, 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_music out.wav [seconds]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 300.0;
  if (!(seconds > 0 && seconds <= 3600)) {
    std::fprintf(stderr, "make_music: seconds must be in 0...3600\n");
    return 2;
  }
  const auto n = static_cast<std::size_t>(seconds * kRate);
  Stereo s{std::vector<float>(n), std::vector<float>(n)};
  Noise rnd;
  const std::vector<float> saw = wave_table(saw_amp, 12);
  const std::vector<float> square = wave_table(square_amp, 15);
  pad(s, saw, rnd);
  bass(s, square);
  lead(s, saw, rnd);
  drums(s, rnd);
  master(s);
  if (!write_wave(argv[1], s)) {
    std::fprintf(stderr, "make_music: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
