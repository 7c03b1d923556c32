#pragma once
// Steps of stream decoding shared between opening and the frame loop.
#include "decoder/stream_decoder.h"
#include "format/stream_header.h"

namespace varq::dec {

// Recognition, header, the sink's `opened`, tags, description and gain. `complete` when the
// frames may follow (the engine then stands at the first one); `rejected` or `stopped`
// otherwise.
[[nodiscard]] StreamStatus open_stream(DecoderRun& run, InputSource& in,
                                       const DecodeSettings& settings, PcmSink& sink,
                                       StreamHeader& header, double& overall_gain);

}  // namespace varq::dec
