/*
 * Runs the peakhist program on small generated inputs and checks its messages on standard error,
 * its exit code and the files under results/. A test writes input into its scratch folder, starts
 * the program through run(), often with a shell prefix that replaces PATH or sets a limit, then
 * reads results back by stem. A sample value v shows up negated in the point files: a constant
 * input gives three points, at -v+1, -v and -v-1. Replacing PATH decides which decoder or gnuplot
 * can be found, so the outcome does not depend on what the machine has installed.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "peakhist_fixture.h"
#include "support/test_support.h"

namespace varq::clip::test {
namespace {

using varq::test::file_exists;
using varq::test::have_tool;
using varq::test::make_wave;

// Drops the 44 header bytes that make_wave puts in front, which leaves bare 16-bit samples for
// inputs named .raw. The header size is fixed here, so a longer header from make_wave would leak
// into the samples.
std::vector<uint8_t> raw_samples(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes = make_wave(samples);
  return {bytes.begin() + 44, bytes.end()};
}

TEST_F(PeakhistTest, AnnouncesTheWaveDataSizeInThousands) {
  std::vector<uint8_t> wave = make_wave(std::vector<int16_t>(8, -5));
  // Little-endian 0x001AEAA0. The program divides by four bytes, one 16-bit stereo pair, so
  // 1764000 / 4 = 441000 is announced as 0.441.000.
  const uint8_t size[] = {0xA0, 0xEA, 0x1A, 0x00};  // 1764000 bytes
  std::copy(std::begin(size), std::end(size), wave.begin() + 40);
  write("song.wav", wave);
  RunResult r = run({"song.wav"});
  EXPECT_NE(r.err.find("Wav-File: song.wav (0.441.000 samples) \n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.find("plotting ...\n") != std::string::npos) << r.err;
  // The header promises far more than the 16 bytes of samples present, yet those that are there
  // still count: the constant -5 appears negated as 5.
  EXPECT_NE(result("song").find(" 0.0000\t     5\n"), std::string::npos);
}

TEST_F(PeakhistTest, ConstantZeroWritesThreePointsInBothProbabilityFiles) {
  write("zero.raw", raw_samples(std::vector<int16_t>(1000, 0)));
  RunResult r = run({"zero.raw"});
  EXPECT_NE(r.err.find("Unknown Format: zero.raw (unknown number of samples) \n"),
            std::string::npos)
      << r.err;
  // With a single distinct value the curve would be one point, so it is bracketed one level up and
  // one level down at the outermost deviations, 11.3137 and -11.3137.
  const std::string points = "11.3137\t     1\n 0.0000\t     0\n-11.3137\t    -1\n";
  EXPECT_EQ(result("zero"), points);
  std::string xmgr = result("zero.xmgr-1");
  ASSERT_TRUE(xmgr.starts_with("#\n# ACE/gr parameter file\n#\n@version 40102\n"));
  // The .xmgr-1 file carries the same points as the plain result, between the header and the
  // closing "&".
  EXPECT_TRUE(xmgr.ends_with("@TYPE xy\n" + points + "&\n\n"));
  std::vector<std::string> distribution = data_lines(result("zero.xmgr-2"));
  // One line for each of the 65536 possible 16-bit levels, also those that never occur, then two
  // more entries, the first being the "&" that ends the set.
  ASSERT_EQ(distribution.size(), 65536u + 2);
  EXPECT_EQ(distribution[65536], "&");
}

TEST_F(PeakhistTest, ClippedSinePilesUpAtTheExtremes) {
  write("loud.wav", make_wave(clipped_sine(44100, 1.6)));
  RunResult r = run({"loud.wav"});
  std::vector<std::string> lines = data_lines(result("loud.xmgr-2"));
  ASSERT_GE(lines.size(), 65536u);
  auto y = [&](int v) { return std::stod(lines[static_cast<std::size_t>(v + 32768)].substr(7)); };
  EXPECT_EQ(lines[0].substr(0, 7), "-32768\t");
  for (int edge : {-32768, 32767}) {
    // Compares with a level 200 steps towards zero, -32568 or 32567, which an unclipped part of
    // the wave still passes through. Clipping must lift the edge to more than 20 times that.
    int inside = edge < 0 ? edge + 200 : edge - 200;
    EXPECT_GT(y(edge), 20 * y(inside)) << edge;
  }
  std::string head = result("loud.xmgr-2");
  std::size_t ymax_at = head.find("\n@ world ymax ");
  ASSERT_NE(ymax_at, std::string::npos);
  // The 14 characters skipped are the searched text itself, from its line feed to the blank before
  // the number; stod then stops at the end of that line.
  EXPECT_GT(std::stod(head.substr(ymax_at + 14)), y(32767));  // the pile-up stays in view
}

TEST_F(PeakhistTest, StandardInputIsNamedDashAndMarksProgress) {
  // One block past 5242880 samples: exactly one progress mark.
  RunResult r = run({"-"}, "head -c 10485762 /dev/zero |", "");
  // The data is 10485762 / 2 = 5242881 samples, one more than 5242880, so a second star or none
  // would mean the progress count is off.
  EXPECT_NE(r.err.find("Unknown Format: stdin (unknown number of samples) *\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "standard error is no terminal here";
  // The stem of standard input is "-", and the results are named after it like those of any other
  // input.
  EXPECT_EQ(result("-"), "11.3137\t     1\n 0.0000\t     0\n-11.3137\t    -1\n");
  for (const char* name : {"-.xmgr-1", "-.xmgr-2"})
    EXPECT_TRUE(file_exists(path("results/") + name)) << name;
  // A bare "-" makes gnuplot read its data inline from the script, so the plot line has to name
  // the file as "./-".
  EXPECT_NE(result("Album.plot").find("\nplot \"./-\"\n"), std::string::npos);
}

TEST_F(PeakhistTest, WaveDataEndsWhereTheHeaderSays) {
  std::vector<uint8_t> wave = make_wave({3, 3, 3, 3, -9, -9});
  // Byte 40 is the low byte of the data size. Six samples make 12 bytes there; 8 leaves the two -9
  // samples outside the data.
  wave[40] = 8;  // four samples of data, then two bytes of some other chunk
  write("tail.wav", wave);
  RunResult r = run({"tail.wav"});
  // Eight bytes are two stereo pairs of four bytes, hence 0.000.002.
  EXPECT_NE(r.err.find("Wav-File: tail.wav (0.000.002 samples) \n"), std::string::npos) << r.err;
  // Only the value 3 is left, so its negation -3 stands between -2 and -4. Had the -9 samples been
  // counted, a second level would show up.
  EXPECT_EQ(result("tail"), "11.3137\t    -2\n 0.0000\t    -3\n-11.3137\t    -4\n");
}

TEST_F(PeakhistTest, HelpVersionAndNoInputMakeNoResults) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // what standard output starts with
    const char* err;  // what standard error starts with
  };
  // The second row shows that --help wins over an input named after it: a.raw exists and could be
  // read, but no results appear. Without arguments the usage text goes to standard error and the
  // exit code is 1.
  const Case cases[] = {
      {{"--help"}, 0, "usage: peakhist input...\n", ""},
      {{"--help", "a.raw"}, 0, "usage: peakhist input...\n", ""},
      {{"--version"}, 0, "peakhist ", ""},
      {{}, 1, "", "usage: peakhist input...\n"},
  };
  write("a.raw", raw_samples({1, 2}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    // A stand-in gnuplot on PATH would leave its mark if it were run.
    std::filesystem::create_directories(path("bin"));
    varq::test::write_file(path("bin/gnuplot"), "#!/bin/sh\ntouch " + sh_word(path("ran")) + "\n");
    std::filesystem::permissions(path("bin/gnuplot"), std::filesystem::perms::owner_all);
    RunResult r = run(c.args, "PATH=" + sh_word(path("bin")));
    EXPECT_EQ(r.exit_code, c.exit_code);
    // rfind with start position 0 can match nowhere but at the beginning, so a result of 0 means
    // "starts with".
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // All cases share one scratch folder, so a results folder created by an earlier case would
    // make the later ones fail too.
    EXPECT_FALSE(file_exists(path("results")));
    EXPECT_FALSE(file_exists(path("ran")));
  }
  RunResult v = run({"--version"});
  EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1) << v.out;
  EXPECT_TRUE(v.out.ends_with("\n"));
  // The help text has to document the exit code 1 that the case without arguments checks above.
  EXPECT_NE(run({"--help"}).out.find("1 no input named"), std::string::npos);
}

TEST_F(PeakhistTest, InputsThatCannotBeReadEndTheProgram) {
  // The content is a valid wave, but the name decides: .vrq and .pac are handed to a decoder, so
  // these two fail at decoding and not at opening.
  write("s.vrq", make_wave({1, 2}));
  write("s.pac", make_wave({1, 2}));
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"missing.wav", "Can't open 'missing.wav'\n"},
      {"missing.raw", "Can't open 'missing.raw'\n"},
      {"s.pac", "Can't decode 's.pac'\n"},
      {"s.vrq", "Can't decode 's.vrq'\n"},
  };
  // A copy of the program in a folder of its own. Together with PATH=/nonexistent this leaves no
  // place where a decoder could be found.
  std::string alone = lone_peakhist("alone");
  for (const Case& c : cases) {
    // never.raw follows the bad input and does not exist either. If the program went on after the
    // failure, a message naming it would appear.
    RunResult r = run({c.input, "never.raw"}, "PATH=/nonexistent", "", alone);
    EXPECT_EQ(r.exit_code, 9) << c.input;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("never.raw"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(path("results/Album.plot")));
  }
}

// An input whose header cannot be read gets no files and no line in the plot; the others are
// done, and the exit code says that one failed.
TEST_F(PeakhistTest, ShortHeaderSkipsOnlyThatInputAndEndsWithNine) {
  std::vector<uint8_t> cut = make_wave({1, 2});
  // A complete file would have 48 bytes, 44 of header and two samples of two bytes. Thirty bytes
  // end within the header.
  cut.resize(30);
  write("short.wav", cut);
  std::filesystem::create_directories(path("sub"));
  // Results are named after the last part of the path without its extension, so sub/x.raw ends up
  // as results/x, not in a subfolder.
  write("sub/x.raw", raw_samples({1, 2, 3}));
  write("ok.raw", raw_samples({1, 2, 3}));
  RunResult r = run({"short.wav", "sub/x.raw", "ok.raw"}, "PATH=/nonexistent");
  EXPECT_NE(r.err.find("Wav-File: short.wav\n'short.wav' ends inside its WAVE header"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(path("results/short.xmgr-1")));
  EXPECT_TRUE(file_exists(path("results/x.xmgr-2")));
  EXPECT_TRUE(file_exists(path("results/ok.xmgr-2")));
  // The inputs that succeeded are plotted in argument order, and the skipped one leaves no empty
  // entry between them.
  EXPECT_NE(result("Album.plot").find("\nplot \"x\", \"ok\"\n"), std::string::npos);
  EXPECT_NE(r.err.find("Can't execute 'gnuplot Album.plot'\n"), std::string::npos) << r.err;
  // gnuplot cannot be started here either, yet the exit code stays 9, the one for the failed
  // input.
  EXPECT_EQ(r.exit_code, 9);
}

// A file size limit makes every write of a result fail: the failure is told, and neither a
// partial file under the result name nor a temporary file stays.
TEST_F(PeakhistTest, FailedWriteIsReportedAndLeavesNothing) {
  write("full.raw", raw_samples({1, 2, 3}));
  // A write beyond the limit raises SIGXFSZ, which ends a process by default. The ignored signal
  // is inherited across exec, so the program sees a failed write instead and can report it.
  RunResult r = run({"full.raw"}, "trap '' XFSZ; ulimit -f 1; PATH=/nonexistent");
  EXPECT_NE(r.err.find("Can't write 'results/full.xmgr-1'\n"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(path("results/full.xmgr-1")));
  EXPECT_FALSE(file_exists(path("results/full")));
  EXPECT_EQ(r.exit_code, 255);
  // directory_iterator throws if the folder is missing, so this loop also needs results/ itself to
  // have been created and kept.
  for (const auto& entry : std::filesystem::directory_iterator(path("results")))
    EXPECT_EQ(entry.path().filename().string().find(".peakhist-"), std::string::npos)
        << entry.path();
}

TEST_F(PeakhistTest, ResultsFolderThatCannotBeEntered) {
  // A plain file takes the name of the results folder, so the folder can neither be created nor
  // entered.
  write("results", std::vector<uint8_t>{'x'});
  write("a.raw", raw_samples({1, 2}));
  RunResult r = run({"a.raw"});
  EXPECT_NE(r.err.find("Can't create 'results/a.xmgr-1'\n"), std::string::npos) << r.err;
  // With no input's data written there is nothing to plot.
  EXPECT_EQ(r.err.find("Album.plot"), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_code, 255);
}

TEST_F(PeakhistTest, StreamsAreDecodedByVqpdecBesidePeakhistOrOnPath) {
  struct Case {
    const char* decoder_dir;  // where the stand-in decoder lies
    const char* program_dir;  // where the copy of peakhist runs from
  };
  // In the first case the folder "path" does not exist yet, so the decoder can only be found
  // beside the program. In the second the program's own folder holds none, which leaves PATH. The
  // order of the rows matters for this.
  const Case cases[] = {{"tools", "tools"}, {"path", "lone"}};
  write("my song.VQP", make_wave(std::vector<int16_t>(4000, 7)));
  for (const Case& c : cases) {
    std::string program = lone_peakhist(c.program_dir);
    std::filesystem::create_directories(path(c.decoder_dir));
    std::string args = path(std::string(c.decoder_dir) + "/args");
    std::string decoder = path(std::string(c.decoder_dir) + "/vqpdec");
    // Notes its arguments, then copies standard input to standard output. cat needs its full path
    // because PATH holds just the test folder.
    varq::test::write_file(decoder,
                           "#!/bin/sh\necho \"$@\" > " + sh_word(args) + "\nexec /bin/cat\n");
    std::filesystem::permissions(decoder, std::filesystem::perms::owner_all);
    RunResult r = run({"my song.VQP"}, "PATH=" + sh_word(path("path")), "", program);
    EXPECT_NE(r.err.find("Quorvex-File: my song.VQP (unknown number of samples) \n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(result("my song"), "11.3137\t    -6\n 0.0000\t    -7\n-11.3137\t    -8\n");
    auto seen = varq::test::read_file(args);
    // The decoder reads the stream from standard input and writes the wave to standard output. The
    // args file lies beside the decoder, so it also proves which of the two was run.
    EXPECT_EQ(std::string(seen.begin(), seen.end()), "--silent - -\n") << c.decoder_dir;
  }
}

TEST_F(PeakhistTest, Mp3IsDecodedByMpg123) {
  if (!have_tool("lame") || !have_tool("mpg123")) GTEST_SKIP() << "needs lame and mpg123";
  write("tone.wav", make_wave(clipped_sine(44100, 0.5)));
  ASSERT_EQ(
      varq::test::run_shell("cd " + sh_word(dir_) + " && lame --quiet tone.wav tone.mp3").exit_code,
      0);
  RunResult r = run({"tone.mp3"});
  EXPECT_NE(r.err.find("MP3-File: tone.mp3 (unknown number of samples) \n"), std::string::npos)
      << r.err;
  std::string points = result("tone");
  // The last line alone, such as "-11.3137", a tab, six characters and a line feed, is 16 long.
  // More than that means other points come before it, and size() - 2 below cannot wrap around.
  ASSERT_GT(points.size(), 16u);
  // About half of full scale, so the largest value (negated on the last line) is far from 32767.
  long largest = -std::stol(points.substr(points.rfind('\t', points.size() - 2) + 1));
  // Half of full scale is about 16384; the wide bounds leave room for the changes lossy coding
  // makes to the peaks.
  EXPECT_GT(largest, 12000);
  EXPECT_LT(largest, 20000);
}

}  // namespace
}  // namespace varq::clip::test

namespace varq::clip::test {
namespace {

// Encodes a half-scale sine with vqpenc and lets peakhist decode it. With PATH=/nonexistent the
// decoder has to come from the program's own folder. If the encoder yields no stream the test is
// skipped, since there is nothing to decode.
TEST_F(PeakhistTest, RealStreamIsDecodedThroughVqpdec) {
  write("tone.wav", make_wave(clipped_sine(44100, 0.5)));
  RunResult enc =
      varq::test::run({varq::test::program("vqpenc"), path("tone.wav"), path("tone.vrq")});
  if (enc.exit_code != 0 || !file_exists(path("tone.vrq")))
    GTEST_SKIP() << "no stream: " << enc.err;
  RunResult r = run({"tone.vrq"}, "PATH=/nonexistent");
  EXPECT_NE(r.err.find("Quorvex-File: tone.vrq (unknown number of samples) \n"), std::string::npos)
      << r.err;
  std::string points = result("tone");
  ASSERT_GT(points.size(), 16u);
  // Searching back from the character before the final line feed finds the tab of the last line;
  // stol skips the padding blanks after it, and the minus undoes the negation of the plot.
  long largest = -std::stol(points.substr(points.rfind('\t', points.size() - 2) + 1));
  EXPECT_GT(largest, 14000);
  EXPECT_LT(largest, 19000);
}

}  // namespace
}  // namespace varq::clip::test
