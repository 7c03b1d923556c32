// The installed library as its users meet it: a C program built through pkg-config (and a CMake
// project through find_package) against a scratch prefix, checked against vqpdec and vqpenc.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/decoder/v456_writer.h"
#include "tests/libvarq/streams.h"

namespace {

namespace fs = std::filesystem;
using varq::test::RunResult;

// Installing needs the root of the build tree, which is taken to be the parent of VARQ_BIN_DIR.
// That path must therefore lie directly below the root and end without a slash, as parent_path
// would otherwise strip only the slash.
std::string build_dir() {
  return fs::path(VARQ_BIN_DIR).parent_path().string();
}

// Makes one shell word of a path or text for the commands run through run_shell. Nothing is
// escaped, so the text itself must hold no single quote.
std::string in_quotes(const std::string& s) {
  return "'" + s + "'";
}

// Several tones, a slow sweep and noise in both channels: dense, music-like content.
std::vector<int16_t> music(uint32_t rate, int channels, std::size_t frames, uint32_t seed) {
  // The generator has a fixed seed, and both sides of a comparison work from the same WAVE file,
  // so the tests need matching results and not particular sample values.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 600);
  std::vector<int16_t> pcm;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    for (int c = 0; c < channels; ++c) {
      double v = 0;
      for (double f : {110.0, 247.0, 440.0 * (1 + c * 0.01), 1310.0, 3520.0})
        v += 2500 * std::sin(2 * M_PI * f * t + c);
      // The sweep's phase is (200 + 900t)t turns, so its frequency at time t is 200 + 1800t Hz:
      // 2000 Hz after one second. Noise is drawn even where the silent stretch then discards it.
      v += 1500 * std::sin(2 * M_PI * (200 + 900 * t) * t) + noise(rng);
      // A silent stretch in the middle: the encoder skips coding silent frames.
      if (t > 1.0 && t < 1.2) v = 0;
      // Samples are interleaved by channel. Tones and sweep together reach at most 5 * 2500 + 1500
      // = 14000, so the clamp only guards against extreme noise; converting a double outside the
      // range of int16_t would be undefined.
      pcm.push_back(int16_t(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return pcm;
}

std::vector<uint8_t> wave(const std::vector<int16_t>& pcm, uint32_t rate, uint16_t channels) {
  return varq::test::make_wave(pcm, rate, channels);
}

// GoogleTest builds a new fixture for each test, so the install and the compilation of the checker
// are repeated every time. A fatal failure in SetUp keeps the test body from running, so the tests
// can rely on prefix_ and check_ being there.
class InstalledLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = varq::test::scratch_dir("lib");
    prefix_ = root_ + "/prefix";
    const RunResult install =
        varq::test::run({VARQ_CMAKE, "--install", build_dir(), "--prefix", prefix_});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    const std::string libdir = prefix_ + "/" VARQ_LIBDIR;
    check_ = root_ + "/api_check";
    // The variable is set for the pkg-config command alone. Its directories are searched before
    // the default ones, so the scratch copy wins over a varq installed on the system.
    const std::string pc = "PKG_CONFIG_PATH=" + in_quotes(libdir + "/pkgconfig") + " pkg-config";
    const RunResult cc = varq::test::run_shell(
        "cc -std=c99 -Wall -Wextra -Werror " VARQ_C_FLAGS " $(" + pc + " --cflags varq) " +
        in_quotes(VARQ_SOURCE_DIR "/tests/libvarq/api_check.c") + " -o " + in_quotes(check_) +
        " $(" + pc + " --libs varq) -lm -Wl,-rpath," + in_quotes(libdir));
    // With -Werror, a warning from the public header under C99 is enough to stop here. The rpath
    // in the command lets the checker find the shared library in the scratch prefix without any
    // change to the environment.
    ASSERT_EQ(cc.exit_code, 0) << cc.out << cc.err;
  }

  // The checker prints only what failed; the library itself prints nothing at all.
  RunResult check(const std::string& args) {
    // The arguments go to the shell as they are, so callers quote paths and values themselves. The
    // exit code is returned and not judged here: each caller must test it, and prints the error
    // text with it.
    RunResult r = varq::test::run_shell(in_quotes(check_) + " " + args);
    EXPECT_EQ(r.out, "");
    if (r.exit_code == 0) {
      EXPECT_EQ(r.err, "");
    }
    return r;
  }

  // vqpdec's raw samples of a stream, next to it.
  std::string reference(const std::string& stream) {
    const std::string raw = stream + ".raw";
    const RunResult r =
        varq::test::run({varq::test::program("vqpdec"), "--silent", "--raw", stream, raw});
    // EXPECT is used because ASSERT returns without a value and so only compiles in functions
    // returning void. After a failure the path is still returned, and the comparison that follows
    // fails as well.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return raw;
  }

  // Leaves both root_/name.wav and root_/name.vrq behind. Several tests later hand that same WAVE
  // file to the library or to an example, so the name must match there and must not be reused for
  // other input within a test.
  std::string encode_wave(const std::string& name, const std::vector<uint8_t>& wav,
                          const std::vector<std::string>& options) {
    const std::string in = root_ + "/" + name + ".wav", out = root_ + "/" + name + ".vrq";
    varq::test::write_file(in, wav);
    std::vector<std::string> argv = {varq::test::program("vqpenc"), "--silent", "--overwrite"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(in);
    argv.push_back(out);
    const RunResult r = varq::test::run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
  }

  std::string root_, prefix_, check_;
};

// Two groups of streams go through the same steps: the first is assembled by the test writers, the
// second comes from vqpenc. For each one vqpdec writes its raw samples first, while the arguments
// are being put together, and the checker then gets the stream and those samples.
TEST_F(InstalledLibrary, DecodesEveryVersionLikeVqpdecAndSeeksExactly) {
  using varq::dec::v456_test::make_stream;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"sv4-blocks-of-3", make_stream({4, 96, 20, false, true, 3, 40, 0, -1}, 3)},
      {"sv5", make_stream({5, 192, 0, false, false, 1, 40, 0, -1}, 4)},
      {"sv6-blocks-of-2", make_stream({6, 128, 31, true, true, 2, 41, 100, -1}, 5)},
      {"sv6-blocks-of-5", make_stream({6, 256, 0, false, false, 5, 37, 0, -1}, 6)},
      {"sv7-noise-gapless", varq::libtest::noisy_stream()},
  };
  for (const Case& c : cases) {
    const std::string path = root_ + "/" + c.name;
    varq::test::write_file(path, c.bytes);
    const RunResult r = check("decode " + in_quotes(path) + " " + in_quotes(reference(path)));
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
  }
  // Streams of the encoder: rates, mono, a length of whole frames, one shorter than a frame.
  struct Encoded {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    // Counted per channel. 150000 is 130 blocks of 1152 and 240 more, 1152 * 30 leaves no
    // remainder, and 500 does not fill one block. The first three last longer than a second, so
    // they also reach the silent stretch of music().
    std::size_t frames;
  } const encoded[] = {
      {"sv7-44k", 44100, 2, 150000},
      {"sv7-48k-mono", 48000, 1, 70001},
      {"sv7-whole-frames", 32000, 2, 1152 * 30},
      {"sv7-short", 37800, 2, 500},
  };
  for (const Encoded& e : encoded) {
    const std::string path =
        encode_wave(e.name, wave(music(e.rate, e.channels, e.frames, 9), e.rate, e.channels), {});
    const RunResult r = check("decode " + in_quotes(path) + " " + in_quotes(reference(path)));
    EXPECT_EQ(r.exit_code, 0) << e.name << "\n" << r.err;
  }
}

TEST_F(InstalledLibrary, ReadsTags) {
  // The artist goes in with the single Latin-1 byte C4 and is expected back as UTF-8, so the text
  // has to be converted on the way. The keys are asked for in a different case than they were
  // given, which checks that lookup ignores case.
  const std::string path = encode_wave("tagged", wave(music(44100, 2, 20000, 2), 44100, 2),
                                       {"--artist", "Die \xC4rzte", "--title", "Song", "--year",
                                        "1999", "--tag", "Custom Key=some value"});
  const RunResult r = check("tags " + in_quotes(path) +
                            " ARTIST 'Die Ärzte' title Song Year 1999 'custom key' 'some value'");
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(InstalledLibrary, EncodesLikeVqpenc) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    std::size_t frames;
    std::vector<std::string> options;  // the same for vqpenc and the library
  } const cases[] = {
      {"default", 44100, 2, 120000, {}},
      {"quality-and-expert",
       48000,
       2,
       90000,
       {"--quality", "3.5", "--ms", "3", "--bw", "12000", "--ans", "2"}},
      {"mono-xtreme", 32000, 1, 50000, {"--xtreme", "--noco"}},
      {"whole-frames", 44100, 2, 1152 * 20, {"--quality", "7"}},
      {"shorter-than-a-frame", 44100, 2, 700, {}},
      {"empty", 44100, 2, 0, {}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> wav =
        wave(music(c.rate, c.channels, c.frames, 4), c.rate, c.channels);
    const std::string stream = encode_wave(c.name, wav, c.options);
    // The checker takes the options as one argument joined by blanks, so {"--quality", "7"}
    // becomes '--quality 7' and no single option may contain a blank. A lone "-" stands for an
    // empty list.
    std::string options;
    for (const std::string& o : c.options) options += (options.empty() ? "" : " ") + o;
    const RunResult r = check("encode " + in_quotes(root_ + "/" + c.name + ".wav") + " " +
                              in_quotes(stream) + " " + in_quotes(options.empty() ? "-" : options));
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
  }
}

// The two examples of the library's page, built as a reader would build them.
TEST_F(InstalledLibrary, DocumentedExamplesDoWhatThePageSays) {
  const std::string libdir = prefix_ + "/" VARQ_LIBDIR;
  const std::string pc = "PKG_CONFIG_PATH=" + in_quotes(libdir + "/pkgconfig") + " pkg-config";
  auto build = [&](const std::string& name) {
    const std::string out = root_ + "/" + name;
    const RunResult cc = varq::test::run_shell(
        "cc -std=c99 -Wall -Wextra -Werror " VARQ_C_FLAGS " " +
        in_quotes(VARQ_SOURCE_DIR "/docs/examples/" + name + ".c") + " -o " + in_quotes(out) +
        " $(" + pc + " --cflags --libs varq) -Wl,-rpath," + in_quotes(libdir));
    EXPECT_EQ(cc.exit_code, 0) << cc.out << cc.err;
    return out;
  };
  const std::string decode = build("decode_to_wave"), encode = build("encode_wave");

  const std::vector<uint8_t> wav = wave(music(44100, 2, 60000, 5), 44100, 2);
  // The example is run without options, so these have to match the settings written into it;
  // otherwise the byte comparison below fails.
  const std::string stream = encode_wave("example", wav, {"--xtreme", "--ms", "3"});
  const std::string theirs = root_ + "/example-lib.vrq";
  RunResult r = varq::test::run({encode, root_ + "/example.wav", theirs});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The same stream up to the tag, which holds other items.
  auto before_tag = [](std::vector<uint8_t> bytes) {
    // The copy into a string allows a search for the marker and keeps zero bytes. When there is no
    // tag, find gives npos and the minimum leaves the whole stream.
    const std::string text(bytes.begin(), bytes.end());
    bytes.resize(std::min(bytes.size(), text.find("APETAGEX")));
    return bytes;
  };
  const std::vector<uint8_t> lib_stream = varq::test::read_file(theirs);
  EXPECT_EQ(before_tag(lib_stream), before_tag(varq::test::read_file(stream)));
  // The comparison above cuts the tag off, so the example's own text is looked for separately.
  EXPECT_NE(std::string(lib_stream.begin(), lib_stream.end()).find("An example"),
            std::string::npos);

  // The odd ending .wav2 keeps vqpdec from overwriting example.wav, the input of the encoding.
  // Both results are complete WAVE files, so their headers are compared too.
  const std::string wav_out = root_ + "/example-lib.wav", vqpdec_out = root_ + "/example.wav2";
  r = varq::test::run({decode, theirs, wav_out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = varq::test::run({varq::test::program("vqpdec"), "--silent", theirs, vqpdec_out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(varq::test::read_file(wav_out), varq::test::read_file(vqpdec_out));
}

// The encoding example keeps every bit of 24-bit input (as vqpenc does) and refuses a WAVE file
// it cannot read rather than encoding noise.
TEST_F(InstalledLibrary, EncodingExampleTakes24BitInputAndRefusesOthers) {
  const std::string libdir = prefix_ + "/" VARQ_LIBDIR;
  const std::string pc = "PKG_CONFIG_PATH=" + in_quotes(libdir + "/pkgconfig") + " pkg-config";
  const std::string encode = root_ + "/encode_wave";
  const RunResult cc = varq::test::run_shell(
      "cc -std=c99 -Wall -Wextra -Werror " VARQ_C_FLAGS " " +
      in_quotes(VARQ_SOURCE_DIR "/docs/examples/encode_wave.c") + " -o " + in_quotes(encode) +
      " $(" + pc + " --cflags --libs varq) -Wl,-rpath," + in_quotes(libdir));
  ASSERT_EQ(cc.exit_code, 0) << cc.out << cc.err;
  // 24 bits: the 16-bit music with a low byte of its own.
  std::vector<uint8_t> w = wave(music(44100, 2, 30000, 7), 44100, 2);
  // The 44-byte header is copied first and corrected below, once the new length is known.
  std::vector<uint8_t> w24(w.begin(), w.begin() + 44);
  // Samples are little-endian, so the added byte goes in front as the least significant one. It
  // changes from sample to sample: 44 * 37 = 1628 gives 92, the next gives 166.
  for (std::size_t k = 44; k + 1 < w.size(); k += 2)
    w24.insert(w24.end(), {uint8_t(k * 37), w[k], w[k + 1]});
  // Overwrites n bytes at an offset with v, lowest byte first, as WAVE stores its numbers. It
  // never extends the vector.
  auto put = [&](std::size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w24[at + std::size_t(i)] = uint8_t(v >> (8 * i));
  };
  const uint32_t data = uint32_t(w24.size() - 44);
  // For 30000 stereo frames of 6 bytes, data is 180000 and the RIFF size 180036, the file without
  // its first 8 bytes. Byte rate (264600), frame size, bits per sample and data size follow; rate
  // and channel count stay valid.
  put(4, 36 + data, 4);
  put(28, 44100 * 6, 4);
  put(32, 6, 2);
  put(34, 24, 2);
  put(40, data, 4);
  const std::string stream = encode_wave("deep", w24, {"--xtreme", "--ms", "3"});
  const std::string theirs = root_ + "/deep-lib.vrq";
  RunResult r = varq::test::run({encode, root_ + "/deep.wav", theirs});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto before_tag = [](std::vector<uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    bytes.resize(std::min(bytes.size(), text.find("APETAGEX")));
    return bytes;
  };
  EXPECT_EQ(before_tag(varq::test::read_file(theirs)), before_tag(varq::test::read_file(stream)));
  // 8 bits: refused, nothing written.
  std::vector<uint8_t> w8 = w;
  // Only the low byte of the bits-per-sample field changes, from 16 to 8; the samples and the
  // other fields stay as they were.
  w8[34] = 8;
  varq::test::write_file(root_ + "/narrow.wav", w8);
  r = varq::test::run({encode, root_ + "/narrow.wav", root_ + "/narrow.vrq"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not a 16- or 24-bit PCM WAVE"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root_ + "/narrow.vrq"));
}

TEST_F(InstalledLibrary, ExportsOnlyItsInterfaceUnderItsSoname) {
  const std::string lib = prefix_ + "/" VARQ_LIBDIR "/libvarq.so.1";
  ASSERT_TRUE(fs::exists(lib));
  EXPECT_TRUE(fs::exists(prefix_ + "/" VARQ_LIBDIR "/libvarq.a"));
  // The linker copies the soname into every program linked to the library, and the loader later
  // looks for a file of that name.
  const RunResult soname = varq::test::run_shell("objdump -p " + in_quotes(lib) + " | grep SONAME");
  EXPECT_NE(soname.out.find("libvarq.so.1"), std::string::npos) << soname.out;
  const RunResult symbols = varq::test::run_shell("nm -D --defined-only " + in_quotes(lib));
  ASSERT_EQ(symbols.exit_code, 0);
  std::size_t exported = 0;
  for (std::size_t at = 0; at < symbols.out.size();) {
    // The name is what follows the last blank of a line. For a last line without a newline, end is
    // npos: substr then takes the rest, and the position moves to the end of the text, which stops
    // the loop.
    const std::size_t end = symbols.out.find('\n', at);
    const std::string line = symbols.out.substr(at, end - at);
    at = end == std::string::npos ? symbols.out.size() : end + 1;
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (name.empty() || name == "VARQ_1") continue;
    // rfind with position 0 can only match at the start, so this is a prefix test. It also accepts
    // names to which nm appends a symbol version.
    EXPECT_EQ(name.rfind("varq_", 0), 0u) << name;
    ++exported;
  }
  // Without a minimum count, an empty symbol list would pass the loop unnoticed.
  EXPECT_GT(exported, 20u);
}

// A project in C alone, against the shared and the static library: the static target brings
// the C++ runtime its objects need.
TEST_F(InstalledLibrary, BuildsWithFindPackage) {
  const std::string stream = encode_wave("found", wave(music(44100, 2, 30000, 3), 44100, 2), {});
  const std::string raw = reference(stream);
  for (const std::string target : {"Varq::varq", "Varq::static"}) {
    SCOPED_TRACE(target);
    // Skips the six characters of "Varq::", giving consumer-varq and consumer-static, so that
    // neither build sees the cache of the other.
    const std::string project = root_ + "/consumer-" + target.substr(6);
    fs::create_directories(project);
    // Only C is enabled, so CMake links with the C compiler and adds no C++ runtime of its own
    // accord.
    varq::test::write_file(project + "/CMakeLists.txt",
                           std::string("cmake_minimum_required(VERSION 3.20)\n"
                                       "project(consumer C)\n"
                                       "find_package(Varq 1 REQUIRED)\n"
                                       "add_executable(api_check ") +
                               VARQ_SOURCE_DIR "/tests/libvarq/api_check.c)\n" +
                               "target_link_libraries(api_check PRIVATE " + target + " m)\n");
    const RunResult configure = varq::test::run(
        {VARQ_CMAKE, "-S", project, "-B", project + "/build", "-DCMAKE_PREFIX_PATH=" + prefix_,
         "-DCMAKE_C_FLAGS=" VARQ_C_FLAGS, "-DCMAKE_EXE_LINKER_FLAGS=" VARQ_C_FLAGS});
    ASSERT_EQ(configure.exit_code, 0) << configure.out << configure.err;
    const RunResult build = varq::test::run({VARQ_CMAKE, "--build", project + "/build"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    // No rpath is given here: CMake itself records the directories of linked shared libraries in
    // programs of its build tree.
    const RunResult r = varq::test::run_shell(in_quotes(project + "/build/api_check") + " decode " +
                                              in_quotes(stream) + " " + in_quotes(raw));
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

}  // namespace
