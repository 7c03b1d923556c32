#include <cmath>
#include <cstdio>

#include "gain-scanner/header_patch.h"
#include "gain-scanner/levelscan_run.h"

namespace varq::gain {

void run_set_mode(LevelscanRun& run) {
  ScanRecord& r = run.record;
  r.titleDb = static_cast<float>(run.level.hundredths / 100.0);
  double factor = std::pow(10.0, double(r.titleDb) / 20.0);
  for (const char* name : run.files) {
    auto stored = read_stored_values(name);
    if (!stored) {
      run.file_failed = true;
      continue;
    }
    r.name = name;
    r.titleMax = stored->titlePeak;
    if (patch_header(r, kPatchTitleGain) != PatchStatus::Ok) run.file_failed = true;
    std::printf("%+6.2f dB =>%+6.2f dB | %s => %s (%s)| %s\n", stored->titleGain / 100.0,
                double(r.titleDb), format_peak(run.peaks, stored->titlePeak),
                format_peak(run.peaks, stored->titlePeak),
                format_peak(run.peaks, stored->titlePeak * factor), name);
    std::fflush(stdout);
  }
}

}  // namespace varq::gain
