#pragma once
// The folder "results", held open from the check on, so that every file lands in the folder that
// was found to be the user's, and result files that replace what was there without following it.
#include <string>
#include <string_view>

namespace varq::clip {

class ResultsFolder {
 public:
  ResultsFolder() = default;
  explicit ResultsFolder(int fd) : fd_(fd) {}
  ResultsFolder(ResultsFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ResultsFolder& operator=(ResultsFolder&& other) noexcept;
  ResultsFolder(const ResultsFolder&) = delete;
  ResultsFolder& operator=(const ResultsFolder&) = delete;
  ~ResultsFolder();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool usable() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates the folder with mode 0700 when it is missing. An existing one is used only when it is a
// folder that belongs to the user (reached through a link only when the link is the user's
// too); otherwise the reason is printed and the result is not usable.
[[nodiscard]] ResultsFolder open_results_folder(const char* path);

enum class WriteResult { written, not_created, not_written };

// Writes the text under a new private name in the folder and renames it to `name` when it is
// complete: whatever stood at `name` (a file, a link, a named pipe) is replaced, never followed
// or opened. The file gets the usual mode (0666 less the umask).
[[nodiscard]] WriteResult write_result_file(const ResultsFolder& folder, const std::string& name,
                                            std::string_view text);

}  // namespace varq::clip
