// vqpenc with the files and habits of users of other Unix audio tools: WAVE layouts that sox
// writes, pipes of unknown length, UTF-8 names, numbers typed wrong, quiet runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/version.h"
#include "stream_walk.h"
#include "support/test_support.h"
#include "wave_builder.h"

namespace varq::enc {
namespace {

using varq::test::have_tool;
using varq::test::program;
using varq::test::read_file;
using varq::test::run;
using varq::test::run_shell;
using varq::test::RunResult;
using varq::test::scratch_dir;
using varq::test::write_file;

// Runs the encoder as a child process on WAVE, raw and module input and checks its exit code, its
// messages and the stream it writes. Each test that needs files works in a scratch directory of
// its own, fills it through sox or the WAVE builder, and reads the result back through vqpdec, the
// stream walker or a Python tag reader. The tests share helpers but no state, so they can run in
// any order. Those that need an outside tool skip themselves when it is absent.
RunResult vqpenc(const std::vector<std::string>& args, const std::string& in = {}) {
  return varq::test::run_program("vqpenc", args, in);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool contains(const std::string& text, const std::string& part) {
  return count_of(text, part) > 0;
}

// The 16-bit samples of a decoded WAVE file (its data chunk).
std::vector<int16_t> wave_samples(const std::vector<uint8_t>& w) {
  // Starts behind the 12 bytes of "RIFF", size and "WAVE". The condition guarantees a whole 8-byte
  // chunk header, so the four length bytes can be read and w.size() - i - 8 below cannot go
  // negative.
  for (size_t i = 12; i + 8 <= w.size();) {
    const uint32_t length = uint32_t(w[i + 4]) | uint32_t(w[i + 5]) << 8 |
                            uint32_t(w[i + 6]) << 16 | uint32_t(w[i + 7]) << 24;
    if (std::memcmp(w.data() + i, "data", 4) == 0) {
      // The announced length is cut to the bytes that are really there, so a length larger than
      // the file cannot make the copy run past the end. An odd last byte is dropped by the
      // division.
      std::vector<int16_t> s(std::min<size_t>(length, w.size() - i - 8) / 2);
      // The bytes are copied as they lie, so the values come out right only on a little-endian
      // host.
      std::memcpy(s.data(), w.data() + i + 8, s.size() * 2);
      return s;
    }
    // RIFF pads chunks to an even size without counting the pad byte: a 5-byte chunk advances i by
    // 8 + 5 + 1 = 14.
    i += 8 + length + (length & 1);
  }
  return {};
}

// Mean power in dB relative to a sample value of 1: a constant 1000 gives 10 * log10(1e6) = 60.
// The 1e-9 keeps the logarithm finite for silence, which gives -90, and max() avoids 0 / 0 for an
// empty vector.
double rms_db(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return 10 * std::log10(sum / double(std::max<size_t>(s.size(), 1)) + 1e-9);
}

// Encodes and decodes `input`; the decoded 16-bit samples.
std::vector<int16_t> round_trip(const std::string& input, const std::string& stem) {
  // EXPECT is used here because gtest's ASSERT macros work only in functions returning void; after
  // a failure the function goes on. --overwrite lets a caller reuse a stem, as the layout cases
  // do, without the encoder stopping to ask.
  const RunResult e = vqpenc({"--silent", "--overwrite", input, stem + ".vrq"});
  EXPECT_EQ(e.exit_code, 0) << input << e.err;
  const RunResult d =
      run({program("vqpdec"), "--silent", "--overwrite", stem + ".vrq", stem + ".dec.wav"});
  EXPECT_EQ(d.exit_code, 0) << d.err;
  return wave_samples(read_file(stem + ".dec.wav"));
}

// sox writes 24-bit, 32-bit and multichannel files as WAVE_FORMAT_EXTENSIBLE and float files
// with format 3; each decodes to the length and level of the 16-bit source.
TEST(VqpencUserFiles, WaveLayoutsThatSoxWrites) {
  if (!have_tool("sox")) GTEST_SKIP() << "sox not installed";
  const std::string dir = scratch_dir("sox_layouts");
  ASSERT_EQ(run_shell("sox -n -r 44100 -c 2 -b 16 '" + dir +
                      "/src.wav' synth 1.3 sine 440 sine 1250 vol 0.4")
                .exit_code,
            0);
  // The reference has been through the codec as well, so the loss of encoding is on both sides of
  // the comparison and only differences in reading the input remain.
  const std::vector<int16_t> reference = round_trip(dir + "/src.wav", dir + "/src");
  // 1.3 s at 44100 Hz are 57330 frames of two samples.
  ASSERT_EQ(reference.size(), 2u * 57330);
  struct Case {
    const char* what;
    const char* sox_options;
    double gain_db;  // the level expected against the source
  };
  // A 0 in remix makes a silent channel, so the six-channel files carry the source in channels 1
  // and 2 and nothing in the other four. The size check below then also demands that they decode
  // to two channels.
  const Case cases[] = {
      {"24 bit", "-b 24", 0},
      {"32 bit", "-b 32 -e signed", 0},
      {"float", "-e floating-point", 0},
      {"double", "-e floating-point -b 64", 0},
      {"6 channels, 16 bit", "-c 6 remix 1 2 0 0 0 0", 0},
      {"6 channels, 24 bit", "-b 24 -c 6 remix 1 2 0 0 0 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string variant = dir + "/variant.wav";
    const std::string options(c.sox_options);
    // sox takes format options before the output name and effects after it, so the text is split
    // at " remix": "-c 6 remix 1 2 0 0 0 0" becomes "-c 6" and " remix 1 2 0 0 0 0". Without an
    // effect, substr(0, npos) keeps the whole text as the format.
    const size_t effect = options.find(" remix");
    const std::string format = options.substr(0, effect);
    const std::string effects = effect == std::string::npos ? "" : options.substr(effect);
    ASSERT_EQ(
        run_shell("sox '" + dir + "/src.wav' " + format + " '" + variant + "'" + effects).exit_code,
        0);
    const std::vector<int16_t> decoded = round_trip(variant, dir + "/variant");
    EXPECT_EQ(decoded.size(), reference.size());
    // 0.1 dB is about 1.2 % in amplitude: wide enough for small coding differences, far too narrow
    // for a wrong sample scale, where a factor of two would show as 6 dB.
    EXPECT_NEAR(rms_db(decoded), rms_db(reference) + c.gain_db, 0.1);
  }
}

// memcpy yields the bit pattern without breaking the aliasing rules: 1.0f gives 0x3F800000, which
// put_le then writes as four bytes.
uint32_t float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// The clipping report's lines, from its heading on.
std::string clip_report(const std::string& err) {
  // Without a warning the result is empty, and two empty reports would compare equal. The caller
  // therefore checks separately that the warning is present.
  const size_t at = err.find("WARNING:");
  return at == std::string::npos ? "" : err.substr(at);
}

// Float +-1.0 is full scale exactly as a 32-bit integer is: the same values give the same
// stream. Beyond +-1.0 the values go through the clipping report as scaled integers do.
TEST(VqpencUserFiles, FloatInputMatchesIntegerInput) {
  const std::string dir = scratch_dir("float_scale");
  std::vector<uint8_t> ints, floats, square_ints, loud_floats;
  // Both files hold the same fractions of full scale: 20000 * 65536 / 2^31 and 20000 / 32768 are
  // both 0.6103515625. A float represents every 16-bit value divided by 32768 exactly, so no
  // rounding separates the two inputs.
  for (int16_t v : test::stereo_sine(5000, 20000)) {
    test::put_le(ints, uint32_t(int32_t(v) * 65536), 4);
    test::put_le(floats, float_bits(float(v) / 32768.0f), 4);
  }
  for (int i = 0; i < 2 * 22050; ++i) {
    // Samples are interleaved, so even i is left and odd i is right. The left channel changes sign
    // every 100 entries, which is 50 frames, and the right every 74, which is 37 frames. Both
    // start low.
    const bool high = (i / (i % 2 ? 74 : 100)) % 2 != 0;
    // The integer square sits at the two ends of the 32-bit range. With --scale 3 it reaches about
    // the same +-3.0 that the float file contains directly.
    test::put_le(square_ints, high ? 0x7FFFFFFFu : 0x80000000u, 4);
    test::put_le(loud_floats, float_bits(high ? 3.0f : -3.0f), 4);
  }
  write_file(dir + "/int.wav", test::wave_file(test::layout(2, 32), ints));
  write_file(dir + "/float.wav", test::wave_file(test::layout(2, 32, 44100, "", -1, 3), floats));
  write_file(dir + "/square.wav", test::wave_file(test::layout(2, 32), square_ints));
  // This float file announces its format through the extensible header, while float.wav uses
  // format tag 3 directly, so both ways of marking float data are covered.
  write_file(dir + "/loud.wav", test::wave_file(test::extensible(2, 32, 3), loud_floats));
  for (const char* name : {"int", "float"})
    ASSERT_EQ(vqpenc({"--overwrite", "--noxlevel", "--tag", "x", dir + "/" + name + ".wav",
                      dir + "/" + name + ".vrq"})
                  .exit_code,
              0);
  const auto from_int = read_file(dir + "/int.vrq");
  const auto from_float = read_file(dir + "/float.vrq");
  // 5000 frames fill four blocks of 1152 and part of a fifth, hence 5. Only the stream bytes are
  // compared; whatever follows them in the files is left out.
  const size_t stream = test::walk_stream(from_int, 5).stream_bytes;
  // Guards against an equality that holds only because there is next to nothing to compare.
  ASSERT_GT(stream, 1000u);
  EXPECT_EQ(std::vector<uint8_t>(from_int.begin(), from_int.begin() + long(stream)),
            std::vector<uint8_t>(from_float.begin(), from_float.begin() + long(stream)));

  const RunResult scaled =
      vqpenc({"--overwrite", "--noxlevel", "--scale", "3", dir + "/square.wav", "/dev/null"});
  const RunResult loud = vqpenc({"--overwrite", "--noxlevel", dir + "/loud.wav", "/dev/null"});
  ASSERT_EQ(loud.exit_code, 0) << loud.err;
  EXPECT_TRUE(contains(loud.err, "internal clippings due to a restriction")) << loud.err;
  // Only the first 60 characters are compared. The peaks are not quite equal, since 0x7FFFFFFF
  // lies one step below full scale and three times that is slightly less than 3.0.
  EXPECT_EQ(clip_report(loud.err).substr(0, 60), clip_report(scaled.err).substr(0, 60));
}

// A writer that cannot seek announces 0x7FFFF000 bytes whatever the length: vqpenc reads to the
// end of the pipe (and says so) instead of trusting it.
TEST(VqpencUserFiles, PipeOfUnknownLength) {
  if (!have_tool("sox")) GTEST_SKIP() << "sox not installed";
  const std::string dir = scratch_dir("sox_pipe");
  write_file(dir + "/in.raw", test::pcm16(test::stereo_sine(30000)));
  // Pipes on both sides keep sox from learning the length beforehand or going back to correct the
  // header. Its own messages are discarded, while those of vqpenc are merged into stdout, which is
  // why r.out is searched.
  const RunResult r =
      run_shell("cat '" + dir + "/in.raw' | sox -t raw -r 44100 -c 2 -b 16 -e signed - -t wav - " +
                "2>/dev/null | '" + program("vqpenc") + "' - '" + dir + "/out.vrq' 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The contents figure comes from the data actually read: 30000 / 44100 = 0.680 s.
  EXPECT_TRUE(contains(r.out, "header: 36000000.000 s, contents: 0.680 s")) << r.out;
  const test::WalkedStream s = test::walk_stream(read_file(dir + "/out.vrq"), 27);
  EXPECT_EQ(s.frames, 27u);
  // 26 full frames hold 29952 samples, so the 27th carries the remaining 48.
  EXPECT_EQ(s.last_frame_samples, 30000u - 26 * 1152);
}

// The header-length warning of headerless input comes once, and --skip counts in single
// precision: 0.7 s at 44.1 kHz are 30870 samples.
TEST(VqpencUserFiles, RawWarningOnceAndSkipCount) {
  const std::string dir = scratch_dir("raw_skip");
  write_file(dir + "/in.raw", test::pcm16(test::stereo_sine(3000)));
  const RunResult raw = vqpenc({"--overwrite", dir + "/in.raw"});
  ASSERT_EQ(raw.exit_code, 0);
  EXPECT_EQ(count_of(raw.err, "WAVE file has incorrect header"), 1u) << raw.err;

  write_file(dir + "/in.wav", test::wave_file({}, test::pcm16(test::stereo_sine(44100))));
  // No output name is given, so the stream is expected beside the input, as in.vrq.
  const RunResult skip = vqpenc({"--overwrite", "--skip", "0.7", dir + "/in.wav"});
  ASSERT_EQ(skip.exit_code, 0);
  // 44100 - 30870 leaves 13230 samples: 11 full frames of 1152 and 558 in the twelfth. In double
  // precision 0.7 * 44100 comes out just below 30870 and would truncate to 30869, leaving 559; the
  // single-precision product rounds to 30870 exactly.
  EXPECT_EQ(test::walk_stream(read_file(dir + "/in.vrq"), 12).last_frame_samples,
            (44100u - 30870u) - 11 * 1152);
}

TEST(VqpencUserFiles, VersionLine) {
  const RunResult r = vqpenc({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  // The expected text takes the version from the library, so a new version number needs no change
  // here.
  EXPECT_EQ(r.out, std::string("vqpenc ") + varq::project_version() + "\n");
  EXPECT_EQ(r.err, "");
}

// Every numeric option refuses text that is not a number before it touches a file: the
// missing input is not even looked at, and the message log is not created.
TEST(VqpencUserFiles, NumbersThatDoNotParse) {
  const std::string dir = scratch_dir("bad_numbers");
  const char* const words[] = {
      "quality",  "scale", "kbd",    "fadein",   "fadeout",  "fade",    "fadeshape",
      "skip",     "start", "dur",    "duration", "ans",      "predict", "ltq_var",
      "ath_var",  "pns",   "minval", "transdet", "shortthr", "nmt",     "tmn",
      "cvd",      "ms",    "minSMR", "tmpMask",  "ltq_max",  "ath_max", "ltq_gain",
      "ath_gain", "ltq",   "ath",    "newcomb",  "bw",       "lowpass", "displayupdatetime"};
  for (const char* word : words) {
    const std::string option = std::string("--") + word;
    // --stderr stands before the bad number, so an encoder that opened its log while still reading
    // the arguments would leave the file behind and fail the check after the loop.
    const RunResult r = vqpenc({"--stderr", dir + "/log", option, "1,2x", dir + "/missing.wav"});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_TRUE(contains(r.err, option + ": '1,2x' is not a number")) << r.err;
    EXPECT_FALSE(contains(r.err, "Unable to read")) << word;
  }
  EXPECT_FALSE(varq::test::file_exists(dir + "/log"));
  // Here the number is good but the second one is absent. The file name that follows must not be
  // opened before the complaint.
  const RunResult kbd = vqpenc({"--kbd", "3", dir + "/missing.wav"});
  EXPECT_EQ(kbd.exit_code, 1);
  EXPECT_TRUE(contains(kbd.err, "kbd: missing two arguments"));
  EXPECT_FALSE(contains(kbd.err, "Unable to read"));
}

// Under --silent the decoder children are quiet too, while a question that waits for an answer
// is still shown with its outcome.
TEST(VqpencUserFiles, SilentRunsStillAsk) {
  const std::string dir = scratch_dir("silent_questions");
  write_file(dir + "/in.wav", test::wave_file({}, test::pcm16(test::stereo_sine(500))));
  // An existing output is what raises the overwrite question in the cases without --overwrite.
  write_file(dir + "/in.vrq", std::string("old"));
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    int exit_code;
    const char* shown;
  };
  // The three --bogus rows repeat the same run, each looking for another part of its output. A
  // --tagfile key without '=' makes the encoder read the value from stdin.
  const Case cases[] = {
      {{"--silent"}, "n", 1, "already exists, overwrite (Y/n)? No!!!"},
      {{"--quiet"}, "y", 0, "already exists, overwrite (Y/n)?  YES"},
      {{"--silent", "--overwrite", "--bogus"}, "n", 1, "Nevertheless continue"},
      {{"--silent", "--overwrite", "--bogus"}, "n", 1, "unknown option '--bogus' !"},
      {{"--silent", "--overwrite", "--bogus"}, "n", 1, "*** Abort ***"},
      {{"--silent", "--overwrite", "--tagfile", "Mood"},
       "calm\n",
       0,
       "Enter value for tag key 'Mood': "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(dir + "/in.wav");
    // The answer arrives on stdin, so a run that asked nothing would still end but lack the
    // expected text.
    const RunResult r = vqpenc(args, c.answer);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.shown;
    EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
    // The question must not bring the normal progress text back with it.
    EXPECT_FALSE(contains(r.err, "encoding file")) << c.shown;
  }
}

// One pattern of 64 rows, 4 channels and 4 bytes per cell. The period is the low nibble of the
// first byte followed by the second, 0x1AC = 428. A row takes 16 bytes, so 3 * 16 + 2 is the
// effect byte of row 3, first channel; the break there leaves the pattern after four rows.
std::vector<uint8_t> tiny_module() {
  std::vector<uint8_t> pattern(64 * 4 * 4, 0);
  pattern[0] = 0x01;  // sample 1, period 428
  pattern[1] = 0xAC;
  pattern[3 * 16 + 2] = 0x0D;  // row 3: pattern break
  return varq::test::make_module(pattern, 0x60);
}

TEST(VqpencUserFiles, SilentQuietsTheModulePlayer) {
  if (!have_tool("xmp")) GTEST_SKIP() << "xmp not installed";
  const std::string dir = scratch_dir("silent_xmp");
  write_file(dir + "/tune.mod", tiny_module());
  const RunResult loud = vqpenc({"--overwrite", dir + "/tune.mod"});
  const RunResult quiet = vqpenc({"--silent", "--overwrite", dir + "/tune.mod"});
  ASSERT_EQ(loud.exit_code, 0);
  ASSERT_EQ(quiet.exit_code, 0);
  // Shows that the player does print this text when allowed to; without it the next check could
  // pass for the wrong reason.
  EXPECT_TRUE(contains(loud.err, "Module type")) << loud.err;
  EXPECT_FALSE(contains(quiet.err, "Module type")) << quiet.err;
}

// The loop variable is unsigned because a negative char would be widened to an int such as
// ffffffc3, and the 3-byte buffer would keep only "ff".
std::string hex(const std::string& s) {
  std::string h;
  char b[3];
  for (unsigned char c : s) std::snprintf(b, sizeof b, "%02x", c), h += b;
  return h;
}

// Names in UTF-8 reach the tag unchanged from every source; text that is not UTF-8 is taken as
// Latin-1, and so is an ID3v1 tag. An independent reader gets the names back.
TEST(VqpencUserFiles, Utf8NamesReadBackByMutagen) {
  const std::string python = "/usr/bin/python3";
  if (run_shell(python + " -c 'import mutagen.apev2' 2>/dev/null").exit_code != 0)
    GTEST_SKIP() << "python3-mutagen not installed";
  const std::string dir =
      scratch_dir("utf8_tags") + "/Sigur R\xC3\xB3s/\xC3\x81g\xC3\xA6tis byrjun";
  // The artist and album levels of the path are not created by scratch_dir, and the quotes keep
  // the spaces in the names together.
  ASSERT_EQ(run_shell("mkdir -p '" + dir + "'").exit_code, 0);
  const std::string input = dir + "/01 - Nj\xC3\xB3snir.wav";
  const auto wave = test::wave_file({}, test::pcm16(test::stereo_sine(1500)));
  // An ID3v1 tag is exactly 128 bytes: 3 for "TAG", 30 title, 60 artist and album, 4 year, 30
  // comment (12 + 18 zeros) and 1 genre. Its title is blank, so the expected Title and Track have
  // to come from the file name.
  std::string id3 = "TAG" + std::string(30, '\0') + std::string(60, '\0') + "2001" +
                    "Caf\xE9 comment" + std::string(18, '\0') + std::string(1, '\xFF');
  write_file(input, std::string(wave.begin(), wave.end()) + id3);
  write_file(dir + "/utf8.txt", std::string("\xE5\x9D\x82\xE6\x9C\xAC \xF0\x9F\x8E\xB5"));
  write_file(dir + "/latin1.txt", std::string("J\xF3ga"));
  write_file(dir + "/cover.bin", std::string("\x89PNG\r\n\x1a\n\xE9", 9));
  // "Typed" has no '=', so its value is read from stdin, the last argument of this call. The line
  // break that ends the input is not part of the expected value.
  const RunResult r = vqpenc({"--artist",   "Bj\xC3\xB6rk",
                              "--album",    "Caf\xE9",
                              "--composer", "\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80",
                              "--subtitle", "\xF0\x9F\x8E\xB5 ok",
                              "--index",    "0;\xC3\xA9",
                              "--tag",      "Mood=\xF0\x9F\x98\x80",
                              "--tagfile",  "Lyrics=" + dir + "/utf8.txt",
                              "--tagfile",  "Note=" + dir + "/latin1.txt",
                              "--tagfile",  "Cover=" + dir + "/cover.bin",
                              "--tagfile",  "Typed",
                              input,        dir + "/out.vrq"},
                             "\xC3\x9C"
                             "ber\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The script prints each value as hex, so the comparison does not depend on the locale or the
  // output encoding of Python, and zero bytes survive.
  const std::string script =
      "import sys, mutagen.apev2\n"
      "t = mutagen.apev2.APEv2(sys.argv[1])\n"
      "for k in sorted(t.keys()):\n"
      "    v = t[k].value\n"
      "    kind = 'text' if isinstance(v, str) else 'binary'\n"
      "    print(k + '=' + kind + ':' + (v.encode('utf-8') if isinstance(v, str) else v).hex())\n";
  write_file(dir + "/read.py", script);
  const RunResult read = run({python, dir + "/read.py", dir + "/out.vrq"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // The ';' of --index comes back as a zero byte between two items, which is why that string needs
  // an explicit length of 4. "ber" is a separate literal because 'b' and 'e' would otherwise be
  // read as more digits of the hex escape.
  const std::pair<const char*, std::string> expected[] = {
      {"Album", "text:" + hex("Caf\xC3\xA9")},
      {"Artist", "text:" + hex("Bj\xC3\xB6rk")},
      {"Comment", "text:" + hex("Caf\xC3\xA9 comment")},
      {"Composer", "text:" + hex("\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80")},
      {"Cover", "binary:" + hex(std::string("\x89PNG\r\n\x1a\n\xE9", 9))},
      {"Index", "text:" + hex(std::string("0\0\xC3\xA9", 4))},
      {"Lyrics", "binary:" + hex("\xE5\x9D\x82\xE6\x9C\xAC \xF0\x9F\x8E\xB5")},
      {"Mood", "text:" + hex("\xF0\x9F\x98\x80")},
      {"Note", "text:" + hex("J\xC3\xB3ga")},
      {"Subtitle", "text:" + hex("\xF0\x9F\x8E\xB5 ok")},
      {"Title", "text:" + hex("Nj\xC3\xB3snir")},
      {"Track", "text:" + hex("01")},
      {"Typed", "text:" + hex("\xC3\x9C"
                              "ber")},
      {"Year", "text:" + hex("2001")},
  };
  // The closing line break pins the end of the value, so a longer one does not pass. Keys that are
  // not listed are not checked.
  for (const auto& [key, value] : expected)
    EXPECT_TRUE(contains(read.out, std::string(key) + "=" + value + "\n")) << key << "\n"
                                                                           << read.out;
}

}  // namespace
}  // namespace varq::enc
