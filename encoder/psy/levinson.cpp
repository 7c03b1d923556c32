/*
 * Raises the predictor order by one per pass, each pass building on the earlier coefficients and
 * the remaining error.
 */
#include "encoder/psy/levinson.h"

#include <algorithm>
#include <cmath>

namespace varq::enc {

void levinson(std::span<const float> r, int m, std::span<float> a) {
  m = std::min({m, static_cast<int>(r.size()) - 1, static_cast<int>(a.size())});
  std::fill(a.begin(), a.end(), 0.0f);
  float error = r.empty() ? 0.0f : r[0];
  for (int i = 0; i < m; ++i) {
    if (!(error > 0) || !std::isfinite(error)) return;
    float acc = r[i + 1];
    for (int l = 0; l < i; ++l) acc -= a[l] * r[i - l];
    const float k = acc / error;
    // Saving both ends allows the update in place; where l equals h, both writes store the same
    // value.
    for (int l = 0, h = i - 1; l <= h; ++l, --h) {
      const float lo = a[l], hi = a[h];
      a[l] = lo - k * hi;
      a[h] = hi - k * lo;
    }
    a[i] = k;
    error = (1 - k * k) * error;
  }
}

}  // namespace varq::enc
