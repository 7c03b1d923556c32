// Speed of the encoder's front end: PCM reading, fading, frame packing, and whole runs whose
// frames are all uncoded (digital silence skips the signal processing).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "encoder/driver.h"
#include "encoder/fade.h"
#include "encoder/frame_loop.h"
#include "encoder/messages.h"
#include "encoder/pcm_input.h"
#include "encoder/stream_writer.h"

namespace {

using namespace varq::enc;

constexpr int kSeconds = 20;

// Writes the low byte first, as WAVE needs. Negative samples arrive sign-extended to 64 bits, so
// their low bytes are already two's complement: -2 in two bytes gives FE FF.
void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_text(std::vector<uint8_t>& out, const char* text) {
  for (; *text != 0; ++text) out.push_back(uint8_t(*text));
}

// A stereo WAVE file of kSeconds at 44.1 kHz; `silent` writes zeros, else two tones.
std::string make_wave(int bits, bool silent) {
  const int bytes = bits / 8;
  const uint32_t frames = 44100 * kSeconds;
  // Two channels per frame: 882000 frames at 16 bits make 3528000 bytes.
  const uint32_t data = frames * 2 * uint32_t(bytes);
  std::vector<uint8_t> w;
  put_text(w, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's header make 36.
  put_le(w, 36 + data, 4);
  put_text(w, "WAVEfmt ");
  put_le(w, 16, 4);
  put_le(w, 1, 2);
  put_le(w, 2, 2);
  put_le(w, 44100, 4);
  put_le(w, 44100u * 2 * uint32_t(bytes), 4);
  put_le(w, uint64_t(2 * bytes), 2);
  put_le(w, uint64_t(bits), 2);
  put_text(w, "data");
  put_le(w, data, 4);
  for (uint32_t i = 0; i < frames; ++i)
    for (double f : {0.031, 0.057}) {
      // The shift keeps the level relative to full scale equal at both depths: the peak is 8000 at
      // 16 bits and 8000 * 256 = 2048000 at 24.
      const double v = silent ? 0 : 8000 * std::sin(i * f) * (1 << (bits - 16));
      put_le(w, uint64_t(int64_t(v)), bytes);
    }
  // Depth, content and process id in the name keep benchmarks and parallel runs from overwriting
  // each other's input.
  const std::string path = "/tmp/varq_frontend_" + std::to_string(bits) + (silent ? "s" : "t") +
                           "_" + std::to_string(::getpid()) + ".wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(w.data(), 1, w.size(), f);
  std::fclose(f);
  return path;
}

// Call this after the timing loop. kIsRate divides the total seconds of audio by the measured
// time, which gives the multiple of real time.
void set_realtime(benchmark::State& state, double samples_per_iteration) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * samples_per_iteration / 44100.0,
                         benchmark::Counter::kIsRate);
}

void BM_ReadPcm(benchmark::State& state) {
  const std::string path = make_wave(int(state.range(0)), false);
  auto window = std::make_unique<PcmWindow>();
  for (auto _ : state) {
    // Each iteration opens the file anew and reads it to the end, so opening and header parsing
    // are part of the time.
    PcmSource source;
    if (open_pcm_input(source, path.c_str()) != 0 || read_wave_header(source) != 0) break;
    bool silent = false;
    while (read_pcm_block(source, kFrameSamples, *window, kHistory, 1, 1, silent) > 0) {
    }
    benchmark::DoNotOptimize(window->ch[kMid][kHistory]);
  }
  set_realtime(state, 44100.0 * kSeconds);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadPcm)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_FadeFrame(benchmark::State& state) {
  auto run = std::make_unique<EncoderRun>();
  run->settings.sample_rate = 44100;
  run->settings.total_samples = 44100 * 60;
  run->settings.fadein = 50;
  run->fade_offset = fade_offset(run->settings.fadeshape);
  for (auto& a : run->window.ch) a.fill(1000.0f);
  uint64_t n = 0;
  for (auto _ : state) {
    // The frame index wraps at 1000, which at 1152 samples a frame stays within the first 1152000
    // of the 2646000 samples declared above.
    apply_fades(*run, n++ % 1000);
    benchmark::DoNotOptimize(run->window.ch[kLeft][kHistory]);
  }
  set_realtime(state, kFrameSamples);
}
BENCHMARK(BM_FadeFrame);

void BM_PackFrame(benchmark::State& state) {
  auto w = std::make_unique<StreamWriter>();
  auto frame = std::make_unique<QuantFrame>();
  EncoderSettings s;
  s.max_band = 28;
  std::FILE* null = std::fopen("/dev/null", "wb");
  init_stream_writer(*w, null);
  const int res = int(state.range(0));
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b <= s.max_band; ++b) {
      // With argument 0 every band is uncoded; with 3, bands 0 to 23 are coded and 24 to 28 are
      // not. Note the index order: res and scf take the channel first, q the band first.
      frame->res[c][b] = b < 24 ? res : 0;
      for (int k = 0; k < 3; ++k) frame->scf[c][b][k] = 10 + (b + k) % 5;
      for (int i = 0; i < 36; ++i) frame->q[b][c][i] = (i * 7 + b) % (2 * 3 + 1);
    }
  for (auto _ : state) {
    // Flushing between frames keeps the pending words bounded however many iterations run.
    if (w->bits.count > kFlushThreshold) flush_words(*w);
    write_frame(*w, s, *frame);
  }
  set_realtime(state, kFrameSamples);
  std::fclose(null);
}
BENCHMARK(BM_PackFrame)->Arg(0)->Arg(3);

void BM_EncodeUncoded(benchmark::State& state) {
  const std::string path = make_wave(int(state.range(0)), true);
  set_messages_silent(true);
  for (auto _ : state) {
    // A new run per iteration carries no encoder state over; its allocation is timed too.
    auto run = std::make_unique<EncoderRun>();
    const char* argv[] = {"vqpenc", path.c_str(), "/dev/null"};
    if (encode_file(*run, 3, argv) != 0) break;
  }
  set_realtime(state, 44100.0 * kSeconds);
  std::remove(path.c_str());
}
BENCHMARK(BM_EncodeUncoded)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace
