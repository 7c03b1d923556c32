#pragma once
// Measuring one stream: decode it through the decoder program and feed the samples to the engine.
#include "gain-scanner/loudness.h"
#include "gain-scanner/scan_record.h"

namespace varq::gain {

enum class ScanResult {
  measured,
  decode_failed,  // the decoder ended with an error: record and album value are as before
  cant_start,     // "Can't decode" was printed; the program must end
};

// Measures the file into the record and the meter's album histogram. A decode that did not
// complete leaves both as they were, so that the album is measured without that title.
[[nodiscard]] ScanResult scan_file(LoudnessMeter& meter, const char* name, ScanRecord& record);

}  // namespace varq::gain
