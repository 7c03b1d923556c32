#pragma once
// The levelscan program after file-list expansion: options, modes, report and exit code.
#include <span>

#include "gain-scanner/level_args.h"
#include "gain-scanner/loudness.h"
#include "gain-scanner/peak_text.h"
#include "gain-scanner/scan_record.h"

namespace varq::gain {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitLevelRange = 2;
inline constexpr int kExitFileFailed =
    3;  // some file could not be opened, read, decoded or patched
inline constexpr int kExitCloseFailed = 6;
inline constexpr int kExitCantDecode = 9;

struct ListMaxima {
  double title_peak = 0.0;
  double album_peak = 0.0;
  double title_adjusted = 0.0;
  double album_adjusted = 0.0;
};

struct LevelscanRun {
  bool smart = false;
  bool tsv = false;  // the report for scripts instead of the tables
  LevelArg level;
  std::span<const char* const> files;
  LoudnessMeter meter;
  ScanRecord record;
  PeakFormatter peaks;
  ListMaxima maxima;
  bool file_failed = false;  // a file was skipped for an error, or its header not written
};

// args[0] is the program name. Returns the exit code.
[[nodiscard]] int levelscan_main(std::span<const char* const> args);

// The modes, run on the options already parsed into `run`; each returns the exit code.
[[nodiscard]] int run_auto_mode(LevelscanRun& run);
void run_set_mode(LevelscanRun& run);
void run_list_mode(LevelscanRun& run);
void run_list_all_mode(LevelscanRun& run);

}  // namespace varq::gain
