// Scanning speed as a multiple of real time: the engine alone, the decoder to the null device,
// and levelscan --auto on the same long stream (which must reach at least half the decoder's).
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/command_pipe.h"
#include "gain-scanner/loudness.h"

namespace {

namespace fs = std::filesystem;
// At 44100 Hz this is 5292000 frames, or 21168000 bytes of 16-bit stereo.
constexpr double kStreamSeconds = 120.0;
constexpr uint32_t kRate = 44100;

std::string bin_dir() {
  return varq::executable_dir() + "/../bin";
}
std::string work_dir() {
  return varq::executable_dir() + "/levelscan-bench";
}

// The channels differ in the low tone (220 and 222 Hz) and in the phase of the 5 kHz tone. The
// middle tone restarts every quarter second and decays to about 0.37 of its level. The amplitudes
// add up to at most 10500, so the cast to 16 bits cannot overflow.
int16_t music_sample(size_t i, int channel) {
  double t = double(i) / kRate;
  double v = 6000.0 * std::sin(2 * M_PI * (220.0 + 2.0 * channel) * t) +
             3000.0 * std::sin(2 * M_PI * 1320.0 * t) * std::exp(-4.0 * std::fmod(t, 0.25)) +
             1500.0 * std::sin(2 * M_PI * 5000.0 * t + channel);
  return int16_t(std::lrint(v));
}

void write_wave(const std::string& path, size_t frames) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.put(char(v >> (8 * i)));
  };
  auto u16 = [&](uint32_t v) {
    f.put(char(v));
    f.put(char(v >> 8));
  };
  uint32_t bytes = uint32_t(frames * 4);
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  for (size_t i = 0; i < frames; ++i) {
    u16(uint16_t(music_sample(i, 0)));
    u16(uint16_t(music_sample(i, 1)));
  }
}

// std::system returns a wait status, not an exit code. A command that did not exit normally gives
// -1, so callers need only test for nonzero.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The long stream, encoded once per benchmark process.
const std::string& stream_path() {
  // The static initialiser runs on the first call only, and both stream benchmarks share its
  // result. A failure is remembered as an empty path, which callers must check before use.
  static const std::string path = [] {
    fs::create_directories(work_dir());
    std::string wave = work_dir() + "/long.wav", stream = work_dir() + "/long.vrq";
    write_wave(wave, size_t(kStreamSeconds * kRate));
    // A stream left by an earlier process would make the encoder ask before overwriting it.
    fs::remove(stream);
    if (run("'" + bin_dir() + "/vqpenc' --silent '" + wave + "' '" + stream + "' >/dev/null 2>&1"))
      return std::string();
    return stream;
  }();
  return path;
}

void report_realtime(benchmark::State& state, double audio_seconds) {
  state.counters["x_realtime"] =
      benchmark::Counter(audio_seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EngineFeed(benchmark::State& state) {
  auto meter = std::make_unique<varq::gain::LoudnessMeter>();
  (void)varq::gain::loudness_reset(*meter, kRate);
  // 2205 samples are 50 ms at 44100 Hz; the same block is fed in every iteration.
  std::vector<float> left(2205), right(2205);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = 2.0f * music_sample(i, 0);
    right[i] = 2.0f * music_sample(i, 1);
  }
  for (auto _ : state) benchmark::DoNotOptimize(varq::gain::loudness_feed(*meter, left, right, 2));
  report_realtime(state, 2205.0 / kRate);
}

void BM_DecodeToNull(benchmark::State& state) {
  // This first call may encode the stream, so it has to stay ahead of the timing loop.
  if (stream_path().empty()) return state.SkipWithError("vqpenc could not make the stream");
  for (auto _ : state)
    if (run("'" + bin_dir() + "/vqpdec' --silent '" + stream_path() + "' /dev/null") != 0)
      return state.SkipWithError("vqpdec failed");
  report_realtime(state, kStreamSeconds);
}

void BM_LevelscanAuto(benchmark::State& state) {
  if (stream_path().empty()) return state.SkipWithError("vqpenc could not make the stream");
  std::string copy = work_dir() + "/scan.vrq";
  for (auto _ : state) {
    state.PauseTiming();
    // Each scan gets a fresh copy, so whatever levelscan writes to its file cannot affect the next
    // run or the shared stream. The copying is not timed.
    fs::copy_file(stream_path(), copy, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    if (run("'" + bin_dir() + "/levelscan' --auto '" + copy + "' >/dev/null 2>&1") != 0)
      return state.SkipWithError("levelscan failed");
  }
  report_realtime(state, kStreamSeconds);
}

}  // namespace

BENCHMARK(BM_EngineFeed);
// The work happens in child processes, whose CPU time this process is not charged for, so the rate
// must come from wall-clock time.
BENCHMARK(BM_DecodeToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LevelscanAuto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
