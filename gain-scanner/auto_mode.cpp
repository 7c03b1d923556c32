#include <cmath>
#include <cstdio>
#include <vector>

#include "gain-scanner/album_groups.h"
#include "gain-scanner/header_patch.h"
#include "gain-scanner/levelscan_run.h"
#include "gain-scanner/scan_file.h"

namespace varq::gain {
namespace {

constexpr float kTitleDbLimit = 36.0f;
constexpr float kAlbumDbLimit = 24.0f;
constexpr const char* kGroupRule =
    "----------------------+-----------------------+-------------------------------";

double gain_factor_db(float db) {
  return std::pow(10.0, double(db) / 20.0);
}

// What one file gave: whether its title went into the album value, whether it failed, and an
// exit code other than kExitOk when the program must end.
struct FileOutcome {
  bool measured = false;
  bool failed = false;
  int exit_code = kExitOk;
};

FileOutcome measure_file(LevelscanRun& run, const char* name) {
  if (run.smart) {
    auto stored = read_stored_values(name);
    if (!stored) return {.failed = true};
    if (stored->any_stored) return {};
  }
  WritableCheck w = check_patchable(name);
  if (w == WritableCheck::CloseFailed) return {.exit_code = kExitCloseFailed};
  if (w != WritableCheck::Ok) return {.failed = true};
  ScanRecord& r = run.record;
  if (!scan_file(run.meter, name, r)) return {.exit_code = kExitCantDecode};
  if (r.titleDb > kTitleDbLimit) r.titleDb = 0.0f;
  if (r.albumDb > kAlbumDbLimit) r.albumDb = 0.0f;
  auto stored = read_stored_values(name);
  if (!stored) return {.measured = true, .failed = true};
  bool patched = patch_header(r, kPatchTitlePeak | kPatchTitleGain) == PatchStatus::Ok;
  std::printf("%+6.2f dB =>%+6.2f dB | %s => %s (%s)| %s\n", stored->titleGain / 100.0,
              double(r.titleDb), format_peak(run.peaks, stored->titlePeak),
              format_peak(run.peaks, r.titleMax),
              format_peak(run.peaks, r.titleMax * gain_factor_db(r.titleDb)), name);
  std::fflush(stdout);
  return {.measured = true, .failed = !patched};
}

// Files that already failed are left out: trying them again would only repeat their message.
void finish_group(LevelscanRun& run, std::span<const char* const> group,
                  const std::vector<bool>& failed, bool measured) {
  ScanRecord& r = run.record;
  int prefix = int(album_prefix_length(group[0]));
  std::printf("          =>%+6.2f dB |       => %s (%s)| %*.*s\n", double(r.albumDb),
              format_peak(run.peaks, r.albumMax),
              format_peak(run.peaks, r.albumMax * gain_factor_db(r.albumDb)), prefix, prefix,
              group[0]);
  std::fflush(stdout);
  if (!measured) return;  // keep what the files already carry
  for (size_t i = 0; i < group.size(); ++i) {
    if (failed[i]) continue;
    r.name = group[i];
    if (patch_header(r, kPatchAlbumPeak | kPatchAlbumGain) != PatchStatus::Ok)
      run.file_failed = true;
  }
}

}  // namespace

int run_auto_mode(LevelscanRun& run) {
  std::span<const char* const> rest = run.files;
  while (!rest.empty()) {
    std::span<const char* const> group = rest.first(album_group_size(rest));
    bool measured = false;
    std::vector<bool> failed(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
      FileOutcome outcome = measure_file(run, group[i]);
      if (outcome.exit_code != kExitOk) return outcome.exit_code;
      measured |= outcome.measured;
      failed[i] = outcome.failed;
      run.file_failed |= outcome.failed;
    }
    finish_group(run, group, failed, measured);
    rest = rest.subspan(group.size());
    if (!rest.empty()) {
      std::printf("%s\n", kGroupRule);
      run.record = ScanRecord{};
      (void)loudness_reset(run.meter, 44100.0L);
    }
  }
  return kExitOk;
}

}  // namespace varq::gain
