#pragma once
// The stream header: its fields, how a reader recognises a stream (and other formats), reading the
// version 7 and version 4-6 layouts, writing version 7, and the bytes that are patched in place.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "format/bit_reader.h"
#include "format/bit_writer.h"

namespace varq {

inline constexpr int kNoProfile = -1;
inline constexpr uint32_t kHeaderBitsV7 = 200;  // the first frame starts at this stream bit
inline constexpr int kEncoderVersion = 115;     // written into every new stream (1.15)
inline constexpr uint8_t kVersion7 = 0x07;
inline constexpr uint8_t kVersion71 = 0x17;

struct StreamHeader {
  uint32_t streamVersion = kVersion7;  // low nibble major, high nibble minor
  uint32_t frameCount = 0;
  uint32_t bitrate = 0;    // kbit/s, versions 4-6 only (0 = variable)
  uint32_t blockSize = 1;  // frames per frame-length field, versions 4-6 only
  bool intensityStereo = false;
  bool midSideStereo = false;
  int maxBand = 0;  // as stored; see effective_max_band
  int profile = kNoProfile;
  uint32_t sampleRate = 44100;
  uint16_t maxLevel = 0;
  uint16_t titlePeak = 0;
  uint16_t albumPeak = 0;
  int16_t titleGain = 0;  // hundredths of a decibel
  int16_t albumGain = 0;
  bool trueGapless = false;
  uint32_t lastFrameSamples = 0;
  int encoderVersion = 0;  // 100 * major + minor, 0 = none

  bool operator==(const StreamHeader&) const = default;
};

// --- Recognition -------------------------------------------------------------------------------

enum class StreamKind {
  Version7,     // read_stream_header reads it
  Version4to6,  // read_stream_header reads it
  Foreign,      // another audio format; `foreign_name` says which
  Id3v2,        // skip `id3_length` bytes and recognise again (0 = cannot be skipped)
  TooNew,       // "VQX" with a version byte above 0x71
  NotStream,    // neither; `version` holds the 10-bit number of the 4-6 layout
};

struct Recognition {
  StreamKind kind = StreamKind::NotStream;
  const char* foreign_name = nullptr;
  uint32_t version = 0;     // version byte (7, TooNew) or 10-bit number (4-6, NotStream)
  uint32_t id3_length = 0;  // bytes from the start of the ID3v2 tag to the data behind it
};

// Looks at the first bytes of the input without consuming them. Needs 4 bytes; an ID3v2 length
// needs 10 (with fewer, id3_length is 0). Fewer than 4 bytes are taken as zero bytes.
[[nodiscard]] Recognition recognize_stream(std::span<const uint8_t> start);

// 10 + synchsafe size (+ 10 with a footer); 0 when a size byte has its top bit set or when fewer
// than 10 bytes are given.
[[nodiscard]] uint32_t id3v2_length(std::span<const uint8_t> tag_start);

// The decoder's message for a rejected input (Foreign, TooNew, NotStream), or for Id3v2 the
// "corrupted by an ID3 Version 2 tagger" notice. Empty for the readable kinds.
[[nodiscard]] std::string recognition_message(const Recognition& recognition);
// Printed after moving past an ID3v2 tag: "\b\b\b\b, ignore %lu words and %u bits ...\n\a".
[[nodiscard]] std::string id3v2_skip_message(uint32_t id3_length);
inline constexpr const char* kRecoveringFailsMessage = "\n\nSorry, recovering fails.\n\a";

// Reads the header from the stream's first bit (the reader freshly reset at the header's first
// word). Leaves the reader at the first bit of the first frame.
void read_stream_header(BitReader& reader, StreamKind kind, StreamHeader& header);

// After reading: whether the version is one the frame decoders handle (4, 5, 6, 7, 0x17).
[[nodiscard]] bool is_supported_version(uint32_t version);
// "\nvqpdec: Internal error\n" followed by the "Not a VRQ file ... (SV %u.%u)" line.
[[nodiscard]] std::string unsupported_version_message(uint32_t version);

// --- Writing -----------------------------------------------------------------------------------

// 0...3, or -1 for a rate the format cannot carry.
[[nodiscard]] int sample_rate_index(uint32_t rate);
[[nodiscard]] uint32_t sample_rate_from_index(unsigned index);

// The 200 bits of a version 7 header from the fields as given (bitrate and blockSize have no
// place in it; reserved bits are 0). A new stream has 0 gains, peaks and maxLevel, trueGapless
// set and kEncoderVersion. False (nothing written) for a rate without an index.
[[nodiscard]] bool write_stream_header(BitWriter& writer, const StreamHeader& header);

// Final back-patch of a finished file: these bytes at these offsets.
inline constexpr size_t kFrameCountOffset = 4;
inline constexpr size_t kGaplessOffset = 22;
[[nodiscard]] std::array<uint8_t, 4> frame_count_bytes(uint32_t frame_count);
// Gapless flag 1, the 11-bit sample count, and the four reserved bits cleared.
[[nodiscard]] std::array<uint8_t, 2> gapless_bytes(uint32_t last_frame_samples);

// --- Gains and peaks in place ------------------------------------------------------------------

// Little-endian 16-bit fields of a version 7 header; every other byte stays untouched.
inline constexpr size_t kMaxLevelOffset = 8;
inline constexpr size_t kTitlePeakOffset = 12;
inline constexpr size_t kTitleGainOffset = 14;
inline constexpr size_t kAlbumPeakOffset = 16;
inline constexpr size_t kAlbumGainOffset = 18;
inline constexpr size_t kGainFieldsEnd = 20;  // bytes a patcher must have read

struct GainFields {
  uint16_t maxLevel = 0;
  uint16_t titlePeak = 0;
  int16_t titleGain = 0;
  uint16_t albumPeak = 0;
  int16_t albumGain = 0;
};

[[nodiscard]] GainFields read_gain_fields(std::span<const uint8_t, kGainFieldsEnd> header);
void write_gain_fields(const GainFields& fields, std::span<uint8_t, kGainFieldsEnd> header);
// A 16-bit field's two bytes, for patching one field at one of the offsets above.
[[nodiscard]] std::array<uint8_t, 2> le16_bytes(uint16_t value);

// --- Field semantics ---------------------------------------------------------------------------

// maxBand 0 stands for a limit derived from the bit rate (0 -> 31).
[[nodiscard]] int effective_max_band(int max_band, uint32_t bitrate);
// floor(maxLevel * 1.18) with 1.18 as the nearest double and the product exact, low 16 bits.
[[nodiscard]] uint16_t peak_from_level(uint16_t max_level);
// The stored peak, or the fallbacks: title from maxLevel, album from the title peak.
[[nodiscard]] uint16_t effective_title_peak(const StreamHeader& header);
[[nodiscard]] uint16_t effective_album_peak(const StreamHeader& header);

// "SV 7.1" for 0x17: major in the low nibble, minor in the high one.
[[nodiscard]] std::string stream_version_text(uint32_t version);
// "n.a." for kNoProfile and the unnamed indices; any int is accepted.
[[nodiscard]] const char* profile_name(int profile);
// "" for 0, else with a leading blank: " (Release 1.2)", " (Beta 1.14)", " (--Alpha-- 1.15)".
[[nodiscard]] std::string encoder_version_text(int encoder_version);

}  // namespace varq
