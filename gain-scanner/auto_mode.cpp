/*
 * Scans the files group by group, writing each measured file's title values at once and the album
 * values only when its whole group is done. The run's record and meter carry over from file to
 * file within a group and are reset between groups. A close or decoding failure ends the run
 * immediately, leaving title values already written in place but the current group's album values
 * unwritten.
 */
#include <cmath>
#include <cstdio>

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

// Converts decibels to an amplitude factor for the peak after gain: +20 dB gives 10, 0 dB gives 1.
double gain_factor_db(float db) {
  return std::pow(10.0, double(db) / 20.0);
}

enum class FileOutcome { Skipped, Measured, CloseFailed, CantDecode };

FileOutcome measure_file(LevelscanRun& run, const char* name) {
  if (run.smart) {
    // In smart mode a file with any stored gain or peak is left alone, and so is one whose header
    // can't be read.
    auto stored = read_stored_values(name);
    if (!stored || stored->any_stored) return FileOutcome::Skipped;
  }
  WritableCheck w = check_patchable(name);
  if (w == WritableCheck::CloseFailed) return FileOutcome::CloseFailed;
  if (w != WritableCheck::Ok) return FileOutcome::Skipped;
  ScanRecord& r = run.record;
  if (!scan_file(run.meter, name, r)) return FileOutcome::CantDecode;
  // A gain above its limit is dropped to 0, not cut to the limit: 40 dB becomes 0 dB, while 36 dB
  // stays.
  if (r.titleDb > kTitleDbLimit) r.titleDb = 0.0f;
  if (r.albumDb > kAlbumDbLimit) r.albumDb = 0.0f;
  // Must come before the patch, as the printed line shows the old values beside the new ones.
  auto stored = read_stored_values(name);
  if (!stored) return FileOutcome::Measured;
  patch_header(r, kPatchTitlePeak | kPatchTitleGain);
  std::printf("%+6.2f dB =>%+6.2f dB | %s => %s (%s)| %s\n", stored->titleGain / 100.0,
              double(r.titleDb), format_peak(run.peaks, stored->titlePeak),
              format_peak(run.peaks, r.titleMax),
              format_peak(run.peaks, r.titleMax * gain_factor_db(r.titleDb)), name);
  std::fflush(stdout);
  return FileOutcome::Measured;
}

void finish_group(LevelscanRun& run, std::span<const char* const> group, bool measured) {
  ScanRecord& r = run.record;
  int prefix = int(album_prefix_length(group[0]));
  // The prefix length is both width and precision, so just the album part of the first name is
  // printed, or nothing when it is 0.
  std::printf("          =>%+6.2f dB |       => %s (%s)| %*.*s\n", double(r.albumDb),
              format_peak(run.peaks, r.albumMax),
              format_peak(run.peaks, r.albumMax * gain_factor_db(r.albumDb)), prefix, prefix,
              group[0]);
  std::fflush(stdout);
  if (!measured) return;  // keep what the files already carry
  for (const char* name : group) {
    r.name = name;
    patch_header(r, kPatchAlbumPeak | kPatchAlbumGain);
  }
}

}  // namespace

int run_auto_mode(LevelscanRun& run) {
  std::span<const char* const> rest = run.files;
  while (!rest.empty()) {
    std::span<const char* const> group = rest.first(album_group_size(rest));
    bool measured = false;
    for (const char* name : group) {
      FileOutcome outcome = measure_file(run, name);
      if (outcome == FileOutcome::CloseFailed) return kExitCloseFailed;
      if (outcome == FileOutcome::CantDecode) return kExitCantDecode;
      // One measured file is enough for the album values to go into every file of the group,
      // skipped ones included.
      measured |= outcome == FileOutcome::Measured;
    }
    finish_group(run, group, measured);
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
