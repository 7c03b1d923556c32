/*
 * Turns the samples in the window into packed frames of 1152 samples each, then finishes the
 * stream. A pass pads, fades, codes and packs the current frame, then shifts the window and reads
 * the next block, so each pass finds its samples already loaded and encode_file has to do the
 * first read. finish_run closes the input and keeps the output only when both sides succeeded.
 */
#include "encoder/frame_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "encoder/fade.h"
#include "encoder/messages.h"
#include "format/frame_syntax.h"

namespace varq::enc {

namespace {

void scale_frame(PcmWindow& w, int i, float gain) {
  for (auto& a : w.ch) a[kHistory + i] *= gain;
}

// A short block repeats its last sample (or the last history sample) to the end of the frame.
void pad_short_block(EncoderRun& run, uint64_t n) {
  if (run.got >= kFrameSamples || n == 0) return;
  const int last = kHistory + run.got - 1;
  for (auto& a : run.window.ch) std::fill(a.begin() + last + 1, a.end(), a[last]);
}

void pack_frame(EncoderRun& run) {
  StreamWriter& w = run.writer;
  // Flushing comes before the position is taken, because the length field has to stay in the
  // buffer until patch_bits fills it in.
  if (w.bits.count > kFlushThreshold || run.settings.lowdelay) flush_words(w);
  run.previous_silent = run.silent;
  const BitPosition at = get_position(w.bits);
  put_bits(w.bits, 0, kFrameLengthBits);
  const uint64_t start = w.bits.total_bits;
  write_frame(w, run.settings, run.frame);
  const bool held =
      patch_bits(w.bits, static_cast<uint32_t>(w.bits.total_bits - start), kFrameLengthBits, at);
  (void)held;  // the flush policy keeps the field in the buffer
}

void progress(EncoderRun& run, uint64_t n) {
  const std::time_t now = std::time(nullptr);
  if (now < run.next_display) return;
  run.next_display += static_cast<std::time_t>(std::llabs(run.settings.displayupdatetime));
  show_progress(run.progress, run.settings, (n + 1) * kFrameSamples, run.settings.total_samples,
                run.writer.bits.total_bits);
}

void shift_history(PcmWindow& w) {
  for (auto& a : w.ch) std::copy(a.begin() + kFrameSamples, a.end(), a.begin());
}

void code_or_skip(EncoderRun& run) {
  for (auto& channel : run.frame.res)
    for (int& r : channel) r = 0;
  // The first silent block still has the preceding sound in its history and is coded; from the
  // second on the cleared resolutions are enough for an empty frame.
  if (run.silent && run.previous_silent) return;
  code_frame(run.pipeline, run.settings, run.window, run.frame);
}

}  // namespace

void apply_fades(EncoderRun& run, uint64_t n) {
  const EncoderSettings& s = run.settings;
  const float rate = s.sample_rate;
  const float inv = 1.0f / rate;
  // At 44100 Hz a 1 s fade-in covers frames 0 to 37, as 38 * 1152 = 43776 samples end before 44100
  // and 39 * 1152 = 44928 do not.
  const bool fade_in = s.fadein > 0 && s.fadein > double(kFrameSamples) * double(n + 1) / rate;
  // Signed, because the last frame can start beyond the total: with 1000 samples, frame 1 gives
  // -152.
  const auto remaining = static_cast<int64_t>(s.total_samples) - int64_t(kFrameSamples * n);
  const bool fade_out = s.fadeout > 0 && s.fadeout > double(remaining) / rate;
  for (int i = 0; i < kFrameSamples && (fade_in || fade_out); ++i) {
    const uint64_t j = kFrameSamples * n + uint64_t(i);
    if (fade_in)
      scale_frame(run.window, i,
                  fade_gain(static_cast<float>(j) * inv / s.fadein, s.fadeshape, run.fade_offset));
    if (fade_out) {
      const auto left = static_cast<int64_t>(s.total_samples) - static_cast<int64_t>(j);
      const float x = static_cast<float>(static_cast<float>(left) * inv) / s.fadeout;
      scale_frame(run.window, i, fade_gain(x, s.fadeshape, run.fade_offset));
    }
  }
}

void read_next_block(EncoderRun& run) {
  run.got = read_block(run, run.settings.total_samples - run.samples_read);
  run.samples_read += uint64_t(run.got);
  check_end_of_input(run);
}

void run_frame_loop(EncoderRun& run) {
  // The added delay pushes the last samples through the filterbank, so 1152 samples make 2 frames.
  // The total is read afresh on each pass, since read_next_block may lower it.
  for (uint64_t n = 0; kFrameSamples * n < run.settings.total_samples + kFilterDelay; ++n) {
    pad_short_block(run, n);
    apply_fades(run, n);
    code_or_skip(run);
    pack_frame(run);
    if (run.writer.failed) return;
    progress(run, n);
    shift_history(run.window);
    read_next_block(run);
    // read_next_block may just have lowered the frame count, so the test follows it. With 3000
    // samples the value 696 goes in after the third frame and before the fourth.
    if (n + 1 == run.frames)
      put_bits(run.writer.bits, static_cast<uint32_t>(run.last_frame_samples),
               kLastFrameSamplesBits);
  }
}

int finish_run(EncoderRun& run) {
  EncoderSettings& s = run.settings;
  StreamWriter& w = run.writer;
  finish_bits(w.bits);
  show_progress(run.progress, s, s.total_samples, s.total_samples, w.bits.total_bits);
  flush_words(w);
  if (!w.failed) {
    patch_stream_header(run.output.stream, static_cast<uint32_t>(run.frames),
                        run.last_frame_samples);
    write_ape_tag(run.tags, run.output.stream, s.ape_version);
  }
  // Only a complete input makes a stream worth keeping, and only a kept stream lets the input go.
  if (close_input(run) != 0 || w.failed) {
    run.output.discard();
    return 1;
  }
  if (commit_output(run.output, run.names.input) < 0) return 1;
  // Standard input has no file to delete; "-" must not remove a file of that name.
  const std::string& in = run.names.input;
  const bool from_stdin = in == "-" || in == "/dev/stdin";
  if (s.delete_input && (from_stdin || ::unlink(in.c_str()) != 0))
    say("\n\n%sCould not delete input file '%s'\n", kErrorTag.data(), run.names.input.c_str());
  say("\n");
  // A failed deletion is only reported: the stream is already committed.
  return 0;
}

}  // namespace varq::enc
