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
};

// Counts one input and writes its three files below "results"; false when the program must end
// with kExitCantOpen.
[[nodiscard]] bool write_statistics(const char* name, PeakhistRun& run);

// args[0] is the program name. Returns the exit code.
[[nodiscard]] int peakhist_main(std::span<const char* const> args);

}  // namespace varq::clip
