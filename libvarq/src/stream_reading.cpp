// The library's frames from the engine shared with vqpdec: the seek-table entries taken on the
// way, silence for a broken frame and reading on behind it, and the trailer's count of valid
// samples, which fixes the length where the header left it unsure.
#include <algorithm>

#include "decoder_state.h"

namespace varq::lib {
namespace {

// How far behind a broken frame the engine looks for the next one: a few frames of the
// densest streams.
constexpr uint64_t kResyncReach = dec::kMaxFrameBits / 2;
// Broken frames one after the other before the rest of the stream counts as lost.
constexpr uint32_t kBrokenInRow = 8;
// The size of a frame before any was read: a dense stream's.
constexpr uint64_t kMeanGuess = 8192;

// A scale-factor index no stream holds: the reference of the bands whose own was lost. Indices
// coded relative to it stay below the table for two frames of the largest steps, while an
// escape (an absolute index) brings the band back into it.
constexpr int8_t kUnknownScf = -67;

void forget_scale_factors(varq_decoder& d) {
  for (auto& channel : d.engine.frame->idx)
    for (auto& band : channel) band[2] = kUnknownScf;
  d.scf_unknown = ~uint64_t{0};
}

// Whether channel c of band b takes its loudness from its own scale factors in this frame.
bool uses_own_scf(const QuantFrame& f, const dec::StreamSetup& s, int c, int b) {
  const int res = f.res[c][b];
  if (c == 1 && b >= s.intensity_start) return f.res[0][b] != 0;
  return res != 0 && !(c == 1 && (res == -2 || res == -3));
}

// Bands whose scale factors still rest on a lost reference are muted, not played at whatever
// loudness the wrong reference gives (full scale, as often as not); each gets its reference
// back with its next absolute index.
void mute_unknown_bands(varq_decoder& d) {
  QuantFrame& f = *d.engine.frame;
  const dec::StreamSetup& s = d.engine.setup;
  for (int b = 0; b < kBands; ++b) {
    bool mute = false;
    for (int c = 0; c < 2; ++c) {
      const uint64_t bit = uint64_t{1} << (32 * c + b);
      if ((d.scf_unknown & bit) == 0 || !uses_own_scf(f, s, c, b)) continue;
      const auto& idx = f.idx[c][b];
      if (*std::min_element(idx.begin(), idx.end()) >= kMinScfIndex) {
        d.scf_unknown &= ~bit;
      } else {
        f.idx[c][b][2] = kUnknownScf;  // no drift towards the table from frame to frame
        mute = true;
      }
    }
    if (mute) f.res[0][b] = f.res[1][b] = 0;
  }
}

void take_checkpoint(varq_decoder& d) {
  const uint64_t i = d.next_frame;
  if (i % d.checkpoint_every != 0 || i / d.checkpoint_every != d.checkpoints.size()) return;
  d.checkpoints.push_back(dec::engine_checkpoint(d.engine, i));
}

FrameResult read_frame(varq_decoder& d, uint64_t i) {
  dec::FrameEngine& e = d.engine;
  if (dec::engine_read_frame(e, d.reader, i, false)) {
    d.broken_in_row = 0;
    d.scf_reference_seen = true;
    if (d.scf_unknown != 0) mute_unknown_bands(d);
    return FrameResult::ok;
  }
  if (e.fault.end_of_data) return FrameResult::truncated;
  const uint64_t from = e.start_bit - kFrameLengthBits;
  const uint64_t by_length = e.start_bit + e.length_field;
  // A stream that is damaged throughout is given up rather than searched frame after frame,
  // and where a search found nothing it is not made again.
  if (i >= d.lost_from || ++d.broken_in_row > kBrokenInRow) {
    d.lost_from = std::min(d.lost_from, i);
    return FrameResult::fatal;
  }
  // Frames a few times the size of those so far, and a search over a few of them.
  const uint64_t mean = i > 0 && from > d.first_bit ? (from - d.first_bit) / i : kMeanGuess;
  const auto longest =
      static_cast<uint32_t>(std::clamp<uint64_t>(4 * mean, 4096, dec::kMaxFrameBits));
  const uint64_t reach = std::min<uint64_t>(kResyncReach, 3 * uint64_t{longest});
  if (!dec::engine_resync(e, d.reader, i, reach, longest)) {
    if (e.input_ended) return FrameResult::truncated;
    d.lost_from = i;
    return FrameResult::fatal;
  }
  // Behind a sound frame the lost one moved the references by a few steps at most, and they
  // are kept; in front of the first one they are the stream's starting zeros, which are no
  // reference at all for what follows.
  if (!d.scf_reference_seen) forget_scale_factors(d);
  const uint32_t block = std::max<uint32_t>(e.header.blockSize, 1);
  d.lost_frames = static_cast<uint32_t>(block - 1 - i % block);
  // Found by looking rather than by the length field: the frames passed over count as lost,
  // as many as the distance holds frames of the size seen so far.
  const uint64_t at = dec::engine_bit(e);
  if (at != by_length && i > 0 && from > d.first_bit) {
    const uint64_t mean = (from - d.first_bit) / i;
    const uint64_t passed = mean > 0 ? (at - from + mean / 2) / mean : 1;
    if (passed > 1) d.lost_frames += static_cast<uint32_t>(std::min<uint64_t>(passed - 1, 64));
  }
  return FrameResult::bad;
}

// The block after the last counted frame: the extra gapless frame, or silence that lets the
// filterbank's delay run out.
FrameResult read_extra(varq_decoder& d, bool& coded) {
  dec::FrameEngine& e = d.engine;
  coded = false;
  if (!dec::is_version7(e.header.streamVersion) || !e.header.trueGapless || e.frame_count == 0)
    return FrameResult::ok;
  if (dec::engine_read_frame(e, d.reader, e.frame_count, true)) {
    coded = true;
    if (d.scf_unknown != 0) mute_unknown_bands(d);
    return FrameResult::ok;
  }
  return e.fault.end_of_data ? FrameResult::truncated : FrameResult::bad;
}

// Behind the last frame: its count of valid samples, and so the length.
void read_trailer(varq_decoder& d) {
  dec::FrameEngine& e = d.engine;
  uint32_t valid = 0;
  if (e.header.streamVersion < 6 || !dec::engine_read_valid(e, valid)) return;
  if (e.found_end) valid = e.found_end->valid;
  if (!d.total_exact || e.found_end) d.total = total_length(e.header, e.frame_count, valid);
  d.total_exact = true;
}

}  // namespace

void scf_state_from_frame(varq_decoder& d) {
  d.scf_unknown = 0;
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b < kBands; ++b)
      if (d.engine.frame->idx[c][b][2] == kUnknownScf) d.scf_unknown |= uint64_t{1} << (32 * c + b);
}

uint64_t total_length(const StreamHeader& h, uint64_t n, uint32_t valid) {
  if (n == 0) return 0;
  if (h.streamVersion < 6) return n < 2 ? 0 : (n - 1) * kFrameSamples - kFilterDelay;
  if (valid == 0 || valid > kFrameSamples) valid = kFrameSamples;
  return (n - 1) * kFrameSamples + valid;
}

FrameResult decode_next(varq_decoder& d, bool output) {
  dec::FrameEngine& e = d.engine;
  const uint64_t i = d.next_frame;
  FrameResult result = FrameResult::ok;
  bool coded = false;
  if (i >= e.frame_count) {
    result = read_extra(d, coded);
  } else if (d.lost_frames > 0) {
    --d.lost_frames;
    result = FrameResult::bad;
  } else {
    take_checkpoint(d);
    result = read_frame(d, i);
    coded = result == FrameResult::ok;
    if (coded) {
      d.instant_bits += kFrameLengthBits + e.length_field;
      ++d.instant_frames;
    }
    if (result == FrameResult::ok || result == FrameResult::bad) {
      (void)dec::engine_trailer_here(e, i + 1);
      if (i + 1 == e.frame_count) read_trailer(d);
    }
  }
  if (result == FrameResult::truncated || result == FrameResult::fatal) {
    d.ended = true;
    return result;
  }
  ++d.next_frame;
  if (!output) return result;
  if (coded)
    dec::engine_dequantise(e);
  else
    dec::engine_clear_matrices(e);
  if (d.mixed) {
    d.before_block[0] = e.synthesis[0];
    d.before_block[1] = e.synthesis[1];
  }
  d.block_is_float = d.want_float;
  if (d.want_float)
    dec::engine_synthesise_float(e);
  else
    dec::engine_synthesise_pcm(e, d.overdrive);
  d.block_frame = static_cast<int64_t>(i);
  return result;
}

bool make_block_float(varq_decoder& d) {
  dec::FrameEngine& e = d.engine;
  if (d.block_is_float) return true;
  if (d.mixed) {
    e.synthesis[0] = d.before_block[0];
    e.synthesis[1] = d.before_block[1];
    dec::engine_synthesise_float(e);
    d.block_is_float = true;
    return true;
  }
  // The first change of kind: the block is decoded again, and from now on every block keeps
  // what it takes to redo it.
  d.mixed = true;
  if (d.in.can_seek) {
    const uint64_t at = d.pos;
    d.block_frame = -1;
    return seek_to(d, at) == VARQ_OK && d.block_is_float;
  }
  for (std::size_t k = 0; k < e.floats.size(); ++k) e.floats[k] = e.pcm[k];
  d.block_is_float = true;
  return true;
}

}  // namespace varq::lib
