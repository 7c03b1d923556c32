// libvarq on five minutes of a synthetic stream of ordinary density, from memory: opening (which
// follows the length fields to the trailer), a full decode in both formats, and random seeks
// once the seek table is complete (each followed by one frame's worth of samples).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "format/frame_syntax.h"
#include "format/stream_header.h"
#include "varq/varq.h"
// The test stream builder is shared rather than copied; it is small and has no other home.
#include "tests/decoder/stream_builder.cpp"

namespace {

using namespace varq;

// Builds one pseudo-random stream in memory and times the library's open, read and seek calls on
// it. The byte vector is made once and shared read-only, while each benchmark has its own Memory
// cursor, which the library moves through the callbacks in kIo. Benchmarks that open a decoder
// inside the timed loop rewind that cursor first; the random-seek one keeps a single decoder, so
// its seek table carries over from one iteration to the next.
constexpr double kSeconds = 300;

QuantFrame realistic_frame(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  QuantFrame f{};
  for (int b = 0; b <= 28; ++b)
    for (int c = 0; c < 2; ++c) {
      // The centre drops by one every three bands: band 12 gives 6, so 5 to 7 after the jitter,
      // while band 28 gives 1, so 0 to 2, which the clamp raises to 2.
      const int res = std::clamp(10 - b / 3 + pick(-1, 1), 2, 10);
      f.res[c][b] = static_cast<int8_t>(res);
      const int8_t i0 = static_cast<int8_t>(pick(10, 40));
      f.idx[c][b] = {i0, static_cast<int8_t>(i0 + pick(-2, 2)),
                     static_cast<int8_t>(i0 + pick(-2, 2))};
      // With a third of the half range as deviation, about 99.7 % of the draws fall inside the
      // limits, so the clamp below seldom acts.
      std::normal_distribution<double> q(0.0, kHalfRange[res] / 3.0);
      for (int32_t& x : f.q[c][b])
        x = std::clamp(static_cast<int32_t>(std::lround(q(rng))), -kHalfRange[res],
                       kHalfRange[res]);
    }
  return f;
}

// Built by the first caller and kept for the whole process. The benchmarks call it before their
// timed loops, so generating the stream is not measured.
const std::vector<uint8_t>& stream() {
  static const std::vector<uint8_t> bytes = [] {
    StreamHeader h;
    h.profile = 10;
    test::StreamBuilder sb(h, std::size_t{1} << 23);
    std::mt19937 rng(2);
    // 300 * 44100 / 1152 is 11484.375, which the cast cuts to 11484 frames.
    for (int i = 0; i < int(kSeconds * 44100 / 1152); ++i) sb.add_frame(realistic_frame(rng));
    return sb.finish(600);
  }();
  return bytes;
}

struct Memory {
  const std::vector<uint8_t>* bytes;
  int64_t pos = 0;
  static size_t read(void* u, void* buf, size_t n) {
    auto& m = *static_cast<Memory*>(u);
    // A request is cut to the bytes left, so a read at the end copies nothing and returns 0.
    n = std::min<size_t>(n, m.bytes->size() - static_cast<size_t>(m.pos));
    std::memcpy(buf, m.bytes->data() + m.pos, n);
    m.pos += static_cast<int64_t>(n);
    return n;
  }
  static int seek(void* u, int64_t offset, int whence) {
    auto& m = *static_cast<Memory*>(u);
    m.pos = (whence == SEEK_SET   ? 0
             : whence == SEEK_CUR ? m.pos
                                  : int64_t(m.bytes->size())) +
            offset;
    return 0;
  }
  static int64_t tell(void* u) { return static_cast<Memory*>(u)->pos; }
  static int64_t length(void* u) { return int64_t(static_cast<Memory*>(u)->bytes->size()); }
};

const varq_io kIo = {Memory::read, Memory::seek, Memory::tell, Memory::length};

void BM_Open(benchmark::State& state) {
  Memory m{&stream()};
  for (auto _ : state) {
    m.pos = 0;
    varq_decoder* d = varq_open_io(&kIo, &m, nullptr);
    benchmark::DoNotOptimize(d);
    varq_close(d);
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

template <typename T>
void BM_Decode(benchmark::State& state) {
  Memory m{&stream()};
  std::vector<T> pcm(2 * 4096);
  // Each pass includes opening and closing the decoder as well as the reads.
  for (auto _ : state) {
    m.pos = 0;
    varq_decoder* d = varq_open_io(&kIo, &m, nullptr);
    long n;
    if constexpr (std::is_same_v<T, float>)
      while ((n = varq_read_float(d, pcm.data(), 4096)) > 0) benchmark::DoNotOptimize(pcm.data());
    else
      while ((n = varq_read_s16(d, pcm.data(), 4096)) > 0) benchmark::DoNotOptimize(pcm.data());
    varq_close(d);
  }
  // The library scales this by iterations over measured time, so a pass of 50 ms shows as 6000.
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Decode<int16_t>)->Name("BM_Decode/s16")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode<float>)->Name("BM_Decode/float")->Unit(benchmark::kMillisecond);

void BM_FirstSeekToTheEnd(benchmark::State& state) {
  Memory m{&stream()};
  int16_t pcm[2 * 1152];
  for (auto _ : state) {
    m.pos = 0;
    // A new decoder on every pass keeps the seek from profiting from an earlier one.
    varq_decoder* d = varq_open_io(&kIo, &m, nullptr);
    varq_info info{};
    (void)varq_get_info(d, &info);
    (void)varq_seek(d, info.total_samples - 1000);
    benchmark::DoNotOptimize(varq_read_s16(d, pcm, 1152));
    varq_close(d);
  }
}
BENCHMARK(BM_FirstSeekToTheEnd)->Unit(benchmark::kMillisecond);

void BM_RandomSeek(benchmark::State& state) {
  Memory m{&stream()};
  varq_decoder* d = varq_open_io(&kIo, &m, nullptr);
  varq_info info{};
  (void)varq_get_info(d, &info);
  (void)varq_seek(d, info.total_samples - 1);  // the table now reaches the end
  // The fixed seed repeats the same series of targets, and the modulo keeps each below the
  // stream's length.
  std::mt19937_64 rng(3);
  int16_t pcm[2 * 1152];
  for (auto _ : state) {
    (void)varq_seek(d, rng() % info.total_samples);
    benchmark::DoNotOptimize(varq_read_s16(d, pcm, 1152));
  }
  varq_close(d);
}
BENCHMARK(BM_RandomSeek)->Unit(benchmark::kMicrosecond);

}  // namespace
