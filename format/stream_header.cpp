/*
 * Converts between StreamHeader and the stream's header bits, and reads or patches fields in the
 * stored bytes. Both readers take the fields strictly in stream order, so each read fixes where
 * the next begins. The version 7 writer repeats its reader's widths and order, 200 bits in all; a
 * change to one needs the same change in the other and in the byte offsets used for patching.
 */
#include "format/stream_header.h"

#include <cstdio>

namespace varq {
namespace {

constexpr uint32_t kMagic = 'V' | 'Q' << 8 | 'X' << 16;  // read first-bit-first: "X", "Q", "V"
constexpr uint32_t kSampleRates[4] = {44100, 48000, 37800, 32000};

// Sets every field of h, so nothing from an earlier stream survives even without a reset.
void read_header_v7(BitReader& r, StreamHeader& h) {
  h.streamVersion = r.read(8);
  (void)r.read(24);  // magic
  h.frameCount = r.read(32);
  h.intensityStereo = r.read_bit() != 0;
  h.midSideStereo = r.read_bit() != 0;
  h.maxBand = int(r.read(6));
  h.profile = int(r.read(4));
  (void)r.read(2);
  h.sampleRate = kSampleRates[r.read(2)];
  h.maxLevel = uint16_t(r.read(16));
  // The cast through 16 bits restores the sign: 0xFF38 becomes -200, which is -2.00 dB.
  h.titleGain = int16_t(uint16_t(r.read(16)));
  h.titlePeak = uint16_t(r.read(16));
  h.albumGain = int16_t(uint16_t(r.read(16)));
  h.albumPeak = uint16_t(r.read(16));
  h.trueGapless = r.read_bit() != 0;
  h.lastFrameSamples = r.read(11);
  (void)r.read(20);
  h.encoderVersion = int(r.read(8));
  h.bitrate = 0;
  h.blockSize = 1;
}

void read_header_v4(BitReader& r, StreamHeader& h) {
  // This layout has no gains, peaks or last-frame count; the reset gives them 0.
  h = StreamHeader{};
  h.bitrate = r.read(9);
  h.intensityStereo = r.read_bit() != 0;
  h.midSideStereo = r.read_bit() != 0;
  h.streamVersion = r.read(10);
  h.maxBand = int(r.read(5));
  h.blockSize = r.read(6);
  // The width depends on streamVersion, read above: a version 4 header takes 48 bits, the others
  // 64.
  h.frameCount = r.read(h.streamVersion == 4 ? 16 : 32);
  h.profile = kNoProfile;
  h.sampleRate = 44100;
  h.trueGapless = false;
  h.encoderVersion = 0;
}

uint16_t le16(std::span<const uint8_t> bytes, size_t at) {
  return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

void put_le16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
  bytes[at] = uint8_t(value);
  bytes[at + 1] = uint8_t(value >> 8);
}

}  // namespace

// Any kind other than Version7 is read in the 4-6 layout, so the stream must be recognised first.
void read_stream_header(BitReader& reader, StreamKind kind, StreamHeader& header) {
  if (kind == StreamKind::Version7) {
    read_header_v7(reader, header);
  } else {
    read_header_v4(reader, header);
  }
}

int sample_rate_index(uint32_t rate) {
  for (int i = 0; i < 4; ++i) {
    if (kSampleRates[i] == rate) return i;
  }
  return -1;
}

uint32_t sample_rate_from_index(unsigned index) {
  return kSampleRates[index & 3];
}

bool write_stream_header(BitWriter& w, const StreamHeader& h) {
  // Checked before the first bit goes out, so a refused rate leaves the writer untouched.
  const int rate_index = sample_rate_index(h.sampleRate);
  if (rate_index < 0) return false;
  put_bits(w, h.streamVersion & 0xFF, 8);
  put_bits(w, kMagic, 24);
  put_bits(w, h.frameCount, 32);
  put_bits(w, h.intensityStereo ? 1 : 0, 1);
  put_bits(w, h.midSideStereo ? 1 : 0, 1);
  put_bits(w, uint32_t(h.maxBand) & 63, 6);
  // kNoProfile is stored as 0 and reads back as 0, not -1; profile_name gives "n.a." for both.
  put_bits(w, h.profile < 0 ? 0 : uint32_t(h.profile) & 15, 4);
  put_bits(w, 0, 2);
  put_bits(w, uint32_t(rate_index), 2);
  put_bits(w, h.maxLevel, 16);
  put_bits(w, uint16_t(h.titleGain), 16);
  put_bits(w, h.titlePeak, 16);
  put_bits(w, uint16_t(h.albumGain), 16);
  put_bits(w, h.albumPeak, 16);
  put_bits(w, h.trueGapless ? 1 : 0, 1);
  put_bits(w, h.lastFrameSamples & 0x7FF, 11);
  put_bits(w, 0, 20);
  put_bits(w, uint32_t(h.encoderVersion) & 0xFF, 8);
  return true;
}

std::array<uint8_t, 4> frame_count_bytes(uint32_t frame_count) {
  return {uint8_t(frame_count), uint8_t(frame_count >> 8), uint8_t(frame_count >> 16),
          uint8_t(frame_count >> 24)};
}

std::array<uint8_t, 2> gapless_bytes(uint32_t last_frame_samples) {
  // The count's low four bits go above the four reserved bits, its upper seven below the flag:
  // 1000 gives 0x80, 0xBE.
  const uint32_t samples = last_frame_samples & 0x7FF;
  return {uint8_t((samples << 4) & 0xFF), uint8_t(0x80 | (samples >> 4))};
}

GainFields read_gain_fields(std::span<const uint8_t, kGainFieldsEnd> header) {
  // Positional initialisers: they must keep the member order of GainFields.
  return {le16(header, kMaxLevelOffset), le16(header, kTitlePeakOffset),
          int16_t(le16(header, kTitleGainOffset)), le16(header, kAlbumPeakOffset),
          int16_t(le16(header, kAlbumGainOffset))};
}

void write_gain_fields(const GainFields& f, std::span<uint8_t, kGainFieldsEnd> header) {
  put_le16(header, kMaxLevelOffset, f.maxLevel);
  put_le16(header, kTitlePeakOffset, f.titlePeak);
  put_le16(header, kTitleGainOffset, uint16_t(f.titleGain));
  put_le16(header, kAlbumPeakOffset, f.albumPeak);
  put_le16(header, kAlbumGainOffset, uint16_t(f.albumGain));
}

std::array<uint8_t, 2> le16_bytes(uint16_t value) {
  return {uint8_t(value), uint8_t(value >> 8)};
}

}  // namespace varq
