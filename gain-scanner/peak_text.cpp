/*
 * Formats peaks as texts at least five columns wide, in a ring of buffers, and does the decibel
 * arithmetic on them.
 */
#include "gain-scanner/peak_text.h"

#include <cmath>
#include <cstdio>

namespace varq::gain {
namespace {

constexpr double kFullScale = 32767.0;
constexpr double kSilentDb = -60.0;
constexpr double kUnsignedMax = 4294967295.0;

}  // namespace

const char* format_peak(PeakFormatter& f, double x) {
  char* text = f.texts[f.next].data();
  const size_t size = f.texts[f.next].size();
  f.next = (f.next + 1) % f.texts.size();
  if (!f.db_display) {
    // Peaks scaled by a large stored gain exceed 32 bits; show them saturated, not wrapped.
    double clamped = std::isnan(x) || x < 0.0 ? 0.0 : x > kUnsignedMax ? kUnsignedMax : x;
    std::snprintf(text, size, "%5u", static_cast<unsigned>(clamped));
    return text;
  }
  double v = 20.0 * std::log10(x / kFullScale);
  // The negated test also catches the -inf of a zero peak. Two decimals stop at 9.995, since
  // +10.00 would take six columns.
  if (!(v > kSilentDb))
    std::snprintf(text, size, "     ");
  else
    std::snprintf(text, size, std::fabs(v) < 9.995 ? "%+5.2f" : "%+5.1f", v);
  return text;
}

std::optional<int> k_suggestion(double peak) {
  double db = 20.0 * std::log10(peak / kFullScale);
  if (!std::isfinite(db)) return std::nullopt;
  // A peak of 16384 is -6.02 dB, rounded up to -6, which gives -8.
  return -14 - static_cast<int>(std::ceil(db));
}

double adjusted_peak(double peak, int gain_hundredths) {
  // Hundredths over 2000 equals dB over 20, the exponent for amplitudes.
  return peak * std::pow(10.0, gain_hundredths / 2000.0);
}

}  // namespace varq::gain
