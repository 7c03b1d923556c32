// vqpenc then vqpdec on generated signals: length, alignment, level and frequency survive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace varq::enc {
namespace {

using test::program;
using test::run;

// Has to agree with the 44100 written into the WAVE headers, since the signals and the tone
// measurement turn sample numbers into time with it.
constexpr double kRate = 44100;

struct Pcm {
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
  // Gives 0 while the channel count is unset, so a failed parse shows up as a wrong length and not
  // as a division by zero.
  size_t frames() const { return channels ? samples.size() / channels : 0; }
  double at(size_t i, int c) const { return samples[i * channels + c]; }
};

// The data chunk of a 16-bit PCM WAVE file.
Pcm parse_wave(const std::vector<uint8_t>& f) {
  Pcm pcm;
  auto u32 = [&](size_t at) {
    // The bytes are promoted to int, so the top one is made unsigned first; a value of 128 or more
    // shifted by 24 would not fit.
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
  };
  // Returns an empty Pcm for output that is not a WAVE file, which the callers' length checks then
  // report.
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0) return pcm;
  for (size_t at = 12; at + 8 <= f.size();) {
    const uint32_t len = u32(at + 4);
    // Offset 10 is the 8-byte chunk header plus the 2-byte format tag. The low byte of the channel
    // count is enough for mono and stereo.
    if (std::memcmp(&f[at], "fmt ", 4) == 0) pcm.channels = f[at + 10];
    if (std::memcmp(&f[at], "data", 4) == 0) {
      // The length is limited to the bytes present, so a data chunk that claims more than the file
      // holds is not read past its end.
      const size_t n = std::min<size_t>(len, f.size() - at - 8) / 2;
      pcm.samples.resize(n);
      std::memcpy(pcm.samples.data(), &f[at + 8], 2 * n);
      break;
    }
    // Chunks are padded to an even size: a length of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + len + (len & 1);
  }
  return pcm;
}

using Signal = std::function<double(size_t i, int channel)>;

// Clamps before rounding, because noise peaks and summed tones can leave the 16-bit range and
// converting such a value would not give a usable sample.
std::vector<int16_t> render(const Signal& s, size_t frames, int channels) {
  std::vector<int16_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] =
          static_cast<int16_t>(std::lround(std::clamp(s(i, c), -32768.0, 32767.0)));
  return out;
}

Signal sine(double freq, double amp) {
  return [=](size_t i, int) { return amp * std::sin(2 * M_PI * freq * i / kRate); };
}

// The amplitude is the standard deviation, so single samples go well beyond it. The values are
// drawn once into a shared table, which makes repeated reads and copies of the signal agree. Index
// 2 * i + c gives the two channels different noise; the table holds 4 seconds of stereo and then
// repeats.
Signal white(double amp, unsigned seed) {
  auto v = std::make_shared<std::vector<double>>();
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0, amp);
  v->resize(2 * 44100 * 4);
  for (double& x : *v) x = d(gen);
  return [v](size_t i, int c) { return (*v)[(2 * i + c) % v->size()]; };
}

// Roughly 1/f noise from a few leaky integrators of white noise.
Signal pink(double amp, unsigned seed) {
  auto v = std::make_shared<std::vector<double>>(2 * 44100 * 4);
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0, 1);
  // Even table entries belong to channel 0 and odd ones to channel 1, so each channel needs its
  // own filter memory; a shared one would correlate them.
  double state[2][4] = {};
  const double pole[4] = {0.99765, 0.963, 0.57, 0.0};
  const double gain[4] = {0.0990460, 0.2965164, 1.0526913, 0.1848};
  for (size_t i = 0; i < v->size(); ++i) {
    const double w = d(gen);
    double y = 0;
    // Updates the four filter memories and sums them in one pass. The last pole is 0, so that term
    // is simply 0.1848 times the new white sample.
    for (int k = 0; k < 4; ++k) y += (state[i % 2][k] = pole[k] * state[i % 2][k] + gain[k] * w);
    (*v)[i] = amp * 0.25 * y;
  }
  return [v](size_t i, int c) { return (*v)[(2 * i + c) % v->size()]; };
}

// Tones with vibrato, a bass line, noise and beats: dense enough to need a real bit rate.
Signal music() {
  auto noise = white(700, 5);
  return [noise](size_t i, int c) {
    const double t = i / kRate;
    double x = 0;
    const double f0[] = {220, 277.2, 329.6, 440, 554.4, 1318.5, 2637};
    // The phase offset c * k leaves the first tone equal on both channels and shifts the others by
    // k radians on channel 1, so that S carries signal as well.
    for (int k = 0; k < 7; ++k)
      x += 2000 / (1 + 0.3 * k) *
           std::sin(2 * M_PI * f0[k] * t + 0.4 * std::sin(2 * M_PI * 5 * t) + c * k);
    x += 5000 * std::sin(2 * M_PI * 55 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 2 * t));
    const double beat = std::fmod(t, 0.25);
    // The noise starts a beat at 9 times its level and falls with a time constant of 25 ms: after
    // 0.1 s the factor is 1 + 8 * exp(-4) = 1.15.
    x += noise(i, c) * (1 + 8 * std::exp(-beat * 40));
    return x;
  };
}

struct Coded {
  Pcm in, out;
  std::vector<uint8_t> stream;
  std::string enc_err, dec_err;
};

// Writes the WAVE file, encodes, decodes and parses the result. It uses EXPECT because ASSERT
// cannot return from a function with a result, so after a failure it still goes on; callers check
// the frame count before they compare samples. The name selects the scratch directory.
Coded round_trip(const std::string& name, const std::vector<int16_t>& pcm, int channels,
                 const std::vector<std::string>& options = {"--standard"}) {
  Coded r;
  const std::string dir = test::scratch_dir(name);
  const std::string wav = dir + "/in.wav", vrq = dir + "/in.vrq", out = dir + "/out.wav";
  test::write_file(wav, test::make_wave(pcm, 44100, static_cast<uint16_t>(channels)));
  std::vector<std::string> enc = {program("vqpenc"), "--silent", "--overwrite"};
  enc.insert(enc.end(), options.begin(), options.end());
  enc.push_back(wav);
  enc.push_back(vrq);
  const auto e = run(enc);
  r.enc_err = e.err;
  EXPECT_EQ(e.exit_code, 0) << name << e.err;
  r.stream = test::read_file(vrq);
  const auto d = run({program("vqpdec"), "--silent", vrq, out});
  r.dec_err = d.err;
  EXPECT_EQ(d.exit_code, 0) << name << d.err;
  r.in.channels = channels;
  r.in.samples = pcm;
  r.out = parse_wave(test::read_file(out));
  return r;
}

double snr_db(const Coded& c, int ch, size_t skip = 0) {
  double s = 0, n = 0;
  for (size_t i = skip; i < std::min(c.in.frames(), c.out.frames()); ++i) {
    // Mono input is compared with whichever output channel is asked for, since the decoder writes
    // two channels for it.
    const double x = c.in.at(i, c.in.channels == 1 ? 0 : ch), e = c.out.at(i, ch) - x;
    s += x * x, n += e * e;
  }
  // The lower limit on the error power keeps a bit-exact result finite instead of dividing by
  // zero.
  return 10 * std::log10(s / std::max(n, 1e-9));
}

// Lag (output behind input) that best correlates channel 0 within +-600 samples.
int best_lag(const Coded& c) {
  // About a quarter of a second is enough to find the lag and bounds the work, as 1201 lags are
  // tried.
  const size_t n = std::min<size_t>(std::min(c.in.frames(), c.out.frames()), 12000);
  double best = -1e300;
  int lag = 0;
  for (int l = -600; l <= 600; ++l) {
    double acc = 0;
    // Leaving 600 samples free at both ends keeps i + l inside the data for lags from -600 to 600,
    // and gives every lag the same number of products.
    for (size_t i = 600; i + 600 < n; ++i) acc += c.in.at(i, 0) * c.out.at(i + l, 0);
    if (acc > best) best = acc, lag = l;
  }
  return lag;
}

// Share of the output's power at `freq` and the output level in dB re the input, over samples
// from..to (default: all).
void tone_measure(const Coded& c, double freq, double& share, double& level_db, size_t from = 0,
                  size_t to = SIZE_MAX) {
  double re = 0, im = 0, total = 0, in_total = 0;
  to = std::min({to, c.in.frames(), c.out.frames()});
  const double n = static_cast<double>(to - from);
  for (size_t i = from; i < to; ++i) {
    const double y = c.out.at(i, 0);
    // Correlating with both cosine and sine makes the result independent of the tone's phase.
    re += y * std::cos(2 * M_PI * freq * i / kRate);
    im += y * std::sin(2 * M_PI * freq * i / kRate);
    total += y * y;
    in_total += c.in.at(i, 0) * c.in.at(i, 0);
  }
  // For a pure tone of amplitude A the squared sums add up to (A * n / 2)^2 and the total is A^2 *
  // n / 2, so the share comes to 1; noise and distortion raise only the total.
  share = 2 * (re * re + im * im) / n / total;
  level_db = 10 * std::log10(total / in_total);
}

TEST(QuantRoundTrip, LengthsAreExactAndGapless) {
  // The lengths surround the frame size of 1152: a single sample, a partial frame, exactly one
  // frame, one sample more, and a long file that does not end on a frame boundary.
  for (size_t frames :
       {size_t{1}, size_t{671}, size_t{1152}, size_t{1153}, size_t{44100 * 3 + 17}}) {
    const Coded c =
        round_trip("length_" + std::to_string(frames), render(sine(1000, 8000), frames, 2), 2);
    EXPECT_EQ(c.out.channels, 2);
    EXPECT_EQ(c.out.frames(), frames);
  }
}

TEST(QuantRoundTrip, SinesKeepFrequencyLevelAndAlignment) {
  struct Case {
    double freq, amp;
    double min_snr;
  } cases[] = {{1000, 16000, 50}, {440, 3000, 50}, {6000, 10000, 25}, {100, 20000, 50}};
  for (const auto& k : cases) {
    const Coded c = round_trip("sine_" + std::to_string(int(k.freq)),
                               render(sine(k.freq, k.amp), 44100 * 2, 2), 2);
    ASSERT_EQ(c.out.frames(), c.in.frames());
    double share = 0, level = 0;
    tone_measure(c, k.freq, share, level);
    EXPECT_GT(share, 0.99) << k.freq;
    EXPECT_NEAR(level, 0.0, 0.5) << k.freq;
    // Also a check of alignment: at 1000 Hz a shift of one sample turns the phase by 0.142 rad and
    // would by itself hold the SNR to about 17 dB, far below the 50 required.
    EXPECT_GT(snr_db(c, 0), k.min_snr) << k.freq;
    EXPECT_GT(snr_db(c, 1), k.min_snr) << k.freq;
    RecordProperty("snr_" + std::to_string(int(k.freq)), std::to_string(snr_db(c, 0)));
  }
}

TEST(QuantRoundTrip, GeneratedSignalsDecodeAlignedAndClose) {
  auto sweep = [](size_t i, int) {
    const double t = i / kRate;
    // The factor 0.5 comes from integrating the frequency: the phase 50 t + 2000 t^2 has the slope
    // 50 + 4000 t, which reaches about 8 kHz after 2 seconds.
    return 12000 * std::sin(2 * M_PI * (50 * t + 0.5 * 4000 * t * t));  // 50 Hz up by 4 kHz/s
  };
  // Four clicks per second, 7 samples later on channel 1, so the channels do not match sample for
  // sample.
  auto clicks = [](size_t i, int c) { return (i % 11025 == size_t(300 + 7 * c)) ? 25000.0 : 0.0; };
  struct Case {
    const char* name;
    Signal signal;
    int channels;
    double min_snr;  // perceptual coding of noise leaves little waveform SNR
  } cases[] = {
      {"sweep", sweep, 2, 15}, {"white", white(4000, 1), 2, 3}, {"pink", pink(6000, 2), 2, 5},
      {"mono", music(), 1, 8}, {"clicks", clicks, 2, 4},
  };
  for (const auto& k : cases) {
    const Coded c = round_trip(k.name, render(k.signal, 44100 * 2 + 100, k.channels), k.channels);
    ASSERT_EQ(c.out.frames(), c.in.frames()) << k.name;
    // Checked apart from the SNR because the limits for noise and clicks are too low to pin down
    // the alignment by themselves.
    EXPECT_EQ(best_lag(c), 0) << k.name;
    EXPECT_GT(snr_db(c, 0), k.min_snr) << k.name;
    RecordProperty(std::string("snr_") + k.name, std::to_string(snr_db(c, 0)));
    if (k.channels == 1) {
      // A mono file comes back as two channels, which must be identical.
      for (size_t i = 0; i < c.out.frames(); ++i) ASSERT_EQ(c.out.at(i, 0), c.out.at(i, 1));
    }
  }
}

TEST(QuantRoundTrip, DigitalSilenceAroundABurstStaysSilent) {
  auto burst = [](size_t i, int) {
    return (i > 44100 && i < 44100 + 8000) ? 10000 * std::sin(2 * M_PI * 3000 * i / kRate) : 0.0;
  };
  const Coded c = round_trip("burst", render(burst, 44100 * 3, 2), 2);
  ASSERT_EQ(c.out.frames(), c.in.frames());
  double early = 0, late = 0;
  // Stops some 4100 samples before the burst, and the late check starts about 36000 samples after
  // it, so what is tested is silence away from the edges; one quantiser step of the 16-bit output
  // is allowed.
  for (size_t i = 0; i < 40000; ++i) early = std::max(early, std::fabs(c.out.at(i, 0)));
  for (size_t i = 44100 * 2; i < c.out.frames(); ++i)
    late = std::max(late, std::fabs(c.out.at(i, 0)));
  EXPECT_LE(early, 1.0);
  EXPECT_LE(late, 1.0);
  double share = 0, level = 0;
  // Measures 500 samples inside both ends of the burst, so that its edges do not dilute the tone's
  // share.
  tone_measure(c, 3000, share, level, 44100 + 500, 44100 + 7500);
  EXPECT_GT(share, 0.95);
  EXPECT_NEAR(level, 0.0, 0.5);
  EXPECT_GT(snr_db(c, 0), 15);  // only in place: a shifted burst would leave noise at its ends
}

TEST(QuantRoundTrip, FileStartingAwayFromZeroHasNoStep) {
  // The filterbank starts from a constant continuation of the first sample, not from silence.
  auto offset_tone = [](size_t i, int c) {
    // The channels get opposite offsets, so the constant part lies entirely in S while M holds the
    // tone.
    return (c ? -12000.0 : 12000.0) + 500 * std::sin(2 * M_PI * 500 * i / kRate);
  };
  const Coded c = round_trip("offset_start", render(offset_tone, 5000, 2), 2);
  ASSERT_EQ(c.out.frames(), c.in.frames());
  for (size_t i = 0; i < 200; ++i)
    for (int ch = 0; ch < 2; ++ch) ASSERT_NEAR(c.out.at(i, ch), c.in.at(i, ch), 400) << i;
}

TEST(QuantRoundTrip, ClippingWithoutExtendedRangeSuggestsAScaleThatAvoidsIt) {
  const auto pcm = render(sine(1000, 16000), 44100, 2);
  const std::string dir = test::scratch_dir("noxlevel_clip");
  test::write_file(dir + "/in.wav", test::make_wave(pcm, 44100, 2));
  auto encode = [&](const std::string& scale) {
    // The --silent option of round_trip() is left out here, as the test reads the encoder's
    // messages from stderr.
    return run({program("vqpenc"), "--overwrite", "--noxlevel", "--scale", scale, dir + "/in.wav",
                dir + "/out.vrq"});
  };
  const auto loud = encode("3");  // subband peaks near 48000: above what index 0 holds
  ASSERT_EQ(loud.exit_code, 0) << loud.err;
  const std::string tag = "Re-encode with '--scale ";
  const size_t at = loud.err.find(tag);
  ASSERT_NE(at, std::string::npos) << loud.err;
  EXPECT_NE(loud.err.find("internal clippings"), std::string::npos);
  // Takes the five characters behind the tag as the number and passes the same text back to the
  // encoder below, so the check covers the scale as printed, including its rounding.
  const std::string suggested = loud.err.substr(at + tag.size(), 5);
  const double scale = std::stod(suggested);
  // The source peaks at 16000, so a scale of 2 gives 32000, still just within the 16-bit range,
  // while 3 is the value that clipped; a useful suggestion lies between them.
  EXPECT_GT(scale, 2.0);
  EXPECT_LT(scale, 3.0);
  const auto fixed = encode(suggested);
  ASSERT_EQ(fixed.exit_code, 0) << fixed.err;
  EXPECT_EQ(fixed.err.find("clippings"), std::string::npos) << fixed.err;
}

double kbits_per_second(const Coded& c) {
  // Bytes of the whole stream including its header, over the duration of the input.
  return c.stream.size() * 8.0 / (c.in.frames() / kRate) / 1000;
}

// Reads 32-bit little-endian words counted from the start of the file, without a bounds check;
// word 2 needs at least 12 bytes.
uint32_t header_word(const std::vector<uint8_t>& f, size_t word) {
  const size_t at = 4 * word;
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}

TEST(QuantProfiles, BitRateRisesFromTelephoneToBraindead) {
  const auto pcm = render(music(), 44100 * 3, 2);
  double previous = 0;
  // The order of the presets matters, as each rate must exceed the one before it.
  for (const char* preset :
       {"--telephone", "--thumb", "--radio", "--standard", "--xtreme", "--insane", "--braindead"}) {
    const Coded c = round_trip(std::string("preset") + preset, pcm, 2, {preset});
    ASSERT_EQ(c.out.frames(), c.in.frames()) << preset;
    const double rate = kbits_per_second(c);
    EXPECT_GT(rate, previous) << preset;
    RecordProperty(std::string("kbps") + preset, std::to_string(rate));
    if (std::string(preset) == "--standard") {
      // White noise up to 22 kHz makes this music dearer than real music (175 kbit/s).
      EXPECT_GT(rate, 100) << preset;
      EXPECT_LT(rate, 280) << preset;
    }
    previous = rate;
  }
}

TEST(QuantProfiles, EveryQualityEncodesAndDecodes) {
  const auto pcm = render(music(), 44100 + 500, 2);
  for (int q = 0; q <= 10; ++q) {
    const Coded c =
        round_trip("quality" + std::to_string(q), pcm, 2, {"--quality", std::to_string(q)});
    ASSERT_EQ(c.out.frames(), c.in.frames()) << q;
    // The limit is low because it has to hold for quality 0 as well; it still rules out output
    // that is unrelated to the input.
    EXPECT_GT(snr_db(c, 0), 3) << q;
  }
}

TEST(QuantProfiles, NoiseSubstitutionAndMidSideOptionsReachTheStream) {
  // Keep the standard case ahead of noco, which compares its output with the samples the standard
  // case stored.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int version;
    bool mid_side;
  } cases[] = {
      {"pns", {"--pns", "0.25"}, 0x17, true},
      {"ms0", {"--ms", "0"}, 7, false},
      {"standard", {"--standard"}, 7, true},
      {"noco", {"--noco"}, 7, true},
  };
  const auto pcm = render(music(), 44100 * 2, 2);
  std::vector<int16_t> standard;
  for (const auto& k : cases) {
    const Coded c = round_trip(std::string("opt_") + k.name, pcm, 2, k.options);
    ASSERT_EQ(c.out.frames(), c.in.frames()) << k.name;
    EXPECT_GT(snr_db(c, 0), 5) << k.name;
    ASSERT_GT(c.stream.size(), 12u) << k.name;
    EXPECT_EQ(c.stream[3], k.version) << k.name;  // behind "VQX"
    // The mid/side flag is bit 30 of word 2; the shift binds tighter than the mask, so the bit is
    // moved down before it is isolated.
    EXPECT_EQ((header_word(c.stream, 2) >> 30 & 1) != 0, k.mid_side) << k.name;
    if (std::string(k.name) == "standard") standard = c.out.samples;
    if (std::string(k.name) == "noco") {
      EXPECT_NE(c.out.samples, standard);  // the quantiser gains matter
    }
  }
}

}  // namespace
}  // namespace varq::enc
