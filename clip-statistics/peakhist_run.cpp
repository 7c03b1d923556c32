#include "clip-statistics/peakhist_run.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "clip-statistics/input_name.h"
#include "clip-statistics/plot_script.h"
#include "clip-statistics/text_file.h"
#include "clip-statistics/xmgr_template.h"
#include "common/console.h"
#include "common/version.h"

namespace varq::clip {
namespace {

constexpr int kExitNoInput = 1;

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
    "decoded, 255 the plot script could not be written\n";

// Reports a result file that could not be created or written; false ends the input.
bool write_result(const std::string& path, const std::string& text) {
  switch (write_text_file(path, text)) {
    case WriteResult::written:
      return true;
    case WriteResult::not_created:
      console_message("Can't create '%s'\n", path.c_str());
      return false;
    case WriteResult::not_written:
      console_message("Can't write '%s'\n", path.c_str());
      return false;
  }
  return false;
}

void write_result_files(const std::string& stem, PeakhistRun& run) {
  std::string base = std::string(kResultsDir) + "/" + stem;
  run.probability_points.clear();
  append_probability_points(run.ranks, total_samples(run.counts), run.probability_points);

  std::string& text = run.file_text;
  text.clear();
  append_xmgr_head(XmgrPlot::probability, stem, 0.0, text);
  text += run.probability_points;
  text += "&\n\n";
  if (!write_result(base + ".xmgr-1", text)) return;
  if (!write_result(base, run.probability_points)) return;

  text.clear();
  append_xmgr_head(XmgrPlot::distribution, stem, distribution_ymax(run.counts), text);
  append_distribution_points(run.counts, text);
  text += "&\n\n";
  (void)write_result(base + ".xmgr-2", text);
}

}  // namespace

bool write_statistics(const char* name, PeakhistRun& run) {
  std::string stem(stem_of(name));
  switch (count_samples(name, run.counting)) {
    case CountResult::fatal:
      return false;
    case CountResult::no_header:
      return true;
    case CountResult::counted:
      break;
  }
  run.counting.planes.assemble(run.counts);
  compute_mid_ranks(run.counts, run.ranks);
  write_result_files(stem, run);
  return true;
}

int peakhist_main(std::span<const char* const> args) {
  // Neither asking for the usage nor forgetting the inputs may leave a results folder behind.
  if (args.size() < 2) {
    console_message("%s", kUsage);
    return kExitNoInput;
  }
  if (std::strcmp(args[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(args[1], "--version") == 0) {
    std::printf("peakhist %s\n", project_version());
    return 0;
  }
  (void)mkdir(kResultsDir, 0777);  // an existing folder is the usual case
  auto run = std::make_unique<PeakhistRun>();
  std::span<const char* const> inputs = args.subspan(1);
  for (const char* name : inputs) {
    if (!write_statistics(name, *run)) return kExitCantOpen;
  }
  return write_plot_script(inputs);
}

}  // namespace varq::clip
