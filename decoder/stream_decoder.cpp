#include "decoder/stream_decoder.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "common/console.h"
#include "decoder/stream_internal.h"

namespace varq::dec {
namespace {

constexpr uint64_t kNoLimit = 0xFFFFFFFFu;

struct Loop {
  const StreamHeader& h;
  uint32_t fs;
  uint64_t skip = 0;     // S
  uint64_t left = 0;     // M
  uint64_t written = 0;  // W
  bool synthesise = true;
  bool floats = false;  // the float synthesis instead of the rounded one
  bool failed = false;
  uint64_t frame_index = 0;  // the frame being read
  std::time_t next_report = 0;
};

uint64_t samples_of(double seconds, uint32_t fs) {
  const long double s = static_cast<long double>(fs) * seconds + 0.5L;
  if (!(s > 0)) return 0;  // also NaN
  // The ceiling of 2^62 keeps the conversion defined and leaves room for adding the filter delay
  // to the result.
  return s >= 0x1p62L ? uint64_t{1} << 62 : static_cast<uint64_t>(s);
}

double as_seconds(double value, const StreamHeader& h) {
  // A negative value is a percentage: frames * 1152 / rate is the length in seconds, and dividing
  // by 100 gives 11.52. For -50, 1000 frames and 44100 Hz this is 13.06 seconds.
  return value < 0 ? -value * h.frameCount * 11.52 / h.sampleRate : value;
}

uint64_t samples_to_write(double d, uint32_t fs) {
  // Zero, the "no duration" case, fails d > 0 just as NaN does, and both mean no limit.
  if (!(d > 0) || d > static_cast<double>(kNoLimit / fs)) return kNoLimit;
  return samples_of(d, fs);
}

void report_end_of_file(uint64_t i, uint32_t frames) {
  console_message("\n\nvqpdec: unexpected end of file after frame %lu/%lu\n\n",
                  static_cast<unsigned long>(i), static_cast<unsigned long>(frames));
}

void report(const FrameFault& f, uint32_t frames) {
  if (f.end_of_data)
    report_end_of_file(f.frame, frames);
  else
    console_message("\n\nvqpdec: broken frame %lu/%lu (decoded size=%lu, size in stream=%lu)\n\n",
                    static_cast<unsigned long>(f.frame), static_cast<unsigned long>(frames),
                    static_cast<unsigned long>(f.bits), static_cast<unsigned long>(f.length_field));
}

// One frame through the engine; false (after the message) when it is broken or reaches past the
// end of the input, whose frame must then produce nothing.
[[nodiscard]] bool read_frame(DecoderRun& run, InputSource& in, uint64_t i, bool force_v7) {
  FrameEngine& e = run.state->engine;
  if (engine_read_frame(e, in, i, force_v7)) return true;
  // A failed read is no end of the file: the driver names the system's reason instead.
  if (in.read_error == 0) report(e.fault, e.header.frameCount);
  return false;
}

// A block synthesised only to fill the filter memory counts no overdrives; float blocks have
// none to count.
void synthesise_block(DecoderRun& run, const Loop& lp, bool counted = true) {
  Overdrive uncounted;
  if (lp.floats)
    engine_synthesise_float(run.state->engine);
  else
    engine_synthesise_pcm(run.state->engine, counted ? run.overdrive : uncounted);
}

void decode_block(DecoderRun& run, const Loop& lp, bool counted = true) {
  engine_dequantise(run.state->engine);
  synthesise_block(run, lp, counted);
}

// Writes n pairs from pair `from` of the block; false when the output is gone.
[[nodiscard]] bool emit(StreamState& st, PcmSink& sink, Loop& lp, uint64_t from, uint64_t n) {
  if (n == 0) return true;
  int16_t* p = st.engine.pcm.data() + 2 * from;
  std::size_t lost = 0;
  if (lp.floats)
    lost = st.output.add_floats(sink.fd, st.engine.floats.data() + 2 * from, n, sink.big_endian);
  else if (sink.capture != nullptr)
    sink.capture->insert(sink.capture->end(), p, p + 2 * n);
  else
    lost = st.output.add(sink.fd, p, n, sink.big_endian);
  lp.written += n;
  lp.written -= lost;  // also earlier pairs of a block that could not be written
  return lost == 0;
}

void show_progress(Loop& lp, uint64_t i, uint64_t frames) {
  if (std::time(nullptr) < lp.next_report) return;
  lp.next_report += 1;
  const std::string pos =
      lp.skip > 0 ? time_text(lp.skip, lp.fs, '-') : time_text(lp.written, lp.fs, ' ');
  const std::string total = time_text(frames * 1152, lp.fs, ' ');
  console_message("\r%s/%s %s (%4.1f%%)", pos.c_str(), total.c_str() + 1,
                  lp.skip > 0 ? "jumping" : "decoded", frames ? i * 100.0 / frames : 0.0);
}

// The whole progress line once more at the end, so that the last one seen is complete: 100 % for
// a stream decoded to its end, the place reached for one that ended early.
void show_final_line(const Loop& lp, uint64_t frames) {
  const std::string pos = time_text(lp.written, lp.fs, ' ');
  const std::string total = time_text(frames * 1152, lp.fs, ' ');
  const double reached = !lp.failed || frames == 0 ? 100.0 : lp.frame_index * 100.0 / frames;
  console_message("\r%s/%s decoded (%4.1f%%)", pos.c_str(), total.c_str() + 1, reached);
}

// The frames up to the last one, whose block stays for finish_stream; S still counts from it.
// A header that was never completed (a stream written to a pipe) counts more frames than there
// are: the engine finds the trailer behind the real last one.
void run_frames(DecoderRun& run, InputSource& in, PcmSink& sink, Loop& lp) {
  StreamState& st = *run.state;
  FrameEngine& e = st.engine;
  for (uint64_t i = 0; i < e.frame_count && lp.left > 0; ++i) {
    lp.frame_index = i;
    if (!read_frame(run, in, i, false)) {
      lp.failed = true;
      return;
    }
    (void)engine_trailer_here(e, i + 1);
    // The block before the first one written only fills the filter memory, so that the output
    // after a start equals the same stretch of a whole decode.
    if (lp.skip < 2 * 1152 && lp.synthesise) decode_block(run, lp, lp.skip < 1152);
    if (i + 1 == e.frame_count) return;
    if (lp.skip < 1152) {
      const uint64_t n = std::min<uint64_t>(1152 - lp.skip, lp.left);
      const bool ok = emit(st, sink, lp, lp.skip, n);
      lp.left -= n;
      lp.skip = 0;
      if (!ok) {
        lp.failed = true;
        return;
      }
    } else {
      lp.skip -= 1152;
    }
    show_progress(lp, i, e.frame_count);
  }
}

// The block after the last frame: the extra gapless frame, or the filterbank running out.
[[nodiscard]] bool next_block(DecoderRun& run, InputSource& in, Loop& lp) {
  FrameEngine& e = run.state->engine;
  if (is_version7(lp.h.streamVersion) && lp.h.trueGapless) {
    if (!read_frame(run, in, e.frame_count, true)) return false;
    if (lp.synthesise) {
      decode_block(run, lp);
      return true;
    }
  } else {
    engine_clear_matrices(e);
  }
  if (lp.synthesise) synthesise_block(run, lp);
  return true;
}

// The valid part of the last frame and the filterbank's delay behind it: the pairs from S up to
// V + 481, counted from the start of the last frame's block.
void finish_stream(DecoderRun& run, InputSource& in, PcmSink& sink, Loop& lp) {
  StreamState& st = *run.state;
  FrameEngine& e = st.engine;
  if (lp.h.streamVersion < 6) return;
  // An empty input is written as one frame with no trailer count behind it: nothing is due.
  if (e.frame_count == 0) return;
  uint32_t valid = 0;
  if (!engine_read_valid(e, valid)) {
    // Without the count no pair of the last block is known to be due.
    report_end_of_file(e.frame_count - 1, lp.h.frameCount);
    lp.failed = true;
    return;
  }
  // 0 stands for a full frame; a damaged count above it would reach past the block.
  if (valid == 0 || valid > 1152) valid = 1152;
  const uint64_t end = valid + kFilterDelay;
  if (end <= lp.skip) return;
  uint64_t n = std::min<uint64_t>(end - lp.skip, lp.left);
  if (lp.skip < 1152) {
    const uint64_t here = std::min<uint64_t>(n, 1152 - lp.skip);
    if (!emit(st, sink, lp, lp.skip, here)) {
      lp.failed = true;
      return;
    }
    n -= here;
    lp.skip = 0;
  } else {
    lp.skip -= 1152;
  }
  if (n == 0) return;
  if (!next_block(run, in, lp) || !emit(st, sink, lp, lp.skip, n)) lp.failed = true;
}

// Uses processor time, so waiting for input or output hardly counts in the reported speed.
double process_seconds() {
  // Hundredths of a second, as the speed report has always used.
  return std::floor(static_cast<double>(std::clock()) * 100.0 / CLOCKS_PER_SEC) / 100.0;
}

}  // namespace

void init_decoder_run(DecoderRun& run) {
  run.noise = &process_noise();
  run.state = std::make_unique<StreamState>();
  engine_choose_kernels(run.state->engine, *run.noise);
}

StreamResult decode_stream(DecoderRun& run, InputSource& in, const DecodeSettings& settings,
                           PcmSink& sink) {
  StreamHeader h;
  double gain = 1.0;
  const StreamStatus opened = open_stream(run, in, settings, sink, h, gain);
  if (opened != StreamStatus::complete) return {0, 0, opened};
  StreamState& st = *run.state;
  FrameEngine& e = st.engine;
  e.header = h;
  set_up_stream(h, gain, e.setup);
  const uint32_t fs = h.sampleRate;
  Loop lp{h, fs};
  lp.skip = samples_of(as_seconds(settings.start, h), fs) + kFilterDelay;
  lp.left = samples_to_write(as_seconds(settings.duration, h), fs);
  lp.synthesise = settings.gain.scale != 0.0f;
  lp.floats = sink.floats && sink.capture == nullptr;  // set by the sink's `opened`
  engine_reset(e);
  engine_begin_frames(e, e.reader.position());
  if (e.frame_count == 0) console_message("\nvqpdec: the stream holds no frames\n");
  const double started = process_seconds();
  const std::clock_t started_clock = std::clock();
  lp.next_report = std::time(nullptr);
  run_frames(run, in, sink, lp);
  if (!lp.failed && lp.left > 0) finish_stream(run, in, sink, lp);
  lp.written -= st.output.flush(sink.fd);
  show_final_line(lp, e.frame_count);
  // The speed from the clock's own resolution: a short file takes less than a hundredth.
  const double elapsed = process_seconds() - started;
  const double exact = static_cast<double>(std::clock() - started_clock) / CLOCKS_PER_SEC;
  const double speed = exact > 0 ? static_cast<double>(lp.written) / fs / exact : 0.0;
  console_message(" (runtime: %.2f s  speed: %.2fx)\n", elapsed, speed);
  return {lp.written, fs, lp.failed ? StreamStatus::incomplete : StreamStatus::complete};
}

std::string time_text(uint64_t samples, uint32_t rate, char fill) {
  // At 44100 Hz a hundredth is 441 samples, so 5000000 samples are 11337 hundredths, shown as
  // 1:53.37. The fallback to 1 prevents a division by zero for rates below 100.
  const uint64_t per_hundredth = rate / 100 > 0 ? rate / 100 : 1;
  const uint64_t t = samples / per_hundredth;
  const auto h = static_cast<unsigned>(std::min<uint64_t>(t / 360000, 99999));
  const auto m = static_cast<unsigned>(t / 6000 % 60);
  const auto s = static_cast<unsigned>(t / 100 % 60);
  const auto u = static_cast<unsigned>(t % 100);
  char buf[48];
  int n;
  // Each form fills six characters up to 99 hours, so with the seconds the text is 12 wide and a
  // progress line covers the one before it.
  if (h > 9)
    n = std::snprintf(buf, sizeof buf, "%c%2u:%02u", fill, h, m);
  else if (h >= 1)
    n = std::snprintf(buf, sizeof buf, " %c%1u:%02u", fill, h, m);
  else if (m > 9)
    n = std::snprintf(buf, sizeof buf, "   %c%2u", fill, m);
  else
    n = std::snprintf(buf, sizeof buf, "    %c%1u", fill, m);
  std::snprintf(buf + n, sizeof buf - n, ":%02u.%02u", s, u);
  return buf;
}

}  // namespace varq::dec
