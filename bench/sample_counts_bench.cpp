// Counting speed of the byte-plane counters against one 32-bit counter per value, on music-like
// samples (a narrow spread, so most increments hit a small part of the table).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "clip-statistics/sample_counts.h"

namespace {

std::vector<int16_t> music_like(std::size_t n) {
  std::mt19937 rng(1);
  std::normal_distribution<double> spread(0.0, 4000.0);
  std::vector<int16_t> samples(n);
  for (auto& s : samples) s = static_cast<int16_t>(std::clamp(spread(rng), -32768.0, 32767.0));
  return samples;
}

const std::vector<int16_t>& input() {
  static const std::vector<int16_t> samples = music_like(1 << 22);
  return samples;
}

void BM_BytePlanes(benchmark::State& state) {
  auto counts = std::make_unique<varq::clip::SampleCounts>();
  for (auto _ : state) {
    counts->add(input());
    benchmark::DoNotOptimize(counts->planes[0].data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input().size()));
}

void BM_PlainCounters(benchmark::State& state) {
  auto counts = std::make_unique<std::array<uint32_t, varq::clip::kSampleValues>>();
  for (auto _ : state) {
    for (int16_t s : input()) ++(*counts)[varq::clip::value_index(s)];
    benchmark::DoNotOptimize(counts->data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input().size()));
}

BENCHMARK(BM_BytePlanes);
BENCHMARK(BM_PlainCounters);

}  // namespace
