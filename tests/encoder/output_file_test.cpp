#include "encoder/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "encoder/settings.h"
#include "support/test_support.h"

namespace varq::enc {
namespace {

using varq::test::file_exists;
using varq::test::read_file;
using varq::test::scratch_dir;
using varq::test::write_file;

std::string text_of(const std::string& path) {
  const auto bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

// A write that the disk refuses must fail where the stream writer can see it, not be taken into
// a buffer whose later flush loses it.
TEST(OutputFile, FullDiskRefusesTheWriteThatMeetsIt) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile out;
  ASSERT_EQ(open_output(out, {"/dev/full", kOverwrite, "in.wav"}), 0);
  EXPECT_TRUE(out.temp.empty());  // a device is written as it is
  const char block[64] = {};
  errno = 0;
  EXPECT_EQ(std::fwrite(block, 1, sizeof block, out.stream), 0u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(commit_output(out, "in.wav"), -1);
}

// The bytes go to the temporary file at once; the target changes only when the file is
// complete, and keeps the input's modification time.
TEST(OutputFile, ReplacesTheTargetOnlyWhenCommitted) {
  const std::string dir = scratch_dir("output_commit");
  write_file(dir + "/in.wav", std::string("input"));
  write_file(dir + "/out.vrq", std::string("old"));
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/in.wav").c_str(), old_times, 0), 0);
  ::chmod((dir + "/out.vrq").c_str(), 0640);
  OutputFile out;
  ASSERT_EQ(open_output(out, {dir + "/out.vrq", kOverwrite, dir + "/in.wav"}), 0);
  ASSERT_FALSE(out.temp.empty());
  EXPECT_EQ(out.temp.rfind(dir + "/out.vrq.tmp-", 0), 0u) << out.temp;
  ASSERT_EQ(std::fwrite("VQX\x07", 1, 4, out.stream), 4u);
  EXPECT_EQ(read_file(out.temp).size(), 4u);
  EXPECT_EQ(text_of(dir + "/out.vrq"), "old");
  const std::string temp = out.temp;
  ASSERT_EQ(commit_output(out, dir + "/in.wav"), 0);
  EXPECT_EQ(text_of(dir + "/out.vrq"), "VQX\x07");
  EXPECT_FALSE(file_exists(temp));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/out.vrq").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(OutputFile, DiscardedOutputLeavesTheOldFile) {
  const std::string dir = scratch_dir("output_discard");
  write_file(dir + "/out.vrq", std::string("old"));
  std::string temp;
  {
    OutputFile out;
    ASSERT_EQ(open_output(out, {dir + "/out.vrq", kOverwrite, "-"}), 0);
    temp = out.temp;
    ASSERT_EQ(std::fwrite("new", 1, 3, out.stream), 3u);
  }  // destroyed without a commit, as on every failure
  EXPECT_EQ(text_of(dir + "/out.vrq"), "old");
  EXPECT_FALSE(file_exists(temp));
}

// The input is never the output, through whatever name; a link to another file stays a link.
TEST(OutputFile, LinksToTheInputAreRefusedAndOtherLinksKept) {
  const std::string dir = scratch_dir("output_links");
  write_file(dir + "/src.wav", std::string("RIFF....WAVEfmt "));
  ASSERT_EQ(::link((dir + "/src.wav").c_str(), (dir + "/hard.vrq").c_str()), 0);
  ASSERT_EQ(::symlink("src.wav", (dir + "/soft.vrq").c_str()), 0);
  for (const char* name : {"/hard.vrq", "/soft.vrq", "/src.wav"}) {
    OutputFile out;
    EXPECT_EQ(open_output(out, {dir + name, kOverwrite, dir + "/src.wav"}), -1) << name;
    EXPECT_EQ(out.stream, nullptr);
  }
  EXPECT_EQ(text_of(dir + "/src.wav"), "RIFF....WAVEfmt ");

  write_file(dir + "/real.vrq", std::string("old"));
  ASSERT_EQ(::symlink("real.vrq", (dir + "/link.vrq").c_str()), 0);
  OutputFile out;
  ASSERT_EQ(open_output(out, {dir + "/link.vrq", kOverwrite, dir + "/src.wav"}), 0);
  ASSERT_EQ(std::fwrite("new", 1, 3, out.stream), 3u);
  ASSERT_EQ(commit_output(out, dir + "/src.wav"), 0);
  struct stat st {};
  ASSERT_EQ(::lstat((dir + "/link.vrq").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(text_of(dir + "/real.vrq"), "new");
}

// An audio file in the output's place is refused without a terminal, even with --overwrite.
TEST(OutputFile, AudioFilesAreNotReplacedWithoutAsking) {
  const std::string dir = scratch_dir("output_audio");
  struct Case {
    std::string content;
    const char* kind;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"RIFF\x24\0\0\0WAVEfmt "s, "WAVE"},
      {"fLaC\0\0\0\x22"s, "FLAC"},
      {"wvpk\0\0\0\0"s, "WavPack"},
      {"FORM\0\0\0\0AIFF"s, "AIFF"},
      {"OggS\0\x02\0\0"s, "Ogg"},
      {"MAC \x96\x0f"s, "Monkey's"},
      {"VQX\x07\0\0\0\0"s, nullptr},
      {"text, not audio", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/target.vrq";
    write_file(path, c.content);
    const char* kind = audio_input_kind(path);
    EXPECT_STREQ(kind, c.kind) << c.content;
    OutputFile out;
    EXPECT_EQ(open_output(out, {path, kOverwrite, dir + "/in.wav"}), c.kind ? -1 : 0) << c.content;
    out.discard();
    EXPECT_EQ(text_of(path), c.content);
  }
}

// Probing a pipe by opening it for reading would wait for a writer that never comes.
TEST(OutputFile, PipesAreWrittenWithoutProbing) {
  const std::string dir = scratch_dir("output_fifo");
  const std::string fifo = dir + "/p";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(audio_input_kind(fifo), nullptr);
  std::FILE* reader = ::popen(("cat '" + fifo + "' > '" + dir + "/got'").c_str(), "r");
  ASSERT_NE(reader, nullptr);
  OutputFile out;
  ASSERT_EQ(open_output(out, {fifo, kAskOverwrite, "-"}), 0);
  EXPECT_TRUE(out.temp.empty());
  ASSERT_EQ(std::fwrite("through", 1, 7, out.stream), 7u);
  ASSERT_EQ(commit_output(out, "-"), 0);
  ::pclose(reader);
  EXPECT_EQ(text_of(dir + "/got"), "through");
}

}  // namespace
}  // namespace varq::enc
