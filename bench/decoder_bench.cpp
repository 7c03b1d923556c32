// Decoder speed: the synthesis filterbank per processor variant, and vqpdec against mpg123 on
// the same five minutes of audio (a synthetic stream of ordinary density, and its MP2 made by
// twolame at 192 kbit/s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/console.h"
#include "decoder/stream_decoder.h"
#include "decoder/synthesis.h"
// The test stream builder is shared rather than copied; it is small and has no other home.
#include "tests/decoder/stream_builder.cpp"

namespace {

using namespace varq;

void BM_Synthesis(benchmark::State& state, dec::SynthesisVariant v) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-2000.0f, 2000.0f);
  auto in = std::make_unique<dec::SubbandMatrix>();
  for (auto& row : *in)
    for (auto& x : row) x = d(rng);
  auto out = std::make_unique<dec::PcmBlock>();
  dec::SynthesisChannel ch[2];
  dec::Overdrive od;
  const dec::SynthesisFn fn = dec::synthesis_function(v);
  for (auto _ : state) {
    fn(*out, 0, ch[0], *in, od);
    fn(*out, 1, ch[1], *in, od);
    benchmark::DoNotOptimize(out->data());
  }
  // One iteration is one stereo frame: 1152 / 44100 s of audio.
  state.counters["x_realtime"] =
      benchmark::Counter(1152.0 / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

// Both channels through the stereo function from band-ordered input, as vqpdec calls it.
void BM_StereoSynthesis(benchmark::State& state, dec::SynthesisVariant v) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-2000.0f, 2000.0f);
  auto in = std::make_unique<std::array<dec::BandMatrix, 2>>();
  for (auto& m : *in)
    for (auto& band : m)
      for (auto& x : band) x = d(rng);
  const dec::BandMatrix(&pair)[2] = *reinterpret_cast<const dec::BandMatrix(*)[2]>(in->data());
  auto out = std::make_unique<dec::PcmBlock>();
  dec::SynthesisChannel ch[2];
  dec::Overdrive od;
  const dec::StereoSynthesisFn fn = dec::stereo_synthesis_function(v);
  for (auto _ : state) {
    fn(*out, ch, pair, od);
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(1152.0 / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

void register_variants() {
  for (dec::SynthesisVariant v : dec::available_variants()) {
    benchmark::RegisterBenchmark((std::string("Synthesis/") + dec::variant_name(v)).c_str(),
                                 BM_Synthesis, v);
    benchmark::RegisterBenchmark((std::string("StereoSynthesis/") + dec::variant_name(v)).c_str(),
                                 BM_StereoSynthesis, v);
  }
}
const int kRegistered = (register_variants(), 0);

// Ordinary density: every band up to 28 coded in both channels, resolutions mostly 2...10,
// coarser towards the top.
QuantFrame realistic_frame(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  QuantFrame f{};
  for (int b = 0; b <= 28; ++b)
    for (int c = 0; c < 2; ++c) {
      const int res = std::clamp(10 - b / 3 + pick(-1, 1), 2, 10);
      f.res[c][b] = static_cast<int8_t>(res);
      const int8_t i0 = static_cast<int8_t>(pick(10, 40));
      f.idx[c][b] = {i0, static_cast<int8_t>(i0 + pick(-2, 2)),
                     static_cast<int8_t>(i0 + pick(-2, 2))};
      // Mostly small values, as quantised music gives.
      std::normal_distribution<double> q(0.0, kHalfRange[res] / 3.0);
      for (int32_t& x : f.q[c][b])
        x = std::clamp(static_cast<int32_t>(std::lround(q(rng))), -kHalfRange[res],
                       kHalfRange[res]);
    }
  return f;
}

void write_synthetic_stream(const std::string& path) {
  StreamHeader h;
  h.profile = 10;
  h.encoderVersion = 115;
  test::StreamBuilder sb(h, std::size_t{1} << 23);
  std::mt19937 rng(2);
  for (int i = 0; i < 300 * 44100 / 1152; ++i) sb.add_frame(realistic_frame(rng));
  const auto bytes = sb.finish(300 * 44100 % 1152);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string bin_dir() {
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return std::filesystem::path(std::string(self, n > 0 ? std::size_t(n) : 0))
             .parent_path()
             .parent_path() /
         "bin";
}

double best_seconds(const std::string& command, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

bool run_ok(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// The five minutes of audio both decoders play: the synthetic stream decoded to WAVE, or music
// of tones and noise made by sox and encoded by vqpenc --standard.
bool make_inputs(bool from_encoder, const std::string& dir, std::string& stream, std::string& mp2) {
  const std::string bin = bin_dir(), wav = dir + "/long.wav";
  stream = dir + (from_encoder ? "/encoded.vrq" : "/synthetic.vrq");
  mp2 = dir + (from_encoder ? "/encoded.mp2" : "/synthetic.mp2");
  if (from_encoder) {
    std::filesystem::remove(stream);  // the encoder would ask before overwriting it
    if (!run_ok("sox -n -r 44100 -b 16 -c 2 " + wav +
                " synth 300 pinknoise sine 330 tremolo 2 60 vol 0.4 2>/dev/null") ||
        !run_ok(bin + "/vqpenc --silent --standard " + wav + " " + stream + " >/dev/null 2>&1"))
      return false;
  } else {
    write_synthetic_stream(stream);
    if (!run_ok(bin + "/vqpdec --silent " + stream + " " + wav)) return false;
  }
  return run_ok("twolame --quiet -b 192 " + wav + " " + mp2 + " >/dev/null 2>&1");
}

void BM_VqpdecVsMpg123(benchmark::State& state) {
  const bool from_encoder = state.range(0) == 1;
  const std::string dir = std::filesystem::temp_directory_path() / "varq-decoder-bench";
  std::filesystem::create_directories(dir);
  std::string stream, mp2;
  if (!make_inputs(from_encoder, dir, stream, mp2)) {
    state.SkipWithError("sox, vqpenc, vqpdec or twolame failed");
    return;
  }
  const double seconds = 300.0;
  double ours = 0, theirs = 0;
  // Alternating runs, fastest of each: load from elsewhere on the machine hits both alike.
  for (auto _ : state) {
    ours = theirs = 1e30;
    for (int i = 0; i < 9 && ours > 0 && theirs > 0; ++i) {
      ours =
          std::min(ours, best_seconds(bin_dir() + "/vqpdec --silent " + stream + " /dev/null", 1));
      theirs = std::min(theirs, best_seconds("mpg123 -q -t " + mp2 + " 2>/dev/null", 1));
    }
  }
  if (ours <= 0 || theirs <= 0) {
    state.SkipWithError("a decoder failed");
    return;
  }
  state.counters["vqpdec_x_realtime"] = seconds / ours;
  state.counters["mpg123_x_realtime"] = seconds / theirs;
  state.counters["speed_ratio"] = theirs / ours;
  std::printf("%s stream: vqpdec %.0fx realtime, mpg123 %.0fx realtime, ratio %.2f\n",
              from_encoder ? "vqpenc --standard" : "synthetic", seconds / ours, seconds / theirs,
              theirs / ours);
}
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

// The whole decoding loop in process, without start-up and file system: steadier figures for
// comparing changes than the program runs above.
void BM_DecodeStream(benchmark::State& state) {
  const bool from_encoder = state.range(0) == 1;
  const std::string dir = std::filesystem::temp_directory_path() / "varq-decoder-bench";
  std::filesystem::create_directories(dir);
  std::string stream, mp2;
  if (!make_inputs(from_encoder, dir, stream, mp2)) {
    state.SkipWithError("sox, vqpenc, vqpdec or twolame failed");
    return;
  }
  const std::vector<uint8_t> bytes = file_bytes(stream);
  set_console_silent(1);
  dec::DecoderRun run;
  dec::init_decoder_run(run);
  uint64_t pairs = 0;
  for (auto _ : state) {
    dec::InputSource in;
    dec::attach_memory(in, bytes);
    dec::PcmSink sink;
    pairs = dec::decode_stream(run, in, dec::DecodeSettings{}, sink).pairs;
  }
  set_console_silent(0);
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(pairs) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_VqpdecVsMpg123)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
