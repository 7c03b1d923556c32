#pragma once
// Loudness engine: weighting filter, 10 ms windows, smoothed level histogram, percentile level.
#include <array>
#include <cstdint>
#include <span>

namespace varq::gain {

inline constexpr int kHistogramBins = 12000;
using Histogram = std::array<uint16_t, kHistogramBins>;

inline constexpr size_t kFilterHistory = 10;  // samples of the longer filter's memory
inline constexpr size_t kMaxWindow = 480;     // samples of the longest window (48 kHz)

// Each trace holds the filter memory (oldest first) followed by the samples of the current run,
// so that the filters read their past without shifting it per sample. The values are floats;
// they are kept widened to double, which is exact, so that each is converted only once.
struct ChannelFilter {
  using Trace = std::array<double, kFilterHistory + kMaxWindow>;
  Trace x{};         // inputs
  Trace y1{};        // stage-1 outputs
  Trace y2{};        // stage-2 outputs
  double sum = 0.0;  // squared stage-2 outputs of the open window
};

// The float coefficients of one rate, widened to double (exactly) once per reset.
struct FilterCoefficients {
  std::array<double, 11> b1{};
  std::array<double, 10> a1{};
  std::array<double, 3> b2{};
  std::array<double, 2> a2{};
};

// One instance serves a whole album; the driver owns it.
struct LoudnessMeter {
  int rate_index = -1;
  uint32_t window = 0;  // samples per channel in one window
  uint32_t window_count = 0;
  FilterCoefficients coefficients;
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
