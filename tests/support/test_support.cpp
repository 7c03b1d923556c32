/*
 * Runs programs as child processes and makes the files they work on. run() is the core: it forks,
 * connects three pipes, lets pump() exchange the data until the child's outputs end, and only then
 * collects the exit status; run_program(), run_shell() and have_tool() all lead to it. The rest
 * handles files, scratch folders and in-memory WAVE and module images.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace varq::test {
namespace fs = std::filesystem;

std::string program(const std::string& name) {
  return std::string(VARQ_BIN_DIR) + "/" + name;
}

std::string scratch_dir(const std::string& test_name) {
  // ctest runs every case as its own process, in parallel: keep each case's folders apart.
  fs::path dir = fs::path(VARQ_TEST_TMP);
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    dir /= std::string(info->test_suite_name()) + "." + info->name();
  dir /= test_name;
  std::error_code ec;
  // Clears what an earlier run left; the error code keeps a failure here from throwing. A second
  // call with the same name in one test case empties the first folder.
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir.string();
}

namespace {

// Feeds stdin and drains stdout/stderr together so that no pipe can fill up and stall the child.
void pump(int in_fd, const std::string& input, int out_fd, int err_fd, RunResult& r) {
  size_t written = 0;
  // With nothing to send, closing at once gives a child that reads its input an end of file.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // Ends when both outputs are closed. An open stdin does not hold the loop, since a child may
  // finish without reading all its input.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_fd >= 0) {
      fds[n] = {out_fd, POLLIN, 0};
      out_i = n++;
    }
    if (err_fd >= 0) {
      fds[n] = {err_fd, POLLIN, 0};
      err_i = n++;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    if (poll(fds, n, -1) < 0) break;
    char buf[65536];
    auto drain = [&](int idx, int& fd, std::string& dst) {
      // A pipe whose writer has gone may report POLLHUP alone; the read then returns 0, which
      // closes this end and lets the loop finish.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) {
        close(fd);
        fd = -1;
      } else {
        dst.append(buf, size_t(got));
      }
    };
    drain(out_i, out_fd, r.out);
    drain(err_i, err_fd, r.err);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in_fd, input.data() + written, input.size() - written);
      if (put <= 0) {
        close(in_fd);
        in_fd = -1;
      } else if ((written += size_t(put)) == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
}

}  // namespace

RunResult run_program(const std::string& name, const std::vector<std::string>& args,
                      const std::string& stdin_data) {
  std::vector<std::string> argv = {program(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, stdin_data);
}

RunResult run(const std::vector<std::string>& argv, const std::string& stdin_data) {
  RunResult r;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return r;
  // Without this, writing to a child that has closed its stdin would kill the test program; now
  // write() fails and pump() closes the pipe.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The copy of in[1] matters most: while the child itself held it open, its stdin would never
    // reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp() fails. _exit() skips the exit handlers and stdio buffers copied
    // from the parent; 127 is the shell's status for a command not found.
    _exit(127);
  }
  // If the parent kept out[1] or err[1] open, the outputs would never reach end of file and pump()
  // would wait forever.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  pump(in[1], stdin_data, out[0], err[0], r);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

RunResult run_shell(const std::string& command_line) {
  return run({"/bin/sh", "-c", command_line});
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

bool file_exists(const std::string& path) {
  return fs::exists(path);
}

bool have_tool(const std::string& name) {
  return run_shell("command -v '" + name + "' >/dev/null 2>&1").exit_code == 0;
}

std::vector<uint8_t> make_wave(const std::vector<int16_t>& interleaved, uint32_t rate,
                               uint16_t channels) {
  std::vector<uint8_t> w;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    w.push_back(uint8_t(v));
    w.push_back(uint8_t(v >> 8));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) w.push_back(uint8_t(t[i]));
  };
  uint32_t data_bytes = uint32_t(interleaved.size() * 2);
  tag("RIFF");
  // Counts the bytes after this field: 36 of header plus the samples. Four samples make 8 data
  // bytes, 44 here and a file of 52.
  u32(36 + data_bytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(uint16_t(channels * 2));
  u16(16);
  tag("data");
  u32(data_bytes);
  for (int16_t s : interleaved) u16(uint16_t(s));
  return w;
}

// The headers take 20 title bytes, 31 sample entries of 30 bytes and 130 bytes of song data, which
// puts the tag at offset 1080 and the pattern at 1084. With 1024 pattern bytes the sample starts
// at 2108.
std::vector<uint8_t> make_module(const std::vector<uint8_t>& pattern, int height) {
  std::vector<uint8_t> m(20, 0);  // title
  auto be16 = [&](int v) {
    m.push_back(uint8_t(v >> 8));
    m.push_back(uint8_t(v));
  };
  for (int s = 0; s < 31; ++s) {
    m.insert(m.end(), 22, 0);
    be16(s == 0 ? 32 : 0);         // length in words
    m.push_back(0);                // finetune
    m.push_back(s == 0 ? 64 : 0);  // volume
    be16(0);
    be16(s == 0 ? 32 : 1);  // loop over the whole sample
  }
  m.push_back(1);  // song length
  m.push_back(127);
  m.insert(m.end(), 128, 0);
  for (char c : std::string("M.K.")) m.push_back(uint8_t(c));
  m.insert(m.end(), pattern.begin(), pattern.end());
  // Pads a short pattern with zeros to 1024 bytes. std::min keeps the unsigned difference from
  // wrapping for a longer one, which is not cut.
  m.resize(m.size() + (64 * 4 * 4 - std::min<size_t>(pattern.size(), 64 * 4 * 4)), 0);
  // These 64 signed bytes match the 32 words declared in the first sample entry; a height of 64
  // gives 0x40, then 0xC0.
  for (int i = 0; i < 64; ++i) m.push_back(uint8_t(i < 32 ? height : -height));
  return m;
}

}  // namespace varq::test
