#pragma once
// The report for scripts (--tsv): one tab-separated line per file with the values it holds.
#include "gain-scanner/header_patch.h"

namespace varq::gain {

// What became of a file, the last column.
enum class FileResult {
  ok,           // measured, set or listed
  skipped,      // --smart found values; it still took the album values
  failed,       // could not be opened, read or patched
  not_decoded,  // the decoder did not finish; nothing was written
};

void print_tsv_heading();
// `stored` null leaves the value columns empty.
void print_tsv_row(const char* name, const StoredValues* stored, FileResult result);

}  // namespace varq::gain
