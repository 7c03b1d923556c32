#pragma once
// Measuring one stream: decode it through the decoder program and feed the samples to the engine.
#include "gain-scanner/loudness.h"
#include "gain-scanner/scan_record.h"

namespace varq::gain {

// Fills the record; false (after "Can't decode") when the decoder cannot be started.
[[nodiscard]] bool scan_file(LoudnessMeter& meter, const char* name, ScanRecord& record);

}  // namespace varq::gain
