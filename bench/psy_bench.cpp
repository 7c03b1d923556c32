// Speed of the encoder's analysis: filterbank, FFTs and the whole psychoacoustic model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "encoder/psy/fft.h"
#include "encoder/psy/filterbank.h"
#include "encoder/psy/phase_tables.h"
#include "encoder/psy/psy_model.h"
#include "encoder/settings.h"

namespace {

using namespace varq::enc;

// Two tones and some noise, different on L and R, so no stage sees a trivial signal.
std::unique_ptr<PcmWindow> test_window(long frame) {
  auto w = std::make_unique<PcmWindow>();
  uint32_t seed = 12345u + static_cast<uint32_t>(frame);
  for (int i = 0; i < kWindowLength; ++i) {
    const double n = 1152.0 * frame + i;
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(seed) >> 20);
    const float l = static_cast<float>(8000 * std::sin(n * 0.0712) + noise);
    const float r = static_cast<float>(6000 * std::sin(n * 0.1931) + 0.5f * noise);
    w->ch[kLeft][i] = l;
    w->ch[kRight][i] = r;
    w->ch[kMid][i] = (l + r) / 2;
    w->ch[kSide][i] = (l - r) / 2;
  }
  return w;
}

void set_items(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  // One frame is 1152 samples, 26.1 ms at 44.1 kHz.
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 1152.0 / 44100.0, benchmark::Counter::kIsRate);
}

void BM_analyze_frame(benchmark::State& state) {
  init_filterbank_tables();
  auto fb = std::make_unique<FilterbankState>();
  auto out = std::make_unique<SubbandFrame>();
  auto w = test_window(0);
  prime_analysis_filterbank(*fb, w->ch[0][448], w->ch[1][448], *out, 31);
  for (auto _ : state) {
    analyze_frame(*fb, *w, *out, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(out->S[0][0][0]);
  }
  set_items(state);
}
BENCHMARK(BM_analyze_frame)->Arg(28)->Arg(31);

void BM_real_fft(benchmark::State& state) {
  std::vector<float> data(static_cast<size_t>(state.range(0)));
  uint32_t seed = 7;
  for (float& v : data) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed) >> 16);
  }
  // The transform works in place, so each run restores its input first; the copy's target is
  // offset so that it never lies a multiple of 4 KiB from the source (a slow case for memmove).
  std::vector<float> buffer(data.size() + 16);
  const std::span<float> work(buffer.data() + 8, data.size());
  for (auto _ : state) {
    std::copy(data.begin(), data.end(), work.begin());
    real_fft(work);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_real_fft)->Arg(256)->Arg(1024)->Arg(2048);

void BM_psycho_model_frame(benchmark::State& state) {
  init_phase_tables();
  EncoderSettings s;  // the standard profile's values
  s.sample_rate = 44100;
  auto tables = std::make_unique<PsyTables>();
  init_psychoacoustics(*tables, s);
  auto psy = std::make_unique<PsyState>();
  init_psy_state(*psy, s);
  std::vector<std::unique_ptr<PcmWindow>> frames;
  for (int f = 0; f < 8; ++f) frames.push_back(test_window(f));
  SmrSet smr;
  ShortFlags fl, fr;
  size_t i = 0;
  for (auto _ : state) {
    psycho_model_frame(*psy, *tables, s, *frames[i++ % frames.size()], smr, fl, fr);
    benchmark::DoNotOptimize(smr.smr[0][0]);
  }
  set_items(state);
}
BENCHMARK(BM_psycho_model_frame);

}  // namespace
