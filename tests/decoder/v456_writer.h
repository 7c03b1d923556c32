/*
 * Produces test input in steps: set_up runs the decoder's own set-up on chosen header fields,
 * random_frame draws contents that the resulting layout can carry, and put_frame turns them into
 * bits. make_stream chains these steps, and stream_bytes adds the header and length fields.
 * Consecutive frames are linked by the third scale-factor index of each band and channel, so
 * random_frame and put_frame must be given the same previous frame.
 */
#pragma once
// Writes version 4-6 frames and whole streams bit by bit with the bit packer, for the tests of
// the old-version decoder.
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "decoder/frame_decoder.h"
#include "format/bit_writer.h"
#include "format/frame_syntax.h"
#include "format/stream_header.h"

namespace varq::dec::v456_test {

constexpr int kL = 0;
constexpr int kR = 1;

// A stream under construction; load() hands it to a reader from its first bit.
struct Bits {
  explicit Bits(std::size_t capacity_words = kRingWords) : words(capacity_words) {}
  std::vector<uint32_t> words;
  // words must be declared before writer, because members are built in that order and the writer
  // is built on the vector.
  BitWriter writer{words};
  void put(uint32_t value, int n) { put_bits(writer, value, n); }
  void code(const CodeTable& table, int value) {
    const CodeEntry& e = table.code_for(value);
    put(e.bits, e.length);
  }
  // Flushes the last partial word, then copies one ring of words at most, so the test data has to
  // fit in kRingWords.
  void load(BitReader& reader) {
    finish_bits(writer);
    std::copy_n(words.begin(), std::min<std::size_t>(words.size(), kRingWords),
                reader.ring.begin());
    reader.reset();
  }
};

// The writer's view of a stream, taken from the decoder's own set-up.
struct Layout {
  int maxBand;
  int intensityStart;
  bool midSide;
  bool rawIndices;
};

struct Stream {
  StreamHeader header;
  std::unique_ptr<StreamSetup> setup = std::make_unique<StreamSetup>();
  Layout layout{};
};

// The layout comes from the finished set-up and not from the arguments, which may differ: in
// version 5 at 192 kbps maxBand 0 becomes 29. Indices are raw only above 128 kbps, so 128 itself
// is coded.
inline Stream set_up(uint32_t version, uint32_t bitrate, int max_band, bool intensity,
                     bool mid_side) {
  Stream s;
  s.header.streamVersion = version;
  s.header.bitrate = bitrate;
  s.header.maxBand = max_band;
  s.header.intensityStereo = intensity;
  s.header.midSideStereo = mid_side;
  set_up_stream(s.header, 1.0, *s.setup);
  s.layout = {s.setup->max_band, s.setup->intensity_start, s.setup->mid_side, bitrate > 128};
  return s;
}

// Turns a resolution back into its index: the highest index of the band stands for kMaxResolution.
// With 4 index bits that is 15, while resolution 5 stays 5.
inline int index_of(int band, int res) {
  return res == kMaxResolution ? (1 << raw_index_bits_v4(band)) - 1 : res;
}

inline void put_resolution(Bits& bits, const Layout& layout, int band, int res) {
  if (layout.rawIndices)
    bits.put(uint32_t(index_of(band, res)), raw_index_bits_v4(band));
  else
    bits.code(resolution_index_table_v4(band), index_of(band, res));
}

// In an intensity band R has no samples of its own but still needs scale factors when L has
// samples. Writer, generator and checks share this rule, so they agree on which fields exist.
inline bool has_scf(const QuantFrame& f, const Layout& layout, int c, int b) {
  return c == kL ? f.res[kL][b] != 0
                 : f.res[kR][b] != 0 || (b >= layout.intensityStart && f.res[kL][b] != 0);
}

// The indices a selection sends, given the previous third index.
inline void put_indices(Bits& bits, unsigned scfi, const std::array<int8_t, 3>& idx,
                        int8_t previous) {
  std::vector<std::pair<int, int>> sent;  // (value, reference)
  // The upper bits of scfi choose which indices are sent, the lowest bit whether as deltas or as
  // 6-bit numbers. With scfi 5, previous 8 and indices {10, 10, 14}, the deltas 2 and 4 are sent,
  // and the second index repeats the first.
  switch (scfi >> 1) {
    case 0:
      sent = {{idx[0], previous}, {idx[1], idx[0]}, {idx[2], idx[1]}};
      break;
    case 1:
      sent = {{idx[0], previous}, {idx[1], idx[0]}};
      break;
    case 2:
      sent = {{idx[0], previous}, {idx[2], idx[1]}};
      break;
    default:
      sent = {{idx[0], previous}};
      break;
  }
  for (const auto& [value, reference] : sent) {
    if (scfi & 1u)
      bits.code(scf_delta_table_v4(), value - reference);
    else
      bits.put(uint32_t(value), 6);
  }
}

// Writes `f` in the version 4-6 syntax; `previous` holds the persisting third indices.
inline void put_frame(Bits& bits, const Layout& layout, const QuantFrame& f,
                      const QuantFrame& previous) {
  // Resolutions run up to maxBand, empty bands included, while the later passes stop at lastBand.
  // The stereo flag sits between L and R.
  for (int b = 0; b <= layout.maxBand; ++b) {
    put_resolution(bits, layout, b, f.res[kL][b]);
    if (b >= layout.intensityStart) continue;
    if (layout.midSide) bits.put(f.st[b], 1);
    put_resolution(bits, layout, b, f.res[kR][b]);
  }
  for (int b = 0; b <= f.lastBand; ++b)
    for (int c : {kL, kR})
      if (has_scf(f, layout, c, b)) bits.code(scfi_table_v4(), f.scfi[c][b]);
  for (int b = 0; b <= f.lastBand; ++b)
    for (int c : {kL, kR})
      if (has_scf(f, layout, c, b))
        put_indices(bits, f.scfi[c][b], f.idx[c][b], previous.idx[c][b][2]);
  // Coded samples go before plain numbers: if L has resolution 3 and R has 9, the whole band of L
  // comes first. Within each loop L and R alternate.
  for (int b = 0; b <= f.lastBand; ++b) {
    for (int k = 0; k < kBandSamples; ++k)
      for (int c : {kL, kR})
        if (f.res[c][b] >= 1 && f.res[c][b] <= 7)
          bits.code(sample_table_v4(f.res[c][b]), f.q[c][b][k]);
    // Adding half the range makes the number non-negative: for res 8, -63 to 63 becomes 0 to 126
    // and fits 7 bits.
    for (int k = 0; k < kBandSamples; ++k)
      for (int c : {kL, kR})
        if (f.res[c][b] >= 8)
          bits.put(uint32_t(f.q[c][b][k] + kHalfRange[f.res[c][b]]), f.res[c][b] - 1);
  }
}

// A random frame that the layout can carry; indices close enough to their references for deltas.
inline QuantFrame random_frame(std::mt19937& rng, const Layout& layout,
                               const QuantFrame& previous) {
  // The copy keeps the third index of bands that send no scale factors this time, because a later
  // frame may use it as its delta reference.
  QuantFrame f = previous;
  f.lastBand = -1;
  for (int b = 0; b <= layout.maxBand; ++b) {
    const int top = (1 << raw_index_bits_v4(b)) - 1;
    for (int c : {kL, kR}) {
      // One draw in three forces an empty channel, so that gaps and different lastBand values
      // occur.
      const int index = rng() % 3 == 0 ? 0 : int(rng() % uint32_t(top + 1));
      f.res[c][b] = int8_t(resolution_from_index_v4(b, index));
    }
    if (b >= layout.intensityStart) f.res[kR][b] = 0;
    f.st[b] = layout.midSide && b < layout.intensityStart ? uint8_t(rng() & 1u) : 0;
    if (f.res[kL][b] != 0 || f.res[kR][b] != 0) f.lastBand = b;
  }
  for (int b = 0; b <= f.lastBand; ++b)
    for (int c : {kL, kR}) {
      if (!has_scf(f, layout, c, b)) continue;
      const unsigned scfi = rng() % 8;
      f.scfi[c][b] = uint8_t(scfi);
      auto& idx = f.idx[c][b];
      const int8_t prev = previous.idx[c][b][2];
      auto pick = [&](int reference) {
        return int8_t(
            (scfi & 1u) ? std::clamp(reference + int(rng() % 13) - 6, reference - 6, reference + 6)
                        : int(rng() % 64));
      };
      // An index that is not sent must equal the one it repeats, by the same cases as in
      // put_indices, or the frame would not read back unchanged.
      switch (scfi >> 1) {
        case 0:
          idx[0] = pick(prev);
          idx[1] = pick(idx[0]);
          idx[2] = pick(idx[1]);
          break;
        case 1:
          idx[0] = pick(prev);
          idx[1] = idx[2] = pick(idx[0]);
          break;
        case 2:
          idx[0] = idx[1] = pick(prev);
          idx[2] = pick(idx[1]);
          break;
        default:
          idx[0] = idx[1] = idx[2] = pick(prev);
          break;
      }
      // R in an intensity band gets scale factors but no samples.
      if (f.res[c][b] == 0) continue;
      const int d = kHalfRange[f.res[c][b]];
      for (int32_t& q : f.q[c][b]) q = int32_t(rng() % uint32_t(2 * d + 1)) - d;
    }
  return f;
}

// A whole stream: header, one length field per block of blockSize frames, the frames, the valid
// sample count of version 6, zero bits to the word end. `corrupt_block` >= 0 stores a wrong
// length for that block.
inline std::vector<uint8_t> stream_bytes(const Stream& s, const std::vector<QuantFrame>& frames,
                                         uint32_t valid_samples, int corrupt_block = -1) {
  Bits bits(std::size_t{1} << 20);
  const StreamHeader& h = s.header;
  bits.put(h.bitrate, 9);
  bits.put(h.intensityStereo, 1);
  bits.put(h.midSideStereo, 1);
  bits.put(h.streamVersion, 10);
  bits.put(uint32_t(h.maxBand), 5);
  bits.put(h.blockSize, 6);
  bits.put(h.frameCount, h.streamVersion == 4 ? 16 : 32);
  QuantFrame previous;
  BitPosition field;
  uint64_t block_start = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    // The length is known only when the block ends, so zeros hold its place until patch_bits, and
    // counting starts after the field. Seven frames in blocks of 3 put fields before frames 0, 3
    // and 6. blockSize must not be 0.
    if (i % h.blockSize == 0) {
      field = get_position(bits.writer);
      bits.put(0, kFrameLengthBits);
      block_start = bits.writer.total_bits;
    }
    put_frame(bits, s.layout, frames[i], previous);
    previous = frames[i];
    if ((i + 1) % h.blockSize == 0 || i + 1 == frames.size()) {
      uint32_t length = uint32_t(bits.writer.total_bits - block_start);
      if (int(i / h.blockSize) == corrupt_block) length += 5;
      (void)patch_bits(bits.writer, length, kFrameLengthBits, field);
    }
  }
  // Written after the last length was taken, so that length does not include it.
  if (h.streamVersion == 6) bits.put(valid_samples, kLastFrameSamplesBits);
  finish_bits(bits.writer);
  // A stream too big for the buffer gives an empty result, not a cut one.
  if (bits.writer.overflow) return {};
  std::vector<uint8_t> out(bits.writer.count * 4);
  store_words_le(std::span(bits.words).first(bits.writer.count), out);
  return out;
}

// Header fields of a generated stream, its frame count, the valid samples of version 6 and the
// block to damage (-1: none).
struct StreamPlan {
  uint32_t version, bitrate;
  int maxBand;
  bool intensity, midSide;
  uint32_t blockSize, frames, valid;
  int corruptBlock;
};

// The same plan and seed give the same bytes, which lets a test build a stream again.
inline std::vector<uint8_t> make_stream(const StreamPlan& plan, uint32_t seed = 1) {
  Stream s = set_up(plan.version, plan.bitrate, plan.maxBand, plan.intensity, plan.midSide);
  s.header.blockSize = plan.blockSize;
  s.header.frameCount = plan.frames;
  std::mt19937 rng(seed);
  std::vector<QuantFrame> frames;
  QuantFrame previous;
  for (uint32_t i = 0; i < plan.frames; ++i) {
    frames.push_back(random_frame(rng, s.layout, previous));
    previous = frames.back();
  }
  return stream_bytes(s, frames, plan.valid, plan.corruptBlock);
}

}  // namespace varq::dec::v456_test
