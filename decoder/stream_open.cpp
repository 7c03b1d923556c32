/*
 * Takes an input from its first bytes to the point where frames can be read. The engine's ring is
 * loaded, the start recognised and the header parsed from that same ring, so the reader ends up
 * behind the header. Checks that can reject the input run before the sink's callback, and tags,
 * description and gain are shown after it. The caller must have allocated run.state.
 */
#include <unistd.h>

#include <cstring>

#include "common/console.h"
#include "decoder/frame_v456.h"
#include "decoder/stream_internal.h"
#include "format/tags.h"

namespace varq::dec {
namespace {

// Finds the stream start, skipping ID3v2 tags on inputs that can move.
[[nodiscard]] bool recognise(FrameEngine& e, InputSource& in, const DecodeSettings& settings,
                             StreamKind& kind) {
  // Sum of the tag lengths skipped so far, so that several tags in a row are passed one by one.
  int64_t base = 0;
  for (;;) {
    const std::size_t bytes = engine_load(e, in, 0);
    uint8_t head[16] = {};
    // The bytes are picked out of the ring, lowest first (byte 5 is bits 8 to 15 of word 1), which
    // leaves the reader at bit 0 for the header.
    for (std::size_t i = 0; i < sizeof head && i < bytes; ++i)
      head[i] = static_cast<uint8_t>(e.reader.ring[i / 4] >> (8 * (i % 4)));
    const Recognition r = recognize_stream(std::span<const uint8_t>(head, bytes < 16 ? bytes : 16));
    if (r.kind == StreamKind::Version7 || r.kind == StreamKind::Version4to6) {
      kind = r.kind;
      return true;
    }
    console_message("%s", recognition_message(r).c_str());
    if (r.kind != StreamKind::Id3v2) return false;
    // A length of 0 would lead back to the same tag and loop forever.
    if (r.id3_length == 0 || !in.seek(base + r.id3_length)) {
      console_message("%s", kRecoveringFailsMessage);
      return false;
    }
    base += r.id3_length;
    if (settings.pauses) ::sleep(1);
    console_message("%s", id3v2_skip_message(r.id3_length).c_str());
  }
}

// The tag readers also tell where the stream data ends (0 when the input cannot move).
int64_t show_tags(const InputSource& in) {
  if (!in.seekable) return 0;
  const TagSource src = in.fd >= 0 ? TagSource(in.fd) : TagSource(in.memory);
  TagInfo info;
  bool found = read_id3v1(src, info);
  if (!found) found = read_ape(src, info);
  if (found) console_message("%s", tag_display_text(info).c_str());
  return info.stream_length;
}

// For version 7 the rate is an average: 500000 bytes in 1000 frames at 44100 Hz give 153.1 kbps. A
// stream_length of 0 gives no rate, and none is printed.
void describe(const StreamHeader& h, int64_t stream_length) {
  long double kbps = 0;
  if (!is_version7(h.streamVersion))
    kbps = h.bitrate;
  else if (h.frameCount > 0)
    kbps = h.sampleRate / 1000.0L / 1152 * 8 * stream_length / h.frameCount;
  console_message("\n");
  if (kbps > 0) console_message("%7.1f kbps,", static_cast<double>(kbps));
  const std::string duration = time_text(uint64_t{h.frameCount} * 1152, h.sampleRate, ' ');
  // The version's low four bits come first: 0x17 shows as 7.1.
  console_message("%s, SV %u.%u, Profile %s%s", duration.c_str() + 1, h.streamVersion & 15,
                  h.streamVersion >> 4, profile_name(h.profile),
                  encoder_version_text(h.encoderVersion).c_str());
}

StoredLevels stored_levels(const StreamHeader& h) {
  StoredLevels l;
  l.title_gain = h.titleGain;
  l.album_gain = h.albumGain;
  l.title_peak = effective_title_peak(h);
  l.album_peak = effective_album_peak(h);
  l.title_peak_stored = h.titlePeak != 0;
  return l;
}

}  // namespace

StreamStatus open_stream(DecoderRun& run, InputSource& in, const DecodeSettings& settings,
                         PcmSink& sink, StreamHeader& header, double& overall_gain) {
  FrameEngine& e = run.state->engine;
  StreamKind kind = StreamKind::NotStream;
  if (!recognise(e, in, settings, kind)) return StreamStatus::rejected;
  header = StreamHeader{};
  read_stream_header(e.reader, kind, header);
  // engine_load zeroes the ring, so a header cut short parses as zeros and only the position
  // reveals it. Both counts start at stream bit 0 here.
  if (e.reader.position() > e.loaded_end) {
    console_message("\n\nvqpdec: unexpected end of file in the stream header\n\n");
    return StreamStatus::rejected;
  }
  if (!is_supported_version(header.streamVersion)) {
    console_message("%s", unsupported_version_message(header.streamVersion).c_str());
    return StreamStatus::rejected;
  }
  if (!is_version7(header.streamVersion) && !accept_v456_stream(header))
    return StreamStatus::rejected;
  if (sink.opened != nullptr && !sink.opened(sink.context, header, sink))
    return StreamStatus::stopped;
  describe(header, show_tags(in));
  const GainDecision gain = decide_gain(stored_levels(header), settings.gain);
  console_message("%s", gain.text.c_str());
  overall_gain = gain.overall;
  return StreamStatus::complete;
}

}  // namespace varq::dec
