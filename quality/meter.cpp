/*
 * Runs a whole measurement: it validates the pair, cuts both signals into half-overlapping frames
 * and feeds each through the spectrum, the ear model and the per-channel accumulators. After all
 * channels of a frame are done, their detection values are merged into the binaural state. When
 * the frames are used up, the accumulators become the output variables and the grade. Frames must
 * be handled in time order, since the ear model and the accumulators carry memory from one to the
 * next.
 */
#include "quality/meter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "quality/ear_model.h"
#include "quality/fft.h"
#include "quality/movs.h"

namespace varq::quality {
namespace {

constexpr int kMaxChannels = 2;
// Sum of squares on the 16-bit scale over a new half frame below which it counts as silence.
constexpr double kEnergyThreshold = 8000.0 / (32768.0 * 32768.0);

// Working storage of one measurement. The ear states, `movs` and `binaural` persist across frames,
// with one entry per channel where they are arrays; the buffer, frames and samples are scratch,
// overwritten for each channel.
struct Run {
  Fft fft{kFrameSize};
  std::vector<std::complex<double>> buffer = std::vector<std::complex<double>>(kFrameSize);
  EarState ear_ref[kMaxChannels], ear_test[kMaxChannels];
  EarFrame frame_ref, frame_test;
  float samples_ref[kFrameSize], samples_test[kFrameSize];
  ChannelMovs movs[kMaxChannels];
  BinauralMovs binaural;
};

// Silent, or so quiet that no half frame reaches the energy threshold (dither alone).
bool silent(const Audio& a) {
  for (const auto& ch : a.channels) {
    for (size_t start = 0; start < ch.size(); start += kHop) {
      double sum = 0;
      for (size_t n = start; n < std::min(ch.size(), start + kHop); ++n)
        sum += double(ch[n]) * ch[n];
      // 8000 over 1024 samples is an RMS of about 2.8 steps of 16 bits. One such half frame in one
      // channel is enough to go on.
      if (sum >= kEnergyThreshold) return false;
    }
  }
  return true;
}

// The later code rests on these checks: the per-channel arrays hold kMaxChannels entries, and one
// frame count serves both signals. The silence test comes last because it may scan all samples.
bool check(const Audio& ref, const Audio& test, std::string& error) {
  if (ref.rate != kRate || test.rate != kRate) {
    const double bad = ref.rate != kRate ? ref.rate : test.rate;
    error = "sample rate is " + std::to_string(long(bad)) +
            " Hz; the meter works at 48000 Hz only (resample both files first, e.g. with sox)";
    return false;
  }
  if (ref.channels.size() != test.channels.size()) {
    error = "the files have different numbers of channels";
    return false;
  }
  if (ref.channels.empty() || ref.channels.size() > kMaxChannels) {
    error = "only mono and stereo files can be measured";
    return false;
  }
  if (ref.frames() != test.frames()) {
    error = "the files have different lengths (" + std::to_string(ref.frames()) + " and " +
            std::to_string(test.frames()) + " samples); align and trim them first";
    return false;
  }
  if (ref.frames() < size_t(kFrameSize)) {
    error = "the files are too short (at least 2048 samples are needed)";
    return false;
  }
  if (silent(ref) || silent(test)) {
    error = std::string(silent(ref) ? "the reference" : "the test signal") +
            " is silent throughout (no part above dither level); there is nothing to measure";
    return false;
  }
  return true;
}

// One frame of a channel; the last one runs past the end and is padded with zeros.
void frame_samples(const std::vector<float>& ch, size_t start, float* out) {
  // `start` must not lie beyond the end, or the unsigned difference wraps. With 2049 samples there
  // are two frames, and the second has 1025 samples and 1023 zeros.
  const size_t n = std::min<size_t>(kFrameSize, ch.size() - start);
  std::copy(ch.begin() + long(start), ch.begin() + long(start + n), out);
  std::fill(out + n, out + kFrameSize, 0.0f);
}

// Only the second half is summed, because the first half was already the new part of the previous
// frame.
double half_energy(const float* x) {
  double sum = 0;
  for (int n = kHop; n < kFrameSize; ++n) sum += double(x[n]) * x[n];
  return sum;
}

bool all_zero(const float* x) {
  for (int n = 0; n < kFrameSize; ++n)
    if (x[n] != 0) return false;
  return true;
}

// Both signals' spectra of one frame through one complex transform. A frame of digital
// silence gets an exactly empty spectrum, not the other signal's rounding residue.
void spectra(Run& run, const float* ref, const float* test, double scale) {
  const EarTables& t = ear_tables();
  auto& z = run.buffer;
  for (int n = 0; n < kFrameSize; ++n) z[n] = {t.window[n] * ref[n], t.window[n] * test[n]};
  run.fft.forward(z.data());
  // Dividing by the frame size matches how level_scale was derived; the extra 2 undoes the
  // doubling in a + b and a - b below.
  const double s = scale / kFrameSize / 2;
  const double keep_ref = all_zero(ref) ? 0.0 : 1.0, keep_test = all_zero(test) ? 0.0 : 1.0;
  for (int k = 0; k < kBins; ++k) {
    // With the reference as real part and the test as imaginary part, a + b is twice the
    // reference's spectrum and a - b is 2j times the test's; the j vanishes in the norm. Bin 1
    // pairs with bin 2047, and the modulo pairs bin 0 with itself.
    const std::complex<double> a = z[k], b = std::conj(z[(kFrameSize - k) % kFrameSize]);
    run.frame_ref.power[k] = keep_ref * std::norm(a + b) * s * s;
    run.frame_test.power[k] = keep_test * std::norm(a - b) * s * s;
  }
}

// The columns must stay in the order of the header line that measure prints.
void dump_frame(FILE* out, int n, int c, const FrameTrace& tr, double energy_ref,
                double energy_test) {
  const double to16 = 32768.0 * 32768.0;
  std::fprintf(out, "%d %d %.4g %.4g %.4f %.4f %.4e %.4f %.4f %.4e %d %d\n", n, c,
               energy_ref * to16, energy_test * to16, tr.loudness_ref, tr.loudness_test, tr.nmr,
               tr.mod_diff1, tr.noise_loudness, tr.ehs, tr.bandwidth_ref, tr.bandwidth_test);
}

}  // namespace

// The first and last frame whose new half is above the energy threshold (first > last when
// there is none).
void sound_span(const std::vector<float>& ch, int frames, float* scratch, int& first, int& last) {
  first = frames;
  last = -1;
  for (int n = 0; n < frames; ++n) {
    frame_samples(ch, size_t(n) * kHop, scratch);
    if (half_energy(scratch) < kEnergyThreshold) continue;
    first = std::min(first, n);
    last = n;
  }
}

bool measure(const Audio& ref, const Audio& test, const MeterOptions& options, MeterResult& result,
             std::string& error) {
  if (!check(ref, test, error)) return false;
  auto run = std::make_unique<Run>();
  const int channels = int(ref.channels.size());
  // Every sample after the first half frame lies in the second half of one frame.
  const int frames = int((ref.frames() - 1) / kHop);
  // This scales magnitudes, hence the 20: a playback level of 72 dB gives a tenth of the table's
  // scale.
  const double scale =
      ear_tables().level_scale * std::pow(10.0, (options.playback_level - 92.0) / 20.0);
  if (options.dump)
    std::fprintf(options.dump,
                 "# frame channel energy_ref energy_test (new half frame, 16-bit scale) "
                 "loudness_ref loudness_test nmr mod_diff1 noise_loudness ehs bandwidth_ref "
                 "bandwidth_test\n");
  int first[kMaxChannels], last[kMaxChannels];
  // Only the reference decides where the sound begins and ends. samples_ref serves as scratch
  // here, which is fine before the frame loop fills it.
  for (int c = 0; c < channels; ++c)
    sound_span(ref.channels[size_t(c)], frames, run->samples_ref, first[c], last[c]);
  FrameTrace trace;
  for (int n = 0; n < frames; ++n) {
    const size_t start = size_t(n) * kHop;
    for (int c = 0; c < channels; ++c) {
      const float* r = run->samples_ref;
      const float* s = run->samples_test;
      frame_samples(ref.channels[size_t(c)], start, run->samples_ref);
      frame_samples(test.channels[size_t(c)], start, run->samples_test);
      spectra(*run, r, s, scale);
      ear_frame(run->ear_ref[c], run->frame_ref);
      ear_frame(run->ear_test[c], run->frame_test);
      const double energy_ref = half_energy(r), energy_test = half_energy(s);
      // The last flag skips the first half second: it turns true at frame 24, which starts at
      // sample 24576.
      FramePair pair{&run->frame_ref, &run->frame_test, n >= first[c] && n <= last[c],
                     energy_ref >= kEnergyThreshold || energy_test >= kEnergyThreshold,
                     n * kHop >= 0.5 * kRate};
      channel_frame(run->movs[c], pair, trace);
      if (options.dump) dump_frame(options.dump, n, c, trace, energy_ref, energy_test);
    }
    // Has to follow the channel loop, as it reads the detection values each channel has just
    // stored for this frame.
    binaural_frame(run->binaural, run->movs, channels);
  }
  result.movs = finish_movs(run->movs, channels, run->binaural);
  result.odg = difference_grade(result.movs);
  result.frames = frames;
  return true;
}

}  // namespace varq::quality
