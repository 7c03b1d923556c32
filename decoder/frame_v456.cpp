/*
 * Parses a frame in three passes over the same bit reader: the resolutions of every band up to
 * maxBand, then scale-factor selections and indices, then samples. Each pass relies on what the
 * one before stored in the QuantFrame, since the resolutions decide which later fields are
 * present. The tables are built once and shared by all calls, while the scale-factor indices stay
 * in the caller's frame, which must therefore be passed again for the next frame.
 */
#include "decoder/frame_v456.h"

#include <memory>

#include "common/console.h"
#include "decoder/code_reader.h"

namespace varq::dec {
namespace {

constexpr int kL = 0;
constexpr int kR = 1;
constexpr int kScfBits = 6;
constexpr int kMaxCodedResolution = 7;           // above: raw (res - 1)-bit samples
constexpr uint32_t kMaxCodedIndexBitrate = 128;  // above: raw resolution indices
constexpr uint32_t kMaxIntensityBitrate = 384;   // above: no intensity start band

// What one stream's frames look like.
struct Layout {
  int maxBand;
  int intensityStart;  // first band with L parameters only
  bool rawIndices;     // indices as raw bits instead of codes
  bool midSide;
};

int read_resolution(BitReader& reader, const V456Tables& tables, const Layout& layout, int band) {
  const uint32_t index =
      layout.rawIndices ? reader.read(tables.indexBits[band])
                        : uint32_t(read_code(reader, tables.resolutionIndex[tables.group[band]]));
  // The mask keeps the lookup inside the band's 16 entries, whatever the code or raw field gave.
  return tables.resolutionOf[band][index & 15u];
}

int read_band_parameters(BitReader& reader, const V456Tables& tables, const Layout& layout,
                         QuantFrame& frame) {
  // Stays -1 when every resolution is zero, which the caller takes as a frame with nothing more to
  // read.
  int last = -1;
  for (int b = 0; b <= layout.maxBand; ++b) {
    frame.res[kL][b] = int8_t(read_resolution(reader, tables, layout, b));
    // Cleared because the frame still holds the previous one's values: from intensityStart on
    // neither field is read, and an old R resolution would make the later passes read bits that
    // are not there.
    frame.st[b] = 0;
    frame.res[kR][b] = 0;
    if (b < layout.intensityStart) {
      // The mid/side bit lies between the L and R resolutions and is read even when both turn out
      // to be zero.
      if (layout.midSide) frame.st[b] = uint8_t(reader.read_bit());
      frame.res[kR][b] = int8_t(read_resolution(reader, tables, layout, b));
    }
    if (frame.res[kL][b] != 0 || frame.res[kR][b] != 0) last = b;
  }
  return last;
}

// In an intensity band R has no samples but still needs its own scale factors. With intensityStart
// 8, band 9 and L resolution 3, both channels carry them although R's resolution is 0.
bool carries_scale_factors(const QuantFrame& frame, const Layout& layout, int c, int b) {
  if (c == kL) return frame.res[kL][b] != 0;
  return frame.res[kR][b] != 0 || (b >= layout.intensityStart && frame.res[kL][b] != 0);
}

// Bit 0 of the selection: delta codes instead of raw numbers; bits 2-1: which indices are sent.
void read_indices(BitReader& reader, const V456Tables& tables, unsigned scfi,
                  std::array<int8_t, 3>& idx) {
  const bool delta = (scfi & 1u) != 0;
  auto next = [&](int8_t reference) {
    return delta ? int8_t(reference + read_code(reader, tables.scfDelta))
                 : int8_t(reader.read(kScfBits));
  };
  // The first index refers to idx[2], which still holds the previous frame's last value, so it
  // must be used before it is overwritten. Example: selection 3 means deltas with case 1; from an
  // old idx[2] of 20, deltas +2 and -1 give 22, 21, 21.
  switch ((scfi >> 1) & 3u) {
    case 0:
      idx[0] = next(idx[2]);
      idx[1] = next(idx[0]);
      idx[2] = next(idx[1]);
      break;
    case 1:
      idx[0] = next(idx[2]);
      idx[1] = idx[2] = next(idx[0]);
      break;
    case 2:
      idx[0] = idx[1] = next(idx[2]);
      idx[2] = next(idx[1]);
      break;
    default:
      idx[0] = idx[1] = idx[2] = next(idx[2]);
      break;
  }
}

void read_scale_factors(BitReader& reader, const V456Tables& tables, const Layout& layout,
                        QuantFrame& frame) {
  // The selections of all bands precede the first index in the stream, so the two loops cannot be
  // merged. Both must apply the same test, or the indices would be read with a stale selection.
  for (int b = 0; b <= frame.lastBand; ++b)
    for (int c = kL; c <= kR; ++c)
      if (carries_scale_factors(frame, layout, c, b))
        frame.scfi[c][b] = uint8_t(read_code(reader, tables.scfi));
  for (int b = 0; b <= frame.lastBand; ++b)
    for (int c = kL; c <= kR; ++c)
      if (carries_scale_factors(frame, layout, c, b))
        read_indices(reader, tables, frame.scfi[c][b], frame.idx[c][b]);
}

// Resolution 0 is neither coded nor raw: such a channel takes no sample bits and its q is left as
// it was.
bool is_coded(int res) {
  return res >= 1 && res <= kMaxCodedResolution;
}
bool is_raw(int res) {
  return res > kMaxCodedResolution;
}

// L and R samples alternate: coded ones of both channels first, then the raw ones.
void read_band_samples(BitReader& reader, const V456Tables& tables, QuantFrame& frame, int b) {
  const int res[2] = {frame.res[kL][b], frame.res[kR][b]};
  if (is_coded(res[kL]) || is_coded(res[kR])) {
    for (int k = 0; k < kBandSamples; ++k)
      for (int c = kL; c <= kR; ++c)
        if (is_coded(res[c])) frame.q[c][b][k] = read_code(reader, tables.samples[res[c]]);
  }
  if (is_raw(res[kL]) || is_raw(res[kR])) {
    // A raw field is unsigned, and subtracting the half range makes it signed. Resolution 8, for
    // instance, reads 7 bits, 0...127, before the subtraction.
    for (int k = 0; k < kBandSamples; ++k)
      for (int c = kL; c <= kR; ++c)
        if (is_raw(res[c]))
          frame.q[c][b][k] = int32_t(reader.read(unsigned(res[c] - 1))) - kHalfRange[res[c]];
  }
}

}  // namespace

const V456Tables& v456_tables() {
  static const std::unique_ptr<V456Tables> tables = [] {
    auto t = std::make_unique<V456Tables>();
    build_decode_table(scfi_table_v4(), t->scfi, 0);
    build_decode_table(scf_delta_table_v4(), t->scfDelta, 0);
    // One band stands for its whole group here, so these starts must agree with the split that
    // fills t->group below.
    constexpr int kFirstBandOfGroup[3] = {0, 11, 23};
    for (int g = 0; g < 3; ++g)
      build_decode_table(resolution_index_table_v4(kFirstBandOfGroup[g]),
                         t->resolutionIndex[size_t(g)], 0);
    for (int res = 1; res <= kMaxCodedResolution; ++res)
      build_decode_table(sample_table_v4(res), t->samples[size_t(res)], 0);
    for (int b = 0; b < kBands; ++b) {
      t->group[b] = uint8_t(b <= 10 ? 0 : b <= 22 ? 1 : 2);
      t->indexBits[b] = uint8_t(raw_index_bits_v4(b));
      for (int i = 0; i < 16; ++i) t->resolutionOf[b][i] = int8_t(resolution_from_index_v4(b, i));
    }
    return t;
  }();
  return *tables;
}

bool v456_stream_supported(const StreamHeader& header) {
  return !header.intensityStereo || header.bitrate <= kMaxIntensityBitrate;
}

bool accept_v456_stream(const StreamHeader& header) {
  if (v456_stream_supported(header)) return true;
  // The low four bits of streamVersion are the major number and the rest the minor: 0x15 prints as
  // 5.1.
  console_message(
      "\nvqpdec: SV %u.%u stream with intensity stereo at %u kbps (above %u) is not supported\n",
      header.streamVersion & 15u, header.streamVersion >> 4, header.bitrate, kMaxIntensityBitrate);
  return false;
}

bool decode_frame_v456(BitReader& reader, const StreamHeader& header, const StreamSetup& setup,
                       QuantFrame& frame) {
  const V456Tables& tables = v456_tables();
  // At exactly 128 the resolution indices are still coded; raw ones begin above it.
  const Layout layout{setup.max_band, setup.intensity_start, header.bitrate > kMaxCodedIndexBitrate,
                      setup.mid_side};
  frame.lastBand = read_band_parameters(reader, tables, layout, frame);
  // An empty frame leaves the scale-factor indices untouched, so deltas in the next frame still
  // refer to the last ones read.
  if (frame.lastBand < 0) return true;
  read_scale_factors(reader, tables, layout, frame);
  for (int b = 0; b <= frame.lastBand; ++b) read_band_samples(reader, tables, frame, b);
  return true;
}

}  // namespace varq::dec
