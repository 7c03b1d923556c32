#include "decoder/stream_decoder.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include "common/console.h"
#include "decoder/code_reader.h"
#include "decoder/frame_v456.h"
#include "decoder/stream_internal.h"

namespace varq::dec {
namespace {

constexpr uint64_t kNoLimit = 0xFFFFFFFFu;
// A frame must stay within half the ring, or a refill would overwrite words not yet read.
constexpr uint32_t kMaxFrameBits = kRingWords / 2 * 32;

struct Loop {
  const StreamHeader& h;
  uint32_t fs;
  uint64_t skip = 0;     // S
  uint64_t left = 0;     // M
  uint64_t written = 0;  // W
  uint32_t block = 1;
  bool synthesise = true;
  bool failed = false;
  uint64_t frame_index = 0;  // the frame being read
  std::time_t next_report = 0;
  uint32_t length_field = 0;    // of the current frame or block
  uint32_t start_bit = 0;       // reader position behind that field
  BitCursor* cursor = nullptr;  // version 7: the fast reader used instead of the BitReader
  QuantFrame* frame = nullptr;  // the frame just read: the state's frame or next_frame
  QuantFrame* spare = nullptr;  // the other one
  // Version 7: the frame after the current one, read together with it and found sound (its
  // length field and size agree, nothing past the input); its noise is drawn when it is used.
  struct Ahead {
    bool valid = false;
    uint64_t index = 0;
    std::optional<BitCursor> end;
    uint32_t length_field = 0, start_bit = 0;
    ParseEnd parse;
  };
  Ahead ahead = {};
};

uint64_t samples_of(double seconds, uint32_t fs) {
  const long double s = static_cast<long double>(fs) * seconds + 0.5L;
  if (!(s > 0)) return 0;  // also NaN
  return s >= 0x1p62L ? uint64_t{1} << 62 : static_cast<uint64_t>(s);
}

double as_seconds(double value, const StreamHeader& h) {
  return value < 0 ? -value * h.frameCount * 11.52 / h.sampleRate : value;
}

uint64_t samples_to_write(double d, uint32_t fs) {
  if (!(d > 0) || d > static_cast<double>(kNoLimit / fs)) return kNoLimit;
  return samples_of(d, fs);
}

uint32_t read_bits(StreamState& st, Loop& lp, unsigned n) {
  return lp.cursor != nullptr ? lp.cursor->read(n) : st.reader.read(n);
}

uint32_t bit_position(StreamState& st, Loop& lp) {
  return lp.cursor != nullptr ? static_cast<uint32_t>(lp.cursor->position()) : st.reader.position();
}

int ring_half(StreamState& st, Loop& lp) {
  const uint64_t word = lp.cursor != nullptr
                            ? lp.cursor->position() / 32
                            : static_cast<uint64_t>(std::max(st.reader.word_index(), 0));
  return static_cast<int>(word % kRingWords / (kRingWords / 2));
}

[[nodiscard]] bool decode_one(DecoderRun& run, Loop& lp, uint64_t i, bool force_v7) {
  StreamState& st = *run.state;
  QuantFrame& f = *lp.frame;
  if (!force_v7 && !is_version7(lp.h.streamVersion))
    return decode_frame_v456(st.reader, lp.h, st.setup, f);
  if (lp.cursor == nullptr) return decode_frame_v7(st.reader, st.setup, f, *run.noise);
  if (force_v7 || lp.block != 1 || i + 1 >= lp.h.frameCount)
    return decode_frame_v7(*lp.cursor, st.setup, f, *run.noise);
  // The next frame starts behind this one's length: both are read at once, and the next one is
  // kept when it is sound (otherwise it is read again in its turn, with all its checks).
  BitCursor next = lp.cursor->ahead(lp.length_field);
  const uint32_t next_length = next.read(kFrameLengthBits);
  const auto next_start = static_cast<uint32_t>(next.position());
  ParseEnd end, next_end;
  decode_frame_pair_v7(*lp.cursor, next, st.setup, f, *lp.spare, end, next_end);
  fill_noise(f, end, *run.noise);
  const auto next_stop = static_cast<uint32_t>(next.position());
  Loop::Ahead& a = lp.ahead;
  a.valid = next_end.ok && next_length <= kMaxFrameBits && next_stop - next_start == next_length &&
            !past_loaded(st, next_start) && !past_loaded(st, next_stop);
  if (a.valid) {
    a.index = i + 1;
    a.end = next;
    a.length_field = next_length;
    a.start_bit = next_start;
    a.parse = next_end;
  }
  return end.ok;
}

// The frame read ahead with the one before, in place of a new read.
void take_ahead(DecoderRun& run, Loop& lp) {
  lp.ahead.valid = false;
  std::swap(lp.frame, lp.spare);
  fill_noise(*lp.frame, lp.ahead.parse, *run.noise);
  lp.length_field = lp.ahead.length_field;
  lp.start_bit = lp.ahead.start_bit;
  *lp.cursor = *lp.ahead.end;
}

void report_end_of_file(uint64_t i, uint32_t frames) {
  console_message("\n\nvqpdec: unexpected end of file after frame %lu/%lu\n\n",
                  static_cast<unsigned long>(i), static_cast<unsigned long>(frames));
}

void report_bad_frame(StreamState& st, uint32_t position, uint64_t i, uint32_t frames,
                      uint32_t bits, uint32_t len) {
  const uint32_t loaded = static_cast<uint32_t>(st.words_loaded * 32);
  const uint32_t ahead = loaded - position;
  if (ahead == 0 || ahead > 0x80000000u)
    report_end_of_file(i, frames);
  else
    console_message("\n\nvqpdec: broken frame %lu/%lu (decoded size=%lu, size in stream=%lu)\n\n",
                    static_cast<unsigned long>(i), static_cast<unsigned long>(frames),
                    static_cast<unsigned long>(bits), static_cast<unsigned long>(len));
}

// Reads one length field and frame; false (after the message) when it is broken or reaches past
// the end of the input, whose frame must then produce nothing.
[[nodiscard]] bool read_frame(DecoderRun& run, InputSource& in, Loop& lp, uint64_t i,
                              bool force_v7) {
  StreamState& st = *run.state;
  const int half = ring_half(st, lp);
  if (!force_v7 && lp.ahead.valid && lp.ahead.index == i) {
    // Its checks below all passed when it was read.
    take_ahead(run, lp);
    if (ring_half(st, lp) != half) refill_half(st, in, half);
    return true;
  }
  lp.ahead.valid = false;
  if (force_v7 || i % lp.block == 0) {
    lp.length_field = read_bits(st, lp, kFrameLengthBits);
    lp.start_bit = bit_position(st, lp);
    if (past_loaded(st, lp.start_bit)) {
      report_end_of_file(i, lp.h.frameCount);
      return false;
    }
    if (lp.length_field > kMaxFrameBits) {
      report_bad_frame(st, lp.start_bit, i, lp.h.frameCount, 0, lp.length_field);
      return false;
    }
  }
  const bool ok = decode_one(run, lp, i, force_v7);
  const uint32_t end = bit_position(st, lp);
  if (past_loaded(st, end)) {
    report_end_of_file(i, lp.h.frameCount);
    return false;
  }
  if (force_v7 || (i + 1) % lp.block == 0 || !ok) {
    const uint32_t bits = end - lp.start_bit;
    const bool last_v45 = i + 1 == lp.h.frameCount && lp.h.streamVersion < 6;
    if (!ok || (bits != lp.length_field && !last_v45)) {
      report_bad_frame(st, end, i, lp.h.frameCount, bits, lp.length_field);
      return false;
    }
  }
  const int now = ring_half(st, lp);
  if (now != half) refill_half(st, in, half);
  return true;
}

// A block synthesised only to fill the filter memory counts no overdrives.
void synthesise_block(DecoderRun& run, bool counted = true) {
  StreamState& st = *run.state;
  Overdrive uncounted;
  Overdrive& od = counted ? run.overdrive : uncounted;
  run.synthesise_stereo(st.block, st.synthesis, st.matrix, od);
}

// Writes n pairs from pair `from` of the block; false when the output is gone.
[[nodiscard]] bool emit(StreamState& st, PcmSink& sink, Loop& lp, uint64_t from, uint64_t n) {
  if (n == 0) return true;
  int16_t* p = st.block.data() + 2 * from;
  std::size_t lost = 0;
  if (sink.capture != nullptr)
    sink.capture->insert(sink.capture->end(), p, p + 2 * n);
  else
    lost = st.output.add(sink.fd, p, n, sink.big_endian);
  lp.written += n;
  lp.written -= lost;  // also earlier pairs of a block that could not be written
  return lost == 0;
}

void show_progress(Loop& lp, uint64_t i) {
  if (std::time(nullptr) < lp.next_report) return;
  lp.next_report += 1;
  const std::string pos =
      lp.skip > 0 ? time_text(lp.skip, lp.fs, '-') : time_text(lp.written, lp.fs, ' ');
  const std::string total = time_text(uint64_t{lp.h.frameCount} * 1152, lp.fs, ' ');
  console_message("\r%s/%s %s (%4.1f%%)", pos.c_str(), total.c_str() + 1,
                  lp.skip > 0 ? "jumping" : "decoded",
                  lp.h.frameCount ? i * 100.0 / lp.h.frameCount : 0.0);
}

// The whole progress line once more at the end, so that the last one seen is complete: 100 % for
// a stream decoded to its end, the place reached for one that ended early.
void show_final_line(const Loop& lp) {
  const std::string pos = time_text(lp.written, lp.fs, ' ');
  const std::string total = time_text(uint64_t{lp.h.frameCount} * 1152, lp.fs, ' ');
  const double reached =
      !lp.failed || lp.h.frameCount == 0 ? 100.0 : lp.frame_index * 100.0 / lp.h.frameCount;
  console_message("\r%s/%s decoded (%4.1f%%)", pos.c_str(), total.c_str() + 1, reached);
}

// The frames up to the last one, whose block stays for finish_stream; S still counts from it.
void run_frames(DecoderRun& run, InputSource& in, PcmSink& sink, Loop& lp) {
  StreamState& st = *run.state;
  for (uint64_t i = 0; i < lp.h.frameCount && lp.left > 0; ++i) {
    lp.frame_index = i;
    if (!read_frame(run, in, lp, i, false)) {
      lp.failed = true;
      return;
    }
    // The block before the first one written only fills the filter memory, so that the output
    // after a start equals the same stretch of a whole decode.
    if (lp.skip < 2 * 1152 && lp.synthesise) {
      run.dequantise(*lp.frame, st.setup, st.matrix[0], st.matrix[1], &st.zero_columns);
      synthesise_block(run, lp.skip < 1152);
    }
    if (i + 1 == lp.h.frameCount) return;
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
    show_progress(lp, i);
  }
}

// The block after the last frame: the extra gapless frame, or the filterbank running out.
[[nodiscard]] bool next_block(DecoderRun& run, InputSource& in, Loop& lp) {
  StreamState& st = *run.state;
  if (is_version7(lp.h.streamVersion) && lp.h.trueGapless) {
    if (!read_frame(run, in, lp, lp.h.frameCount, true)) return false;
    if (lp.synthesise)
      run.dequantise(*lp.frame, st.setup, st.matrix[0], st.matrix[1], &st.zero_columns);
  } else {
    st.matrix[0] = BandMatrix{};
    st.matrix[1] = BandMatrix{};
    st.zero_columns = ZeroColumns{};
  }
  if (lp.synthesise) synthesise_block(run);
  return true;
}

// The valid part of the last frame and the filterbank's delay behind it: the pairs from S up to
// V + 481, counted from the start of the last frame's block.
void finish_stream(DecoderRun& run, InputSource& in, PcmSink& sink, Loop& lp) {
  StreamState& st = *run.state;
  if (lp.h.streamVersion < 6) return;
  // An empty input is written as one frame with no trailer count behind it: nothing is due.
  if (lp.h.frameCount == 0) return;
  uint32_t valid = read_bits(st, lp, kLastFrameSamplesBits);
  if (past_loaded(st, bit_position(st, lp))) {
    // Without the count no pair of the last block is known to be due.
    report_end_of_file(lp.h.frameCount - 1, lp.h.frameCount);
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

void reset_state(StreamState& st) {
  st.frame = QuantFrame{};
  st.next_frame = QuantFrame{};
  st.matrix[0] = st.matrix[1] = BandMatrix{};
  st.zero_columns = ZeroColumns{};
  st.synthesis[0] = st.synthesis[1] = SynthesisChannel{};
  st.block.fill(0);
}

double process_seconds() {
  // Hundredths of a second, as the speed report has always used.
  return std::floor(static_cast<double>(std::clock()) * 100.0 / CLOCKS_PER_SEC) / 100.0;
}

}  // namespace

void init_decoder_run(DecoderRun& run) {
  (void)code_book();
  (void)v456_tables();
  run.synthesise = synthesis_function(best_variant());
  run.synthesise_stereo = stereo_synthesis_function(best_variant());
  run.dequantise = dequantise_function(best_variant());
  run.noise = &process_noise();
  run.state = std::make_unique<StreamState>();
}

StreamResult decode_stream(DecoderRun& run, InputSource& in, const DecodeSettings& settings,
                           PcmSink& sink) {
  StreamHeader h;
  double gain = 1.0;
  const StreamStatus opened = open_stream(run, in, settings, sink, h, gain);
  if (opened != StreamStatus::complete) return {0, 0, opened};
  StreamState& st = *run.state;
  set_up_stream(h, gain, st.setup);
  const uint32_t fs = h.sampleRate;
  if (h.frameCount == 0) console_message("\nvqpdec: the stream holds no frames\n");
  Loop lp{h, fs};
  lp.frame = &st.frame;
  lp.spare = &st.next_frame;
  lp.skip = samples_of(as_seconds(settings.start, h), fs) + kFilterDelay;
  lp.left = samples_to_write(as_seconds(settings.duration, h), fs);
  lp.block = std::max<uint32_t>(h.blockSize, 1);
  lp.synthesise = settings.gain.scale != 0.0f;
  reset_state(st);
  std::optional<BitCursor> cursor;
  if (is_version7(h.streamVersion)) {
    cursor.emplace(st.reader, st.reader.position());
    lp.cursor = &*cursor;
  }
  const double started = process_seconds();
  const std::clock_t started_clock = std::clock();
  lp.next_report = std::time(nullptr);
  run_frames(run, in, sink, lp);
  if (!lp.failed && lp.left > 0) finish_stream(run, in, sink, lp);
  lp.written -= st.output.flush(sink.fd);
  show_final_line(lp);
  // The speed from the clock's own resolution: a short file takes less than a hundredth.
  const double elapsed = process_seconds() - started;
  const double exact = static_cast<double>(std::clock() - started_clock) / CLOCKS_PER_SEC;
  const double speed = exact > 0 ? static_cast<double>(lp.written) / fs / exact : 0.0;
  console_message(" (runtime: %.2f s  speed: %.2fx)\n", elapsed, speed);
  return {lp.written, fs, lp.failed ? StreamStatus::incomplete : StreamStatus::complete};
}

std::string time_text(uint64_t samples, uint32_t rate, char fill) {
  const uint64_t per_hundredth = rate / 100 > 0 ? rate / 100 : 1;
  const uint64_t t = samples / per_hundredth;
  const auto h = static_cast<unsigned>(std::min<uint64_t>(t / 360000, 99999));
  const auto m = static_cast<unsigned>(t / 6000 % 60);
  const auto s = static_cast<unsigned>(t / 100 % 60);
  const auto u = static_cast<unsigned>(t % 100);
  char buf[48];
  int n;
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
