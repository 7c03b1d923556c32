// Sample-exact seeking. A frame's parse depends on the frames before it only through the state a
// checkpoint holds; its synthesis only through the subband rows of the frame before (the filter
// memory spans 16 rows, fewer than a frame's 36). So decoding from the nearest checkpoint, with
// output from the frame before the target on, gives exactly the samples of a full decode. The
// table grows as frames are read; a seek beyond it reads forward from its last entry.
#include <algorithm>

#include "decoder_state.h"

namespace varq::lib {
namespace {

constexpr uint64_t kDelay = kFilterDelay;

bool restore(varq_decoder& d, const dec::EngineCheckpoint& c) {
  if (!dec::engine_restore(d.engine, d.reader, c)) return false;
  d.next_frame = c.frame;
  d.lost_frames = 0;
  // A checkpoint taken behind damage may hold bands still waiting for their scale factors.
  scf_state_from_frame(d);
  d.scf_reference_seen = c.frame > 0;
  d.broken_in_row = 0;
  d.ended = false;
  d.block_frame = -1;
  return true;
}

void clear_synthesis(varq_decoder& d) {
  dec::engine_clear_matrices(d.engine);
  d.engine.synthesis[0] = d.engine.synthesis[1] = dec::SynthesisChannel{};
  d.block_frame = -1;
}

// An estimated length does not stop a seek: the frames up to the target tell.
bool beyond_end(const varq_decoder& d, uint64_t sample) {
  return d.total_exact && sample > d.total;
}

int seek_once(varq_decoder& d, uint64_t sample) {
  if (beyond_end(d, sample)) return VARQ_EINVAL;
  d.pending = 0;
  if (d.total_exact && sample == d.total) {
    d.pos = sample;
    return VARQ_OK;
  }
  const uint64_t at = sample + kDelay;
  const uint64_t f = at / kFrameSamples;
  const bool in_order = d.block_frame + 1 == static_cast<int64_t>(f) && d.next_frame == f;
  if (d.block_frame == static_cast<int64_t>(f) || (in_order && !d.ended)) {
    d.pos = sample;
    return VARQ_OK;
  }
  const uint64_t warm = f > 0 ? f - 1 : 0;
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
  int status = VARQ_OK;
  while (d.next_frame <= f) {
    const uint64_t i = d.next_frame;
    const FrameResult r = decode_next(d, i >= warm);
    if (r == FrameResult::truncated) return VARQ_ETRUNCATED;
    if (r == FrameResult::fatal) return VARQ_EBADFRAME;
    if (i == f && r == FrameResult::bad) status = VARQ_EBADFRAME;
    // The real end, found on the way, may lie before the target.
    if (d.total_exact && sample > d.total) return VARQ_EINVAL;
    if (d.total_exact && sample == d.total) break;
  }
  d.pos = sample;
  if (status != VARQ_OK) d.pending = status;
  return VARQ_OK;
}

}  // namespace

int seek_to(varq_decoder& d, uint64_t sample) {
  if (beyond_end(d, sample)) return VARQ_EINVAL;
  const uint64_t before = d.pos;
  const int e = seek_once(d, sample);
  if (e == VARQ_OK) return e;
  // Reading goes on where it stood, as far as the input allows.
  if (d.in.can_seek && !beyond_end(d, before)) (void)seek_once(d, before);
  d.pos = before;
  return e;
}

}  // namespace varq::lib
