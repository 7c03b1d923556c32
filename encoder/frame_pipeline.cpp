#include "encoder/frame_pipeline.h"

namespace varq::enc {

// Until the signal processing is wired in, every band is written uncoded.
void init_frame_pipeline(FramePipeline& pipeline, EncoderSettings&) { pipeline = {}; }

void code_frame(FramePipeline&, EncoderSettings&, PcmWindow&, QuantFrame& frame) {
  for (auto& channel : frame.res)
    for (int& r : channel) r = 0;
}

}  // namespace varq::enc
