#pragma once
// The fixture of the GStreamer plugin tests: GStreamer's tools with the built plugin and a
// registry of their own, vqpdec's output as the reference, and small stream editors.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/qa_audio.h"
#include "support/test_support.h"
#include "tests/decoder/decode_helpers.h"
#include "tests/decoder/v456_writer.h"
#include "tests/libvarq/streams.h"

namespace varq::gsttest {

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
    // Loopback servers only: no proxy lookup (libproxy throws through the sanitizer's runtime).
    e += "GIO_USE_PROXY_RESOLVER=dummy ";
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
    const RunResult r =
        varq::test::run_shell("'" + varq::test::program("vqpdec") + "' --silent --overwrite " +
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

inline std::vector<uint8_t> id3v2_tag() {
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};  // 257 bytes of frames
  tag.resize(10 + 257, 0);
  return tag;
}

inline std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Title and album gain and peak written into a version 7 header as levelscan writes them.
inline void set_gains(std::vector<uint8_t>& stream, int title_gain, unsigned title_peak,
                      int album_gain, unsigned album_peak) {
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
inline std::string gst_time(uint64_t samples, uint32_t rate) {
  const uint64_t ns = samples * 1000000000 / rate;
  char text[64];
  std::snprintf(text, sizeof text, "%u:%02u:%02u.%09u", unsigned(ns / 3600000000000),
                unsigned(ns / 60000000000 % 60), unsigned(ns / 1000000000 % 60),
                unsigned(ns % 1000000000));
  return text;
}

}  // namespace varq::gsttest
