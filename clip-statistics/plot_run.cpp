/*
 * Writes the gnuplot script, enters the results folder and runs gnuplot there through the shell,
 * turning the outcome into an exit code. The order matters: the script path is relative to the
 * starting folder, while the command names the script from inside results. The working directory
 * stays changed afterwards, so relative paths used later resolve below results.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clip-statistics/plot_script.h"
#include "clip-statistics/text_file.h"
#include "common/console.h"

namespace varq::clip {
namespace {

constexpr int kShellCantExecute = 127;

// The shell's wait status as the exit code a command line would report.
int command_status(int wait_status) {
  if (wait_status == -1) return -1;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // An end by signal 9 becomes 137, that is 128 + 9, as shells report it.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

int write_plot_script(std::span<const char* const> inputs) {
  console_message("plotting ...");
  std::string path = std::string(kResultsDir) + "/" + kPlotName + ".plot";
  if (write_text_file(path, plot_script_text(inputs)) != WriteResult::written) {
    console_message("Can't create '%s'\n", path.c_str());
    return -1;
  }
  if (chdir(kResultsDir) != 0) {
    console_message("\nCan't chdir %s\n", kResultsDir);
    return -1;
  }
  console_message("\n");
  std::string command = std::string("gnuplot ") + kPlotName + ".plot";
  // Empties the stdio buffers first, so that earlier output comes before gnuplot's.
  std::fflush(nullptr);
  int status = command_status(std::system(command.c_str()));
  if (status == kShellCantExecute) console_message("Can't execute '%s'\n", command.c_str());
  if (status == -1) console_message("Can't plot '%s'\n", kPlotName);
  return status;
}

}  // namespace varq::clip
