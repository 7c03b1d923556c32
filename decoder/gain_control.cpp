/*
 * Computes the overall factor for a stream as gain times user scale, damped when the stored peak
 * would otherwise exceed 32767, and builds the matching description text. A separate report turns
 * the clipping statistics of a run into a suggested scale.
 */
#include "decoder/gain_control.h"

#include <cmath>
#include <cstdio>

namespace varq::dec {
namespace {

struct GainAndPeak {
  int gain;
  unsigned peak;
};

GainAndPeak choose(const StoredLevels& l, int mode) {
  // Modes 0 and 1 apply no gain, yet their peak still matters for the damping.
  switch (mode) {
    case 0:
      return {0, l.title_peak};
    case 1:
      return {0, l.album_peak};
    case 3:
      return {l.album_gain, l.album_peak};
    default:
      return {l.title_gain, l.title_peak};
  }
}

template <typename... Args>
void append(std::string& s, const char* format, Args... args) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, args...);
  s += buf;
}

}  // namespace

GainDecision decide_gain(const StoredLevels& levels, const GainSettings& settings) {
  const GainAndPeak gp = choose(levels, settings.gain_mode);
  const float f = static_cast<float>(std::exp(gp.gain * 0.001151292546497023));
  const float h = static_cast<float>(32767.0 / (gp.peak + 1.0));
  const float s = settings.scale;
  const char* mark = levels.title_peak_stored ? "" : "?";
  GainDecision out;
  long double damp = 1.0L;
  if (settings.clip_prevention) {
    out.text += ", ClipDamp ";
    if (gp.peak == 0) {
      out.text += "1 ???";
    } else if (std::fabs(s) * static_cast<double>(f) <= h) {
      append(out.text, "1%s", mark);
    } else {
      // Damping brings the product down to h. Gain 600 gives f = 1.9953 and peak 20000 gives h =
      // 1.6383, so at scale 1 damp is 0.8211, printed as .8211.
      damp = static_cast<long double>(h) / (static_cast<long double>(f) * s);
      append(out.text, ".%04d%s", static_cast<int>(10000.0L * damp + 0.5L), mark);
    }
  }
  if (f != 1.0f) append(out.text, ", Gain %.4f", static_cast<double>(f));
  out.text += "\n\n";
  out.overall = static_cast<double>(damp * f * s);
  return out;
}

std::string overdrive_report(Overdrive& od) {
  std::string text;
  if (od.count != 0) {
    char buf[160];
    // Subtracting half of the last printed digit keeps rounding from raising the suggestion above
    // the exact ratio.
    std::snprintf(buf, sizeof buf,
                  "\n%5lu Overdrive%s, maximum level %lu, rerun with --scale %.5f\n",
                  static_cast<unsigned long>(od.count), od.count == 1 ? "" : "s",
                  static_cast<unsigned long>(od.max_magnitude),
                  32767.0 / (od.max_magnitude + 1.0) - 0.000005);
    text = buf;
  }
  od = Overdrive{};
  return text;
}

}  // namespace varq::dec
