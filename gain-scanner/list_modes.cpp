/*
 * Reads the gain and peak values already stored in each file's header and prints them; nothing is
 * measured or written here. Both modes walk run.files in order: a file that can't be read sets
 * run.file_failed and is passed over, the others print a row and feed run.maxima. After the loop
 * come the maximum rows and, if level.report is set, the K suggestions drawn from those maxima.
 * With run.tsv set, both modes give the same script report instead.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gain-scanner/album_groups.h"
#include "gain-scanner/header_patch.h"
#include "gain-scanner/levelscan_run.h"
#include "gain-scanner/tsv_report.h"

namespace varq::gain {
namespace {

constexpr const char* kListRule =
    "----------+--------------+-----------------------------------------------------";

// The adjusted maxima are taken per file, since the loudest file need not stay loudest once its
// gain is applied: a peak of 30000 at -6.00 dB falls to about 15036, below a peak of 20000 at 0
// dB.
void update_maxima(ListMaxima& m, const StoredValues& v) {
  m.title_peak = std::max(m.title_peak, double(v.titlePeak));
  m.album_peak = std::max(m.album_peak, double(v.albumPeak));
  m.title_adjusted = std::max(m.title_adjusted, adjusted_peak(v.titlePeak, v.titleGain));
  m.album_adjusted = std::max(m.album_adjusted, adjusted_peak(v.albumPeak, v.albumGain));
}

void print_k_line(const char* label, double peak) {
  std::optional<int> k = k_suggestion(peak);
  if (k)
    std::printf("  %s K%+d\n", label, *k);
  else
    std::printf("  %s n.a. (no peak stored)\n", label);
}

void print_suggestions(const ListMaxima& m) {
  std::printf("\n\nSuggested mode for\n");
  print_k_line("title based level scan:  ", m.title_adjusted);
  print_k_line("album based level scan:  ", m.album_adjusted);
  print_k_line("title based clipping prev:", m.title_peak);
  print_k_line("album based clipping prev:", m.album_peak);
  std::printf(
      "\nLast two setting only possible in plugins using K setting also for\nnon-levelscan "
      "modes.\n");
}

// Looks only at the next name, so the files of an album must be adjacent in the list; a prefix
// that comes back later gets a second album row. The last file always closes its album.
bool album_ends_after(std::span<const char* const> files, size_t i) {
  if (i + 1 >= files.size()) return true;
  size_t prefix = album_prefix_length(files[i]);
  return std::strncmp(files[i], files[i + 1], prefix) != 0;
}

// The script report lists what every file holds; maxima and suggestions are for people.
void run_tsv_list(LevelscanRun& run) {
  for (const char* name : run.files) {
    auto v = read_stored_values(name);
    // An unreadable file still gets a row, with empty value columns, so the report has one line
    // for each argument.
    run.file_failed |= !v;
    print_tsv_row(name, v ? &*v : nullptr, v ? FileResult::ok : FileResult::failed);
  }
}

}  // namespace

void run_list_mode(LevelscanRun& run) {
  if (run.tsv) return run_tsv_list(run);
  PeakFormatter& p = run.peaks;
  for (size_t i = 0; i < run.files.size(); ++i) {
    const char* name = run.files[i];
    auto v = read_stored_values(name);
    if (!v) {
      run.file_failed = true;
      continue;
    }
    // Gains are stored in hundredths of a dB, so -496 prints as -4.96. The peak in brackets is the
    // one left after that gain.
    std::printf("%+6.2f dB | %s (%s)| %s\n", v->titleGain / 100.0, format_peak(p, v->titlePeak),
                format_peak(p, adjusted_peak(v->titlePeak, v->titleGain)), name);
    if (album_ends_after(run.files, i)) {
      // printf takes width and precision as int. Both are the prefix length, so exactly that part
      // of the name is printed.
      int prefix = int(album_prefix_length(name));
      std::printf("%+6.2f dB | %s (%s)| %*.*s\n%s\n", v->albumGain / 100.0,
                  format_peak(p, v->albumPeak),
                  format_peak(p, adjusted_peak(v->albumPeak, v->albumGain)), prefix, prefix, name,
                  kListRule);
    }
    // Flushed per file, so that a reader on a pipe sees each row as soon as it is ready.
    std::fflush(stdout);
    update_maxima(run.maxima, *v);
  }
  const ListMaxima& m = run.maxima;
  std::printf("          | %s (%s)| %s\n", format_peak(p, m.title_peak),
              format_peak(p, m.title_adjusted), "--- maximum (title based) ---");
  std::printf("          | %s (%s)| %s\n", format_peak(p, m.album_peak),
              format_peak(p, m.album_adjusted), "--- maximum (album based) ---");
  if (run.level.report) print_suggestions(m);
  std::fflush(stdout);
}

void run_list_all_mode(LevelscanRun& run) {
  if (run.tsv) return run_tsv_list(run);
  PeakFormatter& p = run.peaks;
  for (const char* name : run.files) {
    auto v = read_stored_values(name);
    if (!v) {
      run.file_failed = true;
      continue;
    }
    // Takes four peak texts in one call, within the eight that the formatter keeps valid.
    std::printf("%+6.2f dB | %s (%s)|%+6.2f dB | %s (%s)| %s\n", v->titleGain / 100.0,
                format_peak(p, v->titlePeak),
                format_peak(p, adjusted_peak(v->titlePeak, v->titleGain)), v->albumGain / 100.0,
                format_peak(p, v->albumPeak),
                format_peak(p, adjusted_peak(v->albumPeak, v->albumGain)), name);
    std::fflush(stdout);
    update_maxima(run.maxima, *v);
  }
  const ListMaxima& m = run.maxima;
  std::printf("          | %s (%s)|          | %s (%s)| %s\n", format_peak(p, m.title_peak),
              format_peak(p, m.title_adjusted), format_peak(p, m.album_peak),
              format_peak(p, m.album_adjusted), "--- maximum ---");
  if (run.level.report) print_suggestions(m);
  std::fflush(stdout);
}

}  // namespace varq::gain
