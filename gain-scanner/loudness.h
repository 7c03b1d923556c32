#pragma once
// Loudness engine: weighting filter, 10 ms windows, smoothed level histogram, percentile level.
#include <array>
#include <cstdint>
#include <span>

namespace varq::gain {

inline constexpr int kHistogramBins = 12000;
using Histogram = std::array<uint16_t, kHistogramBins>;

struct ChannelFilter {
  std::array<float, 10> x{};   // last inputs, newest first
  std::array<float, 10> y1{};  // last stage-1 outputs, newest first
  std::array<float, 2> y2{};   // last stage-2 outputs, newest first
  double sum = 0.0;            // squared stage-2 outputs of the open window
};

// One instance serves a whole album; the driver owns it.
struct LoudnessMeter {
  int rate_index = -1;
  uint32_t window = 0;  // samples per channel in one window
  uint32_t window_count = 0;
  std::array<ChannelFilter, 2> channels{};
  float smoothed = 0.0f;
  float fraction = 0.05f;
  float offset_db = 0.0f;
  Histogram title{};
  Histogram album{};
};

// Returns false (engine left unconfigured) for an unsupported rate.
[[nodiscard]] bool loudness_reset(LoudnessMeter& m, long double rate);
// channels must be 1 (left serves both) or 2; false and no change otherwise.
[[nodiscard]] bool loudness_feed(LoudnessMeter& m, std::span<const float> left,
                                 std::span<const float> right, int channels);
float loudness_title(LoudnessMeter& m);
[[nodiscard]] float loudness_album(const LoudnessMeter& m);
void loudness_set_percentile(LoudnessMeter& m, float p);

// The level adjustment of a histogram for the meter's percentile setting.
[[nodiscard]] float histogram_level(const LoudnessMeter& m, const Histogram& h);

}  // namespace varq::gain
