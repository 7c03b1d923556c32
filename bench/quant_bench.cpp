// Speed of the encoder's coding stages: the noise measurement the allocation repeats, the
// allocation and quantisation of a frame, and the whole frame pipeline.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "encoder/frame_pipeline.h"
#include "encoder/psy/allocation.h"
#include "encoder/psy/quantize.h"
#include "encoder/psy/scale_factors.h"
#include "encoder/settings.h"

namespace {

using namespace varq::enc;

// The fixed seed gives the same subbands in every process, so figures from separate runs compare.
void fill_noise(SubbandFrame& f, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> d(0.0f, 3000.0f);
  for (auto& band : f.S)
    for (auto& ch : band)
      for (float& v : ch) v = d(gen);
}

// One iteration counts as one frame of 26.1 ms: 1000 iterations in 0.1 s give about 261 times real
// time.
void per_frame(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 1152.0 / 44100.0, benchmark::Counter::kIsRate);
}

void BM_noise_to_signal(benchmark::State& state) {
  auto f = std::make_unique<SubbandFrame>();
  fill_noise(*f, 1);
  // The argument selects both the resolution and its matching entry in the gain table.
  const int r = static_cast<int>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(noise_to_signal(f->S[3][0], 0.7f, r, false, kDefaultQuantGains[r]));
}
BENCHMARK(BM_noise_to_signal)->Arg(3)->Arg(12);

// Scale factors and allocation of both channels for SMRs that need mid-range resolutions.
void BM_scalefactors_and_allocation(benchmark::State& state) {
  init_scalefactor_tables();
  auto source = std::make_unique<SubbandFrame>();
  auto f = std::make_unique<SubbandFrame>();
  auto q = std::make_unique<QuantFrame>();
  auto levels = std::make_unique<BandLevels>();
  fill_noise(*source, 2);
  std::array<float, kBands> smr;
  // The ratios fall steadily with the band, from 10^3 = 1000 in band 0 to 10 in band 25.
  for (int b = 0; b < kBands; ++b) smr[b] = std::pow(10.0f, 3.0f - 0.08f * b);
  const std::array<int, kBands> transient{};
  const AllocationOptions opt{28, 0, QuantGains{kDefaultQuantGains}};
  // The copy gives both stages the same input each time, whatever they do to f. Scale factors come
  // first because they fill the levels that the allocation reads. The copy's cost is included in
  // the time.
  for (auto _ : state) {
    *f = *source;
    ClipTally clips;
    compute_scale_factors(28, {9, true}, *f, q->scf, *levels, clips);
    for (int c = 0; c < 2; ++c) allocate_bits(opt, c, smr, *levels, transient, *f, *q);
    benchmark::DoNotOptimize(q->res);
  }
  per_frame(state);
}
BENCHMARK(BM_scalefactors_and_allocation);

void BM_quantize_frame(benchmark::State& state) {
  auto f = std::make_unique<SubbandFrame>();
  auto q = std::make_unique<QuantFrame>();
  auto shaping = std::make_unique<NoiseShaping>();
  fill_noise(*f, 3);
  for (int b = 0; b < kBands; ++b)
    for (int c = 0; c < 2; ++c) {
      // Cycles through resolutions 1 to kMaxAllocRes, so no band is left uncoded.
      q->res[c][b] = 1 + b % kMaxAllocRes;
      // The comma joins both assignments under the condition: argument 1 gives bands 0 to 15
      // second-order shaping, argument 0 leaves the shaping as constructed.
      if (state.range(0) != 0 && b < 16) shaping->order[c][b] = 2, shaping->coeff[c][b][0] = 0.5f;
    }
  for (auto _ : state) {
    quantize_frame(31, *f, QuantGains{kDefaultQuantGains}, shaping.get(), *q);
    benchmark::DoNotOptimize(q->q);
  }
  per_frame(state);
}
BENCHMARK(BM_quantize_frame)->Arg(0)->Arg(1);

// Everything between the PCM window and the packed frame, at --standard.
void BM_code_frame(benchmark::State& state) {
  auto s = std::make_unique<EncoderSettings>();
  set_quality(*s, 5);
  // The rate must be set before init_frame_pipeline, which takes these settings.
  s->sample_rate = 44100;
  auto p = std::make_unique<FramePipeline>();
  init_frame_pipeline(*p, *s);
  auto w = std::make_unique<PcmWindow>();
  auto q = std::make_unique<QuantFrame>();
  std::mt19937 gen(4);
  std::normal_distribution<float> noise(0.0f, 1500.0f);
  long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Slides the window down one frame, so the previous samples become the history of those
    // written from kHistory on. A forward copy is correct here because the target lies before the
    // source.
    for (auto& a : w->ch) std::copy(a.begin() + kFrameSamples, a.end(), a.begin());
    for (int i = 0; i < kFrameSamples; ++i) {
      // Time counts from the first frame, so the tones run on without a phase jump: frame 1 starts
      // at 1152 / 44100 = 0.026 s.
      const double t = (n * kFrameSamples + i) / 44100.0;
      const float l = static_cast<float>(8000 * std::sin(2 * M_PI * 440 * t)) + noise(gen);
      const float r = static_cast<float>(6000 * std::sin(2 * M_PI * 660 * t)) + noise(gen);
      w->ch[kLeft][kHistory + i] = l, w->ch[kRight][kHistory + i] = r;
      w->ch[kMid][kHistory + i] = (l + r) / 2, w->ch[kSide][kHistory + i] = (l - r) / 2;
    }
    // The frame is reused, so the last iteration's resolutions are cleared before code_frame gets
    // it.
    for (auto& ch : q->res)
      for (int& r : ch) r = 0;
    ++n;
    state.ResumeTiming();
    code_frame(*p, *s, *w, *q);
    benchmark::DoNotOptimize(q->q);
  }
  per_frame(state);
}
BENCHMARK(BM_code_frame);

}  // namespace
