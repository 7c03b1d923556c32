#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "clip-statistics/plot_script.h"
#include "clip-statistics/results_folder.h"
#include "common/console.h"

namespace varq::clip {
namespace {

constexpr int kCantExecute = 127;

// The wait status as the exit code a command line would report.
int command_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

bool write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// The script reaches gnuplot as an unnamed file in memory, so no one can swap it on the way.
int script_in_memory(const std::string& script) {
  int fd = ::memfd_create("peakhist-plot", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!write_all(fd, script) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

[[noreturn]] void start_gnuplot(int folder_fd, int script_fd, int image_fd) {
  if (::fchdir(folder_fd) != 0 || ::dup2(script_fd, 0) < 0 || ::dup2(image_fd, 1) < 0)
    ::_exit(kCantExecute);
  ::execlp("gnuplot", "gnuplot", static_cast<char*>(nullptr));
  ::_exit(kCantExecute);
}

std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, std::size_t(n));
  }
}

// gnuplot runs inside the results folder (its data files are named from there) and writes the
// image to its standard output. The result is its exit code, or -1 when it could not start.
int run_gnuplot(int folder_fd, const std::string& script, std::string& image) {
  int script_fd = script_in_memory(script);
  int image_pipe[2];
  if (script_fd < 0 || ::pipe2(image_pipe, O_CLOEXEC) != 0) {
    if (script_fd >= 0) ::close(script_fd);
    return -1;
  }
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) start_gnuplot(folder_fd, script_fd, image_pipe[1]);
  ::close(script_fd);
  ::close(image_pipe[1]);
  if (child > 0) image = read_all(image_pipe[0]);
  ::close(image_pipe[0]);
  int status = 0;
  if (child < 0) return -1;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return command_status(status);
}

}  // namespace

int write_plot_script(const ResultsFolder& folder, std::span<const std::string> stems) {
  console_message("plotting ...");
  const std::string name = std::string(kPlotName) + ".plot";
  if (write_result_file(folder, name, plot_script_text(stems, true)) != WriteResult::written) {
    console_message("Can't create '%s/%s'\n", kResultsDir, name.c_str());
    return -1;
  }
  console_message("\n");
  std::string image;
  int status = run_gnuplot(folder.fd(), plot_script_text(stems, false), image);
  if (status == kCantExecute) console_message("Can't execute 'gnuplot %s'\n", name.c_str());
  if (status == -1) console_message("Can't plot '%s'\n", kPlotName);
  if (status != 0 || image.empty()) return status;
  const std::string png = std::string(kPlotName) + ".png";
  if (write_result_file(folder, png, image) != WriteResult::written) {
    console_message("Can't create '%s/%s'\n", kResultsDir, png.c_str());
    return -1;
  }
  return status;
}

}  // namespace varq::clip
