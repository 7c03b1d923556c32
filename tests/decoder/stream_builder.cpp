/*
 * Turns frame contents into the bytes of a version 7 stream. The constructor writes the header,
 * each added frame goes behind it as a length field and its bits, and finish adds the trailer,
 * pads to whole words and patches the header fields known only then. Scale-factor references carry
 * over from frame to frame, so frames must be added in playing order. Values the syntax cannot
 * express throw instead of producing a different stream.
 */
#include "stream_builder.h"

#include <algorithm>
#include <stdexcept>

namespace varq::test {
namespace {

constexpr int L = 0, R = 1;

// Resolutions of -2 and below have no indices of their own. In an intensity band the right channel
// still has them whenever the left one is not empty, because only the samples are shared.
bool carries_scf(const QuantFrame& f, int c, int b, int is) {
  const int res = f.res[c][b];
  return res >= 1 || res == -1 || (c == R && b >= is && f.res[L][b] != 0);
}

}  // namespace

QuantFrame silent_frame() {
  return QuantFrame{};
}

StreamBuilder::StreamBuilder(const StreamHeader& header, std::size_t capacity_words)
    : header_(header), words_(capacity_words) {
  // The writer fills the storage of words_, so that vector must not be resized or moved
  // afterwards.
  w_.words = words_;
  max_band_ = effective_max_band(header.maxBand, header.bitrate);
  if (header.intensityStereo) {
    const uint32_t r = header.bitrate;
    // For example, a bitrate of 128 starts intensity stereo at band 12, or at max_band_ if that is
    // lower.
    const int start = r <= 64 ? 4 : r <= 112 ? 8 : r <= 160 ? 12 : 16;
    intensity_start_ = std::min(start, max_band_);
  } else {
    // One past the last band makes b < is true for each coded band.
    intensity_start_ = max_band_ + 1;
  }
  if (!write_stream_header(w_, header_)) throw std::runtime_error("header");
}

void StreamBuilder::put_code(const CodeTable& t, int value) {
  if (value < t.first_value || value > t.last_value()) throw std::runtime_error("no such code");
  const CodeEntry& e = t.code_for(value);
  put_bits(w_, e.bits, e.length);
}

// Steps of -5 to 3 have a code of their own. From 0 to 7 the step is too large, so the escape code
// and four raw bits follow. Negative resolutions do not fit the raw form: they ignore a wish to
// escape, and going from 5 to -2 throws.
void StreamBuilder::put_resolution(int res, int previous, bool escape) {
  const int d = res - previous;
  const bool raw_possible = res >= 0 && res <= 15;
  if (d >= -5 && d <= 3 && !(escape && raw_possible)) {
    put_code(resolution_delta_table(), d);
  } else {
    if (res < 0 || res > 15) throw std::runtime_error("resolution needs a delta");
    put_code(resolution_delta_table(), kResolutionDeltaEscape);
    put_bits(w_, uint32_t(res), 4);
  }
}

// Works like the resolutions with steps of -7 to 7 and six raw bits: 20 after 10 needs the escape,
// 14 after 10 does not.
void StreamBuilder::put_index(int value, int reference, bool escape) {
  const int e = value - reference;
  const bool raw_possible = value >= 0 && value <= 63;
  if (e >= -7 && e <= 7 && !(escape && raw_possible)) {
    put_code(scf_delta_table(), e);
  } else {
    if (value < 0 || value > 63) throw std::runtime_error("index needs a delta");
    put_code(scf_delta_table(), kScfDeltaEscape);
    put_bits(w_, uint32_t(value), 6);
  }
}

void StreamBuilder::put_samples(int res, bool table_b, const std::array<int32_t, kBandSamples>& q) {
  if (res >= 8) {
    // From resolution 8 on, samples are raw: the offset makes them non-negative, and no table bit
    // is sent.
    for (int32_t x : q) put_bits(w_, uint32_t(x + kHalfRange[res]), res - 1);
    return;
  }
  put_bits(w_, table_b ? 1 : 0, 1);
  const CodeTable& t = sample_table(res, table_b);
  if (res == 1) {
    // Three samples of -1 to 1 share one code as base-3 digits, the first lowest: 1, 0, -1 gives 2
    // + 3 + 0 = 5.
    for (int k = 0; k < 36; k += 3)
      put_code(t, (q[k] + 1) + 3 * (q[k + 1] + 1) + 9 * (q[k + 2] + 1));
  } else if (res == 2) {
    // Two samples of -2 to 2 form base-5 digits: 2, -1 gives 4 + 5 = 9.
    for (int k = 0; k < 36; k += 2) put_code(t, (q[k] + 2) + 5 * (q[k + 1] + 2));
  } else {
    for (int32_t x : q) put_code(t, x);
  }
}

// Writes four passes over the bands: resolutions, index selections, indices, samples. The last
// three stop at the highest band with content.
void StreamBuilder::write_frame_bits(const QuantFrame& f, const FrameChoices& c) {
  const int is = intensity_start_;
  int last = -1;
  for (int b = 0; b <= max_band_; ++b) {
    const int rl = f.res[L][b], rr = b < is ? f.res[R][b] : 0;
    if (b == 0) {
      put_bits(w_, uint32_t(rl), 4);
      if (is > 0) {
        put_bits(w_, uint32_t(rr), 4);
        if (header_.midSideStereo && (rl || rr)) put_bits(w_, f.st[0], 1);
      }
    } else {
      put_resolution(rl, f.res[L][b - 1], c.escape_resolutions);
      if (b < is) {
        put_resolution(rr, f.res[R][b - 1], c.escape_resolutions);
        if (header_.midSideStereo && (rl || rr)) {
          if (rr == -3)
            put_bits(w_, f.st[b] / 4u, 2);
          else
            put_bits(w_, f.st[b], rr == -2 ? 4 : 1);
        }
      }
    }
    if (rl || rr) last = b;
  }
  for (int b = 0; b <= last; ++b)
    for (int ch = 0; ch < 2; ++ch)
      if (carries_scf(f, ch, b, is)) {
        const auto& i = f.idx[ch][b];
        // 3 means all three indices are equal, 2 the first two, 1 the last two, 0 neither
        // neighbouring pair. 10, 10, 12 gives 2, so only the first and third are sent.
        put_code(scfi_table(), 2 * (i[0] == i[1]) + (i[1] == i[2]));
      }
  for (int b = 0; b <= last; ++b)
    for (int ch = 0; ch < 2; ++ch) {
      if (!carries_scf(f, ch, b, is)) continue;
      const auto& i = f.idx[ch][b];
      const bool e = c.escape_indices;
      const int ref = last_idx_[ch][b];
      switch (2 * (i[0] == i[1]) + (i[1] == i[2])) {
        case 0:
          put_index(i[0], ref, e), put_index(i[1], i[0], e), put_index(i[2], i[1], e);
          break;
        case 1:
          put_index(i[0], ref, e), put_index(i[1], i[0], e);
          break;
        case 2:
          put_index(i[0], ref, e), put_index(i[2], i[1], e);
          break;
        default:
          put_index(i[0], ref, e);
          break;
      }
      // Bands without indices skip this and keep their older reference for a later frame.
      last_idx_[ch][b] = i[2];
    }
  for (int b = 0; b <= last; ++b)
    for (int ch = 0; ch < 2; ++ch) {
      const int res = ch == R && b >= is ? 0 : f.res[ch][b];
      if (res >= 1) put_samples(res, c.table_b[ch][b], f.q[ch][b]);
    }
}

void StreamBuilder::add_frame(const QuantFrame& frame, const FrameChoices& choices) {
  const BitPosition at = get_position(w_);
  put_bits(w_, 0, kFrameLengthBits);
  // Taken after the placeholder, so the patched length leaves out the length field itself.
  const uint64_t before = w_.total_bits;
  write_frame_bits(frame, choices);
  if (!patch_bits(w_, uint32_t(w_.total_bits - before), kFrameLengthBits, at))
    throw std::runtime_error("patch");
  ++frames_;
}

void StreamBuilder::add_frame_with_length(const QuantFrame& frame, uint32_t length_field) {
  put_bits(w_, length_field, kFrameLengthBits);
  write_frame_bits(frame, {});
  ++frames_;
}

std::vector<uint8_t> StreamBuilder::finish(uint32_t valid_samples, const QuantFrame* extra) {
  put_bits(w_, valid_samples & 0x7FF, kLastFrameSamplesBits);
  if (extra != nullptr) {
    add_frame(*extra);
    // The extra frame sits behind the trailer and is not part of the header's frame count.
    --frames_;
  }
  finish_bits(w_);
  if (w_.overflow) throw std::runtime_error("stream too long for the builder");
  std::vector<uint8_t> bytes(w_.count * 4);
  store_words_le(std::span<const uint32_t>(words_.data(), w_.count), bytes);
  const auto count = frame_count_bytes(frames_);
  std::copy(count.begin(), count.end(), bytes.begin() + kFrameCountOffset);
  // Flags and levels are set here so that they do not depend on what the header writer fills in.
  bytes[11] = uint8_t((bytes[11] & 0x7F) | (header_.intensityStereo ? 0x80 : 0));
  const auto gap = gapless_bytes(valid_samples);
  bytes[kGaplessOffset] = gap[0];
  // The top bit of this byte says whether the valid-sample count is to be used for gapless ends.
  bytes[kGaplessOffset + 1] = uint8_t(header_.trueGapless ? gap[1] : gap[1] & 0x7F);
  GainFields g{header_.maxLevel, header_.titlePeak, header_.titleGain, header_.albumPeak,
               header_.albumGain};
  write_gain_fields(g, std::span<uint8_t, kGainFieldsEnd>(bytes.data(), kGainFieldsEnd));
  return bytes;
}

}  // namespace varq::test
