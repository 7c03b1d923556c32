// Sample-exact seeking. A frame's parse depends on the frames before it only through the state a
// checkpoint holds; its synthesis only through the subband rows of the frame before (the filter
// memory spans 16 rows, fewer than a frame's 36). So decoding from the nearest checkpoint, with
// output from the frame before the target on, gives exactly the samples of a full decode.
#include "decoder_state.h"

namespace varq::lib {
namespace {

constexpr uint64_t kDelay = kFilterDelay;

bool restore(varq_decoder& d, const Checkpoint& c) {
  if (!load_at(d, c.bit)) return false;
  d.frame.res = c.res;
  d.frame.st = c.st;
  d.frame.scfi = c.scfi;
  d.frame.idx = c.idx;
  d.frame.lastBand = c.last_band;
  d.noise = c.noise;
  d.next_frame = c.frame;
  d.lost_frames = 0;
  d.ended = false;
  d.block_frame = -1;
  return true;
}

void clear_synthesis(varq_decoder& d) {
  d.matrix[0] = d.matrix[1] = dec::SubbandMatrix{};
  d.zero = dec::ZeroColumns{};
  d.synthesis[0] = d.synthesis[1] = dec::SynthesisChannel{};
  d.block_frame = -1;
}

}  // namespace

int seek_to(varq_decoder& d, uint64_t sample) {
  if (sample > d.total) return VARQ_EINVAL;
  d.pending = 0;
  if (sample == d.total) {
    d.pos = sample;
    return VARQ_OK;
  }
  const uint64_t at = sample + kDelay;
  const auto f = static_cast<uint32_t>(at / kFrameSamples);
  const bool in_order = d.block_frame == static_cast<int64_t>(f) - 1 && d.next_frame == f;
  if (d.block_frame == f || (in_order && !d.ended)) {
    d.pos = sample;
    return VARQ_OK;
  }
  const uint32_t warm = f > 0 ? f - 1 : 0;
  // Entries 0...k-1 lie at or before the first frame that must be synthesised.
  const std::size_t k = std::min<std::size_t>(warm / d.checkpoint_every + 1, d.checkpoints.size());
  const bool ahead = !d.ended && d.next_frame <= warm;
  const bool checkpoint_closer =
      k > 0 && d.checkpoints[k - 1].frame > d.next_frame && d.in.can_seek;
  if (!ahead || checkpoint_closer) {
    if (!d.in.can_seek) return VARQ_ENOSEEK;
    if (k == 0) return VARQ_EREAD;  // frame 0's entry is taken before anything is decoded
    if (!restore(d, d.checkpoints[k - 1])) return VARQ_EREAD;
  }
  clear_synthesis(d);
  d.pos = sample;
  int status = VARQ_OK;
  while (d.next_frame <= f) {
    const uint32_t i = d.next_frame;
    const FrameResult r = decode_next(d, i >= warm);
    if (r == FrameResult::truncated) return VARQ_ETRUNCATED;
    if (r == FrameResult::fatal) return VARQ_EBADFRAME;
    if (i == f && r == FrameResult::bad) status = VARQ_EBADFRAME;
  }
  if (status != VARQ_OK) d.pending = status;
  return VARQ_OK;
}

}  // namespace varq::lib
