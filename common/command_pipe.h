#pragma once
// Starting a decoder program with its standard output on a pipe that the caller reads.
#include <cstdio>
#include <string>
#include <string_view>

namespace varq {

// How a child ended, from its wait status. The command runs through the shell, which reports a
// program killed by signal n as exit code 128 + n when it did not replace itself with it; both
// forms count as killed.
struct ChildExit {
  enum class Kind { kNotRun, kExited, kKilled };
  Kind kind = Kind::kNotRun;
  int code = 0;  // the exit code, or the signal number

  [[nodiscard]] bool succeeded() const { return kind == Kind::kExited && code == 0; }
};

[[nodiscard]] ChildExit child_exit_from_status(int wait_status);

// "exited with code 1", "was killed by signal 11 (Segmentation fault)", "did not run".
[[nodiscard]] std::string describe_child_exit(const ChildExit& exit);

inline constexpr size_t kCommandTextLimit = 4096;  // longest template, path or command line + NUL

// Owns the read end; closing waits for the child.
class CommandPipe {
 public:
  CommandPipe() = default;
  explicit CommandPipe(std::FILE* stream) : stream_(stream) {}
  CommandPipe(CommandPipe&& other) noexcept : stream_(other.release()) {}
  CommandPipe& operator=(CommandPipe&& other) noexcept;
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;
  ~CommandPipe() { close(); }

  [[nodiscard]] std::FILE* get() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }
  // The pclose status (as from waitpid), or -1 when nothing was open.
  int close();
  // Closes and tells how the child ended (kNotRun when nothing was open).
  [[nodiscard]] ChildExit close_child();
  // Hands the stream to the caller, who must pclose it.
  [[nodiscard]] std::FILE* release();

 private:
  std::FILE* stream_ = nullptr;
};

// The template's first word names the program; every "#" in the rest becomes the file name,
// quoted so that no character of it reaches the shell as syntax (a leading "-" gets "./").
// The program is looked for in the directory of the running executable, then along PATH.
// A missing input prints "file '%s' not found.\n" and starts nothing; a program found nowhere
// gives an empty pipe without a message.
[[nodiscard]] CommandPipe open_command_pipe(const char* command_template, const char* file_name);

// The same with the search spelled out: first_dir (may be empty) before the ":"-separated
// path_list (may be null).
[[nodiscard]] CommandPipe open_command_pipe_in(const char* command_template, const char* file_name,
                                               std::string_view first_dir, const char* path_list);

// Whether the template's program is where open_command_pipe would look for it (beside the
// running executable, then along PATH).
[[nodiscard]] bool command_program_found(const char* command_template);

// The name as one shell word that stands for exactly these bytes.
[[nodiscard]] std::string shell_quote_file_name(std::string_view name);

// Directory of the running executable ("" when unknown).
[[nodiscard]] std::string executable_dir();

}  // namespace varq
