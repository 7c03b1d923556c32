/*
 * Runs vqpenc as a user would and compares what comes out: help text byte for byte, streams from
 * lossless inputs, stored tags and decoded lengths. Most tests go the same way: build a WAVE or
 * module input in a scratch directory, run the program, require its exit status, then examine the
 * messages or the written file. Streams made from different inputs are compared without their
 * tags, while tag tests look for exact bytes or hand the file to another reader. Tests that need
 * an outside tool skip that part when it is not installed. The round trip at the end also needs
 * vqpdec.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// `in` is the text the program finds on its standard input; the tag file test uses it to answer a
// prompt. Without it the program gets empty input.
RunResult vqpenc(const std::vector<std::string>& args, const std::string& in = {}) {
  return varq::test::run_program("vqpenc", args, in);
}

// Each entry gets its own line end, the last one too, so an empty entry becomes a bare CR LF, a
// blank line in the help. The banner ends in a plain LF and therefore does not go through here.
std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// The banner as a log gets it: the tests' standard error is a pipe (the terminal's form is in
// vqpenc_console_test.cpp).
const char kBanner[] = "VRQ Encoder  1.15v  --Alpha--\n";

TEST(VqpencHelp, ShortHelpOnStandardOutput) {
  // The text is compared whole, so column spacing, escape sequences and blank lines all count. A
  // change to the program's help has to be made here as well.
  const std::string help = crlf({
      "",
      "\x1b[1m\rusage:\x1b[0m",
      "  vqpenc [--options] <Input_File>",
      "  vqpenc [--options] <Input_File> <Output_File>",
      "  Option values that are not numbers where numbers are due end the run (exit 1).",
      "",
      "\x1b[1m\rStandard options:\x1b[0m",
      "  --silent       do not write any message to the console (dflt: off)",
      "  --version      print the version and exit",
      "  --deleteinput  delete input file after encoding        (dflt: off)",
      "  --overwrite    overwrite existing destination file     (dflt: off)",
      "  --fade sec     fade in and out with 'sec' duration     (dflt: 0.0)",
      "",
      "\x1b[1m\rProfile Options (Quality Presets):\x1b[0m",
      "  --thumb        low quality/internet, (typ.  58... 86 kbps)",
      "  --radio        medium (MP3) quality, (typ. 112...152 kbps)",
      "  --standard     high quality (dflt),  (typ. 142...184 kbps)",
      "  --xtreme       extreme high quality, (typ. 168...212 kbps)",
      "",
      "\x1b[1m\rExamples:\x1b[0m",
      "  vqpenc inputfile.wav",
      "  vqpenc inputfile.wav outputfile.vrq",
      "  vqpenc --xtreme inputfile.pac outputfile.vrq",
      "  vqpenc --silent --radio inputfile.pac outputfile.vrq",
      "",
      "For further information see the file 'MANUAL.TXT' or use option --longhelp.",
      "",
  });
  // No arguments at all counts as a request for help. In the last set x.wav is never created, yet
  // the run must still print the help and no complaint about the file. Help ends with exit status
  // 1, not 0, even when it was asked for.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-h"}, {"-?"}, {"--help", "x.wav"}}) {
    const RunResult r = vqpenc(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err, kBanner);  // printed before standard error follows standard output
  }
}

// The defaults shown are those of the standard profile of the default (tuned) model.
TEST(VqpencHelp, LongHelpShowsTheStandardProfile) {
  // Compared whole like the short help, so the defaults printed here are pinned too: a new default
  // NMT, bandwidth or ltq value in the standard profile changes these lines.
  const std::string help = crlf({
      "",
      "\x1b[1m\rusage:\x1b[0m",
      "  vqpenc [--options] <Input_File>",
      "  vqpenc [--options] <Input_File> <Output_File>",
      "  vqpenc [--options] <List_of_Input_Files> <Output_File>        (not yet supp.)",
      "  vqpenc [--options] <List_of_Input_Files> <Output_Directory>   (not yet supp.)",
      "  Option values that are not numbers where numbers are due end the run (exit 1).",
      "",
      "",
      "\x1b[1m\rInput_File must be:\x1b[0m",
      "  -                for stdin (only RIFF WAVE files)",
      "  /dev/audio       for soundcard (OSS only at the moment), 44.1 kHz",
      "  *.wav            RIFF WAVE file (PCM or float, plain or extensible format)",
      "  *.raw/cdr        Raw PCM, 2 channels, 16 bit, 44.1 kHz, little endian",
      "  *.pac/lpac       LPAC file                (needs LPAC 1.36+ for Windows)",
      "  *.fla/flac       FLAC file                (needs FLAC 1.03+ for Windows)",
      "  *.ape            Monkey's Audio APE file  (needs MAC 3.96b2...7)",
      "  *.rka/rkau       RK Audio file            (offical binaries do not work)",
      "  *.sz             SZIP file",
      "  *.shn            Shorten file             (needs Shorten 3.4+ for Windows)",
      "  *.ofr            OptimFROG file",
      "",
      "Currently only 32, 37.8, 44.1 and 48 kHz, 1...8 channels, 8...32 bit linear PCM",
      "and 32 or 64 bit float (+-1.0 is full scale) are supported. A WAVE data length",
      "of 0 or of 0x7FFFF000 and above is not trusted: the input is read to its end.",
      "When using one of the lossless compressed formats, a proper binary",
      "must be installed within the system's search path.",
      "",
      "\x1b[1m\rOutput_File must be (otherwise file name is generated from Input_File):\x1b[0m",
      "  *.vrq            Varq file name ",
      "  *.vqx/vqp        old extentions known as Quorvex",
      "  -                for stdout",
      "  /dev/null        for trash can",
      "",
      "",
      "\x1b[1m\rProfile Options (Quality Presets):\x1b[0m",
      "  --telephone      lowest quality,       (typ.  32... 48 kbps)",
      "  --thumb          low quality/internet, (typ.  58... 86 kbps)",
      "  --radio          medium (MP3) quality, (typ. 112...152 kbps)",
      "  --standard       high quality (dflt),  (typ. 142...184 kbps)",
      "  --xtreme         extreme high quality, (typ. 168...212 kbps)",
      "  --insane         extreme high quality, (typ. 232...268 kbps)",
      "  --braindead      extreme high quality, (typ. 232...278 kbps)",
      "",
      "",
      "\x1b[1m\rFile/Message handling:\x1b[0m",
      "  --silent         do not write any message to the console, nor let the",
      "                   decoders do so; questions that need an answer are shown",
      "  --version        print the version and exit (first argument only)",
      "  --verbose        increase verbosity (dflt: off)",
      "  --longhelp       print this help text",
      "  --stderr fn      append messages to file 'fn'",
      "  --neveroverwrite never overwrite existing destination file",
      "  --interactive    ask before overwrite existing destination file (dflt)",
      "  --overwrite      overwrite existing destination file",
      "  --deleteinput    delete input file after encoding (dflt: off)",
      "",
      "",
      "\x1b[1m\rTagging (uses APE 2.0 tags):\x1b[0m",
      "  --tag key=value  Add tag \"key\" with \"value\" as contents",
      "  --tagfile key=f  dto., take value from a file 'f'",
      "  --tagfile key    dto., take value from console",
      "  --artist 'value' shortcut for --tag 'Artist=value'",
      "  --album 'value'  shortcut for --tag 'Album=value'",
      "                   other possible keys are: debutalbum, publisher, conductor,",
      "                   title, subtitle, track, comment, composer, copyright,",
      "                   publicationright, filename, recordlocation, recorddate,",
      "                   ean/upc, year, releasedate, genre, media, index, isrc,",
      "                   abstract, bibliography, introplay, media, language, ...",
      "                   Text that is valid UTF-8 is stored as it is, other text is",
      "                   taken as Latin-1 (ID3v1 tags of the input always are).",
      "",
      "",
      "\x1b[1m\rAudio processing:\x1b[0m",
      "  --skip x         skip the first x seconds  (dflt: 0.0)",
      "  --dur x          stop encoding after at most x seconds of encoded audio",
      "  --fade x         fadein+out in seconds",
      "  --fadein x       fadein  in seconds (dflt: 0.0)",
      "  --fadeout x      fadeout in seconds (dflt: 0.0)",
      "  --fadeshape x    fade shape (dflt: 1.0),",
      "                   see https://varq.example.org/fadeshape.html",
      "  --scale x        scale input signal by x (dflt: 1.00000)",
      "  --scale x,y      scale input signal, separate for each channel",
      "\x1b[1m\rExpert settings:\x1b[0m",
      "==Masking thresholds======",
      "  --quality x      set Quality to x (dflt: 5)",
      "  --nmt x          set NMT value to x dB (dflt: 13.0)",
      "  --tmn x          set TMN value to x dB (dflt: 12.0)",
      "  --pns x          set PNS value to x dB (dflt:  0.0)",
      "==ATH/Bandwidth settings==",
      "  --bw x           maximum bandwidth in Hz (dflt: 20.0 kHz)",
      "  --minSMR x       minimum SMR of x dB over encoded bandwidth (dflt: 1.0)",
      "  --ltq xyy        x=0: ISO threshold in quiet (not recommended)",
      "                   x=1: more sensitive threshold in quiet (Aldor)",
      "                   x=2: even more sensitive threshold in quiet (Cavel)",
      "                   x=3: Berin",
      "                   x=4: Aldor-Berin Mix",
      "                   x=5: minimum of Berin and Aldor (dflt)",
      "                   y=00...99: HF roll-off (00:+30 dB, 99:-30 dB @20 kHz",
      "  --ltq_gain x     add offset of x dB to chosen ltq (dflt: +8.0)",
      "  --ltq_max x      maximum level for ltq (dflt: 76.0 dB)",
      "  --ltq_var x      adaptive threshold in quiet: 0: off, >0: on (dflt: 1)",
      "  --tmpMask x      exploit postmasking: 0: off, 1: on (dflt: 1)",
      "==Stuff settings==========",
      "  --ms x           Mid/Side Stereo, 0: off, 1: reduced, 2: on, 3: decoupled,",
      "                   10: enhanced 1.5/3 dB, 11: 2/6 dB, 12: 2.5/9 dB,",
      "                   13: 3/12 dB, 15: 3/oo dB (dflt: 11)",
      "  --ans x          Adaptive Noise Shaping Order: 0: off, 1...6: on (dflt: 0)",
      "  --cvd x          ClearVoiceDetection, 0: off, 1: on, 2: dual (dflt: 0)",
      "  --shortthr x     short FFT threshold (dflt: 200.0)",
      "  --transdet x     slewrate for transient detection (dflt: 100.0)",
      "  --minval x       calculation of MinVal (1:Aldor, 2,3:Berin)",
      "  --noxlevel       use old filterbank clipping solving strategy",
      "  --model x        psychoacoustic model: tuned, classic (dflt: tuned)",
      "",
      "\x1b[1m\rExamples:\x1b[0m",
      "  vqpenc inputfile.wav",
      "  vqpenc inputfile.wav outputfile.vrq",
      "  vqpenc --xtreme inputfile.pac outputfile.vrq",
      "  vqpenc --silent --radio --pns 0.25 inputfile.pac outputfile.vrq",
      "  vqpenc --nmt 12 --tmn 28 inputfile.pac outputfile.vrq",
      "",
      "For further information see the file 'MANUAL.TXT'.",
      "",
  });
  // Both spellings must give the same text, again with exit status 1 and the banner kept apart on
  // standard error.
  for (const char* word : {"--longhelp", "-??"}) {
    const RunResult r = vqpenc({word});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err, kBanner);
  }
}

// Silence covers the banner but not errors: a run that fails must still say why on standard error.
TEST(VqpencHelp, SilentFirstArgumentSuppressesTheBanner) {
  const RunResult r = vqpenc({"--silent", "missing.wav"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("VRQ Encoder"), std::string::npos);
  EXPECT_NE(r.err.find("Unable to read or decode: 'missing.wav'"), std::string::npos);
}

// The stream without its tag (the tags of differently named inputs differ).
std::vector<uint8_t> stream_of(const std::string& path) {
  // The walk finds where the audio stream ends, and whatever follows, such as the tag, is dropped.
  // The length is capped at the file size, because a walk over a cut stream may report more bytes
  // than there are, and the end iterator would then lie past the buffer.
  const auto bytes = read_file(path);
  const test::WalkedStream s = test::walk_stream(bytes, 1000);
  return std::vector<uint8_t>(bytes.begin(),
                              bytes.begin() + long(std::min(s.stream_bytes, bytes.size())));
}

// 16-bit stereo samples widened to 24 bits and spread over `channels` channels.
std::vector<uint8_t> pcm24(const std::vector<int16_t>& stereo, int channels) {
  // Multiplying by 256 moves the 16 bits to the top of the 24 and leaves the low byte zero: -1
  // becomes -256, stored as 00 FF FF. `c % 2` gives even channels the left sample and odd ones the
  // right, so six channels hold L R L R L R. The loop bound drops a last sample that has no
  // partner.
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2)
    for (int c = 0; c < channels; ++c) test::put_le(out, uint32_t(stereo[i + c % 2] * 256), 3);
  return out;
}

// The same audio is encoded twice, once straight from the WAVE file and once through a lossless
// packer and its decoder. As nothing is lost on the way, the two audio streams must be equal byte
// for byte.
TEST(VqpencDecoders, LosslessInputsGiveTheSameStream) {
  // flac keeps 24-bit and multichannel audio in WAVE_FORMAT_EXTENSIBLE unless asked not to.
  struct Case {
    const char* tool;
    const char* name;
    // A printf format whose two %s both receive the scratch directory. It has to write the file
    // given in `name`.
    const char* command;
    uint16_t channels;
    // Also selects the sample builder: 16 takes the stereo samples as they are, so a 16-bit row
    // must have 2 channels. Other values go through pcm24, which spreads them over any number of
    // channels.
    uint16_t bits;
  };
  // Rows share file names within one directory, so the commands carry flags that replace an older
  // file (-f for flac, -y for wavpack). Without them a later row could stop at the file an earlier
  // one left.
  const Case cases[] = {
      {"flac", "in.flac", "flac -s -f -o '%s/in.flac' '%s/in.wav'", 2, 16},
      {"wavpack", "in.wv", "wavpack -q -y '%s/in.wav' -o '%s/in.wv'", 2, 16},
      {"flac", "in.flac", "flac -s -f -o '%s/in.flac' '%s/in.wav'", 2, 24},
      {"flac", "in.flac", "flac -s -f --channel-map=none -o '%s/in.flac' '%s/in.wav'", 6, 24},
  };
  const std::string dir = scratch_dir("lossless");
  const std::vector<int16_t> sine = test::stereo_sine(5000);
  for (const Case& c : cases) {
    // A missing tool drops only its own rows, with a note in the log; the other rows still run.
    // GTEST_SKIP would end the whole test here.
    if (!have_tool(c.tool)) {
      GTEST_LOG_(INFO) << c.tool << " not installed, skipped";
      continue;
    }
    const std::vector<uint8_t> pcm = c.bits == 16 ? test::pcm16(sine) : pcm24(sine, c.channels);
    write_file(dir + "/in.wav", test::wave_file(test::layout(c.channels, c.bits), pcm));
    // The reference is made anew for each row, because channel count and sample width change what
    // is encoded.
    ASSERT_EQ(vqpenc({"--silent", "--overwrite", dir + "/in.wav", dir + "/wave.vrq"}).exit_code, 0);
    char command[1024];
    std::snprintf(command, sizeof command, c.command, dir.c_str(), dir.c_str());
    ASSERT_EQ(run_shell(command).exit_code, 0) << command;
    // The packed input's full name stays in the output name, as in in.flac.vrq, which keeps it
    // apart from the reference wave.vrq.
    const std::string out = dir + "/" + c.name + ".vrq";
    const RunResult r = vqpenc({"--silent", "--overwrite", dir + "/" + c.name, out});
    ASSERT_EQ(r.exit_code, 0) << c.tool << " " << c.channels << "x" << c.bits << ": " << r.err;
    EXPECT_EQ(stream_of(out), stream_of(dir + "/wave.vrq"))
        << c.tool << " " << c.channels << "x" << c.bits;
  }
}

// There is no check for an installed decoder first, since the content is plain text and not audio.
// The run has to end with a message and exit status 1.
TEST(VqpencDecoders, MissingDecoderCannotOpen) {
  const std::string dir = scratch_dir("missing_decoder");
  write_file(dir + "/in.ofr", std::string("not audio"));
  const RunResult r = vqpenc({dir + "/in.ofr"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Unable to read or decode"), std::string::npos);
}

// A four-row module: one note, then a pattern break.
std::vector<uint8_t> tiny_module() {
  // 64 rows of 4 channels with 4 bytes per cell, 1024 bytes in all, zero meaning an empty cell.
  // The period is split over two bytes: the low half of the first (1) and all of the second (AC)
  // give 0x1AC, or 428.
  std::vector<uint8_t> pattern(64 * 4 * 4, 0);
  pattern[0] = 0x01;  // sample 1, period 428
  pattern[1] = 0xAC;
  pattern[2] = 0x00;
  // A row takes 16 bytes, so row 3 starts at 48, and byte 2 of its first cell holds the effect
  // number in its low half. Effect D leaves the pattern, so rows 0 to 3 play and the other 60 do
  // not.
  pattern[3 * 16 + 2] = 0x0D;  // row 3: pattern break
  return varq::test::make_module(pattern, 0x60);
}

// The rendered input announces a full day of audio, 86400 s, and ends much earlier. That must
// produce a warning about the header, not a failed run.
TEST(VqpencDecoders, ModuleRenderedByXmp) {
  if (!have_tool("xmp")) GTEST_SKIP() << "xmp not installed";
  const std::string dir = scratch_dir("module");
  write_file(dir + "/tune.mod", tiny_module());
  const RunResult r = vqpenc({dir + "/tune.mod"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("WAVE file has incorrect header: header: 86400.000 s"), std::string::npos);
  // No output name was given, so the stream lies beside the input with the extension replaced:
  // tune.mod becomes tune.vrq.
  const test::WalkedStream s = test::walk_stream(read_file(dir + "/tune.vrq"), 1);
  // At 1152 samples a frame, more than 10 frames means over 11520 samples, about a quarter of a
  // second at 44.1 kHz. This shows that sound was really rendered.
  EXPECT_GT(s.frames, 10u);
}

// Builds the 128-byte block that ends a tagged file: 3 + 30 title + 60 empty artist and album + 4
// year + 28 comment + zero, track and genre. The title may have at most 30 characters, as the
// padding length would wrap below zero, and the year must have exactly 4, or the later fields
// shift.
std::string id3v11(const std::string& title, const std::string& year, int track) {
  std::string t = "TAG" + title + std::string(30 - title.size(), '\0') + std::string(60, '\0') +
                  year + std::string("c") + std::string(27, '\0');
  // This zero before the last two bytes marks version 1.1; without it the track number would be
  // read as part of the comment. Genre 255 means none, so no genre is expected in the result.
  t.push_back('\0');
  t.push_back(static_cast<char>(track));
  t.push_back(static_cast<char>(255));
  return t;
}

// The file name itself carries artist, album, track and title. With --silent the fields found
// there must not be printed, but they must still reach the tag.
TEST(VqpencTags, SilentKeepsThePathFieldsOffTheConsoleButStoresThem) {
  const std::string dir = scratch_dir("path_silent");
  const std::string input = dir + "/Artist -- Album -- [03] Song.wav";
  const auto wave = test::wave_file({}, test::pcm16(test::stereo_sine(1500)));
  write_file(input, std::string(wave.begin(), wave.end()));
  const RunResult r = vqpenc({"--silent", input, dir + "/out.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto stream = read_file(dir + "/out.vrq");
  EXPECT_NE(std::string(stream.begin(), stream.end()).find("Album"), std::string::npos);
}

TEST(VqpencTags, ReadBackByAnIndependentReader) {
  const std::string python = "/usr/bin/python3";
  // Tries the import itself, because an installed Python may lack the module. The same interpreter
  // path runs the script later, so the check holds for that run.
  if (run_shell(python + " -c 'import mutagen.apev2' 2>/dev/null").exit_code != 0)
    GTEST_SKIP() << "python3-mutagen not installed";
  const std::string dir = scratch_dir("ape_mutagen");
  const std::string input = dir + "/Artist -- Album -- [03] Song.wav";
  const auto wave = test::wave_file({}, test::pcm16(test::stereo_sine(1500)));
  // Sets title, year and track against the file name and the options, to show which source wins.
  // Artist and album stay empty here, which leaves the album to the file name.
  const std::string id3 = id3v11("Id3Title", "1999", 7);
  write_file(input, std::string(wave.begin(), wave.end()) + id3);
  // The artist is Latin-1 (E9 alone is not valid UTF-8), the title is given twice, the index is a
  // list with semicolons, and the custom value contains an equals sign of its own.
  const RunResult r =
      vqpenc({"--artist", "Caf\xE9", "--title", "First", "--title", "Opt", "--index", "0;12;40",
              "--tag", "Custom Key=v=w", input, dir + "/out.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The name holds no year, so question marks are shown for it. They are escaped because two
  // question marks before a quote form a trigraph, which older C++ standards turn into another
  // character.
  EXPECT_NE(r.err.find("Artist = 'Artist'\nCD     = 'Album'\nTitle  = 'Song'\nNo#    = "
                       "'03'\nExtent = '.wav'\nYear   = '\?\?\?\?'\n"),
            std::string::npos);
  // Prints one key=hex line per tag, sorted by key, so the order in the file does not matter and
  // zero bytes or accents survive the trip through standard output.
  const std::string script =
      "import sys, mutagen.apev2\n"
      "t = mutagen.apev2.APEv2(sys.argv[1])\n"
      "for k in sorted(t.keys()):\n"
      "    v = t[k].value\n"
      "    print(k + '=' + (v.encode('utf-8') if isinstance(v, str) else v).hex())\n";
  write_file(dir + "/read.py", script);
  const RunResult read = run({python, dir + "/read.py", dir + "/out.vrq"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // The loop variable is unsigned so that C3 prints as c3; a negative char would be widened to
  // ffffffc3 and cut to ff by the 3-byte buffer.
  auto hex = [](const std::string& s) {
    std::string h;
    char b[3];
    for (unsigned char c : s) std::snprintf(b, sizeof b, "%02x", c), h += b;
    return h;
  };
  // Options win over ID3v1, and ID3v1 over the file name: the title is Opt and not Id3Title or
  // Song, and the track is 7 and not 03. The last --title counts, E9 becomes C3 A9, and only the
  // first equals sign splits key from value. Index items are joined by zero bytes, 7 bytes in all;
  // the literal is split so that the zero is not read together with the digits after it as one
  // octal escape.
  const std::string expected = "Album=" + hex("Album") + "\n" + "Artist=" + hex("Caf\xC3\xA9") +
                               "\n" + "Comment=" + hex("c") + "\n" + "Custom Key=" + hex("v=w") +
                               "\n" + "Index=" +
                               hex(std::string("0\0"
                                               "12\0"
                                               "40",
                                               7)) +
                               "\n" + "Title=" + hex("Opt") + "\n" + "Track=" + hex("7") + "\n" +
                               "Year=" + hex("1999") + "\n";
  EXPECT_EQ(read.out, expected);
}

TEST(VqpencTags, TagFileAndSizeWarning) {
  const std::string dir = scratch_dir("tagfile");
  write_file(dir + "/in.wav", test::wave_file({}, test::pcm16(test::stereo_sine(500))));
  // UTF-16 little endian with its byte order mark, spelling "hi"; the stored value is expected as
  // UTF-8. The explicit length is needed because the text contains zero bytes.
  write_file(dir + "/lyrics.txt", std::string("\xFF\xFEh\0i\0", 6));
  // Three sources for a value: a file that exists, one that does not, and a key without a file,
  // whose value is asked for on standard input. The missing file only brings a message, and the
  // run still ends with 0.
  std::vector<std::string> args = {"--tagfile", "Lyrics=" + dir + "/lyrics.txt",
                                   "--tagfile", "Cover=" + dir + "/none.jpg",
                                   "--tagfile", "Typed"};
  // Pushes the tag over the 8 KByte that bring the warning. An item such as Key100 takes 8 bytes
  // of header, 6 of key, a zero and 30 of value, 45 in all, so 300 of them come to about 13 KByte.
  for (int i = 0; i < 300; ++i) {
    args.push_back("--tag");
    args.push_back("Key" + std::to_string(i) + "=" + std::string(30, 'x'));
  }
  args.push_back(dir + "/in.wav");
  const RunResult r = vqpenc(args, "typed value\r\n");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("Can't open file '" + dir + "/none.jpg'.\n"), std::string::npos);
  EXPECT_NE(r.err.find(" Enter value for tag key 'Typed': "), std::string::npos);
  EXPECT_NE(r.err.find("This is longer than the maximum recommended 8 KByte."), std::string::npos);
  const auto bytes = read_file(dir + "/in.vrq");
  const std::string text(bytes.begin(), bytes.end());
  // An item starts with its value length and a flags word, both little endian, then the key, a
  // zero and the value. Length 2 shows that the four UTF-16 bytes after the mark became two.
  EXPECT_NE(text.find(std::string("\x02\0\0\0\x01\0\0\0Lyrics\0hi", 16)), std::string::npos);
  // Length 0x0b is 11, the letters of "typed value" alone, so the CR LF that ended the typed line
  // was removed.
  EXPECT_NE(text.find(std::string("\x0b\0\0\0\0\0\0\0Typed\0typed value", 25)), std::string::npos);
}

}  // namespace
}  // namespace varq::enc

namespace varq::enc {
namespace {

// Reads the length the data chunk claims, not the bytes present. The walk starts at 12, behind the
// RIFF header, and steps over 8 header bytes, the content and a padding byte when the length is
// odd: a 16-byte fmt chunk at 12 leads to 36. Without a data chunk the result is 0xFFFFFFFF, which
// matches none of the expected lengths.
uint32_t data_chunk_length(const std::vector<uint8_t>& wave) {
  for (size_t i = 12; i + 8 <= wave.size();) {
    const uint32_t length = uint32_t(wave[i + 4]) | uint32_t(wave[i + 5]) << 8 |
                            uint32_t(wave[i + 6]) << 16 | uint32_t(wave[i + 7]) << 24;
    if (std::string(wave.begin() + long(i), wave.begin() + long(i) + 4) == "data") return length;
    i += 8 + length + (length & 1);
  }
  return 0xFFFFFFFF;
}

// The decoder gives back exactly as many samples as went in (the stream is gapless).
TEST(VqpencRoundTrip, DecodedLengthEqualsInputLength) {
  const std::string dir = scratch_dir("round_trip");
  // From a single sample to many frames: 1152 fills one frame exactly, 2500 is two frames and 196
  // samples, and 44117 is 38 frames and 341. A length rounded up to whole frames would fail for
  // all but 1152.
  for (size_t samples : {1u, 671u, 672u, 1000u, 1152u, 2500u, 44100u + 17u}) {
    SCOPED_TRACE(samples);
    write_file(dir + "/in.wav", test::wave_file({}, test::pcm16(test::stereo_sine(samples))));
    ASSERT_EQ(vqpenc({"--silent", "--overwrite", dir + "/in.wav"}).exit_code, 0);
    // The output name is the same in each round, and vqpdec keeps existing files unless told to
    // overwrite. Without the option, later rounds would not get a new out.wav to measure.
    const RunResult d = run({program("vqpdec"), "--overwrite", dir + "/in.vrq", dir + "/out.wav"});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    // One stereo 16-bit sample pair takes 4 bytes, so 44117 samples must give a data length of
    // 176468.
    EXPECT_EQ(data_chunk_length(read_file(dir + "/out.wav")), 4 * samples);
  }
}

}  // namespace
}  // namespace varq::enc
