// vqpenc under faults: failed reads, decoders, writes and closes end the file with a message and
// exit status 1, keep the input, and leave no stream or temporary file behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encoder/driver.h"
#include "stream_walk.h"
#include "support/test_support.h"
#include "wave_builder.h"

namespace varq::enc {
namespace {

using varq::test::file_exists;
using varq::test::have_tool;
using varq::test::program;
using varq::test::read_file;
using varq::test::run_shell;
using varq::test::RunResult;
using varq::test::scratch_dir;
using varq::test::write_file;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

bool has_temp_file(const std::string& dir) {
  for (const std::string& n : files_in(dir))
    if (contains(n, ".tmp-") || contains(n, ".vqpenc-")) return true;
  return false;
}

constexpr size_t kFrames = 30000;  // under a second: many reads, several buffer flushes

std::vector<uint8_t> sine_wave(size_t frames = kFrames) {
  return test::wave_file({}, test::pcm16(test::stereo_sine(frames)));
}

// A finished stream of the input's length: every frame there and nothing cut off.
bool complete_stream(const std::string& path, size_t frames = kFrames) {
  if (!file_exists(path)) return false;
  const auto bytes = read_file(path);
  const test::WalkedStream s = test::walk_stream(bytes, int(frames_written(frames)));
  return s.frames == (frames + 1151) / 1152 && s.trailer == int(frames - 1152 * (s.frames - 1)) &&
         s.clean_end && s.stream_bytes <= bytes.size();
}

// The leak checker of a sanitizer build cannot work under a tracer and would fail every run at
// its exit; the other checks stay on. Reads are counted on the input alone, past the loader's.
std::string under_strace(const std::string& syscall, const std::string& error, int when,
                         const std::string& input) {
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -o /dev/null " +
         (syscall == "read" ? "-P " + quoted(input) + " " : std::string()) +
         "-e inject=" + syscall + ":error=" + error + ":when=" + std::to_string(when) + " ";
}

bool strace_works() {
  static const bool works =
      have_tool("strace") && run_shell("strace -o /dev/null true").exit_code == 0;
  return works;
}

// The one rule every fault must keep: success means a complete stream and (with --deleteinput)
// no input; failure means the input untouched and no stream, no temporary file.
void expect_nothing_lost(const RunResult& r, const std::string& dir, const std::string& input,
                         const std::vector<uint8_t>& original, const std::string& output) {
  if (r.exit_code == 0) {
    EXPECT_TRUE(complete_stream(output)) << r.err;
    EXPECT_FALSE(file_exists(input));
  } else {
    EXPECT_EQ(read_file(input), original) << r.err;
    EXPECT_FALSE(file_exists(output));
  }
  EXPECT_FALSE(has_temp_file(dir));
}

// Each system call of the given kind fails in turn, at the first to the last of a run.
TEST(VqpencFaults, InjectedErrorsNeverDeleteTheInputOrKeepAPartialStream) {
  if (!strace_works()) GTEST_SKIP() << "strace not installed or not permitted";
  const std::string dir = scratch_dir("vqpenc_inject");
  const auto wave = sine_wave();
  struct Case {
    const char* syscall;
    const char* error;
  };
  const Case cases[] = {{"read", "EIO"},  {"write", "EIO"},  {"write", "ENOSPC"},
                        {"close", "EIO"}, {"rename", "EIO"}, {"write", "EFBIG"}};
  for (const Case& c : cases) {
    int failures = 0;
    for (const int when : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 24, 32}) {
      SCOPED_TRACE(std::string(c.syscall) + " " + c.error + " at " + std::to_string(when));
      write_file(dir + "/in.wav", wave);
      ::unlink((dir + "/in.vrq").c_str());
      const std::string command = under_strace(c.syscall, c.error, when, dir + "/in.wav") +
                                  quoted(program("vqpenc")) + " --silent --deleteinput " +
                                  quoted(dir + "/in.wav") + " " + quoted(dir + "/in.vrq");
      const RunResult r = run_shell(command + " 2>&1");
      expect_nothing_lost(r, dir, dir + "/in.wav", wave, dir + "/in.vrq");
      failures += r.exit_code != 0;
    }
    EXPECT_GT(failures, 0) << c.syscall << " " << c.error << " never met the run";
  }
}

// A read error is not the end of the input.
TEST(VqpencFaults, MessagesNameTheFailedStep) {
  if (!strace_works()) GTEST_SKIP() << "strace not installed or not permitted";
  const std::string dir = scratch_dir("vqpenc_inject_messages");
  const auto wave = sine_wave();
  write_file(dir + "/in.wav", wave);
  const std::string run = quoted(program("vqpenc")) + " --overwrite " + quoted(dir + "/in.wav") +
                          " " + quoted(dir + "/out.vrq") + " 2>&1";
  const RunResult read = run_shell(under_strace("read", "EIO", 5, dir + "/in.wav") + run);
  EXPECT_EQ(read.exit_code, 1);
  EXPECT_TRUE(
      contains(read.out, "Could not read the input file '" + dir + "/in.wav': Input/output error"))
      << read.out;
}

// A decoder that fails halfway leaves its input where it was, as flac itself does.
TEST(VqpencFaults, FailingDecoderFailsTheRun) {
  if (!have_tool("flac")) GTEST_SKIP() << "flac not installed";
  const std::string dir = scratch_dir("vqpenc_bad_flac");
  const size_t frames = 44100 * 4;
  write_file(dir + "/src.wav", sine_wave(frames));
  ASSERT_EQ(run_shell("flac -s -f " + quoted(dir + "/src.wav") + " -o " + quoted(dir + "/bad.flac"))
                .exit_code,
            0);
  std::vector<uint8_t> flac = read_file(dir + "/bad.flac");
  for (size_t i = flac.size() / 2; i < flac.size() / 2 + 2000 && i < flac.size(); ++i)
    flac[i] = uint8_t(flac[i] * 37 + 11);
  write_file(dir + "/bad.flac", flac);
  const RunResult r = varq::test::run_program("vqpenc", {"--deleteinput", dir + "/bad.flac"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "The decoder of '" + dir + "/bad.flac' exited with code")) << r.err;
  EXPECT_EQ(read_file(dir + "/bad.flac"), flac);
  EXPECT_FALSE(file_exists(dir + "/bad.flac.vrq"));
  EXPECT_FALSE(has_temp_file(dir));

  // Stopping early on purpose does not blame the decoder for the pipe it had to leave.
  const RunResult early =
      varq::test::run_program("vqpenc", {"--silent", "--dur", "0.5", dir + "/bad.flac"});
  EXPECT_EQ(early.exit_code, 0) << early.err;
}

// With nobody at a terminal a full disk is an error like any other, not a wait without end.
TEST(VqpencFaults, FullDiskFailsAtOnceWithoutATerminal) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string dir = scratch_dir("vqpenc_full");
  write_file(dir + "/t.wav", sine_wave());
  {
    const RunResult r = run_shell("timeout 20 " + quoted(program("vqpenc")) + " --overwrite " +
                                  quoted(dir + "/t.wav") + " - 2>&1 > /dev/full");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.out, "Could not write to the output file")) << r.out;
    EXPECT_TRUE(contains(r.out, "No space left on device")) << r.out;
    EXPECT_FALSE(contains(r.out, "retry after 10 sec")) << r.out;
  }
}

// An interrupted run keeps the old output and removes what it wrote.
TEST(VqpencFaults, EndingSignalsRemoveTheTemporaryFile) {
  const std::string dir = scratch_dir("vqpenc_signals");
  // Announces ten seconds, holds one: the run waits for the rest of a pipe that stays open.
  const auto wave = test::wave_file(test::layout(2, 16, 44100, {}, 44100 * 4 * 10),
                                    test::pcm16(test::stereo_sine(44100)));
  write_file(dir + "/in.wav", wave);
  struct Case {
    const char* sig;
    const char* status;
  };
  for (const Case c : {Case{"TERM", "143\n"}, Case{"HUP", "129\n"}}) {
    const char* sig = c.sig;
    SCOPED_TRACE(sig);
    write_file(dir + "/out.vrq", std::string("old stream"));
    const std::string fifo = dir + "/feed";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const RunResult r =
        run_shell("(cat " + quoted(dir + "/in.wav") + "; exec sleep 5) > " + quoted(fifo) +
                  " 2>/dev/null & feeder=$!; " + quoted(program("vqpenc")) +
                  " --silent --overwrite - " + quoted(dir + "/out.vrq") + " < " + quoted(fifo) +
                  " & pid=$!; sleep 0.5; kill -" + sig + " $pid; wait $pid; echo $?; kill $feeder");
    ::unlink(fifo.c_str());
    EXPECT_EQ(r.out, c.status);  // the run was under way, and the signal took its usual effect
    const auto kept = read_file(dir + "/out.vrq");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old stream");
    EXPECT_FALSE(has_temp_file(dir)) << files_in(dir).size();
  }
}

// Each run writes its own temporary file, so the name always holds one whole stream.
TEST(VqpencFaults, ConcurrentRunsOnOneOutputLeaveADecodableFile) {
  const std::string dir = scratch_dir("vqpenc_concurrent");
  write_file(dir + "/in.wav", sine_wave());
  std::string command = "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do " +
                        quoted(program("vqpenc")) + " --silent --overwrite " +
                        quoted(dir + "/in.wav") + " " + quoted(dir + "/out.vrq") +
                        " || echo failed & done; wait";
  const RunResult r = run_shell(command);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(complete_stream(dir + "/out.vrq"));
  EXPECT_FALSE(has_temp_file(dir));
  const RunResult decoded =
      varq::test::run_program("vqpdec", {"--silent", dir + "/out.vrq", dir + "/out.wav"});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
}

}  // namespace
}  // namespace varq::enc
