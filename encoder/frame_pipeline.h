#pragma once
// Steps of the encoder's frame loop between the filled PcmWindow and the packed frame:
// filterbank, model, stereo decision, scale factors, allocation, quantisation.
#include "encoder/pcm_window.h"
#include "encoder/psy/ath.h"
#include "encoder/psy/filterbank.h"
#include "encoder/psy/frame_types.h"
#include "encoder/psy/psy_model.h"
#include "encoder/psy/quantize.h"
#include "encoder/psy/scale_factors.h"
#include "encoder/psy/transients.h"

namespace varq::enc {

struct EncoderSettings;

// Everything the signal processing keeps from frame to frame; owned by one encoding run.
struct FramePipeline {
  bool primed = false;  // the analysis filterbank has seen the first input sample
  SubbandFrame subbands{};
  SmrSet smr{};
  FilterbankState filterbank{};
  PsyTables tables{};
  PsyState psy{};
  ShortFlags flags_left{}, flags_right{};
  BandFlags transient{};
  BandLevels levels{};
  NoiseShaping shaping{};
};

// Per-file set-up once the input's format and the final settings are known
// (derives the per-file values such as the coded bandwidth into `settings`).
void init_frame_pipeline(FramePipeline& pipeline, EncoderSettings& settings);

// Codes the frame in `window` (entries 448..1599 are new) into `frame`. The caller has cleared
// the resolutions; frame.scf and frame.ms_flags carry over from the previous frame.
void code_frame(FramePipeline& pipeline, EncoderSettings& settings, PcmWindow& window,
                QuantFrame& frame);

}  // namespace varq::enc
