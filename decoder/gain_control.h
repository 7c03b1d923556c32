#pragma once
// Which stored gain and peak apply to a stream, the clip damping, and the overall factor G that
// the dequantisation multiplies into its scale-factor table.
#include <cstdint>
#include <string>

#include "decoder/synthesis.h"

namespace varq::dec {

struct GainSettings {
  int gain_mode = 0;
  bool clip_prevention = false;
  float scale = 1.0f;
};

// Header values after the peak fallbacks.
struct StoredLevels {
  int16_t title_gain = 0;
  int16_t album_gain = 0;
  uint16_t title_peak = 0;
  uint16_t album_peak = 0;
  bool title_peak_stored = false;  // false when the title peak is an estimate
};

struct GainDecision {
  double overall = 1.0;  // G
  std::string text;      // ", ClipDamp ...", ", Gain ..." and the end of the description line
};

[[nodiscard]] GainDecision decide_gain(const StoredLevels& levels, const GainSettings& settings);

// The end-of-run report, empty when nothing clipped; clears the statistics.
[[nodiscard]] std::string overdrive_report(Overdrive& od);

}  // namespace varq::dec
