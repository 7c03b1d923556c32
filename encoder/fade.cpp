/*
 * Maps a position to an exponential gain, with fade_offset solving the same formula backwards for
 * its starting point.
 */
#include "encoder/fade.h"

#include <cmath>

namespace varq::enc {

float fade_offset(float fadeshape) {
  const double a = std::log(1e-5) / fadeshape;
  return static_cast<float>(1.0 - std::sqrt(1.0 - 1.0 / (1.0 - a)));
}

float fade_gain(double x, float fadeshape, float offset) {
  const double y = offset + (1.0 - offset) * x;
  // Also keeps z from being zero in the division below.
  if (y <= 0) return 0.0f;
  if (y >= 1) return 1.0f;
  const double z = y * (2.0 - y);
  return static_cast<float>(std::exp(fadeshape * (z - 1.0) / z));
}

}  // namespace varq::enc
