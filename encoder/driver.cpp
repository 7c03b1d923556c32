/*
 * Carries one encoding run from the command line to the finished stream, and owns the input side
 * that the frame loop calls back into. The arguments are parsed twice: once before the input is
 * opened, then again over the quality 5 preset once the input's rate and length are known. The
 * steps share EncoderRun, whose sample total starts as the header's claim and is reduced by the
 * duration limit, by skipping and by an early end of the data. The order in encode_file matters,
 * because the frame counts and the stream header are derived from that total.
 */
#include "encoder/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/command_pipe.h"
#include "encoder/decoder_pipe.h"
#include "encoder/fade.h"
#include "encoder/frame_loop.h"
#include "encoder/input_check.h"
#include "encoder/messages.h"
#include "encoder/tag_import.h"

namespace varq::enc {

namespace {

// Samples by which the filterbank lags its input; frames_written adds them before rounding up, so
// 671 samples fit one frame (671 + 481 = 1152) and 672 need two.
constexpr int kFilterDelay = 481;

bool supported_rate(float rate) {
  return rate == 44100.0f || rate == 48000.0f || rate == 37800.0f || rate == 32000.0f;
}

int fail(const char* format, const char* text) {
  say(format, kErrorTag.data(), text);
  return 1;
}

bool supported_bits(const PcmSource& src) {
  if (src.floating) return src.bits == 32 || src.bits == 64;
  return src.bits >= 8 && src.bits <= 32;
}

bool is_standard_input(const std::string& name) {
  return name == "-" || name == "/dev/stdin";
}

// Header read and format checks (steps 3 to 9 of a run).
int open_input(EncoderRun& run, bool quiet_decoders) {
  const char* name = run.names.input.c_str();
  if (!is_standard_input(name) && check_input(name) != 0) return 1;
  if (open_pcm_input(run.source, name, quiet_decoders) < 0)
    return fail("%sUnable to read or decode: '%s'\n", name);
  collect_input_tags(run.tags, name, quiet_decoders);
  if (read_wave_header(run.source) < 0) {
    fail("%sInvalid file header, not a WAVE file '%s'\n", name);
    (void)close_input(run);
    return 1;
  }
  PcmSource& src = run.source;
  // Kept because resample_input may change src.rate and the note below names both rates.
  const long double from = src.rate;
  // Options are not applied yet, so the note heeds the quiet options by their presence.
  if (!supported_rate(static_cast<float>(from)) && resample_input(src) == 0 && !quiet_decoders)
    say("Input at %g kHz, resampled to %g kHz.\n\n", double(from) * 0.001,
        double(src.rate) * 0.001);
  run.settings.sample_rate = static_cast<float>(src.rate);
  run.settings.total_samples = src.sample_count;
  if (!supported_rate(run.settings.sample_rate)) {
    say("%sSampling frequency of %g kHz is not supported!\n\n", kErrorTag.data(),
        run.settings.sample_rate * 0.001);
    return 1;
  }
  if (!supported_bits(src)) {
    say("%s%i bits per sample are not supported!\n\n", kErrorTag.data(), src.bits);
    return 1;
  }
  if (src.channels == 0) {
    say("%s0 channels file, this is nonsense\n\n", kErrorTag.data());
    return 1;
  }
  if (src.channels > kMaxInputChannels) {
    say("%s%i channel(s) file, not supported\n\n", kErrorTag.data(), src.channels);
    return 1;
  }
  if (!block_align_matches(src)) {
    say("%sBlock alignment of %u bytes does not match %i channel(s) of %i bytes: '%s'\n\n",
        kErrorTag.data(), unsigned(src.block_align), src.channels, src.bytes, name);
    return 1;
  }
  if (src.channels > 2) say("WARNING: %i channel(s) file, mixed down to stereo.\n\n", src.channels);
  return 0;
}

// The duration limit and the fade-length check, once the options are applied.
// True when it cut the count.
bool limit_duration(EncoderSettings& s, long double rate) {
  // The limit counts from the end of the skipped part, but the total still includes that part.
  // With --skip 2 and --dur 10 at 44100 Hz the end is 12 * 44100 = 529200 samples, and skip_start
  // later takes 88200 off again.
  const long double end = (static_cast<long double>(s.dur) + s.skip) * rate;
  // Written as a negation so that a NaN leaves the total alone.
  if (!(end <= static_cast<long double>(s.total_samples))) return false;
  s.total_samples = end > 0 ? static_cast<uint64_t>(end) : 0;
  return true;
}

// Fades that together outlast the sound are both set to half of it: 2 s and 2 s on a 3 s file
// become 1.5 s each.
void check_fade_length(EncoderSettings& s) {
  const double seconds = static_cast<double>(s.total_samples) / s.sample_rate;
  if (double(s.fadein) + double(s.fadeout) <= seconds) return;
  say("WARNING: Duration of fade in + out exceeds file length!\n");
  s.fadein = s.fadeout =
      static_cast<float>(static_cast<double>(s.total_samples) * 0.5 / s.sample_rate);
}

}  // namespace

int read_block(EncoderRun& run, uint64_t n) {
  const int count = static_cast<int>(std::min<uint64_t>(n, kFrameSamples));
  // Cleared so that an old error is not blamed on this read; a stream error that sets no errno is
  // recorded as EIO.
  errno = 0;
  const int got = read_pcm_block(run.source, count, run.window, kHistory, run.settings.scale_left,
                                 run.settings.scale_right, run.silent);
  // The reader sees a failed read as the end of the data; the run must not.
  if (got < count && run.read_error == 0 && run.source.stream != nullptr &&
      std::ferror(run.source.stream) != 0)
    run.read_error = errno != 0 ? errno : EIO;
  return got;
}

namespace {

// Reads what the decoder still has, so that it can finish and its exit status means something;
// false when more is left than is worth reading (the run stopped early on purpose).
bool drain(std::FILE* pipe) {
  constexpr int kDrainBlocks = 256;
  char block[4096];
  for (int i = 0; i < kDrainBlocks; ++i)
    if (std::fread(block, 1, sizeof block, pipe) < sizeof block) return std::feof(pipe) != 0;
  return false;
}

}  // namespace

int close_input(EncoderRun& run) {
  PcmSource& src = run.source;
  const char* name = run.names.input.c_str();
  int result = 0;
  if (run.read_error != 0) {
    say("\n%sCould not read the input file '%s': %s\n", kErrorTag.data(), name,
        std::strerror(run.read_error));
    result = 1;
  }
  if (src.kind == InputKind::kPipe && src.stream != nullptr) {
    // A run cut short by --dur leaves the decoder on purpose; its complaint is not the input's.
    const bool drained = (!run.duration_cut || run.end_seen) && drain(src.stream);
    const ChildExit exit = child_exit_from_status(close_decoder_pipe(src.stream));
    // The closed handle must not stay in src, which goes to close_pcm_input below.
    src.stream = nullptr;
    // A decoder that was not drained may have died from writing to the closed pipe, so its exit
    // status counts only after its output was read to the end.
    if (drained && !exit.succeeded()) {
      say("\n%sThe decoder of '%s' %s: the input was not read to its end\n", kErrorTag.data(), name,
          describe_child_exit(exit).c_str());
      result = 1;
    }
  }
  close_pcm_input(src);
  return result;
}

namespace {

// Samples read and discarded at the start; a skip past the announced end leaves nothing.
void skip_start(EncoderRun& run) {
  EncoderSettings& s = run.settings;
  if (!(s.skip > 0)) return;
  // Single precision, so that 0.7 s at 44.1 kHz is 30870 samples, not 30869.
  const float wanted = s.skip * s.sample_rate;
  // The bound lies just under 2^64, beyond which converting the float would be undefined.
  uint64_t m = wanted < 1.8e19f ? static_cast<uint64_t>(wanted) : UINT64_MAX;
  while (m > 0) {
    // Each read lands in the window's current frame and is overwritten by the next. samples_read
    // is not touched, so it counts from the first sample kept.
    const int got = read_block(run, m);
    if (got <= 0) break;
    s.total_samples -= std::min<uint64_t>(s.total_samples, uint64_t(got));
    m -= uint64_t(got);
  }
}

}  // namespace

// The indication stays set, so only its first sighting changes anything.
void check_end_of_input(EncoderRun& run) {
  if (run.end_seen || !input_at_end(run.source)) return;
  run.end_seen = true;
  EncoderSettings& s = run.settings;
  say("WAVE file has incorrect header: header: %.3f s, contents: %.3f s    \n",
      static_cast<double>(s.total_samples) / s.sample_rate,
      static_cast<double>(run.samples_read) / s.sample_rate);
  // The stream header, once written, keeps the old count until finish_run patches it.
  s.total_samples = run.samples_read;
  count_frames(s.total_samples, run.frames, run.last_frame_samples);
}

namespace {

void write_header(EncoderRun& run) {
  const EncoderSettings& s = run.settings;
  run.writer.bits.total_bits = 0;
  write_stream_header(run.writer, s.max_band, s.profile, s.ms != 0,
                      static_cast<uint32_t>(run.frames), run.last_frame_samples,
                      s.PNS > 0 ? 0x17 : 0x07, s.sample_rate);
}

void first_read(EncoderRun& run) {
  run.got = read_block(run, run.settings.total_samples - run.samples_read);
  run.samples_read += uint64_t(run.got);
  if (run.got == 0) return;
  // The history before the first sample repeats it, so that the filterbank does not start on a
  // jump from zero.
  for (auto& a : run.window.ch) std::fill(a.begin(), a.begin() + kHistory, a[kHistory]);
}

}  // namespace

// Both follow from rounding up: 3000 samples give 3 frames, the last with 3000 + 1152 - 3456 = 696
// valid. An exact multiple gives a full last frame of 1152, and 0 samples give 0 frames with 1152
// as the last count.
void count_frames(uint64_t total, uint64_t& frames, int& last_frame_samples) {
  frames = (total + kFrameSamples - 1) / kFrameSamples;
  last_frame_samples = static_cast<int>(total + kFrameSamples - kFrameSamples * frames);
}

uint64_t frames_written(uint64_t total) {
  return (total + kFilterDelay + kFrameSamples - 1) / kFrameSamples;
}

int encode_file(EncoderRun& run, int argc, const char* const* argv) {
  EncoderSettings& s = run.settings;
  run.window = PcmWindow{};
  run.silent = run.previous_silent = run.end_seen = false;
  if (parse_command_line(argc, argv, run.names, true, s, run.tags) < 0) return 1;
  if (open_input(run, silence_requested(argc, argv)) != 0) return 1;
  s.model = model_requested(argc, argv);
  // The preset goes in first, so that the options parsed next override it.
  set_quality(s, 5);
  if (parse_command_line(argc, argv, run.names, false, s, run.tags) < 0) return 1;
  run.duration_cut = limit_duration(s, run.source.rate);
  init_frame_pipeline(run.pipeline, s);
  check_fade_length(s);
  run.fade_offset = fade_offset(s.fadeshape);
  // Opened only now, so an input that open_input rejects leaves the output file untouched.
  if (open_output(run.output, {run.names.output, s.overwrite_mode, run.names.input}) < 0) return 1;
  print_settings_summary(s, run.names.input.c_str(), run.names.output.c_str());
  // Must precede count_frames, since it lowers the total.
  skip_start(run);
  count_frames(s.total_samples, run.frames, run.last_frame_samples);
  init_stream_writer(run.writer, run.output.stream);
  write_header(run);
  show_progress(run.progress, s, 0, s.total_samples, run.writer.bits.total_bits);
  run.next_display = std::time(nullptr);
  first_read(run);
  check_end_of_input(run);
  run_frame_loop(run);
  return finish_run(run);
}

}  // namespace varq::enc
