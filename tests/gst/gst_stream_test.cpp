// Type detection, decodebin3 and playbin3, tags from every source, and seeking in push mode over
// a loopback web server.

#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/decoder/http_test_server.h"
#include "tests/gst/gst_fixture.h"

namespace varq::gsttest {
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
  // Seeks in decodebin3, which feeds the decoder in push mode.
  const std::string ref = stream + ".ref";
  write_file(ref, want);
  const RunResult seeks = gst("env SEEK_CHECK_DECODEBIN=decodebin3 '" VARQ_GST_SEEK_CHECK "' '" +
                              stream + "' '" + ref + "' - - - -");
  EXPECT_EQ(seeks.exit_code, 0) << seeks.out;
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
  // Longer than the start of the input that the decoder keeps, so that seeks go upstream.
  const std::string stream = encode("web", "--title Remote --artist Far", 1000000);
  const std::vector<uint8_t> body = read_file(stream);
  varq::test::TestServer server(
      [&](int fd, const std::string& request) { serve_ranges(fd, request, body); }, 200);
  ASSERT_NE(server.port(), 0);
  const std::string ref = stream + ".ref";
  write_file(ref, vqpdec_raw(stream));
  const RunResult r =
      gst("'" VARQ_GST_SEEK_CHECK "' '" + server.base() + "/web.vrq' '" + ref + "' - - - -");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Seeks became byte ranges: to the tags at the end and back to checkpoints (forwards the
  // decoder reads on).
  size_t ranges = 0;
  for (const std::string& q : server.requests())
    ranges += q.find("Range: bytes=") != std::string::npos;
  EXPECT_GE(ranges, 2u);
  // The tags at the end come by a detour to the end and back, with the bit rate.
  const RunResult tags = gst("gst-launch-1.0 -t souphttpsrc location='" + server.base() +
                             "/web.vrq' ! varqdec ! fakesink");
  EXPECT_EQ(tags.exit_code, 0) << tags.out;
  for (const char* want : {"title: Remote", "artist: Far", "bitrate: "})
    EXPECT_NE(tags.out.find(want), std::string::npos) << want << "\n" << tags.out;
  // A server without ranges: the stream still plays from start to end.
  varq::test::TestServer plain([&](int fd, const std::string&) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    if (varq::test::send_text(fd, head))
      varq::test::send_text(
          fd, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  });
  const std::string out = path("plain.raw");
  const RunResult whole =
      gst("gst-launch-1.0 -q souphttpsrc location='" + plain.base() +
          "/web.vrq' ! varqdec ! audio/x-raw,format=S16LE ! filesink location='" + out + "'");
  EXPECT_EQ(whole.exit_code, 0) << whole.out;
  EXPECT_TRUE(read_file(out) == read_file(ref)) << read_file(out).size();
}

}  // namespace
}  // namespace varq::gsttest

namespace varq::gsttest {
namespace {

// Samples that differ from the clean decode, as the span from the first to the last.
struct Difference {
  size_t first = 0, last = 0, count = 0;
};

Difference difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Difference d;
  for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4)
    if (std::memcmp(&a[i], &b[i], 4) != 0) {
      if (d.count++ == 0) d.first = i / 4;
      d.last = i / 4;
    }
  return d;
}

TEST_F(GstPlugin, DamageCostsAboutAFrameAndNeverEndsTheStream) {
  // Classic streams do not change with the encoder's tuning: how long damage lasts depends on the
  // stream (scale-factor indices persist from frame to frame as deltas), and this bound was set
  // on streams where it heals within a few frames.
  const std::string clean_file = encode("clean", "--model classic", 441000);
  const std::vector<uint8_t> clean = read_file(clean_file), want = vqpdec_raw(clean_file);
  std::mt19937 rng(5);
  struct Case {
    std::string what;
    size_t at, bytes;
  };
  const std::vector<Case> cases = {
      {"200 bytes at 10 %", clean.size() / 10, 200},
      {"200 bytes at 31 %", clean.size() * 31 / 100, 200},
      {"200 bytes at 80 %", clean.size() * 8 / 10, 200},
  };
  size_t reported = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = clean;
    for (size_t k = 0; k < c.bytes; ++k) bad[c.at + k] = uint8_t(rng());
    const std::string f = save("bad.vrq", bad), out = path("bad.raw");
    for (const std::string& source :
         {"filesrc location=\"" + f + "\"", std::string("fdsrc fd=0")}) {
      std::remove(out.c_str());
      const RunResult r = pipeline(
          source + " ! varqdec ! audio/x-raw,format=S16LE ! filesink location=\"" + out + "\"", f);
      EXPECT_EQ(r.exit_code, 0) << c.what << ", " << source << "\n" << r.out;
      reported += r.out.find("lost, decoding goes on behind") != std::string::npos;
      const std::vector<uint8_t> got = read_file(out);
      EXPECT_EQ(got.size(), want.size()) << c.what << ", " << source;
      const Difference d = difference(got, want);
      // The damaged frame, and the scale factors it hands on to the next.
      EXPECT_LE(d.last - d.first, 3u * 1152)
          << c.what << ", " << source << ": " << d.count << " samples differ from " << d.first
          << " to " << d.last;
    }
  }
  // Damage that the length fields reveal is named, with how much of it was lost (some falls
  // where the sizes still agree and is not seen).
  EXPECT_GT(reported, 0u);
}

TEST_F(GstPlugin, PrerollReadsLittleOfTheFile) {
  const std::string stream = encode("long", "--standard", 44100 * 60);
  const std::vector<uint8_t> body = read_file(stream);
  varq::test::TestServer server(
      [&](int fd, const std::string& request) { serve_ranges(fd, request, body); }, 20);
  struct Run {
    std::string mode, input;
    size_t limit;
  };
  std::vector<Run> runs = {{"pull", stream, 512 * 1024}, {"push", stream, 512 * 1024}};
  // Over HTTP also the bytes that the detour to the tags throws away, and what the source sent
  // ahead while the decoder was slow to start.
  if (gst("gst-inspect-1.0 souphttpsrc").exit_code == 0 && server.port() != 0)
    runs.push_back({"push", server.base() + "/long.vrq", 768 * 1024});
  for (const Run& run : runs) {
    const RunResult r = gst("'" VARQ_GST_PREROLL_BYTES "' " + run.mode + " '" + run.input + "'");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const size_t bytes = std::strtoull(r.out.c_str(), nullptr, 10);
    EXPECT_LT(bytes, run.limit) << run.mode << " " << run.input << ": " << bytes << " of "
                                << body.size() << " bytes";
  }
}

}  // namespace
}  // namespace varq::gsttest
