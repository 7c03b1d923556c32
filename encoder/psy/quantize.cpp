/*
 * Scales subband samples by a gain and a per-resolution step, rounds them to integer levels, and
 * either measures the resulting error or stores the levels. The measuring functions take one band
 * and return noise over signal without changing their input; the lane form evaluates consecutive
 * resolutions together and has to match the scalar form value for value. quantize_frame takes the
 * resolutions already set in frame.res and fills frame.q. Both sides share one step table built at
 * compile time.
 */
#include "encoder/psy/quantize.h"

#include <algorithm>
#include <cmath>

#include "encoder/psy/lanes.h"
#include "format/frame_syntax.h"

namespace varq::enc {
namespace {

using varq::kHalfRange;
// Any r that passes valid() indexes kHalfRange directly, so the two sizes have to agree.
static_assert(kHalfRange.size() == kResolutions);

struct StepTables {
  std::array<float, kResolutions> inverse{};  // T1
  std::array<float, kResolutions> size{};     // T2
};

constexpr StepTables make_steps() {
  StepTables t;
  // Entry 0 stays zero in both tables. With a half range of 7, levels is 7.5 and one step is 32768
  // / 7.5, about 4369, so a sample of 8738 lands at about level 2.
  for (int r = 1; r < kResolutions; ++r) {
    const double levels = kHalfRange[r] + 0.5;
    t.inverse[r] = static_cast<float>(levels / 32768.0);
    t.size[r] = static_cast<float>(32768.0 / levels);
  }
  return t;
}

constexpr StepTables kSteps = make_steps();

bool valid(int r) {
  return r >= 1 && r < kResolutions;
}

// The stored level: clamped to the half range, NaN (only from NaN input) taken as -d.
int clamped_level(float level, float d, int offset) {
  if (!(level >= -d)) level = -d;
  // The clamp matters even at full scale: with d = 7, a sample of 32768 gives 7.5, which rounds to
  // the even 8 and is brought back to 7. Adding the offset then stores -7..7 as 0..14.
  if (level > d) level = d;
  return static_cast<int>(level) + offset;
}

// The squares are formed four at a time; the sums still run sample by sample, in order.
float third_ratio(const float* x, int n, float nf, float gain, float t1, float t2) {
  constexpr float kShift = 12582912.0f;  // as round_to_integer
  // The tiny start values keep a silent input from dividing 0 by 0; its ratio comes out as exactly
  // 1.
  float noise = 1e-30f, signal = 1e-30f;
  // The stride needs n to be a multiple of kLanes; the callers pass a whole band or a third of 12
  // samples.
  for (int k = 0; k < n; k += kLanes) {
    const Lanes y = load_as<Lanes>(x + k) * gain;
    const Lanes e = (((y * t1) + kShift) - kShift) * t2 - y;
    const Lanes ee = e * e, yy = y * y;
    for (int l = 0; l < kLanes; ++l) {
      noise += ee[l];
      signal += yy[l];
    }
  }
  // The noise factor counts only while the signal exceeds the noise, so silence stays at 1
  // whatever nf is.
  if (signal > noise) signal *= nf;
  return noise / signal;
}

// third_ratio with a resolution per lane: each lane's sums run sample by sample, in order.
Lanes third_ratio_lanes(const float* x, int n, float nf, Lanes gain, Lanes t1, Lanes t2) {
  constexpr float kShift = 12582912.0f;  // as round_to_integer
  Lanes noise = Lanes{} + 1e-30f, signal = Lanes{} + 1e-30f;
  // One sample is spread over all lanes, so each lane adds in the same order as third_ratio.
  // Another order could change the last bits and make the two forms disagree.
  for (int k = 0; k < n; ++k) {
    const Lanes y = x[k] * gain;
    const Lanes e = (((y * t1) + kShift) - kShift) * t2 - y;
    noise += e * e;
    signal += y * y;
  }
  signal = signal > noise ? signal * nf : signal;
  return noise / signal;
}

void quantize_plain(const float* x, float gain, int r, int* q) {
  const float t1 = kSteps.inverse[r];
  const float d = static_cast<float>(kHalfRange[r]);
  for (int k = 0; k < kBandSamples; ++k) {
    q[k] = clamped_level(round_to_integer(x[k] * gain * t1), d, kHalfRange[r]);
  }
}

// The error uses the unclamped level, so an overload is fed back like any other error.
void quantize_shaped(const float* x, float gain, int r, int order, const float* a, int* q) {
  const float t1 = kSteps.inverse[r], t2 = kSteps.size[r];
  const float d = static_cast<float>(kHalfRange[r]);
  // The zeros in front of err stand for the errors before the first sample, so k = 0 can look back
  // without a special case. They cover kMaxShapingOrder entries, which is why quantize_frame
  // limits the order. No error history passes from one call to the next.
  float e[kBandSamples + kMaxShapingOrder] = {};
  float* err = e + kMaxShapingOrder;
  for (int k = 0; k < kBandSamples; ++k) {
    float feedback = 0;
    for (int i = 0; i < order; ++i) feedback += a[i] * err[k - 1 - i];
    const float y = x[k] * gain - feedback;
    const float level = round_to_integer(y * t1);
    err[k] = level * t2 - y * gain;
    q[k] = clamped_level(level, d, kHalfRange[r]);
  }
}

}  // namespace

int half_range(int r) {
  return valid(r) ? kHalfRange[r] : 0;
}
float step_inverse(int r) {
  return valid(r) ? kSteps.inverse[r] : 0.0f;
}
float step_size(int r) {
  return valid(r) ? kSteps.size[r] : 0.0f;
}

float noise_to_signal(std::span<const float, kBandSamples> x, float noise_factor, int r,
                      bool transient, float gain) {
  // An uncoded resolution counts as noise equal to the signal.
  if (!valid(r)) return 1.0f;
  const float t1 = kSteps.inverse[r], t2 = kSteps.size[r];
  if (!transient) return third_ratio(x.data(), kBandSamples, noise_factor, gain, t1, t2);
  float worst = 0;
  for (int t = 0; t < 3; ++t)
    worst = std::fmax(worst, third_ratio(x.data() + 12 * t, 12, noise_factor, gain, t1, t2));
  return worst;
}

Lanes noise_to_signal_lanes(std::span<const float, kBandSamples> x, float noise_factor, int r0,
                            bool transient, QuantGains gains) {
  Lanes t1{}, t2{}, gain{};
  for (int l = 0; l < kLanes; ++l) {
    const int r = r0 + l;
    // Lanes past the last resolution must not read the tables or gains; they keep zeros here and
    // get their ratio at the end.
    if (!valid(r)) continue;
    t1[l] = kSteps.inverse[r];
    t2[l] = kSteps.size[r];
    gain[l] = gains[r];
  }
  Lanes ratio;
  if (!transient) {
    ratio = third_ratio_lanes(x.data(), kBandSamples, noise_factor, gain, t1, t2);
  } else {
    Lanes third[3];
    for (int t = 0; t < 3; ++t)
      third[t] = third_ratio_lanes(x.data() + 12 * t, 12, noise_factor, gain, t1, t2);
    for (int l = 0; l < kLanes; ++l) {
      float worst = 0;
      // fmax skips a NaN third exactly as the scalar form does, which a lane-wise comparison might
      // not.
      for (int t = 0; t < 3; ++t) worst = std::fmax(worst, third[t][l]);
      ratio[l] = worst;
    }
  }
  for (int l = 0; l < kLanes; ++l)
    if (!valid(r0 + l)) ratio[l] = 1.0f;
  return ratio;
}

void quantize_frame(int max_band, const SubbandFrame& subbands, QuantGains gains,
                    const NoiseShaping* shaping, QuantFrame& frame) {
  for (int b = 0; b <= max_band; ++b) {
    for (int c = 0; c < 2; ++c) {
      const int r = frame.res[c][b];
      // Bands with resolution 0 are skipped, so their old contents in frame.q stay.
      if (!valid(r)) continue;
      if (shaping != nullptr && shaping->order[c][b] > 0)
        quantize_shaped(subbands.S[b][c], gains[r], r,
                        std::min(shaping->order[c][b], kMaxShapingOrder), shaping->coeff[c][b],
                        frame.q[b][c]);
      else
        quantize_plain(subbands.S[b][c], gains[r], r, frame.q[b][c]);
    }
  }
}

}  // namespace varq::enc
