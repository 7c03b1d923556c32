/*
 * Measures files album by album and writes gain and peak values into them. Each group is passed
 * over twice: the first pass scans every file and stores its title values at once, the second
 * stores the album values, which are known only after the last title. The passes share run.record
 * and run.meter, which gather the album's values across the group and must be reset before the
 * next one. A file's failure is noted in its result and in run.file_failed and the run goes on;
 * only an exit code other than kExitOk stops it.
 */
#include <cstdio>
#include <vector>

#include "common/console.h"
#include "gain-scanner/album_groups.h"
#include "gain-scanner/gain_tag.h"
#include "gain-scanner/header_patch.h"
#include "gain-scanner/levelscan_run.h"
#include "gain-scanner/scan_file.h"
#include "gain-scanner/tsv_report.h"

namespace varq::gain {
namespace {

constexpr float kTitleDbLimit = 36.0f;
constexpr float kAlbumDbLimit = 24.0f;
constexpr const char* kGroupRule =
    "----------------------+-----------------------+-------------------------------";

// What one file gave, and an exit code other than kExitOk when the program must end.
struct FileOutcome {
  FileResult result = FileResult::ok;
  bool measured = false;  // its title went into the album value
  int exit_code = kExitOk;
};

void print_title_line(LevelscanRun& run, const StoredValues& before, int16_t gain, uint16_t peak,
                      const char* name) {
  if (run.tsv) return;
  PeakFormatter& p = run.peaks;
  // Gains are stored in hundredths of a dB, so -350 prints as -3.50. The peak in brackets is the
  // new one with the new gain applied.
  std::printf("%+6.2f dB =>%+6.2f dB | %s => %s (%s)| %s\n", before.titleGain / 100.0, gain / 100.0,
              format_peak(p, before.titlePeak), format_peak(p, peak),
              format_peak(p, adjusted_peak(peak, gain)), name);
  std::fflush(stdout);
}

void print_not_decoded_line(LevelscanRun& run, const char* name) {
  if (run.tsv) return;
  auto stored = read_stored_values(name);
  std::printf("%+6.2f dB => ------ dB | %s => ----- (-----)| %s (not decoded, unchanged)\n",
              stored ? stored->titleGain / 100.0 : 0.0,
              format_peak(run.peaks, stored ? stored->titlePeak : 0), name);
  std::fflush(stdout);
}

FileOutcome measure_file(LevelscanRun& run, const char* name) {
  // In smart mode a file that already carries values returns before the scan, so it adds nothing
  // to the album value.
  if (run.smart) {
    auto stored = read_stored_values(name);
    if (!stored) return {.result = FileResult::failed};
    if (stored->any_stored) return {.result = FileResult::skipped};
  }
  // Comes before the scan, so that no time goes into decoding a file that cannot be patched.
  WritableCheck w = check_patchable(name);
  if (w == WritableCheck::CloseFailed) return {.exit_code = kExitCloseFailed};
  if (w != WritableCheck::Ok) return {.result = FileResult::failed};
  ScanRecord& r = run.record;
  switch (scan_file(run.meter, name, r)) {
    case ScanResult::cant_start:
      return {.exit_code = kExitCantDecode};
    case ScanResult::decode_failed:
      print_not_decoded_line(run, name);
      return {.result = FileResult::not_decoded};
    case ScanResult::measured:
      break;
  }
  // Unlike an album gain, a title gain above the limit is dropped, not held at it: 40 dB becomes
  // 0.
  if (r.titleDb > kTitleDbLimit) r.titleDb = 0.0f;
  // Must be read before the patch overwrites the old values. On failure the file still counts as
  // measured, since its title is already in the album value.
  auto before = read_stored_values(name);
  if (!before) return {.result = FileResult::failed, .measured = true};
  StoredValues after{};
  bool patched = patch_header_and_tag(r, kPatchTitlePeak | kPatchTitleGain, after);
  print_title_line(run, *before, gain_field(r.titleDb), peak_field(r.titleMax), name);
  return {.result = patched ? FileResult::ok : FileResult::failed, .measured = true};
}

bool histogram_silent(const Histogram& h) {
  // Bin 0 is left out: a histogram with counts only there, or with none at all, is silent.
  for (size_t i = 1; i < h.size(); ++i)
    if (h[i] != 0) return false;
  return true;
}

// An album of silence gets no gain, as a silent title does; any other album gain above the
// limit is held at the limit, which still brings the album up as far as allowed.
void limit_album_gain(LevelscanRun& run, const char* first_name) {
  ScanRecord& r = run.record;
  if (r.albumDb <= kAlbumDbLimit) return;
  if (histogram_silent(run.meter.album)) {
    r.albumDb = 0.0f;
    return;
  }
  console_message(
      "Album gain %+.2f dB of the album of '%s' is above the limit; %+.2f dB is "
      "stored\n",
      double(r.albumDb), first_name, double(kAlbumDbLimit));
  r.albumDb = kAlbumDbLimit;
}

void print_album_line(LevelscanRun& run, std::span<const char* const> group) {
  if (run.tsv) return;
  ScanRecord& r = run.record;
  // Used as both width and precision below, so just the album part of the first name is printed,
  // and nothing when the prefix is 0.
  int prefix = int(album_prefix_length(group[0]));
  int16_t gain = gain_field(r.albumDb);
  uint16_t peak = peak_field(r.albumMax);
  std::printf("          =>%+6.2f dB |       => %s (%s)| %*.*s\n", gain / 100.0,
              format_peak(run.peaks, peak), format_peak(run.peaks, adjusted_peak(peak, gain)),
              prefix, prefix, group[0]);
  std::fflush(stdout);
}

void print_group_rows(std::span<const char* const> group, const std::vector<FileResult>& results) {
  for (size_t i = 0; i < group.size(); ++i) {
    std::optional<StoredValues> v;
    // Read back from the file after patching, so the row shows what is stored now; a failed file
    // gets a row without values.
    if (results[i] != FileResult::failed) v = read_stored_values(group[i]);
    print_tsv_row(group[i], v ? &*v : nullptr, results[i]);
  }
}

// Files that already failed are left out: trying them again would only repeat their message.
// A file that did not decode keeps what it carries, album values included.
void finish_group(LevelscanRun& run, std::span<const char* const> group,
                  std::vector<FileResult>& results, bool measured) {
  ScanRecord& r = run.record;
  if (measured) limit_album_gain(run, group[0]);
  print_album_line(run, group);
  for (size_t i = 0; measured && i < group.size(); ++i) {
    if (results[i] == FileResult::failed || results[i] == FileResult::not_decoded) continue;
    // The patch finds its file through the record, so only the name changes here while the album
    // gain and peak stay the same for the whole group.
    r.name = group[i];
    StoredValues after{};
    if (!patch_header_and_tag(r, kPatchAlbumPeak | kPatchAlbumGain, after)) {
      results[i] = FileResult::failed;
      run.file_failed = true;
    }
  }
  if (run.tsv) print_group_rows(group, results);
}

}  // namespace

int run_auto_mode(LevelscanRun& run) {
  std::span<const char* const> rest = run.files;
  while (!rest.empty()) {
    // The group must hold at least one file, or rest would never shrink and the loop would not
    // end.
    std::span<const char* const> group = rest.first(album_group_size(rest));
    bool measured = false;
    std::vector<FileResult> results(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
      FileOutcome outcome = measure_file(run, group[i]);
      // Leaves at once, before finish_group: titles already patched in this group keep their new
      // values, but no album values or TSV rows follow.
      if (outcome.exit_code != kExitOk) return outcome.exit_code;
      measured |= outcome.measured;
      results[i] = outcome.result;
      run.file_failed |=
          outcome.result == FileResult::failed || outcome.result == FileResult::not_decoded;
    }
    finish_group(run, group, results, measured);
    rest = rest.subspan(group.size());
    if (!rest.empty()) {
      if (!run.tsv) std::printf("%s\n", kGroupRule);
      // Without both resets the next album would start with this one's peak and loudness.
      run.record = ScanRecord{};
      (void)loudness_reset(run.meter, 44100.0L);
    }
  }
  // Also returned when single files failed; the caller learns of those from run.file_failed.
  return kExitOk;
}

}  // namespace varq::gain
