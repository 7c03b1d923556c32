/*
 * Prints the settings summary, a status line that overwrites itself and a clipping warning.
 * Numeric settings become names through bounded table lookups, and the verbosity level decides how
 * much of the summary appears. The progress display needs a first call with `done` at 0, which
 * records the start tick that later calls measure from. Audio and processor times share one
 * fixed-width formatter, which keeps the columns aligned.
 */
#include "encoder/report.h"

#include <cstdio>

#include "encoder/messages.h"

namespace varq::enc {

namespace {

// Indexed by profile number, which is quality plus 5: the default quality 5 gives 10, "Standard".
const char* const kProfileNames[16] = {"n.a",
                                       "Unstable/Experimental",
                                       "???",
                                       "???",
                                       "???",
                                       "below Telephone",
                                       "below Telephone",
                                       "Telephone",
                                       "Thumb",
                                       "Radio",
                                       "Standard",
                                       "Xtreme",
                                       "Insane",
                                       "BrainDead",
                                       "above BrainDead",
                                       "above BrainDead"};

const char* const kStereoNames[16] = {"Simple uncoupled Stereo",
                                      "Mid/Side Stereo + Intensity Stereo 2 bit",
                                      "Mid/Side Stereo + Intensity Stereo 4 bit",
                                      "Mid/Side Stereo, destroyed imaging (unusable)",
                                      "Mid/Side Stereo, much reduced imaging",
                                      "Mid/Side Stereo, reduced imaging (-3 dB)",
                                      "Mid/Side Stereo when superior",
                                      "???",
                                      "???",
                                      "???",
                                      "Mid/Side Stereo when superior + enhanced (1.5/3 dB)",
                                      "Mid/Side Stereo when superior + enhanced (2/6 dB)",
                                      "Mid/Side Stereo when superior + enhanced (2.5/9 dB)",
                                      "Mid/Side Stereo when superior + enhanced (3/12 dB)",
                                      "???",
                                      "Mid/Side Stereo when superior + enhanced (3/oo dB)"};

const char* const kLtqNames[6] = {"ISO (bad!!!)", "Aldo",           "Cavel",
                                  "Berin",        "Berin/Aldo mix", "min(Berin,Aldo)"};
const char* const kAnsNames[7] = {"no", "1st", "2nd", "3rd", "4th", "5th", "6th"};
const char* const kCvdNames[3] = {"Disabled", "Enabled", "Dual"};

// N is deduced from the table, so adding a name widens the accepted range with no separate count
// to update.
template <size_t N>
const char* lookup(const char* const (&table)[N], int i) {
  return (i >= 0 && static_cast<size_t>(i) < N) ? table[i] : "???";
}

// At verbosity 1 the fader and scaling lines appear only when they differ from neutral; above 1
// they always do. The other lines ignore the level.
void print_detail_lines(const EncoderSettings& s) {
  const bool all = s.verbose > 1;
  if (s.fadein != 0 || s.fadeout != 0 || all)
    say(" PCM fader                : fade-in: %.2f s, fade-out: %.2f s, shape: %g\n",
        double(s.fadein), double(s.fadeout), double(s.fadeshape));
  if (s.scale_left != 1 || s.scale_right != 1 || all)
    say(" Scaling input by         : left %.5f, right: %.5f\n", double(s.scale_left),
        double(s.scale_right));
  // Each of the 32 subbands spans rate / 64 Hz. With max_band 28 at 44100 Hz this is 29 * 44100 /
  // 32 / 2000 = 19.98, shown as 20.0 kHz.
  say(" Maximum encoded bandwidth: %4.1f kHz\n",
      (s.max_band + 1) * double(s.sample_rate) * 0.03125 / 2000);
  say(" Adaptive Noise Shaping   : max. %s order\n", lookup(kAnsNames, s.ans));
  say(" Clear Voice Detection    : %s\n", lookup(kCvdNames, s.cvd));
  say(" Mid/Side Stereo          : %s\n", stereo_mode_name(s.ms));
  // The last two digits of `ltq` give the 20 kHz offset: 550 yields 0 dB, 560 yields -6 dB. Zero
  // times -0.6 is negative zero, which would print as "-0"; adding 0.0 turns it positive.
  say(" Threshold of Hearing     : Model %3u: %s, Max ATH: %2.0f dB, Offset: %+1.0f dB, "
      "+Offset@20 kHz:%3.0f dB\n",
      static_cast<unsigned>(s.ltq), ltq_model_name(s.ltq), double(s.ltq_max), double(s.ltq_gain),
      (s.ltq % 100 - 50) * -0.6 + 0.0);
}

// The values 6.5 and 18 repeat the start values in EncoderSettings, so a changed default has to be
// changed here too, or verbosity 1 would hide the wrong value.
void print_model_lines(const EncoderSettings& s) {
  const bool all = s.verbose > 1;
  if (s.NMT != 6.5f || all) say(" Noise masks Tone Ratio   : %4.1f dB\n", double(s.NMT));
  if (s.TMN != 18 || all) say(" Tone masks Noise Ratio   : %4.1f dB\n", double(s.TMN));
  if (s.PNS > 0) say(" PNS Threshold            : %4.2f\n", double(s.PNS));
  if (s.tmpMask == 0)
    say(" No exploitation of temporal post masking\n");
  else if (all)
    say(" Exploitation of temporal post masking\n");
  if (s.minSMR > 0)
    say(" Minimum Signal-to-Mask   : %4.1f dB\n", double(s.minSMR));
  else if (all)
    say(" No minimum SMR (psycho model controlled filtering)\n");
  if (s.delete_input)
    say(" Deleting input file after (successful) encoding\n");
  else if (all)
    say(" No deleting of input file after encoding\n");
}

// Processor time in hundredths of a second, not wall-clock time; the speed and ETA figures inherit
// this.
long ticks_now() {
  return static_cast<long>(std::clock() / (CLOCKS_PER_SEC / 100));
}

}  // namespace

const char* profile_name(int profile) {
  return lookup(kProfileNames, profile);
}
const char* stereo_mode_name(int ms) {
  return lookup(kStereoNames, ms);
}
const char* ltq_model_name(int ltq) {
  // The sign is tested before dividing because -50 / 100 truncates to 0 and would pick the first
  // name.
  return ltq < 0 ? "???" : lookup(kLtqNames, ltq / 100);
}

void print_settings_summary(const EncoderSettings& s, const char* input, const char* output) {
  say("\n encoding file '%s'\n       to file '%s'\n\n SV %u.%u%s, Profile '%s'\n", input, output,
      7u, s.PNS > 0 ? 1u : 0u, s.xlevel ? " + XLevel coding" : "", profile_name(s.profile));
  say("\n");
  if (s.verbose == 0) return;
  print_detail_lines(s);
  print_model_lines(s);
  say("\n");
}

// Works in whole hundredths of a second, truncated. 3307500 samples at 44100 Hz give c = 7500, so
// m = 1, sec = 15, f = 0 and the text is "1:15.00" padded on the left to 12 characters.
std::string format_play_time(double n, double r) {
  // The negated comparisons also catch NaN. Durations of 100 hours or more would not fit the
  // columns, so they come back as 12 blanks.
  if (!(r > 0) || !(n >= 0) || n >= 360000.0 * r) return std::string(12, ' ');
  const auto c = static_cast<unsigned long long>(n * 100 / r);
  const unsigned h = static_cast<unsigned>(c / 360000), m = static_cast<unsigned>(c / 6000 % 60);
  const unsigned sec = static_cast<unsigned>(c / 100 % 60), f = static_cast<unsigned>(c % 100);
  char text[32];
  const char fill = ' ';
  int len;
  // Each branch writes exactly 6 characters, and the seconds part adds 6 more.
  if (h >= 10)
    len = std::snprintf(text, sizeof text, "%c%2u:%02u", fill, h, m);
  else if (h >= 1)
    len = std::snprintf(text, sizeof text, " %c%1u:%02u", fill, h, m);
  else if (m >= 10)
    len = std::snprintf(text, sizeof text, "   %c%2u", fill, m);
  else
    len = std::snprintf(text, sizeof text, "    %c%1u", fill, m);
  std::snprintf(text + len, sizeof text - static_cast<size_t>(len), ":%02u.%02u", sec, f);
  return text;
}

void show_progress(ProgressState& p, const EncoderSettings& s, uint64_t done, uint64_t total,
                   uint64_t bits) {
  if (done == 0) {
    if (s.displayupdatetime >= 0)
      say("    %%|avg.bitrate| speed|play time (proc/tot)| CPU time (proc/tot)| ETA\n"
          "  -.-    -.- kbps  -.--x     -:--.-    -:--.-     -:--.-    -:--.-     -:--.-\r");
    // The start is recorded even when the heading is suppressed.
    p.start = ticks_now();
    return;
  }
  const long now = ticks_now();
  // Within the starting tick `e` would be 0 and the speed below would divide by it.
  if (now == p.start) return;
  const float e = static_cast<float>(now - p.start), d = static_cast<float>(done);
  const float t = static_cast<float>(total), b = static_cast<float>(bits), r = s.sample_rate;
  // Total processor ticks by linear extrapolation: 500 ticks for a quarter of the samples predict
  // 2000, or 20 s.
  const float estimate = e * t / d;
  // For such a huge total the percentage is replaced by 6 blanks, the same width as the number and
  // its space.
  if (total >= 0x7FFFFFFFFFFFFFFFull)
    say("\r      ");
  else
    say("\r%5.1f ", double(100 * d / t));
  say("%6.1f kbps ", double(b * 0.001f * r / d));
  // Seconds of audio per second of processor time: 441000 samples at 44100 Hz in 200 ticks is 10 s
  // / 2 s = 5.00x.
  say("%5.2fx ", double(100 * d / (r * e)));
  const auto show = [&](float samples, const char* format) {
    // Skipping the first character leaves 11, and the precision of 10 in the formats cuts the last
    // one, so times show tenths.
    say(format, format_play_time(samples, r).c_str() + 1);
  };
  show(d, "%10.10s");
  show(t, "%10.10s ");
  // Ticks are turned into the number of samples lasting equally long, because the formatter
  // divides by the rate again.
  show(e * r / 100, "%10.10s");
  show(estimate * r / 100, "%10.10s ");
  if (done < total)
    show((estimate - e) * r / 100, "%10.10s\r");
  else
    say("%10.10s\r", "");
  // The line ends in a carriage return without a newline, so a line-buffered stdout would hold it
  // back.
  std::fflush(stdout);
}

void print_clip_report(const EncoderSettings& s) {
  if (s.clip_count == 0) return;
  if (!s.xlevel) {
    // The suggestion shrinks the current left scale by 32767 / peak. Subtracting 0.0005 makes the
    // three-decimal rounding go down: scale 1 and peak 40000 give 0.819175, then 0.818675, printed
    // as 0.819.
    say("\n\x1b[1m\rWARNING:\n\x1b[0m\r  There occured %u internal clippings due to a restriction "
        "of StreamVersion 7.\n  Re-encode with '--scale %.3f', or use option '--xlevel', which "
        "normally can\n  handle this situation but don't work well with old decoders.\a\n\n",
        static_cast<unsigned>(s.clip_count), 32767 * double(s.scale_left) / s.peak - 0.0005);
    return;
  }
  say("\n\x1b[1m\rWARNING:\n\x1b[0m\r  There still occured %u SCF clippings due to a restriction "
      "of StreamVersion 7.\n  Use the '--scale' method to avoid additional distortions. Note "
      "that this\n  file already has annoying distortions due to slovenly CD mastering.\a\n\n",
      static_cast<unsigned>(s.clip_count));
}

}  // namespace varq::enc
