#pragma once
// Levinson-Durbin recursion: the order-m linear predictor of an autocorrelation sequence.
#include <span>

namespace varq::enc {

// a[0..m-1] from r[0..m] such that x[n] ~ sum a[i] x[n-1-i]. Stops early (remaining a = 0) if
// the prediction error is no longer positive, which only a non-autocorrelation input causes.
void levinson(std::span<const float> r, int m, std::span<float> a);

}  // namespace varq::enc
