/*
 * Turns a command template and an input file into a running shell command whose output is read
 * through a pipe. open_command_pipe_in checks the input, splits the template into program and
 * arguments, and hands both to try_directory for one directory after another until a pipe opens.
 * What reaches popen is one string of at most 4095 bytes, with the program path and the file name
 * quoted by shell_quote_file_name. The caller reads from the CommandPipe and closes it, and
 * child_exit_from_status turns the wait status into a ChildExit.
 */
#include "common/command_pipe.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/console.h"

namespace varq {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Strictly below the limit, so that a closing NUL still has room: 4095 bytes pass, 4096 do not.
bool fits(const std::string& text) {
  return text.size() < kCommandTextLimit;
}

// The template's text from its first blank on, every "#" standing for the quoted name.
bool build_arguments(std::string_view command_template, std::string_view file_name,
                     std::string& arguments) {
  const size_t blank = command_template.find(' ');
  // A template of one word leaves the arguments empty, so the program then gets no file name.
  if (blank == std::string_view::npos) return true;
  const std::string quoted = shell_quote_file_name(file_name);
  // The first blank is copied too, which lets try_directory join the arguments directly to the
  // quoted program.
  for (const char c : command_template.substr(blank)) {
    if (c == '#') {
      arguments += quoted;
    } else {
      arguments += c;
    }
    if (!fits(arguments)) return false;
  }
  return true;
}

// Tries one directory; an empty pipe when the program is not there or does not start.
CommandPipe try_directory(std::string_view dir, const std::string& program,
                          const std::string& arguments) {
  std::string candidate;
  for (const char c : dir) {
    // Double quotes in an entry are dropped, since stat would take them as part of the name.
    if (c != '"') candidate += c;
  }
  // An empty entry would mean the current directory, which is exactly what must not be searched.
  if (candidate.empty()) return {};
  candidate += '/';
  candidate += program;
  // Checked before popen, which succeeds as soon as the shell starts: a missing program would
  // still yield a pipe and end the search here.
  if (!fits(candidate) || !is_executable_file(candidate)) return {};
  const std::string command = shell_quote_file_name(candidate) + arguments;
  if (!fits(command)) return {};
  return CommandPipe(::popen(command.c_str(), "r"));
}

}  // namespace

CommandPipe& CommandPipe::operator=(CommandPipe&& other) noexcept {
  if (this != &other) {
    // Closing the pipe held so far waits for its child; a self-move must skip this or it would
    // lose its own stream.
    close();
    stream_ = other.release();
  }
  return *this;
}

int CommandPipe::close() {
  if (stream_ == nullptr) return -1;
  const int status = ::pclose(stream_);
  // Cleared so that the destructor does not pclose the stream again after an explicit close.
  stream_ = nullptr;
  return status;
}

ChildExit CommandPipe::close_child() {
  if (stream_ == nullptr) return {};
  return child_exit_from_status(close());
}

ChildExit child_exit_from_status(int status) {
  constexpr int kShellSignalBase = 128;
  // -1 comes from close() with nothing open or from a failed pclose; neither tells how a child
  // ended.
  if (status == -1) return {};
  if (WIFSIGNALED(status)) return {ChildExit::Kind::kKilled, WTERMSIG(status)};
  if (!WIFEXITED(status)) return {};
  const int code = WEXITSTATUS(status);
  // Code 139 becomes signal 11, while 128 itself and codes from 128 + NSIG up stay plain exit
  // codes.
  if (code > kShellSignalBase && code < kShellSignalBase + NSIG)
    return {ChildExit::Kind::kKilled, code - kShellSignalBase};
  return {ChildExit::Kind::kExited, code};
}

std::string describe_child_exit(const ChildExit& exit) {
  switch (exit.kind) {
    case ChildExit::Kind::kExited:
      return "exited with code " + std::to_string(exit.code);
    case ChildExit::Kind::kKilled: {
      std::string text = "was killed by signal " + std::to_string(exit.code);
      if (const char* name = ::strsignal(exit.code)) text += std::string(" (") + name + ")";
      return text;
    }
    case ChildExit::Kind::kNotRun:
      break;
  }
  return "did not run";
}

std::FILE* CommandPipe::release() {
  std::FILE* stream = stream_;
  // Without this the destructor would close a stream that now belongs to the caller or to another
  // CommandPipe.
  stream_ = nullptr;
  return stream;
}

std::string shell_quote_file_name(std::string_view name) {
  // Inside single quotes every byte is literal; only the quote itself needs closing and reopening.
  std::string quoted = "'";
  if (!name.empty() && name.front() == '-') quoted += "./";
  for (const char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string executable_dir() {
  std::array<char, kCommandTextLimit> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  // readlink adds no NUL, so the length comes from n.
  const std::string_view full(path.data(), size_t(n));
  const size_t slash = full.rfind('/');
  if (slash == std::string_view::npos) return {};
  // "/usr/bin/dec" gives "/usr/bin"; for a program directly in the root the slash is kept, as an
  // empty result means unknown.
  return std::string(full.substr(0, slash == 0 ? 1 : slash));
}

CommandPipe open_command_pipe_in(const char* command_template, const char* file_name,
                                 std::string_view first_dir, const char* path_list) {
  // Opened only to test that it can be read, and before the search, so that a missing input is
  // reported even when the program is missing too.
  if (std::FILE* input = std::fopen(file_name, "rb")) {
    std::fclose(input);
  } else {
    console_message("file '%s' not found.\n", file_name);
    return {};
  }
  const std::string_view tmpl(command_template);
  if (!fits(std::string(tmpl))) return {};
  const std::string program(tmpl.substr(0, tmpl.find(' ')));
  std::string arguments;
  if (program.empty() || !build_arguments(tmpl, file_name, arguments)) return {};

  if (!first_dir.empty()) {
    if (CommandPipe pipe = try_directory(first_dir, program, arguments)) return pipe;
  }
  std::string_view rest = path_list != nullptr ? path_list : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    // Without a colon the whole rest is one entry. In "/a::/b" the middle entry is empty and
    // try_directory turns it down.
    if (CommandPipe pipe = try_directory(rest.substr(0, colon), program, arguments)) return pipe;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return {};
}

bool command_program_found(const char* command_template) {
  const std::string_view tmpl(command_template);
  const std::string program(tmpl.substr(0, tmpl.find(' ')));
  if (program.empty() || program.find('/') != std::string::npos) return false;
  const auto found_in = [&](std::string_view dir) {
    std::string candidate;
    for (const char c : dir)
      if (c != '"') candidate += c;
    // An empty candidate is an unknown executable directory or an empty PATH entry; neither may
    // match.
    return !candidate.empty() && is_executable_file(candidate + "/" + program);
  };
  if (found_in(executable_dir())) return true;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    if (found_in(rest.substr(0, colon))) return true;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return false;
}

CommandPipe open_command_pipe(const char* command_template, const char* file_name) {
  return open_command_pipe_in(command_template, file_name, executable_dir(), std::getenv("PATH"));
}

}  // namespace varq
