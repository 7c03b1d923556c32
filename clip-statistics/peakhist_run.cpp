/*
 * Turns each input into three result files and then has the inputs with a data file plotted
 * together. peakhist_main fixes the stems and calls write_statistics per input, which counts the
 * samples, derives the tables and passes them to write_result_files. One PeakhistRun serves all
 * inputs in turn, so whatever is appended to or flagged in it has to be reset each time. Failures
 * are mostly remembered until after the plot and only then become the exit code; a fatal one ends
 * the run at once.
 */
#include "clip-statistics/peakhist_run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "clip-statistics/input_name.h"
#include "clip-statistics/plot_script.h"
#include "clip-statistics/results_folder.h"
#include "clip-statistics/xmgr_template.h"
#include "common/console.h"
#include "common/version.h"

namespace varq::clip {
namespace {

constexpr int kExitNoInput = 1;
// The system keeps the low eight bits of an exit code, so the shell sees 255.
constexpr int kExitNotWritten = -1;

constexpr const char* kUsage =
    "usage: peakhist input...\n"
    "\n"
    "Counts the 16-bit sample values of each input and writes into the folder \"results\"\n"
    "a normal-probability plot (STEM.xmgr-1, and its points as STEM) and the amplitude\n"
    "distribution (STEM.xmgr-2), then Album.plot, which gnuplot draws as Album.png.\n"
    "Inputs by extension: .wav (read directly), .vrq .vqp .vqx (through vqpdec),\n"
    ".mp3 (mpg123), .pac (lpac), - for standard input; anything else is read as\n"
    "headerless 16-bit PCM. Every argument is an input (name a file \"--help\" ./--help).\n"
    "\n"
    "peakhist --help | --version : this text | the version\n"
    "\n"
    "exit code: that of gnuplot; 1 no input named, 9 an input could not be opened or\n"
    "decoded (the others are still done where it could be opened), 255 a result file or\n"
    "the plot script could not be written\n";

// Reports a result file that could not be created or written; false ends the input.
bool write_result(const ResultsFolder& folder, const std::string& name, const std::string& text) {
  switch (write_result_file(folder, name, text)) {
    case WriteResult::written:
      return true;
    case WriteResult::not_created:
      console_message("Can't create '%s/%s'\n", kResultsDir, name.c_str());
      return false;
    case WriteResult::not_written:
      console_message("Can't write '%s/%s'\n", kResultsDir, name.c_str());
      return false;
  }
  return false;
}

bool write_result_files(const ResultsFolder& folder, const std::string& stem, PeakhistRun& run) {
  // The append functions add to what is there, so without clearing, the points of the previous
  // input would stay in front.
  run.probability_points.clear();
  append_probability_points(run.ranks, total_samples(run.counts), run.probability_points);

  std::string& text = run.file_text;
  text.clear();
  append_xmgr_head(XmgrPlot::probability, stem, 0.0, text);
  text += run.probability_points;
  text += "&\n\n";
  if (!write_result(folder, stem + ".xmgr-1", text)) return false;
  if (!write_result(folder, stem, run.probability_points)) return false;
  // Set before the distribution file is tried: the plot needs only the plain data file, so an
  // input whose .xmgr-2 fails is still drawn.
  run.data_written = true;

  text.clear();
  append_xmgr_head(XmgrPlot::distribution, stem, distribution_ymax(run.counts), text);
  append_distribution_points(run.counts, text);
  text += "&\n\n";
  return write_result(folder, stem + ".xmgr-2", text);
}

}  // namespace

StatisticsResult write_statistics(const char* name, const std::string& stem,
                                  const ResultsFolder& folder, PeakhistRun& run) {
  // Cleared before anything can fail, or a true left by the previous input would put this one into
  // the plot without its data file.
  run.data_written = false;
  switch (count_samples(name, run.counting)) {
    case CountResult::fatal:
      return StatisticsResult::fatal;
    case CountResult::failed:
      return StatisticsResult::input_failed;
    case CountResult::counted:
      break;
  }
  // The counts must be assembled first: the mid ranks and both plot files are computed from
  // run.counts.
  run.counting.planes.assemble(run.counts);
  compute_mid_ranks(run.counts, run.ranks);
  return write_result_files(folder, stem, run) ? StatisticsResult::written
                                               : StatisticsResult::not_written;
}

int peakhist_main(std::span<const char* const> args) {
  // Neither asking for the usage nor forgetting the inputs may leave a results folder behind.
  if (args.size() < 2) {
    console_message("%s", kUsage);
    return kExitNoInput;
  }
  // Only the first argument is compared, so a "--help" further on is taken as an input.
  if (std::strcmp(args[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(args[1], "--version") == 0) {
    std::printf("peakhist %s\n", project_version());
    return 0;
  }
  ResultsFolder folder = open_results_folder(kResultsDir);
  // The rank table alone takes 65536 doubles, 512 KiB, so the state lives on the heap and is
  // reused for all inputs.
  auto run = std::make_unique<PeakhistRun>();
  std::span<const char* const> inputs = args.subspan(1);
  const std::vector<std::string> stems = result_stems(inputs);
  std::vector<std::string> plotted;
  bool input_failed = false, write_failed = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    switch (write_statistics(inputs[i], stems[i], folder, *run)) {
      case StatisticsResult::fatal:
        // Leaves before the plot script is written; the result files of earlier inputs stay in the
        // folder.
        return kExitCantOpen;
      case StatisticsResult::input_failed:
        input_failed = true;
        break;
      case StatisticsResult::not_written:
        write_failed = true;
        // A failed write may have hit only the last file, so the data_written test below decides
        // here too.
        [[fallthrough]];
      case StatisticsResult::written:
        // An input without its data file stays out of the plot: an old file of its name would
        // be drawn.
        if (run->data_written) plotted.push_back(stems[i]);
        break;
    }
  }
  int status = plotted.empty() ? 0 : write_plot_script(folder, plotted);
  // A failed input outranks everything else. After that a nonzero plot status wins over a failed
  // write: with write_failed set, status 2 returns 2, while status 0 returns kExitNotWritten.
  if (input_failed) return kExitCantOpen;
  return write_failed && status == 0 ? kExitNotWritten : status;
}

}  // namespace varq::clip
