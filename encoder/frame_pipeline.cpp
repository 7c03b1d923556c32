/*
 * Runs the signal processing of one frame, from the window to quantised values, on state kept in
 * FramePipeline. Each step feeds later ones: the subbands and the model's results go into the
 * stereo choice, the scale factor step yields the levels that noise shaping and allocation use,
 * and quantisation comes last. init_frame_pipeline must run before the first code_frame of a file.
 */
#include "encoder/frame_pipeline.h"

#include "encoder/psy/allocation.h"
#include "encoder/psy/mid_side.h"
#include "encoder/psy/noise_shaping.h"
#include "encoder/settings.h"

namespace varq::enc {
namespace {

void scale_factors(FramePipeline& p, EncoderSettings& s, QuantFrame& frame) {
  // The tally starts from the totals in the settings and is written back, so it carries on from
  // frame to frame.
  ClipTally clips{s.clip_count, s.peak};
  compute_scale_factors(s.max_band, {s.newcomb, s.xlevel}, p.subbands, frame.scf, p.levels, clips);
  s.clip_count = clips.clip_count;
  s.peak = clips.peak;
}

void noise_shaping(FramePipeline& p, const EncoderSettings& s, const QuantFrame& frame) {
  const NoiseShapingInput in{s.max_band,   s.ans,       frame.ms_flags, p.smr,
                             p.psy.thrBin, p.transient, frame};
  adaptive_noise_shaping(in, p.levels, p.shaping);
}

}  // namespace

void init_frame_pipeline(FramePipeline& pipeline, EncoderSettings& settings) {
  init_scalefactor_tables();
  init_noise_shaping_tables();
  init_filterbank_tables();
  // Makes the next code_frame prime the filterbank from the new input's history.
  pipeline.primed = false;
  pipeline.psy.ms_thresholds = ms_thresholds;
  init_psy_state(pipeline.psy, settings);
  init_psychoacoustics(pipeline.tables, settings);
}

void code_frame(FramePipeline& p, EncoderSettings& s, PcmWindow& window, QuantFrame& frame) {
  const int max_band = s.max_band;
  if (!p.primed) {
    // The history holds copies of the first sample as read; entry 448 may already be faded in.
    prime_analysis_filterbank(p.filterbank, window.ch[kLeft][kHistory - 1],
                              window.ch[kRight][kHistory - 1], p.subbands, max_band);
    p.primed = true;
  }
  analyze_frame(p.filterbank, window, p.subbands, max_band);
  psycho_model_frame(p.psy, p.tables, s, window, p.smr, p.flags_left, p.flags_right);
  if (s.minSMR > 0) apply_min_smr(max_band, s.minSMR, p.smr);
  if (s.ms != 0) choose_mid_side(max_band, frame.ms_flags, p.smr, p.subbands);
  scale_factors(p, s, frame);
  band_transients(p.transient, p.flags_left, p.flags_right);
  if (s.ans != 0) noise_shaping(p, s, frame);
  const AllocationOptions alloc{max_band, s.PNS, QuantGains{s.quant_gain},
                                p.tables.tuned.fit_tolerance};
  for (int c = 0; c < 2; ++c)
    allocate_bits(alloc, c, p.smr.smr[c], p.levels, p.transient, p.subbands, frame);
  // With noise shaping off a null pointer is passed, so that the shaping left in p is not applied.
  quantize_frame(max_band, p.subbands, alloc.gains, s.ans != 0 ? &p.shaping : nullptr, frame);
}

}  // namespace varq::enc
