#pragma once
// One peakhist run: every input counted and written as plot files, then the gnuplot script.
#include <span>
#include <string>

#include "clip-statistics/amplitude_stats.h"
#include "clip-statistics/sample_source.h"

namespace varq::clip {

struct PeakhistRun {
  CountingState counting;
  CountTable counts{};
  MidRankTable ranks{};
  std::string probability_points;
  std::string file_text;
  bool data_written = false;  // the plain data file of the last input, which the plot reads
};

class ResultsFolder;

enum class StatisticsResult {
  written,
  not_written,   // counted, but a result file could not be written: the run ends with 255
  input_failed,  // no results: its header or decoder failed; the run ends with kExitCantOpen
  fatal,         // the input could not be opened or its decoder started: the run ends now
};

// Counts one input and writes its three files under the stem into the folder.
[[nodiscard]] StatisticsResult write_statistics(const char* name, const std::string& stem,
                                                const ResultsFolder& folder, PeakhistRun& run);

// args[0] is the program name. Returns the exit code.
[[nodiscard]] int peakhist_main(std::span<const char* const> args);

}  // namespace varq::clip
