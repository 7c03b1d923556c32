// The GStreamer plugin as players use it: through gst-launch-1.0, gst-discoverer-1.0, playbin and
// a program on the GStreamer API, against vqpdec's output for the same streams.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "e2e/qa_audio.h"
#include "support/test_support.h"
#include "tests/decoder/decode_helpers.h"
#include "tests/decoder/http_test_server.h"
#include "tests/decoder/v456_writer.h"
#include "tests/libvarq/streams.h"

namespace {

using varq::test::read_file;
using varq::test::RunResult;
using varq::test::write_file;

// Every GStreamer process of a test sees the built plugin and a registry of its own, so that
// nothing outside the build tree is written.
class GstPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"gst-launch-1.0", "gst-inspect-1.0"})
      if (!varq::test::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = varq::test::scratch_dir(std::string(info->test_suite_name()) + "." + info->name());
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string env(const std::string& plugin_dir = VARQ_GST_PLUGIN_DIR) const {
    std::string e = "env GST_PLUGIN_PATH='" + plugin_dir + "' GST_REGISTRY='" + dir_ +
                    "/registry.bin' GST_DEBUG_NO_COLOR=1 ";
#ifdef VARQ_ASAN_RUNTIME
    // The tools are not instrumented: the plugin's sanitizer runtime must come first. GStreamer
    // keeps its type system and registry to the end, which the leak checker would report.
    e += "LD_PRELOAD='" VARQ_ASAN_RUNTIME "' ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 ";
#endif
    return e;
  }

  // A GStreamer tool with a time limit, so that a hang fails the test instead of stalling it.
  RunResult gst(const std::string& command,
                const std::string& plugin_dir = VARQ_GST_PLUGIN_DIR) const {
    return varq::test::run_shell("cd '" + dir_ + "' && timeout 120 " + env(plugin_dir) + command +
                                 " 2>&1");
  }

  // A pipeline that may fail, run to its first error (quote its paths with double quotes).
  // gst-launch-1.0 now and then stalls after an error during preroll (typefind's or the decoder's),
  // which would look like a hang here.
  RunResult pipeline(const std::string& description, const std::string& input = "/dev/null") const {
    return varq::test::run_shell("cd '" + dir_ + "' && " + env() +
                                 "'" VARQ_GST_RUN_PIPELINE "' 60 '" + description + "' < '" +
                                 input + "' 2>&1");
  }

  // vqpdec's raw samples of a stream, the reference for everything the plugin gives.
  std::vector<uint8_t> vqpdec_raw(const std::string& stream, const std::string& options = "") {
    std::string out = stream + ".";
    for (char c : options)
      if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    out += ".ref";
    const RunResult r = varq::test::run_shell("'" + varq::test::program("vqpdec") + "' --silent --overwrite " +
                                              options + " --raw '" + stream + "' '" + out + "'");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(out);
  }

  std::vector<uint8_t> decodebin_raw(const std::string& stream) {
    const std::string out = stream + ".gst.raw";
    const RunResult r = gst("gst-launch-1.0 -q filesrc location='" + stream +
                            "' ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! "
                            "filesink location='" +
                            out + "'");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return read_file(out);
  }

  // A stream by vqpenc from `frames` of the music-like signal.
  std::string encode(const std::string& name, const std::string& options, uint64_t frames,
                     uint32_t rate = 44100, uint16_t channels = 2) {
    const std::string wav = path(name + ".wav"), vrq = path(name + ".vrq");
    write_file(wav, varq::qa::wave(frames, channels, 16, rate));
    const RunResult r = varq::test::run_shell("'" + varq::test::program("vqpenc") + "' --silent " +
                                              options + " '" + wav + "' '" + vrq + "'");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return vrq;
  }

  std::string save(const std::string& name, const std::vector<uint8_t>& bytes) {
    write_file(path(name), bytes);
    return path(name);
  }

  std::string dir_;
};

std::vector<uint8_t> id3v2_tag() {
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};  // 257 bytes of frames
  tag.resize(10 + 257, 0);
  return tag;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Title and album gain and peak written into a version 7 header as levelscan writes them.
void set_gains(std::vector<uint8_t>& stream, int title_gain, unsigned title_peak, int album_gain,
               unsigned album_peak) {
  auto put = [&](size_t at, unsigned v) {
    stream[at] = uint8_t(v);
    stream[at + 1] = uint8_t(v >> 8);
  };
  put(12, title_peak);
  put(14, unsigned(title_gain) & 0xFFFF);
  put(16, album_peak);
  put(18, unsigned(album_gain) & 0xFFFF);
}

// "H:MM:SS.nnnnnnnnn" as GStreamer prints a time.
std::string gst_time(uint64_t samples, uint32_t rate) {
  const uint64_t ns = samples * 1000000000 / rate;
  char text[64];
  std::snprintf(text, sizeof text, "%u:%02u:%02u.%09u", unsigned(ns / 3600000000000),
                unsigned(ns / 60000000000 % 60), unsigned(ns / 1000000000 % 60),
                unsigned(ns % 1000000000));
  return text;
}

TEST_F(GstPlugin, InspectListsElementAndCaps) {
  const RunResult r = gst("gst-inspect-1.0 varqdec");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const char* want : {"varqdec", "primary", "audio/x-varq", "audio/x-raw", "S16LE", "F32LE",
                           "interleaved", "channels: 2"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  const RunResult plugin = gst("gst-inspect-1.0 varq");
  EXPECT_NE(plugin.out.find("audio/x-varq: vrq"), std::string::npos) << plugin.out;
}

// The installed plugin carries the decoder inside and works on its own, from where an install
// under GStreamer's prefix puts it for every player.
TEST_F(GstPlugin, InstalledPluginWorksOnItsOwn) {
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
    uint64_t pairs;  // 0: as long as vqpdec's output
  };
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
  // Behind an ID3v2 tag, found without a tag demuxer.
  cases.push_back({"SV7 behind an ID3v2 tag",
                   save("id3.vrq", concat(id3v2_tag(), read_file(cases[3].stream))), 70000});
  for (const Case& c : cases) {
    const std::vector<uint8_t> want = vqpdec_raw(c.stream);
    ASSERT_FALSE(want.empty()) << c.what;
    if (c.pairs != 0) {
      EXPECT_EQ(want.size(), 4 * c.pairs) << c.what;
    }
    const std::vector<uint8_t> got = decodebin_raw(c.stream);
    EXPECT_EQ(got.size(), want.size()) << c.what;
    EXPECT_TRUE(got == want) << c.what;
  }
}

TEST_F(GstPlugin, PushModeFromAPipeDecodesTheWholeStream) {
  using varq::dec::v456_test::make_stream;
  for (const std::string& stream :
       {encode("pipe", "", 60000),
        save("p5.vrq", make_stream({5, 160, 0, true, true, 2, 9, 0, -1}))}) {
    const std::vector<uint8_t> want = vqpdec_raw(stream);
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
  const std::string stream =
      encode("tagged",
             "--artist Band --title Song --album Record --track 3/12 --year 1999 "
             "--genre Rock --comment Nice --composer Somebody",
             100003, 48000);
  const RunResult r = gst("gst-discoverer-1.0 -v '" + stream + "'");
  ASSERT_EQ(r.exit_code, 0) << r.out;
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
  set_gains(bytes, -650, 23456, 120, 30000);
  const std::string gained = save("gained.vrq", bytes);
  // Version 6 streams carry no gains: no replay-gain tags.
  const std::string old = save(
      "p6.vrq", varq::dec::v456_test::make_stream({6, 256, 0, false, true, 1, 40, 333, -1}, 7));
  struct Case {
    std::string stream;
    std::string gains;
  } const cases[] = {{gained, "-650 23456 120 30000"}, {old, "- - - -"}};
  for (const Case& c : cases) {
    const std::string ref = c.stream + ".ref";
    write_file(ref, vqpdec_raw(c.stream));
    const RunResult r =
        gst("'" VARQ_GST_SEEK_CHECK "' '" + c.stream + "' '" + ref + "' " + c.gains);
    EXPECT_EQ(r.exit_code, 0) << c.stream << "\n" << r.out;
  }
  // The tags' units give rgvolume vqpdec's levels: the track gain in dB scales amplitude as
  // --gain 2 does, the album gain as --gain 3.
  const std::vector<uint8_t> plain = vqpdec_raw(gained);
  for (auto [mode, db] : {std::pair{"--gain 2", -6.5}, std::pair{"--gain 3", 1.2}}) {
    const std::vector<uint8_t> scaled = vqpdec_raw(gained, mode);
    ASSERT_EQ(scaled.size(), plain.size());
    double a = 0, b = 0;
    for (size_t k = 0; k + 1 < plain.size(); k += 2) {
      const double x = int16_t(plain[k] | plain[k + 1] << 8);
      const double y = int16_t(scaled[k] | scaled[k + 1] << 8);
      a += x * x;
      b += y * y;
    }
    EXPECT_NEAR(std::sqrt(b / a), std::pow(10.0, db / 20), 0.002) << mode;
  }
}

TEST_F(GstPlugin, PlaybinPlaysToTheEndAndBackToBack) {
  const std::string a = encode("a", "", 77777), b = encode("b", "--radio", 33333);
  const RunResult play =
      gst("gst-launch-1.0 playbin uri='file://" + a + "' audio-sink='fakesink sync=false'");
  EXPECT_EQ(play.exit_code, 0) << play.out;
  EXPECT_NE(play.out.find("Got EOS"), std::string::npos) << play.out;
  if (!varq::test::have_tool("gst-play-1.0")) GTEST_SKIP() << "no gst-play-1.0";
  const std::string out = path("both.raw");
  const RunResult both =
      gst("gst-play-1.0 -q --no-interactive --gapless --audiosink='audioconvert ! "
          "audio/x-raw,format=S16LE ! filesink location=" +
          out + "' '" + a + "' '" + b + "' < /dev/null");
  EXPECT_EQ(both.exit_code, 0) << both.out;
  const std::vector<uint8_t> got = read_file(out);
  EXPECT_EQ(got.size(), 4u * (77777 + 33333));
  EXPECT_TRUE(got == concat(vqpdec_raw(a), vqpdec_raw(b)));
}

TEST_F(GstPlugin, DamagedInputEndsWithAMessageNeverACrash) {
  const std::vector<uint8_t> good = read_file(encode("good", "", 50000));
  std::mt19937 rng(11);
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    bool must_complain;  // flipped bits may also decode to plain, wrong audio
  };
  std::vector<Case> cases;
  std::vector<uint8_t> noise(30000);
  for (uint8_t& x : noise) x = uint8_t(rng());
  cases.push_back({"random bytes", noise, true});
  for (size_t keep : {size_t(12), size_t(40), good.size() / 3, good.size() - 600})
    cases.push_back({"cut to " + std::to_string(keep), {good.begin(), good.begin() + keep}, true});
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
      ASSERT_EQ(r.out.find("Resource not found"), std::string::npos) << r.out;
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
  EXPECT_NE(cut.out.find("the file is cut short"), std::string::npos) << cut.out;
  // Given to the decoder directly, what is not a stream is named so.
  const RunResult direct =
      pipeline("filesrc location=\"" + path("bad0.vrq") + "\" ! varqdec ! fakesink");
  EXPECT_EQ(direct.exit_code, 1);
  EXPECT_NE(direct.out.find("not a Varq stream"), std::string::npos) << direct.out;
}

}  // namespace

namespace {

// The stream without the APE tag that vqpenc wrote behind it.
std::vector<uint8_t> without_ape_tag(std::vector<uint8_t> s) {
  if (s.size() < 32 || std::memcmp(s.data() + s.size() - 32, "APETAGEX", 8) != 0) return s;
  const uint8_t* f = s.data() + s.size() - 32;
  uint32_t size =
      uint32_t(f[12]) | uint32_t(f[13]) << 8 | uint32_t(f[14]) << 16 | uint32_t(f[15]) << 24;
  const uint32_t flags =
      uint32_t(f[20]) | uint32_t(f[21]) << 8 | uint32_t(f[22]) << 16 | uint32_t(f[23]) << 24;
  if (flags & 0x80000000u) size += 32;
  s.resize(s.size() - size);
  return s;
}

void put_le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

struct ApeItem {
  std::string key;
  std::vector<uint8_t> value;
  bool binary;
};

// An APE 2.0 tag with a footer only.
std::vector<uint8_t> ape_tag(const std::vector<ApeItem>& items) {
  std::vector<uint8_t> body;
  for (const ApeItem& i : items) {
    put_le32(body, uint32_t(i.value.size()));
    put_le32(body, i.binary ? 2u : 0u);
    body.insert(body.end(), i.key.begin(), i.key.end());
    body.push_back(0);
    body.insert(body.end(), i.value.begin(), i.value.end());
  }
  std::vector<uint8_t> tag = body;
  const char magic[] = "APETAGEX";
  tag.insert(tag.end(), magic, magic + 8);
  put_le32(tag, 2000);
  put_le32(tag, uint32_t(body.size() + 32));
  put_le32(tag, uint32_t(items.size()));
  put_le32(tag, 0);
  tag.resize(tag.size() + 8, 0);
  return tag;
}

std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

// An ID3v2.3 tag of Latin-1 text frames.
std::vector<uint8_t> id3v2_text_tag(
    const std::vector<std::pair<std::string, std::string>>& frames) {
  std::vector<uint8_t> body;
  for (const auto& [id, text] : frames) {
    const uint32_t size = uint32_t(text.size() + 1);
    body.insert(body.end(), id.begin(), id.end());
    for (int i = 3; i >= 0; --i) body.push_back(uint8_t(size >> (8 * i)));
    body.insert(body.end(), {0, 0, 0});
    body.insert(body.end(), text.begin(), text.end());
  }
  const uint32_t size = uint32_t(body.size());
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  for (int i = 3; i >= 0; --i) tag.push_back(uint8_t((size >> (7 * i)) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

// A 1x1 PNG image.
const std::vector<uint8_t> kPng = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

TEST_F(GstPlugin, TypeFinderClaimsOnlyVarqStreams) {
  using varq::dec::v456_test::make_stream;
  // Text that the old headers' ten version bits take for a stream.
  const char* texts[] = {"/* A C comment at the top of a file. */\nint main(void) { return 0; }\n",
                         "// C++ comment\nint x;\n", "#! /bin/sh\necho hi\n",
                         "1. First item of a list\n"};
  std::string args;
  for (size_t i = 0; i < std::size(texts); ++i)
    args += " --none '" + save("text" + std::to_string(i), bytes_of(texts[i])) + "'";
  size_t folders = 0;
  for (const char* dir : {"/usr/share", "/usr/include", "/usr/lib"})
    if (varq::test::file_exists(dir)) {
      args += std::string(" --none ") + dir;
      ++folders;
    }
  const std::vector<uint8_t> v7 = read_file(encode("v7", "", 30000));
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> streams = {
      {"v7", v7},
      {"v7 header only", {v7.begin(), v7.begin() + 24}},
      {"v6", make_stream({6, 128, 31, true, true, 2, 6, 100, -1})},
      {"v5", make_stream({5, 192, 0, false, false, 1, 5, 0, -1})},
      {"v4", make_stream({4, 96, 20, false, true, 3, 7, 0, -1})},
  };
  for (const auto& [what, bytes] : streams) {
    args += " --claimed '" + save(what + ".vrq", bytes) + "'";
    args += " --claimed '" + save(what + ".id3.vrq", concat(id3v2_tag(), bytes)) + "'";
  }
  const RunResult r = gst("'" VARQ_GST_TYPEFIND_CHECK "'" + args);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  unsigned checked = 0;
  std::sscanf(r.out.c_str() + r.out.rfind('\n', r.out.size() - 2) + 1, "%u", &checked);
  if (folders > 0) {
    EXPECT_GT(checked, 1000u) << r.out;
  }
}

TEST_F(GstPlugin, Decodebin3AndPlaybin3PlayThroughTheAlwaysPad) {
  const std::string stream = encode("d3", "", 66666);
  const std::vector<uint8_t> want = vqpdec_raw(stream);
  const std::string to_s16 = "audioconvert ! audio/x-raw,format=S16LE ! filesink location=";
  const RunResult d3 = gst("gst-launch-1.0 -q filesrc location='" + stream + "' ! decodebin3 ! " +
                           to_s16 + "'" + path("d3.raw") + "'");
  EXPECT_EQ(d3.exit_code, 0) << d3.out;
  EXPECT_TRUE(read_file(path("d3.raw")) == want) << read_file(path("d3.raw")).size();
  const RunResult p3 = gst("gst-launch-1.0 -q playbin3 uri='file://" + stream + "' audio-sink='" +
                           to_s16 + path("p3.raw") + "'");
  EXPECT_EQ(p3.exit_code, 0) << p3.out;
  EXPECT_TRUE(read_file(path("p3.raw")) == want) << read_file(path("p3.raw")).size();
  // Where downstream wants float, the decoder gives its float output itself.
  const RunResult f32 = gst("gst-launch-1.0 -v filesrc location='" + stream +
                            "' ! decodebin ! audioconvert ! audio/x-raw,format=F32LE ! fakesink");
  EXPECT_EQ(f32.exit_code, 0) << f32.out;
  EXPECT_NE(f32.out.find("varqdec0.GstPad:src: caps = audio/x-raw, format=(string)F32LE"),
            std::string::npos)
      << f32.out;
}

TEST_F(GstPlugin, TagsFromTheApeTagAnId3v2TagAndUpstream) {
  std::vector<uint8_t> stream = without_ape_tag(read_file(encode("t", "", 20000)));
  std::vector<uint8_t> named_png = bytes_of("cover.png");
  named_png.push_back(0);
  named_png.insert(named_png.end(), kPng.begin(), kPng.end());
  const std::vector<ApeItem> items = {
      {"Title", bytes_of("Song"), false},
      {"Album Artist", bytes_of("Various"), false},
      {"Composer", bytes_of("Somebody"), false},
      {"Copyright", bytes_of("2027 Nobody"), false},
      {"Disc", bytes_of("2/3"), false},
      {"ISRC", bytes_of("XX0000000001"), false},
      {"Language", bytes_of("German"), false},
      {"Lyrics", bytes_of("La la la"), false},
      {"Publisher", bytes_of("House"), false},
      {"REPLAYGAIN_TRACK_GAIN", bytes_of("-7.25 dB"), false},
      {"REPLAYGAIN_TRACK_PEAK", bytes_of("0.5"), false},
      {"Cover Art (Front)", named_png, true},
      {"Cover Art (Icon)", kPng, true},
  };
  const std::vector<uint8_t> id3 =
      id3v2_text_tag({{"TIT2", "Front Title"}, {"TPE1", "Front Artist"}});
  const std::string file = save("tagged.vrq", concat(concat(id3, stream), ape_tag(items)));
  const std::vector<std::string> want = {"title: Song",
                                         "album artist: Various",
                                         "composer: Somebody",
                                         "copyright: 2027 Nobody",
                                         "disc number: 2",
                                         "disc count: 3",
                                         "ISRC: XX0000000001",
                                         "language name: German",
                                         "lyrics: La la la",
                                         "publisher: House",
                                         "replaygain track gain: -7.25",
                                         "replaygain track peak: 0.5",
                                         "image: buffer of 67 bytes, type: image/png",
                                         "preview image: buffer of 67 bytes",
                                         "artist: Front Artist",
                                         "codec: Varq"};
  // Pulling from the file (the decoder reads the ID3v2 tag itself), pushed from a pipe with
  // upstream tags (no APE tag then), and through decodebin (id3demux reads the ID3v2 tag).
  const RunResult pulled =
      gst("gst-launch-1.0 -t filesrc location='" + file + "' ! varqdec ! fakesink");
  EXPECT_EQ(pulled.exit_code, 0) << pulled.out;
  for (const std::string& w : want)
    EXPECT_NE(pulled.out.find(w), std::string::npos) << w << "\n" << pulled.out;
  EXPECT_EQ(pulled.out.find("extended comment"), std::string::npos) << pulled.out;
  const RunResult pushed = varq::test::run_shell(
      "cat '" + file + "' | timeout 120 " + env() +
      "gst-launch-1.0 -t fdsrc fd=0 ! taginject tags=\"organization=Radio\" ! varqdec ! fakesink "
      "2>&1");
  EXPECT_EQ(pushed.exit_code, 0) << pushed.out;
  for (const char* w : {"organization: Radio", "title: Front Title", "artist: Front Artist"})
    EXPECT_NE(pushed.out.find(w), std::string::npos) << w << "\n" << pushed.out;
  if (!varq::test::have_tool("gst-discoverer-1.0")) GTEST_SKIP() << "no gst-discoverer-1.0";
  const RunResult found = gst("gst-discoverer-1.0 -v '" + file + "'");
  EXPECT_EQ(found.exit_code, 0) << found.out;
  // The stream's own information carries the tags too.
  const size_t stream_info = found.out.find("audio #0");
  ASSERT_NE(stream_info, std::string::npos) << found.out;
  for (const char* w : {"title: Song", "artist: Front Artist", "composer: Somebody"})
    EXPECT_NE(found.out.find(w, stream_info), std::string::npos) << w << "\n" << found.out;
}

// Byte ranges as web servers serve them.
void serve_ranges(int fd, const std::string& request, const std::vector<uint8_t>& body) {
  size_t from = 0;
  const size_t at = request.find("Range: bytes=");
  if (at != std::string::npos) from = std::strtoull(request.c_str() + at + 13, nullptr, 10);
  from = std::min(from, body.size());
  std::string head =
      at != std::string::npos ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  head += "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
  if (at != std::string::npos)
    head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
            "/" + std::to_string(body.size()) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size() - from) + "\r\n\r\n";
  if (varq::test::send_text(fd, head))
    varq::test::send_text(fd, std::string_view(reinterpret_cast<const char*>(body.data()) + from,
                                               body.size() - from));
}

TEST_F(GstPlugin, PushModeSeeksByBytesOverHttp) {
  if (!varq::test::have_tool("gst-inspect-1.0") ||
      gst("gst-inspect-1.0 souphttpsrc").exit_code != 0)
    GTEST_SKIP() << "no souphttpsrc";
  const std::string stream = encode("web", "", 200000);
  const std::vector<uint8_t> body = read_file(stream);
  varq::test::TestServer server(
      [&](int fd, const std::string& request) { serve_ranges(fd, request, body); }, 200);
  ASSERT_NE(server.port(), 0);
  const std::string ref = stream + ".ref";
  write_file(ref, vqpdec_raw(stream));
  const RunResult r =
      gst("'" VARQ_GST_SEEK_CHECK "' '" + server.base() + "/web.vrq' '" + ref + "' - - - -");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Seeks became byte ranges, not one download per seek from the start.
  size_t ranges = 0;
  for (const std::string& q : server.requests())
    ranges += q.find("Range: bytes=") != std::string::npos;
  EXPECT_GT(ranges, 3u);
}

}  // namespace
