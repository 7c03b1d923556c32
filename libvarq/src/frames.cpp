// The library's frame loop: one frame at a time from the ring, with the frame-size check of the
// decoding loop, recovery behind a broken frame, and the seek-table entries taken on the way.
#include <algorithm>

#include "decoder/frame_v456.h"
#include "decoder_state.h"

namespace varq::lib {
namespace {

constexpr uint64_t kRingBits = uint64_t{kRingWords} * 32;

bool is_v7(uint32_t v) {
  return v == kVersion7 || v == kVersion71;
}

// Puts the reader on stream bit `target`, which lies within the words the ring holds.
void reposition(Ring& r, uint64_t target) {
  const uint64_t now = stream_bit(r);
  if (target >= now) {
    skip_bits(r.reader, target - now);
  } else {
    const int64_t offset = int64_t{r.reader.word_index()} * 32 + r.reader.bits_consumed();
    const uint64_t back = now - target;
    const uint64_t at = (static_cast<uint64_t>(offset) + kRingBits - back % kRingBits) % kRingBits;
    r.reader.reset();
    skip_bits(r.reader, at);
  }
  r.last_position = r.reader.position();
  r.bit = target;
}

void take_checkpoint(varq_decoder& d) {
  const uint32_t i = d.next_frame;
  if (i % d.checkpoint_every != 0 || i / d.checkpoint_every != d.checkpoints.size()) return;
  Checkpoint c;
  c.bit = stream_bit(d.ring);
  c.frame = i;
  c.res = d.frame.res;
  c.st = d.frame.st;
  c.scfi = d.frame.scfi;
  c.idx = d.frame.idx;
  c.last_band = d.frame.lastBand;
  c.noise = d.noise;
  d.checkpoints.push_back(c);
}

bool parse(varq_decoder& d, bool force_v7) {
  if (!force_v7 && !is_v7(d.header.streamVersion))
    return dec::decode_frame_v456(d.ring.reader, d.header, d.setup, d.frame);
  return dec::decode_frame_v7(d.ring.reader, d.setup, d.frame, d.noise);
}

// One frame with its length field and size check, as the decoding loop reads it.
FrameResult read_frame(varq_decoder& d, uint32_t i, bool force_v7) {
  const uint32_t block = force_v7 ? 1 : std::max<uint32_t>(d.header.blockSize, 1);
  Ring& r = d.ring;
  const int half = ring_half(r);
  if (i % block == 0) {
    d.length_field = r.reader.read(kFrameLengthBits);
    d.length_start = stream_bit(r);
    if (d.length_field > kMaxFrameBits) return FrameResult::fatal;
  }
  const bool ok = parse(d, force_v7);
  FrameResult result = FrameResult::ok;
  if ((i + 1) % block == 0 || !ok) {
    const uint64_t end = stream_bit(r);
    const uint64_t bits = end - d.length_start;
    const bool last_v45 = !force_v7 && i + 1 == d.header.frameCount && d.header.streamVersion < 6;
    if (!ok || (bits != d.length_field && !last_v45)) {
      if (end >= loaded_end(r)) return FrameResult::truncated;
      // Go on behind the block its length field describes; its frames not yet read are lost.
      reposition(r, d.length_start + d.length_field);
      d.lost_frames = block - 1 - i % block;
      result = FrameResult::bad;
    }
  }
  refill_if_moved(d, half);
  return result;
}

void clear_matrices(varq_decoder& d) {
  d.matrix[0] = d.matrix[1] = dec::SubbandMatrix{};
  d.zero = dec::ZeroColumns{};
}

// The block after the last counted frame: the extra gapless frame, or silence that lets the
// filterbank's delay run out.
FrameResult read_extra(varq_decoder& d, bool& coded) {
  coded = false;
  if (d.header.streamVersion < 6) return FrameResult::ok;
  if (!is_v7(d.header.streamVersion) || !d.header.trueGapless || d.header.frameCount == 0)
    return FrameResult::ok;
  const FrameResult r = read_frame(d, 0, true);
  coded = r == FrameResult::ok;
  return r;
}

}  // namespace

uint64_t stream_bit(Ring& r) {
  const uint32_t now = r.reader.position();
  r.bit += now - r.last_position;
  r.last_position = now;
  return r.bit;
}

int ring_half(const Ring& r) {
  return static_cast<int>(static_cast<uint32_t>(std::max(r.reader.word_index(), 0)) % kRingWords /
                          kHalfWords);
}

uint64_t loaded_end(const Ring& r) {
  return (r.first_word + r.words_loaded) * 32;
}

void refill_if_moved(varq_decoder& d, int half) {
  if (ring_half(d.ring) == half) return;
  d.ring.words_loaded +=
      read_words(d.in, d.ring.reader.ring.data() + half * kHalfWords, kHalfWords) / 4;
}

void skip_bits(BitReader& reader, uint64_t n) {
  for (; n >= 32; n -= 32) reader.skip(32);
  reader.skip(static_cast<unsigned>(n));
}

uint64_t total_length(const StreamHeader& h, uint32_t valid) {
  const uint64_t n = h.frameCount;
  if (n == 0) return 0;
  if (h.streamVersion < 6) return n < 2 ? 0 : (n - 1) * kFrameSamples - kFilterDelay;
  if (valid == 0 || valid > kFrameSamples) valid = kFrameSamples;
  return (n - 1) * kFrameSamples + valid;
}

bool load_at(varq_decoder& d, uint64_t bit) {
  Ring& r = d.ring;
  const uint64_t word = bit / 32;
  if (!move_to(d.in, d.in.start + static_cast<int64_t>(word * 4))) return false;
  r.reader.ring.fill(0);
  r.reader.reset();
  r.first_word = word;
  r.words_loaded = read_words(d.in, r.reader.ring.data(), kRingWords) / 4;
  r.reader.skip(static_cast<unsigned>(bit % 32));
  r.last_position = r.reader.position();
  r.bit = bit;
  return true;
}

FrameResult decode_next(varq_decoder& d, bool output) {
  const uint32_t i = d.next_frame;
  FrameResult result = FrameResult::ok;
  bool coded = false;
  if (i >= d.header.frameCount) {
    result = read_extra(d, coded);
  } else if (d.lost_frames > 0) {
    --d.lost_frames;
    result = FrameResult::bad;
  } else {
    take_checkpoint(d);
    result = read_frame(d, i, false);
    coded = result == FrameResult::ok;
    // The trailer's count of valid samples follows the last frame; it fixes the length also
    // where the input could not be scanned at opening.
    if (i + 1 == d.header.frameCount && d.header.streamVersion >= 6 &&
        (result == FrameResult::ok || result == FrameResult::bad)) {
      const uint32_t valid = d.ring.reader.read(kLastFrameSamplesBits);
      if (!d.total_scanned) d.total = total_length(d.header, valid);
    }
  }
  if (result == FrameResult::truncated || result == FrameResult::fatal) {
    d.ended = true;
    return result;
  }
  ++d.next_frame;
  if (!output) return result;
  if (coded)
    dec::dequantise(d.frame, d.setup, d.matrix[0], d.matrix[1], &d.zero);
  else
    clear_matrices(d);
  d.before_block[0] = d.synthesis[0];
  d.before_block[1] = d.synthesis[1];
  d.block_is_float = d.want_float;
  for (int c = 0; c < 2; ++c) {
    if (d.want_float)
      synthesise_float(d.block.data(), c, d.synthesis[c], d.matrix[c]);
    else
      d.synthesise(d.block16, c, d.synthesis[c], d.matrix[c], d.overdrive);
  }
  d.block_frame = i;
  return result;
}

void make_block_float(varq_decoder& d) {
  if (d.block_is_float) return;
  for (int c = 0; c < 2; ++c) {
    d.synthesis[c] = d.before_block[c];
    synthesise_float(d.block.data(), c, d.synthesis[c], d.matrix[c]);
  }
  d.block_is_float = true;
}

}  // namespace varq::lib
