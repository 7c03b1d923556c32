// Stream recognition as the decoder runs it: ID3v2 tags are skipped and recognition starts again,
// then the header of whatever kind was found is read and described.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "format/bit_reader.h"
#include "format/stream_header.h"

namespace {

// A tag chain longer than this cannot come from the little data a fuzz input has.
constexpr int kMaxSkips = 64;

void describe(const varq::StreamHeader& h) {
  (void)varq::stream_version_text(h.streamVersion);
  (void)varq::profile_name(h.profile);
  (void)varq::encoder_version_text(h.encoderVersion);
  (void)varq::effective_max_band(h.maxBand, h.bitrate);
  (void)varq::effective_title_peak(h);
  (void)varq::effective_album_peak(h);
  if (!varq::is_supported_version(h.streamVersion))
    (void)varq::unsupported_version_message(h.streamVersion);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto reader = std::make_unique<varq::BitReader>();
  std::span<const uint8_t> rest(data, size);
  for (int skips = 0; skips < kMaxSkips; ++skips) {
    const varq::Recognition r = varq::recognize_stream(rest);
    (void)varq::recognition_message(r);
    if (r.kind == varq::StreamKind::Id3v2) {
      // A length of 0 would find the same tag again: the decoder gives up there too.
      if (r.id3_length == 0 || r.id3_length > rest.size()) return 0;
      (void)varq::id3v2_skip_message(r.id3_length);
      rest = rest.subspan(r.id3_length);
      continue;
    }
    if (r.kind != varq::StreamKind::Version7 && r.kind != varq::StreamKind::Version4to6) return 0;
    reader->ring.fill(0);
    (void)varq::load_words_le(rest, reader->ring);
    reader->reset();
    varq::StreamHeader h;
    varq::read_stream_header(*reader, r.kind, h);
    describe(h);
    // A version 7 header must come back bit for bit from its fields.
    if (r.kind == varq::StreamKind::Version7 && rest.size() >= varq::kGainFieldsEnd) {
      const varq::GainFields f = varq::read_gain_fields(rest.first<varq::kGainFieldsEnd>());
      if (f.titlePeak != h.titlePeak || f.albumGain != h.albumGain || f.maxLevel != h.maxLevel)
        __builtin_trap();
    }
    return 0;
  }
  return 0;
}
