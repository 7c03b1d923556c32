/*
 * Turns each input into its plot files, one input after another, and then passes the whole input
 * list to the gnuplot step. One PeakhistRun is reused throughout: counting fills byte planes,
 * these are assembled into counts, the counts give ranks, and both tables feed the text files. The
 * gnuplot step has to come last because it changes the working directory, which would break
 * relative input and result names.
 */
#include "clip-statistics/peakhist_run.h"

#include <sys/stat.h>

#include <memory>

#include "clip-statistics/input_name.h"
#include "clip-statistics/plot_script.h"
#include "clip-statistics/text_file.h"
#include "clip-statistics/xmgr_template.h"
#include "common/console.h"

namespace varq::clip {
namespace {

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
  // Built once, because the .xmgr-1 file and the bare stem file hold the same points.
  append_probability_points(run.ranks, total_samples(run.counts), run.probability_points);

  std::string& text = run.file_text;
  text.clear();
  append_xmgr_head(XmgrPlot::probability, stem, 0.0, text);
  text += run.probability_points;
  // The "&" line closes the data set that the head has opened.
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
      // A header that is too short skips this input only; true lets the loop go on with the next
      // one.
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
  (void)mkdir(kResultsDir, 0777);  // an existing folder is the usual case
  // On the heap because of its size: the byte planes and the counts alone take 256 KiB each.
  auto run = std::make_unique<PeakhistRun>();
  std::span<const char* const> inputs = args.subspan(args.empty() ? 0 : 1);
  for (const char* name : inputs) {
    if (!write_statistics(name, *run)) return kExitCantOpen;
  }
  return write_plot_script(inputs);
}

}  // namespace varq::clip
