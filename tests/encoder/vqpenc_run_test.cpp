/*
 * Runs the vqpenc program as a separate process on generated input and judges it by exit code,
 * messages and the bytes it writes. The tests share one pattern: fill a scratch folder of their
 * own, start the encoder through vqpenc() or run_in(), then search the messages with contains() or
 * read the output back. Output streams are mostly checked by test::walk_stream, which is told how
 * many frames to expect in the file. Within a test the runs depend on their order, because later
 * ones often reuse the input and meet the output of earlier ones, hence the frequent --overwrite.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream_walk.h"
#include "support/test_support.h"
#include "wave_builder.h"

namespace varq::enc {
namespace {

using varq::test::program;
using varq::test::read_file;
using varq::test::run;
using varq::test::RunResult;
using varq::test::scratch_dir;
using varq::test::write_file;

// The second argument is what the encoder reads from standard input: either a whole WAVE file or
// the reply to a question. With the default empty string a question finds no answer, which
// OverwritePolicy expects to count as a refusal.
RunResult vqpenc(const std::vector<std::string>& args, const std::string& in = {}) {
  return varq::test::run_program("vqpenc", args, in);
}

// vqpenc started from `dir` (for relative names).
RunResult run_in(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& in) {
  // The redirection belongs to the command after the cd, so it is opened from inside the new
  // folder; dir must therefore be absolute or stdin.bin would not be found. Arguments are wrapped
  // in single quotes without escaping and must not contain one themselves. Because of 2>&1 the
  // messages arrive in the result's out, not in err.
  std::string command = "cd '" + dir + "' && exec '" + program("vqpenc") + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  const std::string input = dir + "/stdin.bin";
  write_file(input, in);
  return varq::test::run_shell(command + " < '" + input + "' 2>&1");
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Here frames means samples per channel, not coded frames of 1152. Bytes per sample are rounded
// up, so 12 bits take 2 bytes; 500 frames of 16-bit stereo make 2000 zero bytes. Zero is silence
// only for signed samples: 8-bit WAVE data is unsigned with its midpoint at 128, so this helper
// does not suit an 8-bit layout.
std::vector<uint8_t> silent_wave(size_t frames, const test::WaveLayout& l = {}) {
  return test::wave_file(l, std::vector<uint8_t>(frames * l.channels * ((l.bits + 7) / 8)));
}

// Frame bookkeeping for inputs of a few lengths: header counts, frames written, trailer.
TEST(VqpencRun, SampleBookkeeping) {
  struct Case {
    size_t samples;
    // frames and last are what the header must announce, while written is the number of frames
    // really present in the file. They differ when the last frame is nearly full: 1000 samples
    // give one announced frame but two written, 671 samples give one of each. For 2500 samples the
    // last frame holds 2500 - 2 * 1152 = 196.
    uint32_t frames, last;
    int written, trailer;
  };
  const Case cases[] = {
      {1000, 1, 1000, 2, 1000}, {1152, 1, 1152, 2, 1152}, {671, 1, 671, 1, 671},
      {0, 0, 1152, 1, -1},      {2500, 3, 196, 3, 196},
  };
  const std::string dir = scratch_dir("bookkeeping");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    write_file(dir + "/in.wav", test::wave_file({}, test::pcm16(test::stereo_sine(c.samples))));
    // The cases share one output name, so every run after the first needs --overwrite. The title
    // gives the file a tag item, which the check for APETAGEX behind the stream relies on.
    const RunResult r = vqpenc({"--overwrite", "--title", "T", dir + "/in.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = read_file(dir + "/in.vrq");
    const test::WalkedStream s = test::walk_stream(bytes, c.written);
    EXPECT_EQ(s.frames, c.frames);
    EXPECT_EQ(s.last_frame_samples, c.last);
    EXPECT_EQ(s.trailer, c.trailer);
    EXPECT_TRUE(s.clean_end);
    // Must stop the test on failure: the next line builds an iterator from stream_bytes, and one
    // past the end of the vector would be undefined.
    ASSERT_LE(s.stream_bytes, bytes.size());
    // The tag has to start at the very byte where the walked stream ends, so stray padding or a
    // missing frame shows up here.
    EXPECT_EQ(std::string(bytes.begin() + long(s.stream_bytes), bytes.end()).substr(0, 8),
              "APETAGEX");
    // Comparing two booleans checks both directions: the warning must appear for the empty input
    // and must stay away for the other lengths.
    EXPECT_EQ(c.samples == 0, contains(r.err, "WAVE file has incorrect header"));
  }
}

TEST(VqpencRun, ShorterThanAnnouncedIsPatched) {
  const std::string dir = scratch_dir("short_data");
  test::WaveLayout l;
  // At 4 bytes per stereo sample this is 176400 bytes, while the data holds only 12000. The
  // message expected below follows from that: 3000 / 44100 = 0.068 s.
  l.data_length = 4 * 44100;  // one second announced, 3000 samples present
  write_file(dir + "/in.wav", test::wave_file(l, test::pcm16(test::stereo_sine(3000))));
  const RunResult r = vqpenc({dir + "/in.wav"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(
      contains(r.err, "WAVE file has incorrect header: header: 1.000 s, contents: 0.068 s"));
  // The header must count what was really read, not the announced second: 3000 samples fill two
  // frames and leave 696 for the third. As with 1000 samples in SampleBookkeeping, a last frame
  // this full is followed by one more, so four are walked.
  const test::WalkedStream s = test::walk_stream(read_file(dir + "/in.vrq"), 4);
  EXPECT_EQ(s.frames, 3u);
  EXPECT_EQ(s.last_frame_samples, 3000u - 2 * 1152);
  EXPECT_EQ(s.trailer, 3000 - 2 * 1152);
  EXPECT_TRUE(s.clean_end);
}

TEST(VqpencRun, SkipDurationAndFades) {
  const std::string dir = scratch_dir("skip_dur");
  write_file(dir + "/in.wav", silent_wave(60 * 44100));
  const RunResult cut = vqpenc({"--skip", "5", "--dur", "10", dir + "/in.wav"});
  ASSERT_EQ(cut.exit_code, 0);
  const test::WalkedStream s = test::walk_stream(read_file(dir + "/in.vrq"), 384);
  EXPECT_EQ(s.frames, 383u);  // 10 s = 441000 samples
  // 441000 - 382 * 1152 leaves 936 samples in the last counted frame, which again brings one extra
  // frame and explains the 384 walked above.
  EXPECT_EQ(s.last_frame_samples, 441000u - 382 * 1152);

  // One --fade value applies to both ends, so 40 s asks for 80 s of fading in a 60 s file. The
  // encoder has to warn and cut both fades to half the length, 30 s each. The run needs
  // --overwrite because the first one left in.vrq behind.
  const RunResult fade = vqpenc({"--overwrite", "--verbose", "--fade", "40", dir + "/in.wav"});
  ASSERT_EQ(fade.exit_code, 0);
  EXPECT_TRUE(contains(fade.err, "WARNING: Duration of fade in + out exceeds file length!"));
  EXPECT_TRUE(contains(fade.err, "fade-in: 30.00 s, fade-out: 30.00 s, shape: 1"));
}

TEST(VqpencRun, InputFormatsAndChannels) {
  struct Case {
    const char* what;
    uint16_t channels, bits;
    uint32_t rate;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"8-bit mono", 1, 8, 44100, 0, nullptr},
      {"24-bit stereo", 2, 24, 48000, 0, nullptr},
      {"32-bit stereo", 2, 32, 32000, 0, nullptr},
      {"12-bit stereo", 2, 12, 37800, 0, nullptr},
      {"6 channels", 6, 16, 44100, 0, "WARNING: 6 channel(s) file, mixed down to stereo."},
      {"8 channels 24-bit", 8, 24, 44100, 0, "WARNING: 8 channel(s) file"},
      {"9 channels", 9, 16, 44100, 1, "9 channel(s) file, not supported"},
      {"0 channels", 0, 16, 44100, 1, "0 channels file, this is nonsense"},
      {"40 bits", 2, 40, 44100, 1, "40 bits per sample are not supported!"},
      {"500 Hz", 2, 16, 500, 1, "Sampling frequency of 0.5 kHz is not supported!"},
  };
  const std::string dir = scratch_dir("formats");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sized for 3000 samples per channel in whole bytes per sample, so 12-bit input uses 2 bytes
    // and 40-bit input 5. With 0 channels the data is empty and only the header can cause the
    // error.
    std::vector<uint8_t> data(3000 * c.channels * ((c.bits + 7) / 8));
    // A repeating byte ramp instead of silence, so that the sample conversion has real values to
    // work on at each width.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37);
    write_file(dir + "/in.wav", test::wave_file(test::layout(c.channels, c.bits, c.rate), data));
    const RunResult r = vqpenc({"--overwrite", dir + "/in.wav"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.message != nullptr) {
      EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    if (c.exit_code == 0) {
      // 3000 samples make 3 counted frames and 4 written ones whatever the channel count or
      // sampling rate, since neither changes the number of samples per channel.
      EXPECT_EQ(test::walk_stream(read_file(dir + "/in.vrq"), 4).frames, 3u);
    }
  }
}

TEST(VqpencRun, InputOpeningFailures) {
  const std::string dir = scratch_dir("open_fail");
  write_file(dir + "/song.wav", silent_wave(100));
  write_file(dir + "/out.mp3", std::string("ID3"));
  // The length is given explicitly because the literal contains zero bytes; without it the string
  // would end after RIFF. The form type is AVI where a WAVE file has WAVE.
  write_file(dir + "/bad.wav", std::string("RIFF\0\0\0\0AVI ", 12));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // A lone --silent is taken as the input name, because the last argument is a file and not an
  // option. bad.wav is listed twice since one run must print both messages and a case checks only
  // one.
  const Case cases[] = {
      {{dir + "/song.wav", dir + "/out.mp3"}, "Unable to read or decode: '"},
      {{"--silent"}, "Unable to read or decode: '--silent'"},
      {{dir + "/missing.wav"}, "Unable to read or decode"},
      {{dir + "/bad.wav"}, "'WAVE' not found in WAVE header!"},
      {{dir + "/bad.wav"}, "Invalid file header, not a WAVE file '"},
      {{"/dev/audio"}, "Unable to read or decode"},
  };
  for (const Case& c : cases) {
    const RunResult r = vqpenc(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  // A rejected input must not leave an output file behind; bad.vrq is the name that would be
  // derived from bad.wav.
  EXPECT_FALSE(varq::test::file_exists(dir + "/bad.vrq"));
}

TEST(VqpencRun, StandardInputAndRawInput) {
  const std::string dir = scratch_dir("stdin_raw");
  const auto wave = test::wave_file({}, test::pcm16(test::stereo_sine(2000)));
  // The string is built from iterators, as the WAVE bytes contain zeros. A "-" in the input place
  // means standard input, so the output needs a name of its own.
  const RunResult piped = vqpenc({"-", dir + "/piped.vrq"}, std::string(wave.begin(), wave.end()));
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(test::walk_stream(read_file(dir + "/piped.vrq"), 3).frames, 2u);

  const auto pcm = test::pcm16(test::stereo_sine(2000));
  write_file(dir + "/in.raw", pcm);
  const RunResult raw = vqpenc({dir + "/in.raw"});
  ASSERT_EQ(raw.exit_code, 0);
  // A raw file has no header to state a length, so a whole day, 86400 s, is assumed and then
  // corrected to what was found: 2000 / 44100 = 0.045 s. The frame count below must come from the
  // corrected length.
  EXPECT_TRUE(contains(raw.err, "header: 86400.000 s, contents: 0.045 s"));
  const test::WalkedStream s = test::walk_stream(read_file(dir + "/in.vrq"), 3);
  EXPECT_EQ(s.frames, 2u);
  EXPECT_EQ(s.trailer, 2000 - 1152);

  // Has to run before in.wav is written below: it shows that a missing input also fails when the
  // output goes to standard output.
  const RunResult to_stdout = vqpenc({"--silent", dir + "/in.wav", "-"});
  EXPECT_EQ(to_stdout.exit_code, 1);  // no in.wav in this folder
  write_file(dir + "/in.wav", wave);
  const RunResult out = vqpenc({"--silent", dir + "/in.wav", "-"});
  ASSERT_EQ(out.exit_code, 0);
  EXPECT_FALSE(contains(out.err, "encoding file"));
  // With "-" as output the stream itself is in out, so any message printed there would corrupt it
  // and break the walk.
  const test::WalkedStream streamed =
      test::walk_stream(std::vector<uint8_t>(out.out.begin(), out.out.end()), 3);
  EXPECT_EQ(streamed.frames, 2u);
  EXPECT_TRUE(streamed.clean_end);
}

TEST(VqpencRun, OverwritePolicy) {
  const std::string dir = scratch_dir("overwrite");
  write_file(dir + "/in.wav", silent_wave(500));
  write_file(dir + "/in.vrq", std::string("old"));
  struct Case {
    std::vector<std::string> options;
    std::string answer;
    int exit_code;
    const char* message;
  };
  // An answer must be explicit: empty input cancels just like "n". Blanks, tabs and newlines ahead
  // of the answer are skipped, so "\n \ty" counts as yes, and "Y" is as good as "y".
  // --neveroverwrite and --overwrite settle the matter without a question.
  const Case cases[] = {
      {{"--neveroverwrite"}, "", 1, "Output file '"},
      {{}, "", 1, "No!!!\n\n*** Canceled overwrite ***"},
      {{}, "n", 1, "*** Canceled overwrite ***"},
      {{"--interactive"}, "\n \ty", 0, "overwrite (Y/n)?  YES"},
      {{}, "Y", 0, " YES"},
      {{"--overwrite"}, "", 0, nullptr},
  };
  for (const Case& c : cases) {
    // Restored for each case, since a case that overwrites would otherwise leave a real stream for
    // the next one.
    write_file(dir + "/in.vrq", std::string("old"));
    std::vector<std::string> args = c.options;
    args.push_back(dir + "/in.wav");
    const RunResult r = vqpenc(args, c.answer);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.answer;
    if (c.message != nullptr) {
      EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // The old content is 3 bytes long, so a larger file means it was replaced. That must happen
    // exactly when the run succeeds; a refusal leaves the old file as it was.
    EXPECT_EQ(read_file(dir + "/in.vrq").size() > 3, c.exit_code == 0);
  }
}

TEST(VqpencRun, OptionQuestionsAndMessages) {
  const std::string dir = scratch_dir("unknown_option");
  write_file(dir + "/in.wav", silent_wave(500));
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    int exit_code;
    const char* message;
  };
  // Option names are case-sensitive, so --SILENT raises the same question as --bogus, and "n" ends
  // the run. --nmt and --kbd stand right before the input file and must report a missing argument
  // instead of taking the file name as their value. The cases with exit code 0 only warn and still
  // encode.
  const Case cases[] = {
      {{"--bogus"},
       "y",
       0,
       "unknown option '--bogus' !\n\nNevertheless continue with encoding (Y/n)? \a"},
      {{"--SILENT"}, "n", 1, "\n\n*** Abort ***"},
      {{"--help"}, "", 1, "*** Abort ***"},
      {{"--nmt"}, "", 1, "Missing argument for option '--nmt'"},
      {{"--kbd", "3"}, "", 1, "kbd: missing two arguments"},
      {{"--scale", "0.97"}, "", 0, "--scale 0.97 or --scale 0.98 is nearly useless to prevent"},
      {{"--cvd", "0"}, "", 0, "\nDisabling CVD always reduces quality!\a\n"},
      {{"--minSMR", "0"}, "", 0, "This option usage may reduces quality!\a\n"},
      {{"--xlevel"}, "", 0, "\nXlevel coding now enabled by default, --xlevel ignored.\n"},
      {{"--quality", "12"}, "", 0, "\nvqpenc: Can't open libMAC.so, quality set to 10.0\n"},
  };
  for (const Case& c : cases) {
    // --overwrite comes first so that the question about an existing in.vrq never appears and the
    // answer goes to the question about the option.
    std::vector<std::string> args = {"--overwrite"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir + "/in.wav");
    const RunResult r = vqpenc(args, c.answer);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

TEST(VqpencRun, DeleteInputAndMessageLog) {
  const std::string dir = scratch_dir("delete_log");
  write_file(dir + "/in.wav", silent_wave(500));
  // --stderr moves the messages into log.txt, so the text is looked up there and must be absent
  // from the captured err.
  const RunResult r =
      vqpenc({"--delete", "--verbose", "--stderr", dir + "/log.txt", dir + "/in.wav"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_FALSE(varq::test::file_exists(dir + "/in.wav"));
  const auto log = read_file(dir + "/log.txt");
  const std::string text(log.begin(), log.end());
  EXPECT_TRUE(contains(text, " Deleting input file after (successful) encoding")) << text;
  EXPECT_FALSE(contains(r.err, "encoding file"));

  // A file really named "-" lies in the working folder. Deleting the input by its name would
  // remove this unrelated file when the wave came from standard input, so the encoder must refuse,
  // say so and still exit with 0.
  write_file(dir + "/-", std::string("unrelated"));
  const auto wave = silent_wave(500);
  const RunResult piped =
      run_in(dir, {"--delete", "-", "piped.vrq"}, std::string(wave.begin(), wave.end()));
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_TRUE(contains(piped.out, "Could not delete input file '-'"));
  EXPECT_TRUE(varq::test::file_exists(dir + "/-"));
}

TEST(VqpencRun, SettingsSummaryByVerbosity) {
  const std::string dir = scratch_dir("summary");
  write_file(dir + "/in.wav", silent_wave(500));
  // Heading and progress table are compared as one piece for the plain run, which proves that no
  // settings lines stand between them unless --verbose is given.
  const std::string head = " encoding file '" + dir + "/in.wav'\n       to file '" + dir +
                           "/in.vrq'\n\n SV 7.0 + XLevel coding, Profile 'Standard'\n\n";
  const RunResult plain = vqpenc({"--overwrite", dir + "/in.wav"});
  EXPECT_TRUE(contains(plain.err, head + "    %|avg.bitrate|")) << plain.err;

  // The lines of the standard profile as the classic model has it.
  const RunResult one = vqpenc({"--overwrite", "--model", "classic", "--verbose", dir + "/in.wav"});
  const char* lines[] = {
      " Maximum encoded bandwidth: 20.0 kHz\n",
      " Adaptive Noise Shaping   : max. 6th order\n",
      " Clear Voice Detection    : Dual\n",
      " Mid/Side Stereo          : Mid/Side Stereo when superior + enhanced (2/6 dB)\n",
      (" Threshold of Hearing     : Model 550: min(Berin,Aldo), Max ATH: 76 dB, Offset: +0 dB, "
       "+Offset@20 kHz:  0 dB\n"),
      " Minimum Signal-to-Mask   :  1.0 dB\n"};
  for (const char* line : lines) EXPECT_TRUE(contains(one.err, line)) << line;
  // This line belongs to the second level of detail; the run with --verbose given twice must show
  // it.
  EXPECT_FALSE(contains(one.err, "Noise masks Tone"));

  // --pns also changes the heading from SV 7.0 to SV 7.1, matching version byte 0x17 in
  // HeaderFieldsFromTheSettings.
  const RunResult two = vqpenc({"--overwrite", "--model", "classic", "--verbose", "--verbose",
                                "--pns", "0.25", "--ath", "599", dir + "/in.wav"});
  for (const char* line : {" SV 7.1 + XLevel", " Noise masks Tone Ratio   :  6.5 dB",
                           " PNS Threshold            : 0.25", "+Offset@20 kHz:-29 dB",
                           " No deleting of input file after encoding",
                           " Scaling input by         : left 1.00000, right: 1.00000"})
    EXPECT_TRUE(contains(two.err, line)) << line;
}

TEST(VqpencRun, SilentBlocksSkipTheModel) {
  const std::string dir = scratch_dir("silent_frames");
  write_file(dir + "/in.wav", silent_wave(5 * 1152));
  ASSERT_EQ(vqpenc({dir + "/in.wav"}).exit_code, 0);
  const test::WalkedStream s = test::walk_stream(read_file(dir + "/in.vrq"), 6);
  // Without this stop an empty list of lengths would pass the loop below unnoticed. Five full
  // blocks of input give six frames.
  ASSERT_EQ(s.lengths.size(), 6u);
  // Starts at 1 because the first frame is not held to this size; each later one must have exactly
  // 64.
  for (size_t i = 1; i < s.lengths.size(); ++i) EXPECT_EQ(s.lengths[i], 8u + 28 * 2) << i;
}

// Options that change when or how things are written, but not the stream itself.
TEST(VqpencRun, OutputTimingOptionsKeepTheStream) {
  const std::string dir = scratch_dir("timing_options");
  write_file(dir + "/in.wav", test::wave_file({}, test::pcm16(test::stereo_sine(40000))));
  ASSERT_EQ(vqpenc({"--artist", "A", dir + "/in.wav", dir + "/plain.vrq"}).exit_code, 0);
  const auto plain = read_file(dir + "/plain.vrq");
  for (const char* option : {"--lowdelay", "--displayupdatetime", "--ape1"}) {
    std::vector<std::string> args = {"--overwrite", "--artist", "A", option};
    // The only option of the three that takes a value; without the "0" it would swallow the input
    // path.
    if (std::string(option) == "--displayupdatetime") args.push_back("0");
    args.push_back(dir + "/in.wav");
    args.push_back(dir + "/other.vrq");
    const RunResult r = vqpenc(args);
    ASSERT_EQ(r.exit_code, 0) << option;
    auto other = read_file(dir + "/other.vrq");
    if (std::string(option) == "--ape1") {
      // Tag header and footer take 32 bytes each, so this keeps the offsets from the end used
      // below inside the file.
      ASSERT_GT(other.size(), 64u);
      const std::string text(other.begin(), other.end());
      const size_t header = text.find("APETAGEX");
      ASSERT_NE(header, std::string::npos);
      EXPECT_EQ(other[header + 8], 0xE8);  // version 1000
      EXPECT_EQ(other[header + 9], 0x03);
      // --ape1 may differ from the plain file only in the tag version, stored low byte first: 1000
      // is E8 03 and 2000 is D0 07. It occurs in the header, 8 bytes after APETAGEX, and in the
      // footer, which begins 32 bytes before the end and so has it at size - 24. Once both are set
      // to 2000 the files must be identical.
      other[header + 8] = other[other.size() - 24] = 0xD0;
      other[header + 9] = other[other.size() - 23] = 0x07;
    }
    EXPECT_EQ(other, plain) << option;
  }
  const RunResult quiet_heading =
      vqpenc({"--overwrite", "--displayupdatetime", "-1", dir + "/in.wav", dir + "/other.vrq"});
  EXPECT_FALSE(contains(quiet_heading.err, "avg.bitrate"));
}

// Odd option values end in a normal run, never in undefined arithmetic.
TEST(VqpencRun, ExtremeOptionValues) {
  const std::string dir = scratch_dir("extreme_values");
  write_file(dir + "/in.wav", test::wave_file({}, test::pcm16(test::stereo_sine(3000))));
  // Each case needs an option and a value, because the failure message prints c[0] and c[1]. The
  // --ath case adds --verbose so that the settings summary has to cope with the odd value too.
  const std::vector<std::vector<std::string>> cases = {
      {"--skip", "1e30"},
      {"--skip", "inf"},
      {"--dur", "-5"},
      {"--dur", "nan"},
      {"--fade", "inf"},
      {"--fadeshape", "nan"},
      {"--quality", "nan"},
      {"--displayupdatetime", "-2147483648"},
      {"--ms", "99"},
      {"--bw", "1e30"},
      {"--ath", "-1", "--verbose"},
  };
  for (const std::vector<std::string>& c : cases) {
    std::vector<std::string> args = {"--overwrite"};
    args.insert(args.end(), c.begin(), c.end());
    args.push_back(dir + "/in.wav");
    const RunResult r = vqpenc(args);
    EXPECT_EQ(r.exit_code, 0) << c[0] << " " << c[1] << r.err;
  }
  // A negative duration means nothing is encoded: no frames are counted and one is written, the
  // same result as for empty input in SampleBookkeeping.
  const RunResult cut = vqpenc({"--overwrite", "--dur", "-5", dir + "/in.wav"});
  EXPECT_EQ(test::walk_stream(read_file(dir + "/in.vrq"), 1).frames, 0u);
  // The encoder does not create missing folders for its output; it reports the full path and
  // fails.
  const RunResult no_dir = vqpenc({dir + "/in.wav", dir + "/missing/out.vrq"});
  EXPECT_EQ(no_dir.exit_code, 1);
  EXPECT_TRUE(contains(no_dir.err, "Could not create output file '" + dir + "/missing/out.vrq'"));
}

// What the final settings put into the header: profile, version, mid/side flag, band limit.
TEST(VqpencRun, HeaderFieldsFromTheSettings) {
  struct Case {
    std::vector<std::string> options;
    int version, profile, mid_side, max_band;
  };
  // One setting can move several fields: --ms 0 clears the mid/side flag and also lowers the
  // profile from 10 to 8. The last two cases share a band limit but differ in profile, because the
  // profile depends on the model as well.
  const Case cases[] = {
      {{}, 0x07, 10, 1, 28},
      {{"--ms", "0"}, 0x07, 8, 0, 28},
      {{"--quality", "10"}, 0x07, 15, 1, 31},
      {{"--pns", "0.25"}, 0x17, 7, 1, 28},
      {{"--bw", "10000", "--model", "classic"}, 0x07, 6, 1, 14},
      {{"--bw", "10000"}, 0x07, 8, 1, 14},
  };
  const std::string dir = scratch_dir("header_fields");
  write_file(dir + "/in.wav", silent_wave(2000));
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--overwrite"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir + "/in.wav");
    ASSERT_EQ(vqpenc(args).exit_code, 0);
    const auto h = read_file(dir + "/in.vrq");
    // The checks below index the bytes directly, so a shorter file has to end the test here.
    ASSERT_GE(h.size(), 28u);
    const std::string what = c.options.empty() ? "defaults" : c.options[0];
    EXPECT_EQ(h[3], c.version) << what;
    EXPECT_EQ(h[10] >> 4, c.profile) << what;
    // Byte 11 packs two fields: bit 6 is the mid/side flag and the low six bits are the highest
    // band. With the defaults these are 1 and 28, that is 64 + 28 = 92.
    EXPECT_EQ((h[11] >> 6) & 1, c.mid_side) << what;
    EXPECT_EQ(h[11] & 63, c.max_band) << what;
  }
}

// Input driven far beyond full scale: the report at the end names the clippings.
TEST(VqpencRun, ClippingReport) {
  std::vector<int16_t> square;
  // Half a second of full-scale stereo square waves. Left changes sign every 50 samples and right
  // every 37, starting with opposite signs, so the channels keep drifting against each other.
  for (int i = 0; i < 22050; ++i) {
    square.push_back((i / 50) % 2 ? 32767 : -32768);
    square.push_back((i / 37) % 2 ? -32768 : 32767);
  }
  const std::string dir = scratch_dir("clipping");
  write_file(dir + "/in.wav", test::wave_file({}, test::pcm16(square)));
  // Without the extended levels a scale of 3 is enough to exceed the coder's range. The advice is
  // matched only up to "0.", leaving the exact factor open.
  const RunResult old_rule = vqpenc({"--overwrite", "--noxlevel", "--scale", "3", dir + "/in.wav"});
  ASSERT_EQ(old_rule.exit_code, 0);
  EXPECT_TRUE(
      contains(old_rule.err, "internal clippings due to a restriction of StreamVersion 7."));
  EXPECT_TRUE(contains(old_rule.err, "Re-encode with '--scale 0."));
  // Extended levels are on by default and reach further, so this case uses ten times the scale,
  // and the warning names a different kind of clipping.
  const RunResult extended = vqpenc({"--overwrite", "--scale", "30", dir + "/in.wav"});
  ASSERT_EQ(extended.exit_code, 0);
  EXPECT_TRUE(contains(extended.err, "SCF clippings due to a restriction of StreamVersion 7."));
  // Counterpart to the runs above: at a quarter of the level the same signal must give no warning.
  const RunResult clean = vqpenc({"--overwrite", "--scale", "0.25", dir + "/in.wav"});
  EXPECT_FALSE(contains(clean.err, "WARNING:"));
}

}  // namespace
}  // namespace varq::enc
