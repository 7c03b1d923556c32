// What people who encode music libraries do: every input kind through vqpenc and back through
// vqpdec with the length and the quality kept, pipes, awkward file names, gapless lengths.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/qa_audio.h"
#include "support/test_support.h"

namespace varq::qa {
namespace {

using varq::test::file_exists;
using varq::test::have_tool;
using varq::test::program;
using varq::test::read_file;
using varq::test::run;
using varq::test::run_shell;
using varq::test::RunResult;
using varq::test::scratch_dir;
using varq::test::write_file;

// A perceptual codec keeps well above this on the test signal; a wrong delay, channel order or
// sample scale falls far below it.
constexpr double kMinSnrDb = 20;

// Quotes a word for the shell. Inside single quotes nothing is expanded, but a single quote cannot
// be escaped there, so each one closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string sh_word(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string bin(const char* name) {
  return sh_word(program(name));
}

using Expected = std::function<double(uint64_t, int)>;

// Reference for input made by wave() at 44100 Hz. The rate is fixed here, so input at another rate
// needs its own function.
double stereo(uint64_t i, int c) {
  return music(i, c, 44100);
}
// The decoder's output is read as stereo pairs, so both channels are expected to carry the single
// input channel.
double mono(uint64_t i, int) {
  return music(i, 0, 44100);
}
// Six channels (L R C LFE Ls Rs) of any width are mixed down with centre and surrounds at -3 dB.
double downmix(uint64_t i, int c) {
  auto v = [&](int k) { return music(i, k, 44100); };
  // For c = 0 this adds channels 0, 2 and 4, for c = 1 channels 1, 2 and 5. Channel 3, the LFE, is
  // left out of the mix.
  return v(c) + 0.70710678 * v(2) + 0.70710678 * v(c + 4);
}

// One way to feed the encoder: the first numbers shape the in.wav that wave() generates, then the
// shell line may convert it, and the decoded result is compared with expected.
struct InputCase {
  const char* name;
  uint16_t channels, bits;
  uint32_t rate;
  const char* make;  // shell line that turns in.wav into the input file, or "" for in.wav
  const char* input;
  // Program the shell line depends on, or null when the case needs none beyond the standard shell
  // tools. Where it is not installed the case is passed over.
  const char* tool;
  // Called with a frame index and an output channel, 0 or 1; returns the wanted sample on the
  // 16-bit scale whatever the input width was.
  Expected expected;
};

TEST(QaUserPaths, EveryInputKindKeepsLengthAndQuality) {
  // The 48 and 32 kHz rows carry their own lambdas because stereo() assumes 44100. For "raw", tail
  // -c +45 starts at byte 45 and so drops exactly the 44-byte header.
  const InputCase cases[] = {
      {"stereo16", 2, 16, 44100, "", "in.wav", nullptr, stereo},
      {"mono16", 1, 16, 44100, "", "in.wav", nullptr, mono},
      {"stereo8", 2, 8, 44100, "", "in.wav", nullptr, stereo},
      {"mono8", 1, 8, 44100, "", "in.wav", nullptr, mono},
      {"stereo24", 2, 24, 44100, "", "in.wav", nullptr, stereo},
      {"stereo32", 2, 32, 44100, "", "in.wav", nullptr, stereo},
      {"surround16", 6, 16, 44100, "", "in.wav", nullptr, downmix},
      {"surround24", 6, 24, 44100, "", "in.wav", nullptr, downmix},
      {"rate48k", 2, 16, 48000, "", "in.wav", nullptr,
       [](uint64_t i, int c) { return music(i, c, 48000); }},
      {"rate32k", 2, 16, 32000, "", "in.wav", nullptr,
       [](uint64_t i, int c) { return music(i, c, 32000); }},
      {"flac16", 2, 16, 44100, "flac -s -f -o in.flac in.wav", "in.flac", "flac", stereo},
      {"flac24", 2, 24, 44100, "flac -s -f -o in.flac in.wav", "in.flac", "flac", stereo},
      {"wavpack", 2, 16, 44100, "wavpack -q -y in.wav -o in.wv", "in.wv", "wavpack", stereo},
      {"raw", 2, 16, 44100, "tail -c +45 in.wav > in.raw", "in.raw", nullptr, stereo},
  };
  constexpr uint64_t kFrames = 8000;
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tool != nullptr && !have_tool(c.tool)) continue;
    const std::string dir = scratch_dir(std::string("qa_input_") + c.name);
    write_file(dir + "/in.wav", wave(kFrames, c.channels, c.bits, c.rate));
    // An empty shell line leaves in.wav itself as the encoder's input. The line runs inside the
    // scratch folder, so it can use bare file names.
    if (*c.make) {
      ASSERT_EQ(run_shell("cd " + sh_word(dir) + " && " + c.make).exit_code, 0);
    }
    const RunResult enc = run({program("vqpenc"), dir + "/" + c.input, dir + "/out.vrq"});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    const RunResult dec = run({program("vqpdec"), "--silent", "--overwrite", dir + "/out.vrq", dir + "/out.wav"});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    const std::vector<int16_t> pcm = decoded_pairs(read_file(dir + "/out.wav"));
    // Two values per frame even for mono and six-channel input, so 16000 values for 8000 frames.
    // The SNR below compares sample by sample at equal positions, so a shift of the signal lowers
    // it even when this length is right.
    EXPECT_EQ(pcm.size(), 2 * kFrames);
    EXPECT_GT(snr_db(pcm, c.expected), kMinSnrDb);
  }
}

TEST(QaUserPaths, SpeechAndModulesKeepLengthAndQuality) {
  // The reference is what the outside tools make of the source, as raw 16-bit samples.
  struct Case {
    const char* name;
    // Both must be installed for the case to run; a case that needs only one names it twice.
    const char* tools[2];
    const char* make;  // writes the encoder's input and ref.raw
    const char* input;
    int ref_channels;
  };
  const Case cases[] = {
      {"speech",
       {"espeak-ng", "sox"},
       "espeak-ng -w voice.wav 'Encoding a music library.' && sox voice.wav -r 44100 -b 16 in.wav "
       "&& sox in.wav -t raw ref.raw",
       "in.wav",
       1},
      {"module", {"xmp", "xmp"}, "xmp -b16 -c -f44100 -o- tune.mod > ref.raw", "tune.mod", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!have_tool(c.tools[0]) || !have_tool(c.tools[1])) continue;
    const std::string dir = scratch_dir(std::string("qa_rendered_") + c.name);
    // Written for both cases, though only the module case reads it.
    write_file(dir + "/tune.mod", tiny_module());
    const RunResult made = run_shell("cd " + sh_word(dir) + " && " + c.make);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_EQ(run({program("vqpenc"), "--silent", dir + "/" + c.input, dir + "/out.vrq"}).exit_code,
              0);
    ASSERT_EQ(run({program("vqpdec"), "--silent", "--overwrite", dir + "/out.vrq", dir + "/out.wav"}).exit_code,
              0);
    const std::vector<uint8_t> raw = read_file(dir + "/ref.raw");
    std::vector<double> ref;
    // Joins two little-endian bytes; the shift binds tighter than the or. The cast to int16_t
    // restores the sign: bytes 0x00 0x80 give 32768 as an int and -32768 after it.
    for (size_t k = 0; k + 1 < raw.size(); k += 2) ref.push_back(int16_t(raw[k] | raw[k + 1] << 8));
    const size_t frames = ref.size() / size_t(c.ref_channels);
    // Guards against a tool that succeeds but renders next to nothing, which would make the length
    // and quality checks meaningless.
    ASSERT_GT(frames, 10000u);
    const std::vector<int16_t> pcm = decoded_pairs(read_file(dir + "/out.wav"));
    // This has to stop the test on a mismatch: the lambda below indexes ref by positions in pcm
    // and would read past its end if pcm were longer.
    ASSERT_EQ(pcm.size(), 2 * frames);
    const int step = c.ref_channels;
    // With one reference channel, ch % 1 is 0 and both outputs are compared with ref[i]; with two,
    // the index is 2 * i + ch.
    EXPECT_GT(snr_db(pcm, [&](uint64_t i, int ch) { return ref[i * step + ch % step]; }),
              kMinSnrDb);
  }
}

TEST(QaUserPaths, DecodedLengthEqualsInputLength) {
  // Several values sit next to each other, such as 480 to 482 and 1151 to 1153, so that a length
  // wrong by one at a boundary shows up. The list also covers input of a single frame.
  const uint64_t lengths[] = {1,    2,    480,  481,  482,  671,  672,
                              1151, 1152, 1153, 1633, 2304, 2305, 4999};
  const std::string dir = scratch_dir("qa_gapless");
  for (uint64_t n : lengths) {
    write_file(dir + "/in.wav", wave(n));
    // The stream goes to in.vrq beside the input, and --overwrite is needed because the previous
    // length left one there.
    ASSERT_EQ(run({program("vqpenc"), "--silent", "--overwrite", dir + "/in.wav"}).exit_code, 0);
    const RunResult dec =
        run({program("vqpdec"), "--silent", "--overwrite", dir + "/in.vrq", dir + "/out.wav"});
    ASSERT_EQ(dec.exit_code, 0) << n;
    EXPECT_EQ(decoded_pairs(read_file(dir + "/out.wav")).size(), 2 * n) << n;
  }
}

TEST(QaUserPaths, EmptyInputDecodesToNothing) {
  const std::string dir = scratch_dir("qa_empty");
  // A valid 44-byte header that announces no data. Unlike a file of zero bytes, which the encoder
  // refuses, this must encode and decode without an error.
  write_file(dir + "/in.wav", wave(0));
  ASSERT_EQ(run({program("vqpenc"), "--silent", dir + "/in.wav"}).exit_code, 0);
  // Runs without --silent, as the check below looks for a message in what the decoder prints.
  const RunResult dec = run({program("vqpdec"), dir + "/in.vrq", dir + "/out.wav"});
  EXPECT_EQ(dec.exit_code, 0);
  EXPECT_EQ(dec.err.find("unexpected end of file"), std::string::npos) << dec.err;
  EXPECT_EQ(decoded_pairs(read_file(dir + "/out.wav")).size(), 0u);
}

TEST(QaUserPaths, PipesCarryTheWholeSignal) {
  const std::string dir = scratch_dir("qa_pipes");
  constexpr uint64_t kFrames = 9000;
  write_file(dir + "/in.wav", wave(kFrames));
  const std::string in = sh_word(dir + "/in.wav");
  struct Case {
    const char* name;
    std::string command;
  };
  // A dash stands for standard input in the first place and standard output in the second. Every
  // command ends by writing the decoded WAVE to standard output, so one set of checks fits all
  // cases.
  const Case cases[] = {
      {"stdin to file", bin("vqpenc") + " --silent - " + sh_word(dir + "/a.vrq") + " < " + in +
                            " && " + bin("vqpdec") + " --silent " + sh_word(dir + "/a.vrq") + " -"},
      {"file to stdout",
       bin("vqpenc") + " --silent " + in + " - | " + bin("vqpdec") + " --silent - -"},
      {"stdin to stdout", "cat " + in + " | " + bin("vqpenc") + " --silent - - | " + bin("vqpdec") +
                              " --silent - - | cat"},
  };
  for (const Case& c : cases) {
    // A shell normally reports only the last command of a pipeline, so a failure in an earlier
    // stage has to show in the length and SNR checks.
    const RunResult r = run_shell(c.command);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    const std::vector<uint8_t> bytes(r.out.begin(), r.out.end());
    const std::vector<int16_t> pcm = decoded_pairs(bytes);
    EXPECT_EQ(pcm.size(), 2 * kFrames) << c.name;
    EXPECT_GT(snr_db(pcm, stereo), kMinSnrDb) << c.name;
  }
}

TEST(QaUserPaths, AwkwardFileNamesIntoAnOutputDirectory) {
  const std::string dir = scratch_dir("qa_names");
  // "$(touch PWNED)" and the backquoted id would run as commands if a name reached a shell
  // unquoted; the first would leave a file behind, which the last check looks for.
  const std::string names[] = {"with blank", "it's",       "dq\"x",          "ünïcødé ♫",
                               "-lead",      "--lead2",    "$(touch PWNED)", "semi;colon `id`",
                               "100%",       "a%41_b [1]", "back\\slash"};
  const std::vector<uint8_t> input = wave(3000);
  // Bare names, as typed in the folder: a leading "-" must still be a file name.
  std::string decode = "cd " + sh_word(dir) + " && mkdir decoded && " + bin("vqpdec") + " --silent";
  for (const std::string& n : names) {
    write_file(dir + "/" + n + ".wav", input);
    const RunResult r = run_shell("cd " + sh_word(dir) + " && " + bin("vqpenc") + " --silent " +
                                  sh_word(n + ".wav"));
    EXPECT_EQ(r.exit_code, 0) << n << "\n" << r.err;
    // Collects all streams for a single decoder run, whose last argument is the output folder.
    decode += " " + sh_word(n + ".vrq");
  }
  const RunResult r = run_shell(decode + " decoded");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // In the folder each output keeps the full stream name and gains .wav, as in it's.vrq.wav. 6000
  // values are 3000 stereo frames.
  for (const std::string& n : names)
    EXPECT_EQ(decoded_pairs(read_file(dir + "/decoded/" + n + ".vrq.wav")).size(), 6000u) << n;
  EXPECT_FALSE(file_exists(dir + "/PWNED"));
}

}  // namespace
}  // namespace varq::qa
