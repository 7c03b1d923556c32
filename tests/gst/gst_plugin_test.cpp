// The GStreamer plugin as players use it: through gst-launch-1.0, gst-discoverer-1.0, playbin and
// a program on the GStreamer API, against vqpdec's output for the same streams.

#include <cmath>
#include <random>

#include "tests/gst/gst_fixture.h"

namespace varq::gsttest {
namespace {

// Drives the built GStreamer plugin through external GStreamer programs and compares the samples
// it gives with those vqpdec writes for the same stream. Streams come from vqpenc, from writers of
// older stream versions, or from bytes edited in the test, and are saved in the scratch directory
// of the running test. Sample comparisons are byte for byte on 16-bit little-endian output, so a
// single lost or added sample fails them. Other tests read the tools' printed text, which the
// fixture collects from both output streams into one string.
TEST_F(GstPlugin, InspectListsElementAndCaps) {
  const RunResult r = gst("gst-inspect-1.0 varqdec");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Plain substring searches in the printed description, so these hold wherever the tool places
  // the words.
  for (const char* want : {"varqdec", "primary", "audio/x-varq", "audio/x-raw", "S16LE", "F32LE",
                           "interleaved", "channels: 2"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  const RunResult plugin = gst("gst-inspect-1.0 varq");
  // The runs of spaces are the tool's own column padding and have to match exactly.
  for (const char* want : {"audio/x-varq: vrq, vqp, vqx", "License                  LGPL",
                           "Binary package           varq-tools", "Origin URL               http"})
    EXPECT_NE(plugin.out.find(want), std::string::npos) << want << "\n" << plugin.out;
  // Ranked like the other formats' type finders, below the tag formats' ones.
  const RunResult finder = gst("gst-inspect-1.0 audio/x-varq");
  EXPECT_NE(finder.out.find("secondary"), std::string::npos) << finder.out;
}

// The installed plugin carries the decoder inside and works on its own, from where an install
// under GStreamer's prefix puts it for every player.
TEST_F(GstPlugin, InstalledPluginWorksOnItsOwn) {
  // Only a folder relative to the prefix is moved by the --prefix option below. An absolute one
  // would install outside the scratch directory, so the test is skipped then.
  const std::string subdir = VARQ_GST_INSTALL_DIR;
  if (subdir.empty() || subdir[0] == '/') GTEST_SKIP() << "plugin folder outside the prefix";
  const std::string prefix = path("prefix");
  const RunResult install =
      varq::test::run({VARQ_CMAKE, "--install", VARQ_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const std::string installed = prefix + "/" + subdir;
  ASSERT_TRUE(varq::test::file_exists(installed + "/libgstvarq.so"));
  const std::string stream = encode("inst", "", 12345);
  const std::string out = path("inst.raw");
  // The last argument replaces the build tree's plugin folder in GST_PLUGIN_PATH, so that the copy
  // just installed is the one that decodes.
  const RunResult r = gst("gst-launch-1.0 -q filesrc location='" + stream +
                              "' ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! "
                              "filesink location='" +
                              out + "'",
                          installed);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(read_file(out) == vqpdec_raw(stream));
}

TEST_F(GstPlugin, DecodebinGivesVqpdecSamplesForEveryVersionAndProfile) {
  using varq::dec::v456_test::make_stream;
  struct Case {
    const char* what;
    std::string stream;
    // Counted in stereo sample pairs of 4 bytes, two channels of 16 bits each.
    uint64_t pairs;  // 0: as long as vqpdec's output
  };
  // The row 'standard' has to stay at index 3 with 70000 pairs, because the ID3v2 case added below
  // reads cases[3].stream and repeats that length. The mono stream is also counted in pairs, so
  // 40000 input samples give 160000 bytes. The SV5 row expects 671 + 3 * 1152 = 4127 pairs, which
  // is 16508 bytes.
  std::vector<Case> cases = {
      {"telephone, 32 kHz mono", encode("tel", "--telephone", 40000, 32000, 1), 40000},
      {"thumb, 48 kHz", encode("thumb", "--thumb", 50001, 48000), 50001},
      {"radio", encode("radio", "--radio", 44100), 44100},
      {"standard", encode("std", "--standard", 70000), 70000},
      {"xtreme, 37.8 kHz", encode("xtreme", "--xtreme", 30000, 37800), 30000},
      {"insane", encode("insane", "--insane", 25000), 25000},
      {"braindead", encode("bd", "--braindead", 1153), 1153},
      {"quality 2.5", encode("q25", "--quality 2.5", 20000), 20000},
      {"shorter than a frame", encode("short", "", 700), 700},
      {"packed SV7, gapless frame", save("p7g.vrq", varq::test::busy_stream(9, 1000, true)), 0},
      {"packed SV7 with mid/side", save("p7ms.vrq", varq::libtest::noisy_stream()), 0},
      {"packed SV6", save("p6.vrq", make_stream({6, 128, 31, true, true, 2, 6, 100, -1})),
       5 * 1152 + 100},
      {"packed SV5", save("p5.vrq", make_stream({5, 192, 0, false, false, 1, 5, 0, -1})),
       671 + 3 * 1152},
      {"packed SV4", save("p4.vrq", make_stream({4, 96, 20, false, true, 3, 7, 0, -1})),
       671 + 5 * 1152},
  };
  // Behind an ID3v2 tag: id3demux strips it and type detection runs again behind it.
  cases.push_back({"SV7 behind an ID3v2 tag",
                   save("id3.vrq", concat(id3v2_tag(), read_file(cases[3].stream))), 70000});
  for (const Case& c : cases) {
    const std::vector<uint8_t> want = vqpdec_raw(c.stream);
    // Two empty outputs would compare equal, so an empty reference has to stop the test here.
    ASSERT_FALSE(want.empty()) << c.what;
    // Checks the reference itself against a known length. Without it, the plugin and vqpdec could
    // lose the same samples and still agree.
    if (c.pairs != 0) {
      EXPECT_EQ(want.size(), 4 * c.pairs) << c.what;
    }
    const std::vector<uint8_t> got = decodebin_raw(c.stream);
    // Tested apart from the content, so that a failure tells a wrong length from wrong samples.
    EXPECT_EQ(got.size(), want.size()) << c.what;
    EXPECT_TRUE(got == want) << c.what;
  }
}

TEST_F(GstPlugin, PushModeFromAPipeDecodesTheWholeStream) {
  using varq::dec::v456_test::make_stream;
  // One current stream and one of version 5, since each has to be decodable from front to back
  // without seeking.
  for (const std::string& stream :
       {encode("pipe", "", 60000),
        save("p5.vrq", make_stream({5, 160, 0, true, true, 2, 9, 0, -1}))}) {
    const std::vector<uint8_t> want = vqpdec_raw(stream);
    // The command is put together here and not by gst(), because the environment and the time
    // limit have to apply to the right-hand side of the pipe. The shell returns the status of that
    // last command, so a failure of gst-launch-1.0 is seen below.
    const std::string out = stream + ".pipe.raw";
    // fdsrc on a pipe cannot seek, so the decoder runs in push mode.
    const RunResult piped = varq::test::run_shell(
        "cd '" + dir_ + "' && cat '" + stream + "' | timeout 120 " + env() +
        "gst-launch-1.0 -q fdsrc fd=0 ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! "
        "filesink location='" +
        out + "' 2>&1");
    ASSERT_EQ(piped.exit_code, 0) << piped.out;
    EXPECT_TRUE(read_file(out) == want)
        << stream << ": " << read_file(out).size() << " bytes, " << want.size() << " expected";
  }
}

TEST_F(GstPlugin, DiscovererReportsLengthFormatAndTags) {
  if (!varq::test::have_tool("gst-discoverer-1.0")) GTEST_SKIP() << "no gst-discoverer-1.0";
  // The odd length makes the duration check sharp: 100003 samples at 48000 Hz are
  // 0:00:02.083395833, so a length rounded to whole frames would not match.
  const std::string stream =
      encode("tagged",
             "--artist Band --title Song --album Record --track 3/12 --year 1999 "
             "--genre Rock --comment Nice --composer Somebody",
             100003, 48000);
  const RunResult r = gst("gst-discoverer-1.0 -v '" + stream + "'");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The single --track value 3/12 has to arrive as two tags, number and count, and the year as a
  // datetime.
  for (const std::string& want :
       {"Duration: " + gst_time(100003, 48000), std::string("Sample rate: 48000"),
        std::string("Channels: 2"), std::string("title: Song"), std::string("artist: Band"),
        std::string("album: Record"), std::string("track number: 3"),
        std::string("track count: 12"), std::string("genre: Rock"), std::string("comment: Nice"),
        std::string("datetime: 1999"), std::string("composer: Somebody"),
        std::string("Seekable: yes")})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

TEST_F(GstPlugin, SeeksAndReplayGainThroughTheApi) {
  std::vector<uint8_t> bytes = read_file(encode("gains", "", 123457));
  // Gains are in hundredths of a dB: -650 is -6.5 dB for the title and 120 is +1.2 dB for the
  // album. All four values differ, so a mix-up between title and album or gain and peak is
  // noticed.
  set_gains(bytes, -650, 23456, 120, 30000);
  const std::string gained = save("gained.vrq", bytes);
  // Version 6 streams carry no gains: no replay-gain tags.
  const std::string old = save(
      "p6.vrq", varq::dec::v456_test::make_stream({6, 256, 0, false, true, 1, 40, 333, -1}, 7));
  struct Case {
    std::string stream;
    // Passed on as four separate arguments in the order of set_gains; a dash stands for a tag that
    // must be absent.
    std::string gains;
  } const cases[] = {{gained, "-650 23456 120 30000"}, {old, "- - - -"}};
  for (const Case& c : cases) {
    const std::string ref = c.stream + ".ref";
    // The checking program gets the whole decoded stream as a file, to compare what it receives
    // with.
    write_file(ref, vqpdec_raw(c.stream));
    const RunResult r =
        gst("'" VARQ_GST_SEEK_CHECK "' '" + c.stream + "' '" + ref + "' " + c.gains);
    EXPECT_EQ(r.exit_code, 0) << c.stream << "\n" << r.out;
  }
  // The tags' units give rgvolume vqpdec's levels: the track gain in dB scales amplitude as
  // --gain 2 does, the album gain as --gain 3.
  const std::vector<uint8_t> plain = vqpdec_raw(gained);
  // The expected amplitude factors are 10^(-6.5/20), about 0.473, and 10^(1.2/20), about 1.148.
  for (auto [mode, db] : {std::pair{"--gain 2", -6.5}, std::pair{"--gain 3", 1.2}}) {
    const std::vector<uint8_t> scaled = vqpdec_raw(gained, mode);
    // Has to stop the test on a mismatch, because the loop below reads both buffers with the same
    // index.
    ASSERT_EQ(scaled.size(), plain.size());
    double a = 0, b = 0;
    for (size_t k = 0; k + 1 < plain.size(); k += 2) {
      // Joins two little-endian bytes, and the cast restores the sign: 0x6A and 0xFF give 0xFF6A,
      // which is -150.
      const double x = int16_t(plain[k] | plain[k + 1] << 8);
      const double y = int16_t(scaled[k] | scaled[k + 1] << 8);
      a += x * x;
      b += y * y;
    }
    // The sums are energies, so the square root of their ratio is the amplitude factor. The
    // tolerance leaves room for the rounding of single samples to 16 bits.
    EXPECT_NEAR(std::sqrt(b / a), std::pow(10.0, db / 20), 0.002) << mode;
  }
}

TEST_F(GstPlugin, PlaybinPlaysToTheEndAndBackToBack) {
  const std::string a = encode("a", "", 77777), b = encode("b", "--radio", 33333);
  // With sync=false the sink does not wait for the clock, so the stream runs through faster than
  // its playing time.
  const RunResult play =
      gst("gst-launch-1.0 playbin uri='file://" + a + "' audio-sink='fakesink sync=false'");
  EXPECT_EQ(play.exit_code, 0) << play.out;
  EXPECT_NE(play.out.find("Got EOS"), std::string::npos) << play.out;
  // The playbin checks above have already been made by now; only the back-to-back part is skipped
  // without this tool.
  if (!varq::test::have_tool("gst-play-1.0")) GTEST_SKIP() << "no gst-play-1.0";
  const std::string out = path("both.raw");
  const RunResult both =
      gst("gst-play-1.0 -q --no-interactive --gapless --audiosink='audioconvert ! "
          "audio/x-raw,format=S16LE ! filesink location=" +
          out + "' '" + a + "' '" + b + "' < /dev/null");
  EXPECT_EQ(both.exit_code, 0) << both.out;
  const std::vector<uint8_t> got = read_file(out);
  // The lengths have to add up exactly, 111110 pairs or 444440 bytes, so neither silence nor a cut
  // is allowed at the join.
  EXPECT_EQ(got.size(), 4u * (77777 + 33333));
  EXPECT_TRUE(got == concat(vqpdec_raw(a), vqpdec_raw(b)));
}

TEST_F(GstPlugin, DamagedInputEndsWithAMessageNeverACrash) {
  const std::vector<uint8_t> good = read_file(encode("good", "", 50000));
  // A fixed seed gives the same noise and the same flipped bits on each run, so a failure can be
  // repeated.
  std::mt19937 rng(11);
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    bool must_complain;  // flipped bits may also decode to plain, wrong audio
  };
  // The order matters: each case is saved as 'bad' plus its index, and later checks open bad0.vrq,
  // the random bytes, and bad3.vrq, the stream cut to a third, by name. New cases belong at the
  // end.
  std::vector<Case> cases;
  std::vector<uint8_t> noise(30000);
  for (uint8_t& x : noise) x = uint8_t(rng());
  cases.push_back({"random bytes", noise, true});
  for (size_t keep : {size_t(12), size_t(40), good.size() / 3, good.size() - 600})
    cases.push_back({"cut to " + std::to_string(keep), {good.begin(), good.begin() + keep}, true});
  // The first 28 bytes are left alone, so the damage falls behind the header and its following
  // word, and the decoder gets as far as the frames.
  for (int k = 0; k < 6; ++k) {
    std::vector<uint8_t> flipped = good;
    for (int n = 0; n < 20; ++n)
      flipped[28 + rng() % (flipped.size() - 28)] ^= uint8_t(1 << (rng() % 8));
    cases.push_back({"flipped bits " + std::to_string(k), flipped, false});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string f = save("bad" + std::to_string(i) + ".vrq", cases[i].bytes);
    // From a file (pull mode) and from a pipe (push mode).
    for (const std::string& source :
         {"filesrc location=\"" + f + "\"", std::string("fdsrc fd=0")}) {
      const RunResult r = pipeline(source + " ! decodebin ! audioconvert ! fakesink", f);
      // This message would mean that the source never opened its input, and then the damaged bytes
      // were not tested at all.
      ASSERT_EQ(r.out.find("Resource not found"), std::string::npos) << r.out;
      // Both a finished and a refused stream are acceptable. A process ended by a signal gives the
      // shell a status above 128, which fails here.
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << cases[i].what << ", " << source << "\n"
                                                        << r.out;
      if (cases[i].must_complain) {
        EXPECT_TRUE(r.out.find("ERROR") != std::string::npos ||
                    r.out.find("WARNING") != std::string::npos)
            << cases[i].what << ", " << source << "\n"
            << r.out;
      }
    }
  }
  // A stream cut inside its frames is named so, not taken for damaged data.
  const RunResult cut =
      gst("gst-launch-1.0 filesrc location='" + path("bad3.vrq") + "' ! decodebin ! fakesink");
  // Checks the wording on the third of the good stream saved in the loop above.
  EXPECT_NE(cut.out.find("the file is cut short"), std::string::npos) << cut.out;
  // A header with no frames behind it says so, instead of a length and no sound.
  using varq::dec::v456_test::make_stream;
  // Only the first 8 bytes of this stream are used below, as a version 5 header without frames.
  const std::vector<uint8_t> v5 = make_stream({5, 192, 0, false, false, 1, 5, 0, -1});
  for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"version 7 header", {good.begin(), good.begin() + 24}},
           {"version 7 header and a word", {good.begin(), good.begin() + 28}},
           {"version 5 header", {v5.begin(), v5.begin() + 8}}}) {
    // The same name is reused for each header, which works because both runs on it are over before
    // the next one is written.
    const std::string f = save("header.vrq", bytes);
    for (const std::string& source :
         {"filesrc location=\"" + f + "\"", std::string("fdsrc fd=0")}) {
      // Links varqdec straight to the source, without decodebin, so the decoder itself has to
      // notice that no frames follow.
      const RunResult r = pipeline(source + " ! varqdec ! fakesink", f);
      // Stricter than in the loop above: a bare header must end in an error, not in a quiet finish
      // with no sound.
      EXPECT_EQ(r.exit_code, 1) << what << ", " << source << "\n" << r.out;
      EXPECT_NE(r.out.find("holds no audio: only its header is there"), std::string::npos)
          << what << ", " << source << "\n"
          << r.out;
    }
  }
  // Given to the decoder directly, what is not a stream is named so.
  const RunResult direct =
      pipeline("filesrc location=\"" + path("bad0.vrq") + "\" ! varqdec ! fakesink");
  // bad0.vrq holds the random bytes, which carry no stream signature for the decoder to accept.
  EXPECT_EQ(direct.exit_code, 1);
  EXPECT_NE(direct.out.find("not a Varq stream"), std::string::npos) << direct.out;
}

}  // namespace
}  // namespace varq::gsttest
