/*
 * Writes one title gain, given on the command line, into every listed file without decoding any of
 * them. Each file's stored values are read first, then patched through the shared record, then
 * reported as a table line or a script row. A file that fails to read or patch sets
 * run.file_failed and the loop goes on.
 */
#include <cstdio>

#include "gain-scanner/gain_tag.h"
#include "gain-scanner/header_patch.h"
#include "gain-scanner/levelscan_run.h"
#include "gain-scanner/tsv_report.h"

namespace varq::gain {

void run_set_mode(LevelscanRun& run) {
  ScanRecord& r = run.record;
  r.titleDb = static_cast<float>(run.level.hundredths / 100.0);
  // What is shown is what the field receives (1.13 is stored as 112: the float lies below).
  const int16_t gain = gain_field(r.titleDb);
  for (const char* name : run.files) {
    auto stored = read_stored_values(name);
    if (!stored) {
      run.file_failed = true;
      if (run.tsv) print_tsv_row(name, nullptr, FileResult::failed);
      continue;
    }
    r.name = name;
    // The gain is set by hand but the peak was not measured anew, so the record carries the file's
    // own stored peak.
    r.titleMax = stored->titlePeak;
    // A copy, so that the table can still show the old gain beside the new one.
    StoredValues after = *stored;
    bool ok = patch_header_and_tag(r, kPatchTitleGain, after);
    run.file_failed |= !ok;
    if (run.tsv) {
      print_tsv_row(name, &after, ok ? FileResult::ok : FileResult::failed);
      continue;
    }
    std::printf("%+6.2f dB =>%+6.2f dB | %s => %s (%s)| %s\n", stored->titleGain / 100.0,
                gain / 100.0, format_peak(run.peaks, stored->titlePeak),
                format_peak(run.peaks, stored->titlePeak),
                format_peak(run.peaks, adjusted_peak(stored->titlePeak, gain)), name);
    std::fflush(stdout);
  }
}

}  // namespace varq::gain
