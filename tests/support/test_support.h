#pragma once
// Helpers shared by every test program: scratch folders, running the tools, reading files.
#include <cstdint>
#include <string>
#include <vector>

namespace varq::test {

// Path of one of the built programs ("vqpenc", "vqpdec", "levelscan", "peakhist").
std::string program(const std::string& name);

// A fresh, empty folder below the build tree, private to the running test case (kept afterwards for
// post-mortems).
std::string scratch_dir(const std::string& test_name);

struct RunResult {
  int exit_code = -1;  // exit status, or 128 + signal number
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs argv[0] with the arguments (no shell), standard input from `stdin_data`.
RunResult run(const std::vector<std::string>& argv, const std::string& stdin_data = {});

// Runs one of the built programs with the arguments, as run() does.
RunResult run_program(const std::string& name, const std::vector<std::string>& args,
                      const std::string& stdin_data = {});

// Runs a command line through /bin/sh (for tests that need redirections or pipes).
RunResult run_shell(const std::string& command_line);

std::vector<uint8_t> read_file(const std::string& path);

// FNV-1a (64 bits) of a file's bytes: a change of any byte or of the length shows.
inline uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// Whether an outside program is on PATH (tests that need sox, flac, ... skip without it).
bool have_tool(const std::string& name);

// A 16-bit stereo PCM WAVE file from interleaved samples.
std::vector<uint8_t> make_wave(const std::vector<int16_t>& interleaved, uint32_t rate = 44100,
                               uint16_t channels = 2);

// A four-channel tracker module of one pattern (64 rows x 4 channels x 4 bytes, as given) playing
// one looped square-wave sample of the given height (1..127): a small input for module players.
std::vector<uint8_t> make_module(const std::vector<uint8_t>& pattern, int height);

}  // namespace varq::test
