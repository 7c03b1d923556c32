/*
 * Compares the ear model's output for reference and test and condenses it into the model output
 * variables. Each frame, channel_frame adds a channel's bandwidths, noise-to-mask ratio, error
 * harmonics, modulation differences and noise loudness to its sums, and leaves detection values
 * per band. binaural_frame then merges those across channels, and finish_movs turns sums and
 * counts into averages. The adaptation and modulation memories live in ChannelMovs, so each
 * channel needs its own, fed with every frame in order.
 */
#include "quality/movs.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "quality/fft.h"

namespace varq::quality {
namespace {

constexpr int kLags = 256;  // of the error's autocorrelation at 48 kHz
// Bandwidths are searched below bin 921 (21.6 kHz); the bins above give the test's floor.
constexpr int kBandwidthLimit = 921;

// Highest bin with content, of reference and test, in bins; 0 when the frame does not count.
void bandwidths(const BinArray& ref, const BinArray& test, int& bw_ref, int& bw_test) {
  // Both signals are judged against the test's floor: at a floor of 2 the reference needs 20 and
  // the test about 6.3. With a floor of 0 both tests hold at the first bin tried, and both
  // bandwidths are 921.
  double zero = 0;  // the test's level above 21.6 kHz
  for (int k = kBandwidthLimit; k < 1024; ++k) zero = std::max(zero, test[k]);
  bw_ref = 0;
  for (int k = kBandwidthLimit - 1; k >= 0; --k)
    if (ref[k] >= zero * 10.0) {  // 10 dB
      bw_ref = k + 1;
      break;
    }
  bw_test = 0;
  // Starting below the reference's edge keeps the test's bandwidth from exceeding it; when bw_ref
  // is 0 the loop does not run.
  for (int k = bw_ref - 1; k >= 0; --k)
    if (test[k] >= zero * 3.1622776601683795) {  // 5 dB
      bw_test = k + 1;
      break;
    }
}

// Noise-to-mask ratio of the frame (mean over bands) and its largest band value.
void noise_to_mask(const EarFrame& ref, const EarFrame& test, double& mean, double& peak) {
  const EarTables& t = ear_tables();
  BinArray error;
  for (int k = 0; k < kBins; ++k) {
    // Magnitudes are compared, so a pure phase difference is no error.
    const double d = ref.weighted[k] - test.weighted[k];
    error[k] = d * d;
  }
  BandArray noise;
  group_bands(error, noise);
  mean = peak = 0;
  for (int i = 0; i < kBands; ++i) {
    // The masked threshold is the excitation over the divisor. With an excitation of 100 and a
    // divisor of 2, noise of 25 gives a ratio of 0.5.
    const double r = noise[i] * t.mask_divisor[i] / ref.excitation[i];
    mean += r;
    peak = std::max(peak, r);
  }
  mean /= kBands;
}

struct EhsWork {
  Fft fft{kLags};
  std::array<double, kLags> window;
  EhsWork() {
    const double scale = 0.5 * std::sqrt(8.0 / 3.0);
    for (int l = 0; l < kLags; ++l)
      window[l] = scale * (1 - std::cos(2 * std::numbers::pi * l / (kLags - 1)));
  }
};

// Harmonic structure of the error: the largest peak of the spectrum of the autocorrelation
// of the log spectral ratio.
double harmonic_structure(const EarFrame& ref, const EarFrame& test) {
  static const EhsWork work;
  // Twice the lag count, because lag l reads d[l] to d[l + 255] and the update of `tail` reads up
  // to d[511].
  std::array<double, 2 * kLags> d;
  // Bins without power in both (the DC bin, which the ear weights with 0) give a ratio of 1.
  for (int k = 0; k < 2 * kLags; ++k) {
    const double r = std::max(ref.weighted[k], 1e-30), s = std::max(test.weighted[k], 1e-30);
    // The factor 2 turns the log of a magnitude ratio into that of a power ratio.
    d[k] = 2.0 * std::log(s / r);
  }
  double head = 0;
  for (int k = 0; k < kLags; ++k) head += d[k] * d[k];
  double tail = head;  // sum of d^2 over k = l .. l + kLags - 1
  std::array<double, kLags> corr;
  for (int l = 0; l < kLags; ++l) {
    double sum = 0;
    for (int k = 0; k < kLags; ++k) sum += d[k] * d[k + l];
    const double norm = std::sqrt(head * tail);
    // Identical spectra make every d zero and so the norm 0; the correlation is then 0 instead of
    // 0 / 0. The comparison also fails for NaN, should rounding push `tail` below zero.
    corr[l] = norm > 0 ? sum / norm : 0;
    // Slides the window by one: the entry past its end comes in, the first one goes out.
    tail += d[l + kLags] * d[l + kLags] - d[l] * d[l];
  }
  // Without removing the mean, the window would smear its large DC term over the lowest bins.
  double mean = 0;
  for (double c : corr) mean += c;
  mean /= kLags;
  std::array<std::complex<double>, kLags> x;
  for (int l = 0; l < kLags; ++l) x[l] = work.window[l] * (corr[l] - mean);
  work.fft.forward(x.data());
  std::array<double, kLags / 2 + 1> power;
  for (int k = 0; k <= kLags / 2; ++k) power[k] = std::norm(x[k]) / (kLags * kLags);
  // Skips the slope falling away from bin 0, so that only a peak after the first rise counts.
  // Powers 5, 3, 1, 4, 2 give 4; if nothing rises the result is 0.
  int k = 1;
  while (k <= kLags / 2 && power[k] <= power[k - 1]) ++k;
  double peak = 0;
  for (; k <= kLags / 2; ++k) peak = std::max(peak, power[k]);
  return peak;
}

// Level and pattern adaptation of the two excitations.
void adapt(ChannelMovs& m, const EarFrame& ref, const EarFrame& test, BandArray& out_ref,
           BandArray& out_test) {
  const EarTables& t = ear_tables();
  double cross = 0, power = 0;
  for (int i = 0; i < kBands; ++i) {
    const double a = t.adapt_coeff[i];
    m.level_ref[i] = a * m.level_ref[i] + (1 - a) * ref.excitation[i];
    m.level_test[i] = a * m.level_test[i] + (1 - a) * test.excitation[i];
    cross += std::sqrt(m.level_ref[i] * m.level_test[i]);
    power += m.level_test[i];
  }
  // Overall level match; the louder side is scaled down. If the test's smoothed levels are a
  // quarter of the reference's, ratio is 0.5 / 0.25 = 2 and corr 4, so the reference is divided by
  // 4.
  const double ratio = power > 0 ? cross / power : 1;
  const double corr = ratio * ratio;
  BandArray el_ref, el_test, r_ref, r_test;
  for (int i = 0; i < kBands; ++i) {
    el_ref[i] = corr > 1 ? ref.excitation[i] / corr : ref.excitation[i];
    el_test[i] = corr > 1 ? test.excitation[i] : test.excitation[i] * corr;
    const double a = t.adapt_coeff[i];
    // Both sums lack the (1 - a) factor, which would cancel in their quotient.
    m.corr_num[i] = a * m.corr_num[i] + el_test[i] * el_ref[i];
    m.corr_den[i] = a * m.corr_den[i] + el_ref[i] * el_ref[i];
    const double r = m.corr_den[i] > 0 ? m.corr_num[i] / m.corr_den[i] : 1;
    // Per band, the side that is stronger over time is turned down: r = 2 gives the test 0.5 and
    // the reference 1, r = 0.5 the reverse.
    r_test[i] = r >= 1 ? 1 / r : 1;
    r_ref[i] = r >= 1 ? 1 : r;
  }
  for (int i = 0; i < kBands; ++i) {
    // Three bands below to four above, cut at the edges: 8 bands in the middle, 5 for the first
    // and 4 for the last. n follows, so the mean stays right.
    const int lo = std::max(0, i - 3), hi = std::min(kBands - 1, i + 4);
    double sr = 0, st = 0;
    for (int j = lo; j <= hi; ++j) {
      sr += r_ref[j];
      st += r_test[j];
    }
    const double a = t.adapt_coeff[i], n = hi - lo + 1;
    m.pattern_ref[i] = a * m.pattern_ref[i] + (1 - a) * sr / n;
    m.pattern_test[i] = a * m.pattern_test[i] + (1 - a) * st / n;
    out_ref[i] = el_ref[i] * m.pattern_ref[i];
    out_test[i] = el_test[i] * m.pattern_test[i];
  }
}

// Modulation of the unsmeared excitation, per band.
void modulation(Modulation& m, const BandArray& unsmeared, BandArray& out) {
  const EarTables& t = ear_tables();
  for (int i = 0; i < kBands; ++i) {
    const double a = t.adapt_coeff[i], root = std::pow(unsmeared[i], 0.3);
    // The change per frame times 46.875 frames per second gives a rate. last_root must be replaced
    // only after this.
    m.derivative[i] =
        a * m.derivative[i] + (1 - a) * (kRate / kHop) * std::abs(root - m.last_root[i]);
    m.average[i] = a * m.average[i] + (1 - a) * root;
    m.last_root[i] = root;
    out[i] = m.derivative[i] / (1 + m.average[i] / 0.3);
  }
}

double noise_loudness(const BandArray& mod_ref, const BandArray& mod_test, const BandArray& ref,
                      const BandArray& test) {
  const EarTables& t = ear_tables();
  double sum = 0;
  for (int i = 0; i < kBands; ++i) {
    const double s_ref = 0.15 * mod_ref[i] + 0.5, s_test = 0.15 * mod_test[i] + 0.5;
    // 1 when both are equal, and smaller the more the test exceeds the reference: at twice the
    // reference it is exp(-1.5), about 0.22, so the reference masks less.
    const double beta = std::exp(-1.5 * (test[i] - ref[i]) / ref[i]);
    const double et = t.internal_noise[i];
    // Only what the test has in excess counts; anything missing from it adds 0.
    const double excess = std::max(s_test * test[i] - s_ref * ref[i], 0.0);
    sum += std::pow(et / s_test, 0.23) *
           (std::pow(1 + excess / (et + s_ref * ref[i] * beta), 0.23) - 1);
  }
  return std::max(0.0, 24.0 / kBands * sum);
}

// Probability of detection and steps above threshold of each band.
void detection(const BandArray& ref, const BandArray& test, BandArray& p, BandArray& q) {
  // Chosen so that a difference of exactly one step s gives p = 0.5: (a * s)^b is then log10(2),
  // and 1 - 10^-log10(2) is one half.
  static const double kLog2 = std::log10(std::log10(2.0));
  for (int i = 0; i < kBands; ++i) {
    const double lr = 10 * std::log10(ref[i]), lt = 10 * std::log10(test[i]);
    const double l = 0.3 * std::max(lr, lt) + 0.7 * lt;
    // At levels of 0 dB or less the step is made so huge that p and q practically vanish.
    const double s = l > 0 ? 5.95072 * std::pow(6.39468 / l, 1.71332) +
                                 9.01033e-11 * l * l * l * l + 5.05622e-6 * l * l * l -
                                 0.00102438 * l * l + 0.0550197 * l - 0.198719
                           : 1e30;
    const double e = lr - lt, b = lr > lt ? 4.0 : 6.0;
    const double a = std::pow(10.0, kLog2 / b) / s;
    p[i] = 1 - std::pow(10.0, -std::pow(std::abs(a * e), b));
    // The difference is truncated to whole dB first: 2.7 dB with s = 0.5 makes 4 steps, and
    // anything under 1 dB makes none.
    q[i] = std::abs(std::trunc(e)) / s;
  }
}

}  // namespace

// Adds one frame of one channel to its sums. The adaptation, modulation and detection run on every
// frame, even those left out of the averages, because their memories and binaural_frame depend on
// it.
void channel_frame(ChannelMovs& m, const FramePair& f, FrameTrace& trace) {
  const EarFrame& ref = *f.ref;
  const EarFrame& test = *f.test;
  const EarTables& t = ear_tables();
  trace = FrameTrace{};
  trace.loudness_ref = total_loudness(ref.excitation);
  trace.loudness_test = total_loudness(test.excitation);

  bandwidths(ref.power, test.power, trace.bandwidth_ref, trace.bandwidth_test);
  // Bin 346 is about 8.1 kHz; frames whose reference stays at or below it are left out of both
  // bandwidth means.
  if (f.in_sound && trace.bandwidth_ref > 346) {
    m.bandwidth_ref += trace.bandwidth_ref;
    m.bandwidth_test += trace.bandwidth_test;
    ++m.bandwidth_frames;
  }
  // Pauses inside the sound count for the noise-to-mask ratio; the harmonic structure of an
  // error needs a frame with some energy.
  if (f.in_sound) {
    double peak;
    noise_to_mask(ref, test, trace.nmr, peak);
    m.nmr += trace.nmr;
    ++m.nmr_frames;
    // 1.5 dB is a ratio of about 1.41 in the worst band. The floor in group_bands keeps `peak`
    // above 0 for the logarithm.
    if (10 * std::log10(peak) >= 1.5) ++m.distorted_frames;
  }
  if (f.in_sound && f.loud_enough) {
    trace.ehs = harmonic_structure(ref, test);
    m.ehs += trace.ehs;
    ++m.ehs_frames;
  }

  BandArray adapted_ref, adapted_test, mod_ref, mod_test;
  adapt(m, ref, test, adapted_ref, adapted_test);
  modulation(m.mod_ref, ref.unsmeared, mod_ref);
  modulation(m.mod_test, test.unsmeared, mod_test);
  detection(ref.excitation, test.excitation, m.detect_p, m.detect_q);

  // Once set, the flag stays set. Both loudnesses must reach 0.1 in the same frame, and frames
  // before the delay has passed count too, hence its place above the return.
  if (!m.loudness_reached && trace.loudness_ref >= 0.1 && trace.loudness_test >= 0.1)
    m.loudness_reached = true;
  if (!f.past_delay) return;

  double d1 = 0, d2 = 0, weight = 0;
  for (int i = 0; i < kBands; ++i) {
    const double diff = mod_test[i] - mod_ref[i];
    d1 += std::abs(diff) / (1 + mod_ref[i]);
    // Lost modulation counts a tenth of added modulation: a diff of -0.5 enters as 0.05.
    d2 += (diff > 0 ? diff : -0.1 * diff) / (0.01 + mod_ref[i]);
    // modulation() has already updated this average for the current frame. Bands where it is small
    // beside the internal noise get little weight.
    const double avg = m.mod_ref.average[i];
    weight += avg / (avg + 100 * t.noise_root[i]);
  }
  d1 *= 100.0 / kBands;
  d2 *= 100.0 / kBands;
  trace.mod_diff1 = d1;
  m.mod1 += weight * d1;
  m.mod2 += weight * d2;
  m.mod_weight += weight;
  for (int i = 3; i > 0; --i) m.window[i] = m.window[i - 1];
  m.window[0] = std::sqrt(d1);
  // Waits until window_fill reaches 4. The mean of roots goes in to the fourth power and
  // finish_movs takes a square root, so a steady d1 of 4 gives 2, then 16, then 4 again.
  if (++m.window_fill >= 4) {
    const double mean = (m.window[0] + m.window[1] + m.window[2] + m.window[3]) / 4;
    m.window_sum += mean * mean * mean * mean;
    ++m.windows;
  }

  if (m.loudness_reached) {
    trace.noise_loudness = noise_loudness(mod_ref, mod_test, adapted_ref, adapted_test);
    m.noise_loudness += trace.noise_loudness * trace.noise_loudness;
    ++m.noise_frames;
  }
}

// Takes the most sensitive channel in each band, then combines the bands: `keep` is the chance
// that no band is noticed, so two bands at 0.5 leave 0.25 and give p = 0.75.
void binaural_frame(BinauralMovs& b, const ChannelMovs* channels, int count) {
  double keep = 1, steps = 0;
  for (int i = 0; i < kBands; ++i) {
    double p = 0, q = 0;
    for (int c = 0; c < count; ++c) {
      p = std::max(p, channels[c].detect_p[i]);
      q = std::max(q, channels[c].detect_q[i]);
    }
    keep *= 1 - p;
    steps += q;
  }
  const double p = 1 - keep;
  if (p > 0.5) {
    ++b.distorted_frames;
    b.steps += steps;
  }
  // The maximum is taken of the smoothed probability, so a single detectable frame raises it by at
  // most 0.1.
  b.filtered = 0.1 * p + 0.9 * b.filtered;
  b.max_filtered = std::max(b.max_filtered, b.filtered);
}

// Turns the sums into per-channel values and averages them over the channels; `count` must be at
// least 1. The two binaural variables are set after that division, since they already cover all
// channels.
Movs finish_movs(const ChannelMovs* channels, int count, const BinauralMovs& b) {
  Movs movs{};
  auto ratio = [](double sum, int n) { return n > 0 ? sum / n : 0.0; };
  for (int c = 0; c < count; ++c) {
    const ChannelMovs& m = channels[c];
    // Where the test has content up to the top in every frame, the search never finds an
    // edge: both bandwidths are then the whole searched range, not the 0 of an empty mean.
    const bool edge = m.bandwidth_frames > 0;
    movs[kBandwidthRef] += edge ? m.bandwidth_ref / m.bandwidth_frames : kBandwidthLimit;
    movs[kBandwidthTest] += edge ? m.bandwidth_test / m.bandwidth_frames : kBandwidthLimit;
    // The floor turns an empty or zero mean into -300 dB instead of minus infinity.
    movs[kTotalNmr] += 10 * std::log10(std::max(ratio(m.nmr, m.nmr_frames), 1e-30));
    movs[kRelDistFrames] += ratio(m.distorted_frames, m.nmr_frames);
    movs[kEhs] += 1000 * ratio(m.ehs, m.ehs_frames);
    movs[kAvgModDiff1] += m.mod_weight > 0 ? m.mod1 / m.mod_weight : 0;
    movs[kAvgModDiff2] += m.mod_weight > 0 ? m.mod2 / m.mod_weight : 0;
    movs[kWinModDiff1] += std::sqrt(ratio(m.window_sum, m.windows));
    movs[kRmsNoiseLoud] += std::sqrt(ratio(m.noise_loudness, m.noise_frames));
  }
  for (double& v : movs) v /= count;
  movs[kMfpd] = b.max_filtered;
  if (b.distorted_frames == 0)
    movs[kAdb] = 0;
  else if (b.steps > 0)
    movs[kAdb] = std::log10(b.steps / b.distorted_frames);
  else
    movs[kAdb] = -0.5;
  return movs;
}

}  // namespace varq::quality
