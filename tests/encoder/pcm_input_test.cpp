/*
 * Checks how WAVE and raw PCM input is opened, how its header is parsed and how its samples become
 * floats on the 16-bit scale. Most tests build a WAVE file in memory, write it to a scratch
 * folder, and go through open_pcm_input and read_wave_header before read_pcm_block fills a
 * PcmWindow from index kHistory. The order matters, because block reading and resample_input work
 * on the source state that the header parser leaves behind. Conversion of single samples is tested
 * apart from files, so a wrong scale shows up there first.
 */
#include "encoder/pcm_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "support/test_support.h"
#include "wave_builder.h"

namespace varq::enc {
namespace {

using test::extensible;
using test::layout;
using test::pcm16;
using test::wave_file;
using test::WaveLayout;

// The offsets read_pcm_block is expected to add to left and right, 1/512 and 1/1024. They are not
// passed in, so they must match the reader's own values. As powers of two they add exactly to
// small samples, which is why exact comparison works.
constexpr float kL = 0.001953125f, kR = 0.0009765625f;

// An opened WAVE file written to a scratch folder.
struct OpenedWave {
  std::unique_ptr<PcmSource> source = std::make_unique<PcmSource>();
  // Neither 0 nor -1, so a file that could not even be opened is not mistaken for one whose header
  // was refused.
  int header = -2;
};

// Reads the header only when opening succeeds. A test that expects -1 therefore also proves that
// the file was opened.
OpenedWave open_wave(const std::string& test, const std::vector<uint8_t>& bytes) {
  const std::string path = varq::test::scratch_dir("pcm_" + test) + "/in.wav";
  varq::test::write_file(path, bytes);
  OpenedWave w;
  if (open_pcm_input(*w.source, path.c_str()) == 0) w.header = read_wave_header(*w.source);
  return w;
}

TEST(SampleValue, EveryWidthOnTheSixteenBitScale) {
  struct Case {
    std::vector<uint8_t> bytes;
    float value;
  };
  // Bytes are little-endian and 8-bit samples are unsigned around 0x80: 0xFF gives (255 - 128) *
  // 256 = 32512. Wider samples keep their extra bits as a fraction: 24-bit 0x010080 is 65664 / 256
  // = 256.5, and 32-bit 0xFFFF8000 is -32768 / 65536 = -0.5.
  const Case cases[] = {
      {{0x80}, 0},
      {{0x00}, -32768},
      {{0xFF}, 32512},
      {{0x34, 0x12}, 0x1234},
      {{0x00, 0x80}, -32768},
      {{0x80, 0x00, 0x01}, 256.5f},
      {{0x00, 0x00, 0x80}, -32768},
      {{0x00, 0x80, 0xFF, 0xFF}, -0.5f},
      {{0x00, 0x00, 0x00, 0x40}, 16384},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sample_value(c.bytes.data(), int(c.bytes.size())), c.value) << c.bytes.size();
}

TEST(WaveHeader, ChunksLengthsAndErrors) {
  struct Case {
    const char* what;
    WaveLayout layout;
    size_t data_bytes;
    int result;
    uint64_t samples;
  };
  // The explicit lengths keep the zero bytes of the chunk size, at which a plain C string would
  // end.
  const std::string list = std::string("LIST", 4) + std::string("\x04\0\0\0abcd", 8);
  // Three bytes of content and no pad byte, so the data chunk that follows starts at an odd offset
  // and the header is refused.
  const std::string odd = std::string("JUNK", 4) + std::string("\x03\0\0\0abc", 7);
  WaveLayout foreign = extensible(2, 16);
  foreign.foreign_guid = true;
  // A usable data length is divided by the bytes of one sample across all channels: 400 / (2 * 2)
  // = 100, and 20 valid bits in a 24-bit container still count three bytes, 600 / 6 = 100. A
  // length of zero, one that is no multiple of that size, a zero channel count or a length from
  // 0x7FFFF000 up, as tested here, gives the rate times 36000000 instead, which needs 64 bits.
  // 0x7FFFEFFC is still taken at its word.
  const Case cases[] = {
      {"plain", {}, 400, 0, 100},
      {"list chunk", layout(2, 16, 44100, list), 400, 0, 100},
      {"data at an odd distance", layout(2, 16, 44100, odd), 400, -1, 0},
      {"empty data", layout(2, 16, 44100, "", 0), 0, 0, 44100ull * 36000000},
      {"streaming length", layout(2, 16, 48000, "", 0xFFFFFFFF), 40, 0, 48000ull * 36000000},
      {"ragged length", layout(2, 16, 44100, "", 402), 400, 0, 44100ull * 36000000},
      {"no channels", layout(0, 16, 44100, "", 400), 400, 0, 44100ull * 36000000},
      {"ADPCM data", layout(2, 16, 44100, "", -1, 2), 400, -1, 0},
      {"float data", layout(2, 32, 44100, "", -1, 3), 400, 0, 50},
      {"extensible PCM", extensible(2, 24, 1, 20), 600, 0, 100},
      {"extensible float", extensible(2, 64, 3), 1600, 0, 100},
      {"extensible ADPCM", extensible(2, 16, 2), 400, -1, 0},
      {"extensible, foreign GUID", foreign, 400, -1, 0},
      {"length sox writes on a pipe", layout(2, 16, 44100, "", 0x7FFFF000), 40, 0,
       44100ull * 36000000},
      {"just below it", layout(2, 16, 44100, "", 0x7FFFEFFC), 40, 0, 0x7FFFEFFC / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenedWave w = open_wave("header", wave_file(c.layout, std::vector<uint8_t>(c.data_bytes)));
    EXPECT_EQ(w.header, c.result);
    // The count is compared only for an accepted header; a refused one promises nothing about it.
    if (c.result == 0) {
      EXPECT_EQ(w.source->sample_count, c.samples);
    }
  }
}

// Builds a chunk whose length field leaves out the pad byte: "JUNK" with "abc" says 3 but takes 4
// + 4 + 3 + 1 = 12 bytes. A walker has to skip that extra byte itself.
std::string chunk(const char* id, const std::string& body, bool pad = true) {
  std::string out(id, 4);
  for (int i = 0; i < 4; ++i) out.push_back(char((body.size() >> (8 * i)) & 0xFF));
  out += body;
  if (pad && body.size() % 2 != 0) out.push_back('\0');
  return out;
}

// The chunks are walked by their lengths: text that holds "data" does not stop the walk, and
// every file the two-byte search read is still read, with its first sample in place. Through
// a pipe the search goes on from where the walk lost step; only a length running past the end
// cannot be read back there.
TEST(WaveHeader, ChunkWalkFindsTheDataChunk) {
  // The word "data" inside "metadata" lies 8 + 4 + 8 + 4 = 24 bytes after the start of LIST. That
  // is an even distance, so a search in two-byte steps would stop there and take text for samples.
  const std::string info = chunk("LIST", "INFO" + chunk("ICMT", "metadata from the recorder"));
  struct Case {
    const char* what;
    std::string before_fmt, before_data;
    bool through_pipe;
  };
  // The two search cases have lengths that cannot be followed: two stray bytes after fmt put the
  // walk out of step, and the last LIST claims 0x7FFFFFF0 bytes although the data chunk follows
  // its header directly.
  const Case cases[] = {
      {"text holding data at an even distance", "", info, true},
      {"odd chunk with its pad byte", "", chunk("JUNK", "abc"), true},
      {"two chunks", "", chunk("LIST", "abcd") + chunk("fact", "wxyz"), true},
      {"chunk in front of fmt", chunk("JUNK", std::string(28, '\0')), "", true},
      {"fmt longer than it says (search)", "", std::string(2, '\0'), true},
      {"length past the end (search)", "", std::string("LIST\xF0\xFF\xFF\x7F", 8), false},
  };
  // 200 values make 100 stereo samples. The first pair differs from all the others, so a start
  // that is off by even a few bytes changes the values checked below.
  std::vector<uint8_t> data = pcm16(std::vector<int16_t>(200, 7));
  data[0] = 0xE8, data[1] = 0x03;  // left 1000
  data[2] = 0x18, data[3] = 0xFC;  // right -1000
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = wave_file(layout(2, 16, 44100, c.before_data), data);
    // Offset 12 is just behind "RIFF", the length and "WAVE". The RIFF length is not adjusted, so
    // these cases also need the reader to cope with one that does not count the added chunk.
    file.insert(file.begin() + 12, c.before_fmt.begin(), c.before_fmt.end());
    OpenedWave w = open_wave("walk", file);
    std::unique_ptr<PcmSource> piped = std::make_unique<PcmSource>();
    const std::string path = varq::test::scratch_dir("pcm_walk_pipe") + "/in.wav";
    varq::test::write_file(path, file);
    // open_pcm_input is bypassed for the pipe, so the stream and its kind are set by hand before
    // the header is read.
    piped->stream = ::popen(("cat '" + path + "'").c_str(), "r");
    ASSERT_NE(piped->stream, nullptr);
    piped->kind = InputKind::kPipe;
    for (PcmSource* source : {w.source.get(), piped.get()}) {
      const bool pipe = source == piped.get();
      SCOPED_TRACE(pipe ? "pipe" : "file");
      if (pipe && !c.through_pipe) continue;
      // The file's header was already read in open_wave and must not be read twice, since the
      // stream now stands at the first sample. The pipe's header is read here.
      ASSERT_EQ(pipe ? read_wave_header(*source) : w.header, 0);
      EXPECT_EQ(source->sample_count, 100u);
      auto window = std::make_unique<PcmWindow>();
      bool silent = false;
      EXPECT_EQ(read_pcm_block(*source, 100, *window, kHistory, 1, 1, silent), 100);
      EXPECT_EQ(window->ch[kLeft][kHistory], 1000 + kL);
      EXPECT_EQ(window->ch[kRight][kHistory], -1000 + kR);
    }
  }
}

TEST(SampleValue, FloatFullScaleIsThatOfThirtyTwoBitIntegers) {
  auto f32 = [](float x) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &x, 4);
    return b;
  };
  auto f64 = [](double x) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &x, 8);
    return b;
  };
  const uint8_t int_full_scale[4] = {0x00, 0x00, 0x00, 0x80};
  // The bound is 2^31 on the 16-bit scale, so it is reached by a float sample of 65536. Values
  // over full scale but below it pass unclipped, as 1.5 * 32768 = 49152 shows; infinities and
  // 1e300 stop at it, and NaN becomes 0.
  const float limit = 2147483648.0f;
  struct Case {
    std::vector<uint8_t> bytes;
    float value;
  };
  const Case cases[] = {
      {f32(-1.0f), sample_value(int_full_scale, 4)},
      {f32(1.0f), 32768},
      {f32(0.25f), 8192},
      {f32(1.5f), 49152},
      {f64(-1.0), -32768},
      {f64(0.5), 16384},
      {f64(1e-9), float(1e-9 * 32768.0)},
      {f32(std::numeric_limits<float>::quiet_NaN()), 0},
      {f64(std::numeric_limits<double>::infinity()), limit},
      {f32(-std::numeric_limits<float>::infinity()), -limit},
      {f64(1e300), limit},
  };
  for (const Case& c : cases)
    EXPECT_EQ(float_sample_value(c.bytes.data(), int(c.bytes.size())), c.value)
        << c.bytes.size() << " " << c.value;
}

TEST(WaveHeader, NotAWaveFile) {
  // An empty file, a wrong first id and a wrong form type at byte 8. The name ends in .wav, so
  // opening succeeds and the refusal must come from the header.
  for (const std::string& bytes :
       {std::string(""), std::string("RIFX0000WAVEfmt "), std::string("RIFF0000AVI fmt ")}) {
    OpenedWave w = open_wave("notwave", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(w.header, -1) << bytes;
  }
}

TEST(OpenInput, ExtensionsDecide) {
  const std::string dir = varq::test::scratch_dir("pcm_open");
  for (const char* name : {"a.WAV", "b.raw", "c.cdr", "d.PCM", "noext", "e.mp3"})
    varq::test::write_file(dir + "/" + name, std::string("x"));
  struct Case {
    const char* name;
    int result;
    bool raw;
  };
  // The files hold a single "x", so opening goes by the name alone, in either letter case. Raw
  // input has no header to give a length and gets kRawSampleCount at once.
  const Case cases[] = {{"a.WAV", 0, false},       {"b.raw", 0, true},   {"c.cdr", 0, true},
                        {"d.PCM", 0, true},        {"noext", -1, false}, {"e.mp3", -1, false},
                        {"missing.wav", -1, false}};
  for (const Case& c : cases) {
    PcmSource s;
    EXPECT_EQ(open_pcm_input(s, (dir + "/" + c.name).c_str()), c.result) << c.name;
    EXPECT_EQ(s.raw, c.raw) << c.name;
    if (c.raw) {
      EXPECT_EQ(s.sample_count, kRawSampleCount);
    }
  }
  PcmSource device;
  EXPECT_EQ(open_pcm_input(device, "/dev/audio"), -1);
}

struct Block {
  int got;
  bool silent;
  std::unique_ptr<PcmWindow> window = std::make_unique<PcmWindow>();
};

Block read_all(const std::string& test, const WaveLayout& layout, const std::vector<uint8_t>& data,
               int n, float sl = 1, float sr = 1) {
  OpenedWave w = open_wave(test, wave_file(layout, data));
  Block b;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not compile
  // in a function that returns one.
  EXPECT_EQ(w.header, 0);
  b.got = read_pcm_block(*w.source, n, *b.window, kHistory, sl, sr, b.silent);
  return b;
}

TEST(ReadBlock, SilenceFlagLooksAtTheBytes) {
  struct Case {
    const char* what;
    uint16_t bits;
    uint8_t byte;
    bool silent;
  };
  // The flag means all bytes are zero, not that the sound is quiet: 8-bit 0x80 is the value 0 yet
  // not silent, while 8-bit zeros are -32768 and count as silent.
  const Case cases[] = {{"8-bit 0x80", 8, 0x80, false},
                        {"8-bit zeros", 8, 0x00, true},
                        {"16-bit zeros", 16, 0x00, true},
                        {"24-bit zeros", 24, 0x00, true}};
  for (const Case& c : cases) {
    const size_t bytes = 10 * 2 * ((c.bits + 7) / 8);
    Block b = read_all("silence", layout(2, c.bits), std::vector<uint8_t>(bytes, c.byte), 10);
    EXPECT_EQ(b.got, 10) << c.what;
    EXPECT_EQ(b.silent, c.silent) << c.what;
  }
}

TEST(ReadBlock, MonoGoesToBothSidesWithTheOffsets) {
  // The left scale serves both sides of a mono input: 1000 * 0.5 = 500 on each, and the right
  // scale of 3 has no effect. Offsets are added after scaling, so the sides still differ by kL -
  // kR and the side channel is not quite zero.
  Block b = read_all("mono", layout(1, 16), pcm16({1000, -2000}), 2, 0.5f, 3.0f);
  ASSERT_EQ(b.got, 2);
  const auto& ch = b.window->ch;
  EXPECT_EQ(ch[kLeft][kHistory], 500 + kL);
  EXPECT_EQ(ch[kRight][kHistory], 500 + kR);
  EXPECT_EQ(ch[kLeft][kHistory + 1], -1000 + kL);
  EXPECT_EQ(ch[kMid][kHistory], 0.5f * ((500 + kL) + (500 + kR)));
  EXPECT_EQ(ch[kSide][kHistory], 0.5f * ((500 + kL) - (500 + kR)));
}

TEST(ReadBlock, ShortReadIsPaddedWithSilenceBytes) {
  // Two bytes are one 8-bit stereo sample, 0x90 being (144 - 128) * 256 = 4096. The other three
  // requested samples must be filled with 0x80; zero bytes would turn into -32768. Index 4 lies
  // past the request and does not even get the offset.
  Block b = read_all("short8", layout(2, 8), {0x90, 0x70}, 4);
  EXPECT_EQ(b.got, 1);
  EXPECT_EQ(b.window->ch[kLeft][kHistory], 16 * 256 + kL);
  EXPECT_EQ(b.window->ch[kRight][kHistory], -16 * 256 + kR);
  EXPECT_EQ(b.window->ch[kLeft][kHistory + 3], kL);
  EXPECT_EQ(b.window->ch[kLeft][kHistory + 4], 0);
}

// One item of the channel values, written at the layout's width (16, 24 bits or float).
std::vector<uint8_t> item_bytes(const WaveLayout& l, const std::vector<int>& values) {
  std::vector<uint8_t> out;
  for (int v : values) {
    if (l.format_tag == 3 || l.sub_format == 3) {
      // Dividing by 32768 cancels the reader's float scale, so the same expected sums serve
      // integer and float layouts.
      const float f = float(v) / 32768;
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      test::put_le(out, bits, 4);
    } else {
      // Moves the value to the top of its container: 1000 << 8 = 256000 at 24 bits reads back as
      // 256000 / 256 = 1000. The layout must have at least 16 bits.
      test::put_le(out, uint32_t(v) << (l.bits - 16), l.bits / 8);
    }
  }
  return out;
}

// Every width mixes down alike: fronts at 1, centre and surrounds at -3 dB, LFE dropped; the
// channel mask of an extensible file names the speakers.
TEST(ReadBlock, ThreeToEightChannelsMixDownToStereo) {
  constexpr double h = 0.70710678;
  const std::vector<int> v = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
  auto first = [&](int n) { return std::vector<int>(v.begin(), v.begin() + n); };
  WaveLayout side_pair = extensible(4, 16);
  side_pair.channel_mask = 0x603;  // L R SL SR
  // Without a mask a third channel is the centre and would be mixed in; this mask makes it the
  // LFE, so it must vanish from both sums.
  WaveLayout with_lfe = extensible(3, 24);
  with_lfe.channel_mask = 0xB;  // L R LFE
  struct Case {
    const char* what;
    WaveLayout layout;
    double left, right;
  };
  // For six channels the left sum is 1000 + 0.7071 * (3000 + 5000) = 6656.85; the fourth channel,
  // 4000, is the LFE and is absent. A rear centre reaches each side at 0.5, which is h * h.
  const Case cases[] = {
      {"6 x 16 bit", layout(6, 16), 1000 + h * 3000 + h * 5000, 2000 + h * 3000 + h * 6000},
      {"6 x 24 bit", layout(6, 24), 1000 + h * 3000 + h * 5000, 2000 + h * 3000 + h * 6000},
      {"6 x float", layout(6, 32, 44100, "", -1, 3), 1000 + h * 3000 + h * 5000,
       2000 + h * 3000 + h * 6000},
      {"3: L R C", layout(3, 16), 1000 + h * 3000, 2000 + h * 3000},
      {"4: L R Ls Rs", layout(4, 16), 1000 + h * 3000, 2000 + h * 4000},
      {"5: L R C Ls Rs", layout(5, 16), 1000 + h * 3000 + h * 4000, 2000 + h * 3000 + h * 5000},
      {"7: L R C LFE Cs Ls Rs", layout(7, 16), 1000 + h * 3000 + 0.5 * 5000 + h * 6000,
       2000 + h * 3000 + 0.5 * 5000 + h * 7000},
      {"8: L R C LFE Ls Rs Lss Rss", layout(8, 16), 1000 + h * 3000 + h * 5000 + h * 7000,
       2000 + h * 3000 + h * 6000 + h * 8000},
      {"mask L R SL SR", side_pair, 1000 + h * 3000, 2000 + h * 4000},
      {"mask L R LFE", with_lfe, 1000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block b =
        read_all("mix", c.layout, item_bytes(c.layout, first(c.layout.channels)), 1, 0.5f, 2.0f);
    ASSERT_EQ(b.got, 1);
    // The scales apply to the finished mix, 6656.85 * 0.5 = 3328.43 on the left. The -3 dB factor
    // is rounded, so the comparison allows a small error.
    EXPECT_NEAR(b.window->ch[kLeft][kHistory], 0.5 * c.left + kL, 1e-2);
    EXPECT_NEAR(b.window->ch[kRight][kHistory], 2.0 * c.right + kR, 1e-2);
  }
}

// The extensible layout reads as the plain one; float samples take the float scale.
TEST(ReadBlock, ExtensibleAndFloatSamples) {
  const std::vector<int16_t> item = {1000, 2000, 3000, 4000, 5000, 6000};
  Block plain = read_all("plain6", layout(6, 16), pcm16(item), 1);
  Block ext = read_all("ext6", extensible(6, 16), pcm16(item), 1);
  EXPECT_EQ(ext.window->ch[kLeft][kHistory], plain.window->ch[kLeft][kHistory]);
  EXPECT_EQ(ext.window->ch[kRight][kHistory], plain.window->ch[kRight][kHistory]);

  std::vector<uint8_t> wide;  // 20 valid bits in a 24-bit container
  // The valid bits sit at the top of the container: 0x12345 << 4 is 1193040, and / 256 gives
  // 4660.3125. The cast to unsigned makes the shift of the negative value well defined.
  for (int v : {0x12345, -0x12345}) test::put_le(wide, uint32_t(v) << 4, 3);
  Block ext24 = read_all("ext24", extensible(2, 24, 1, 20), wide, 1);
  EXPECT_EQ(ext24.window->ch[kLeft][kHistory], float(0x12345 << 4) / 256 + kL);
  EXPECT_EQ(ext24.window->ch[kRight][kHistory], float(-0x12345 * 16) / 256 + kR);

  std::vector<uint8_t> floats(16);
  const float f[4] = {0.5f, -2.0f, 0.0f, 1.0f};
  std::memcpy(floats.data(), f, 16);
  for (const WaveLayout& l : {layout(2, 32, 44100, "", -1, 3), extensible(2, 32, 3)}) {
    Block b = read_all("float", l, floats, 2, 0.5f, 1.0f);
    ASSERT_EQ(b.got, 2);
    EXPECT_EQ(b.window->ch[kLeft][kHistory], 8192 + kL);
    // -2.0 goes beyond the 16-bit range and is not clipped. Floats of this size are spaced wider
    // than kR, so the offset is lost in rounding on both sides of the comparison.
    EXPECT_EQ(b.window->ch[kRight][kHistory], -65536 + kR);
    EXPECT_EQ(b.window->ch[kLeft][kHistory + 1], kL);
    EXPECT_EQ(b.window->ch[kRight][kHistory + 1], 32768 + kR);
    EXPECT_FALSE(b.silent);
  }
}

TEST(ReadBlock, EndIndicationAfterTheLastSample) {
  OpenedWave w = open_wave("end", wave_file({}, pcm16(std::vector<int16_t>(8))));
  auto window = std::make_unique<PcmWindow>();
  bool silent = false;
  EXPECT_EQ(read_pcm_block(*w.source, 4, *window, kHistory, 1, 1, silent), 4);
  // The first read takes all four samples, yet the end is not reported. It takes a further read
  // that yields 0, so a caller cannot rely on input_at_end after an exactly full block.
  EXPECT_FALSE(input_at_end(*w.source));
  EXPECT_EQ(read_pcm_block(*w.source, 4, *window, kHistory, 1, 1, silent), 0);
  EXPECT_TRUE(input_at_end(*w.source));
  EXPECT_TRUE(silent);
}

// A converted mono input still reaches both sides from one value; the count and end follow the
// converted length.
TEST(ReadBlock, ResampledMonoKeepsItsLevelAndLength) {
  OpenedWave w = open_wave(
      "resampled_mono", wave_file(layout(1, 16, 22050), pcm16(std::vector<int16_t>(1000, 1000))));
  ASSERT_EQ(w.header, 0);
  // Needs the rate from the header, so it comes after the header is read. Going from 22050 to
  // 44100 doubles the 1000 samples to 2000.
  ASSERT_EQ(resample_input(*w.source), 0);
  EXPECT_EQ(w.source->rate, 44100);
  EXPECT_EQ(w.source->sample_count, 2000u);
  auto window = std::make_unique<PcmWindow>();
  bool silent = true;
  int total = 0;
  // Runs until a read yields 0, the state in which input_at_end is expected to hold.
  for (int got; (got = read_pcm_block(*w.source, 1152, *window, kHistory, 0.5f, 2.0f, silent)) > 0;)
    total += got;
  EXPECT_EQ(total, 2000);
  EXPECT_TRUE(input_at_end(*w.source));
  // The middle of the second block, away from the edges of the signal.
  OpenedWave again = open_wave(
      "resampled_mono", wave_file(layout(1, 16, 22050), pcm16(std::vector<int16_t>(1000, 1000))));
  // The first source is spent, so a fresh one is converted and read from its start. Sample 500 of
  // the 2000 is well clear of both ends, where the constant signal starts and stops.
  ASSERT_EQ(resample_input(*again.source), 0);
  ASSERT_EQ(read_pcm_block(*again.source, 1000, *window, kHistory, 0.5f, 2.0f, silent), 1000);
  EXPECT_FALSE(silent);
  const float l = window->ch[kLeft][kHistory + 500], r = window->ch[kRight][kHistory + 500];
  EXPECT_NEAR(l, 500, 1);
  // Without the offsets both sides must be identical, so the right scale of 2 was not applied.
  // Near 500 floats are spaced 2^-15, fine enough for adding and removing the offsets to be exact.
  EXPECT_EQ(l - kL, r - kR);
}

}  // namespace
}  // namespace varq::enc
