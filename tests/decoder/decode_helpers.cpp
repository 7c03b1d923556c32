/*
 * Builds streams from random frames and runs streams held in memory through decode_stream.
 * busy_stream joins plain_header, busy_frame and StreamBuilder into bytes that decode_bytes can
 * take; decode_bytes then gathers samples, result and console text into one Decoded. Successive
 * decodes share a single DecoderRun.
 */
#include "decode_helpers.h"

#include <unistd.h>

#include <cstdio>

namespace varq::test {
namespace {

// The lambda initialises the run on the first call only; later calls return the same object with
// whatever state earlier decodes left in it.
dec::DecoderRun& shared_run() {
  static dec::DecoderRun run = [] {
    dec::DecoderRun r;
    dec::init_decoder_run(r);
    return r;
  }();
  return run;
}

// Sends file descriptor 2 to a temporary file while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(2)) { ::dup2(fileno(file_), 2); }
  ~StderrCapture() {
    ::dup2(saved_, 2);
    ::close(saved_);
    std::fclose(file_);
  }
  // Reading does not end the redirection; descriptor 2 is put back only by the destructor.
  std::string text() {
    std::string s;
    std::rewind(file_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) s.append(buf, n);
    return s;
  }

 private:
  std::FILE* file_;
  int saved_;
};

}  // namespace

Decoded decode_bytes(const std::vector<uint8_t>& bytes, const dec::DecodeSettings& settings) {
  Decoded d;
  dec::InputSource in;
  dec::attach_memory(in, bytes);
  dec::PcmSink sink;
  sink.capture = &d.pcm;
  dec::DecodeSettings s = settings;
  // Pauses are switched off whatever the caller asked for, on a copy because the settings arrive
  // as const.
  s.pauses = false;
  StderrCapture cap;
  d.result = dec::decode_stream(shared_run(), in, s, sink);
  d.console = cap.text();
  return d;
}

QuantFrame busy_frame(std::mt19937& rng, int bands) {
  QuantFrame f{};
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int b = 0; b < bands; ++b)
    for (int c = 0; c < 2; ++c) {
      f.res[c][b] = static_cast<int8_t>(b == 0 ? pick(2, 10) : pick(2, 10));
      f.idx[c][b] = {static_cast<int8_t>(pick(8, 30)), static_cast<int8_t>(pick(8, 30)),
                     static_cast<int8_t>(pick(8, 30))};
      // Samples stay within the half range of the band's resolution, so the values suit the
      // resolution they are stored with.
      const int d = kHalfRange[f.res[c][b]];
      for (int32_t& q : f.q[c][b]) q = pick(-d, d);
    }
  return f;
}

StreamHeader plain_header(uint32_t rate) {
  StreamHeader h;
  h.sampleRate = rate;
  h.profile = 10;
  h.encoderVersion = 115;
  h.trueGapless = true;
  return h;
}

std::vector<uint8_t> busy_stream(int frames, uint32_t valid, bool gapless, uint32_t seed) {
  std::mt19937 rng(seed);
  StreamHeader h = plain_header();
  h.trueGapless = gapless;
  StreamBuilder sb(h);
  for (int i = 0; i < frames; ++i) sb.add_frame(busy_frame(rng));
  const QuantFrame extra = busy_frame(rng);
  // A valid count of 0 is taken as a full 1152 here. In a gapless stream 671 gives 671 + 481 =
  // 1152 and needs no extra frame, while 672 gives 1153 and does.
  const bool needs_extra = gapless && (valid == 0 ? 1152 : valid) + 481 > 1152;
  return sb.finish(valid, needs_extra ? &extra : nullptr);
}

}  // namespace varq::test
