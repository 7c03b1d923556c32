// peakhist on the files users have (folders in the names, WAVE formats beyond 16 bits, failed
// decodes) and in a shared folder (planted links and pipes, a results folder of another user).
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "peakhist_fixture.h"
#include "support/test_support.h"

namespace varq::clip::test {
namespace {

namespace fs = std::filesystem;
using varq::test::file_exists;
using varq::test::make_wave;

void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_text(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// A WAVE file of the samples (on the 16-bit scale) in the given format; `extensible` wraps the
// tag in a WAVE_FORMAT_EXTENSIBLE chunk, `list` puts a LIST chunk holding "data" before the data.
struct WaveLayout {
  uint16_t tag = 1;
  int bits = 16;
  int channels = 2;
  bool extensible = false;
  bool list = false;
  int block_align = 0;  // 0: channels x bytes per sample
};

std::vector<uint8_t> wave_of(const std::vector<int16_t>& samples, const WaveLayout& w) {
  const int bytes = (w.bits + 7) / 8;
  std::vector<uint8_t> data;
  for (int16_t s : samples) {
    if (w.tag == 3 && w.bits == 32) {
      put(data, std::bit_cast<uint32_t>(float(s) / 32768.0f), 4);
    } else if (w.tag == 3) {
      put(data, std::bit_cast<uint64_t>(double(s) / 32768.0), 8);
    } else if (bytes == 1) {
      data.push_back(uint8_t((s >> 8) + 128));
    } else {
      // The 16-bit value in the top bits, with something below it that must not count.
      uint64_t v = uint64_t(int64_t(s)) << (8 * (bytes - 2));
      if (bytes > 2) v |= 0x5A;
      put(data, v, bytes);
    }
  }
  std::vector<uint8_t> fmt;
  put(fmt, w.extensible ? 0xFFFE : w.tag, 2);
  put(fmt, w.channels, 2);
  put(fmt, 44100, 4);
  put(fmt, 44100u * w.channels * bytes, 4);
  put(fmt, w.block_align ? w.block_align : w.channels * bytes, 2);
  put(fmt, w.bits, 2);
  if (w.extensible) {
    put(fmt, 22, 2);
    put(fmt, w.bits, 2);
    put(fmt, 3, 4);
    put(fmt, w.tag, 2);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), std::begin(tail), std::end(tail));
  }
  std::vector<uint8_t> out;
  put_text(out, "RIFF");
  put(out, 0, 4);
  put_text(out, "WAVEfmt ");
  put(out, fmt.size(), 4);
  out.insert(out.end(), fmt.begin(), fmt.end());
  if (w.list) {
    const std::string info = "INFOICMT\x1c\0\0\0metadata from the recorder!";
    put_text(out, "LIST");
    put(out, info.size(), 4);
    put_text(out, info);
    out.push_back(0);  // pad byte of the odd length
  }
  put_text(out, "data");
  put(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<int16_t> test_signal() {
  std::vector<int16_t> s = clipped_sine(3000, 1.2);
  s.push_back(-32768);
  s.push_back(32767);
  return s;
}

// Every format that holds the same 16-bit signal gives the same statistics as the 16-bit file.
TEST_F(PeakhistTest, WaveFormatsBeyondSixteenBitsCountLikeTheOriginal) {
  struct Case {
    const char* name;
    WaveLayout layout;
  };
  const Case cases[] = {
      {"i24", {.bits = 24}},
      {"i32", {.bits = 32}},
      {"f32", {.tag = 3, .bits = 32}},
      {"f64", {.tag = 3, .bits = 64}},
      {"ext24", {.bits = 24, .extensible = true}},
      {"extf32", {.tag = 3, .bits = 32, .extensible = true}},
      {"list16", {.list = true}},
      {"mono24", {.bits = 24, .channels = 1}},
  };
  const std::vector<int16_t> signal = test_signal();
  write("ref.wav", make_wave(signal));
  std::vector<std::string> inputs = {"ref.wav"};
  for (const Case& c : cases) {
    write(std::string(c.name) + ".wav", wave_of(signal, c.layout));
    inputs.push_back(std::string(c.name) + ".wav");
  }
  RunResult r = run(inputs, "PATH=/nonexistent");
  EXPECT_EQ(r.exit_code, 127) << r.err;  // only gnuplot is missing
  const std::string reference = result("ref");
  ASSERT_FALSE(reference.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(result(c.name), reference);
    EXPECT_EQ(data_lines(result(std::string(c.name) + ".xmgr-2")),
              data_lines(result("ref.xmgr-2")));
  }
  EXPECT_NE(r.err.find("Wav-File: i24.wav (0.003.001 samples) "), std::string::npos) << r.err;
}

TEST_F(PeakhistTest, WaveFormatsThatCannotBeReadAreRefused) {
  struct Case {
    const char* name;
    WaveLayout layout;
    const char* reason;
  };
  const Case cases[] = {
      {"adpcm", {.tag = 2, .bits = 4}, "WAVE format 2 is neither linear PCM nor float"},
      {"align", {.block_align = 8}, "its block alignment 8 does not fit 2 channels of 16 bits"},
      {"f16", {.tag = 3, .bits = 16}, "16-bit samples in 2 channels cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".wav";
    write(name, wave_of(test_signal(), c.layout));
    RunResult r = run({name}, "PATH=/nonexistent");
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_NE(r.err.find("'" + name + "' cannot be read: " + c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(path(std::string("results/") + c.name)));
  }
}

// Result files are named by the base name alone, once per run, always inside "results".
TEST_F(PeakhistTest, StemsAreBaseNamesUniqueInTheRun) {
  fs::create_directories(path("sub"));
  fs::create_directories(path("alb/cd1"));
  const std::vector<uint8_t> wave = make_wave({5, 5, -5, -5});
  for (const char* name : {"song.wav", "alb/cd1/song.wav", "Album.plot.wav", "x.xmgr-1.wav"})
    write(name, wave);
  write("x.raw", {1, 0});
  // Run from sub/, naming the files from there.
  RunResult r = varq::test::run_shell(
      "cd " + sh_word(path("sub")) + " && PATH=/nonexistent " +
      sh_word(varq::test::program("peakhist")) + " " + sh_word(path("song.wav")) +
      " ../alb/cd1/song.wav ../song.wav " + "../Album.plot.wav ../x.raw ../x.xmgr-1.wav");
  EXPECT_EQ(r.exit_code, 127) << r.err;
  for (const char* stem : {"song", "song-2", "song-3", "Album.plot-2", "x", "x.xmgr-1-2"}) {
    for (const char* suffix : {"", ".xmgr-1", ".xmgr-2"})
      EXPECT_TRUE(file_exists(path(std::string("sub/results/") + stem + suffix))) << stem << suffix;
  }
  EXPECT_FALSE(file_exists(path("sub/song")));
  std::vector<uint8_t> script = varq::test::read_file(path("sub/results/Album.plot"));
  EXPECT_NE(std::string(script.begin(), script.end())
                .find("\nplot \"song\", \"song-2\", \"song-3\", \"Album.plot-2\", \"x\", "
                      "\"x.xmgr-1-2\"\n"),
            std::string::npos);
}

// junk.vrq makes vqpdec fail: it gets no results and the run ends with 9, after the others.
TEST_F(PeakhistTest, AFailedDecodeEndsWithNineAfterTheOtherInputs) {
  std::vector<uint8_t> junk(5000);
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 7919 % 251);
  write("junk.vrq", junk);
  write("good.wav", make_wave(test_signal()));
  RunResult r = run({"junk.vrq", "good.wav"}, "PATH=/nonexistent");
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_NE(r.err.find("Decoding 'junk.vrq' failed (the decoder exited with code"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(path("results/junk")));
  EXPECT_TRUE(file_exists(path("results/good.xmgr-2")));
  EXPECT_NE(result("Album.plot").find("\nplot \"good\"\n"), std::string::npos);
}

// A read error is no end of the input: counting a part of it would give wrong statistics. (The
// leak checker cannot work under a tracer.)
TEST_F(PeakhistTest, AReadErrorIsReportedAndGivesNoResults) {
  if (!varq::test::have_tool("strace")) GTEST_SKIP() << "needs strace";
  write("big.wav", make_wave(clipped_sine(100000, 0.5)));
  for (int when : {1, 3}) {
    SCOPED_TRACE(when);
    RunResult r = run({"big.wav"},
                      "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" PATH=/nonexistent "
                      "/usr/bin/strace -o /dev/null -P big.wav -e inject=read:error=EIO:when=" +
                          std::to_string(when));
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_NE(r.err.find("Reading 'big.wav' failed: Input/output error"), std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(path("results/big")));
  }
}

// Another user may plant links and named pipes in a results folder of the victim's: they are
// replaced, never followed or opened, and the script gnuplot runs is the one written.
TEST_F(PeakhistTest, PlantedLinksAndPipesAreReplacedNotFollowed) {
  fs::create_directories(path("results"));
  write("victim.txt", std::vector<uint8_t>{'k', 'e', 'e', 'p'});
  fs::create_symlink(path("victim.txt"), path("results/Album.plot"));
  fs::create_symlink(path("victim.txt"), path("results/noise.xmgr-1"));
  ASSERT_EQ(::mkfifo(path("results/noise").c_str(), 0666), 0);
  write("noise.wav", make_wave(test_signal()));
  RunResult r = run({"noise.wav"}, "PATH=/nonexistent /usr/bin/timeout 20");
  EXPECT_EQ(r.exit_code, 127) << r.err;  // gnuplot missing; no hang on the pipe
  EXPECT_EQ(varq::test::read_file(path("victim.txt")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  for (const char* name : {"Album.plot", "noise.xmgr-1", "noise"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path(std::string("results/") + name))));
  }
  EXPECT_TRUE(result("Album.plot").starts_with("set tics out\n"));
}

// gnuplot gets the script on its standard input, not by a name anyone could swap, runs inside
// the results folder and hands the image back on its standard output.
TEST_F(PeakhistTest, GnuplotIsHandedTheScriptWrittenAndItsImageIsKept) {
  fs::create_directories(path("bin"));
  const std::string fake = path("bin/gnuplot");
  varq::test::write_file(fake,
                         "#!/bin/sh\necho \"$#\" > ../args\npwd > ../where\n"
                         "/usr/bin/cat > ../script\nprintf 'IMAGE'\n");
  fs::permissions(fake, fs::perms::owner_all);
  write("a.raw", {1, 0, 2, 0});
  RunResult r = run({"a.raw"}, "PATH=" + sh_word(path("bin")));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto text = [&](const std::string& name) {
    std::vector<uint8_t> b = varq::test::read_file(path(name));
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(text("args"), "0\n");
  EXPECT_EQ(fs::path(text("where").substr(0, text("where").size() - 1)),
            fs::canonical(path("results")));
  std::string kept = result("Album.plot");
  const std::string output_line = "set output \"Album.png\"\n";
  ASSERT_NE(kept.find(output_line), std::string::npos);
  EXPECT_EQ(text("script"), kept.erase(kept.find(output_line), output_line.size()));
  EXPECT_EQ(result("Album.png"), "IMAGE");
}

TEST_F(PeakhistTest, AResultsFolderOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  fs::create_directories(path("results"));
  ASSERT_EQ(::chmod(path("results").c_str(), 0777), 0);
  ASSERT_EQ(::chown(path("results").c_str(), 65534, 65534), 0);
  write("a.wav", make_wave(test_signal()));
  RunResult r = run({"a.wav"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("The folder 'results' belongs to another user"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(path("results")));

  // A link to a folder of the user's that another user planted is refused as well.
  fs::remove(path("results"));
  fs::create_directories(path("mine"));
  fs::create_symlink("mine", path("results"));
  ASSERT_EQ(::lchown(path("results").c_str(), 65534, 65534), 0);
  r = run({"a.wav"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_TRUE(fs::is_empty(path("mine")));
}

TEST_F(PeakhistTest, ANewResultsFolderIsPrivate) {
  write("a.raw", {1, 0, 2, 0});
  run({"a.raw"}, "PATH=/nonexistent");
  struct stat st {};
  ASSERT_EQ(::stat(path("results").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path("results/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
}

}  // namespace
}  // namespace varq::clip::test
