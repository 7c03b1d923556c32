// The library's interface on streams in memory: two decoders and two encoders side by side in
// threads, damaged streams, error codes, gain, and the encoder's inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "format/stream_header.h"
#include "support/test_support.h"
#include "tests/libvarq/streams.h"

namespace varq::libtest {
namespace {

// Tests whole encodes and decodes in memory by comparing results that have to be identical:
// threaded against single, 16-bit against float, damaged against whole, and library against the
// vqpdec program. Here decode gives the reference samples of a stream, while decode_with_seeks
// adds reads from many positions. Sink and encode do the same job for the encoder, and mutate
// makes the damaged streams. The inputs come from fixed seeds, so a failure can be repeated.
std::vector<int16_t> decode(const std::vector<uint8_t>& bytes) {
  Opened o(bytes);
  EXPECT_NE(o.d, nullptr) << varq_strerror(o.error);
  return o.d != nullptr ? read_all(o.d) : std::vector<int16_t>{};
}

// Reads everything, then the tails after a fixed series of seeks, as one list.
std::vector<int16_t> decode_with_seeks(const std::vector<uint8_t>& bytes) {
  Opened o(bytes);
  std::vector<int16_t> out = read_all(o.d);
  varq_info info{};
  (void)varq_get_info(o.d, &info);
  int16_t buf[2 * 700];
  for (uint64_t k = 0; k < 40; ++k) {
    // Scatters the targets over the stream in a fixed order: with 1000 samples in total, k = 1
    // gives 104729 % 1001 = 625. The + 1 allows the end itself as a target, where the read gives 0
    // and nothing is appended.
    const uint64_t s = (k * 104729) % (info.total_samples + 1);
    EXPECT_EQ(varq_seek(o.d, s), 0);
    const long n = varq_read_s16(o.d, buf, 700);
    if (n > 0) out.insert(out.end(), buf, buf + 2 * n);
  }
  return out;
}

struct Sink {
  std::vector<uint8_t> bytes;
  int64_t pos = 0;
  bool fail = false;
  static size_t write(void* u, const void* p, size_t n) {
    auto& s = *static_cast<Sink*>(u);
    // Taking 0 of n bytes is how this output tells the encoder that a write failed.
    if (s.fail) return 0;
    const auto* b = static_cast<const uint8_t*>(p);
    if (s.bytes.size() < static_cast<size_t>(s.pos) + n) s.bytes.resize(s.pos + n);
    std::copy(b, b + n, s.bytes.begin() + s.pos);
    s.pos += static_cast<int64_t>(n);
    return n;
  }
  static int seek(void* u, int64_t offset, int whence) {
    auto& s = *static_cast<Sink*>(u);
    s.pos = (whence == SEEK_SET   ? 0
             : whence == SEEK_CUR ? s.pos
                                  : int64_t(s.bytes.size())) +
            offset;
    return 0;
  }
};

// The generator is seeded anew on each call, so equal arguments give equal samples. The sines and
// the noise of -600 to 599 peak at no more than 9000 + 5000 + 600 = 14600, so nothing overflows.
std::vector<int16_t> tones(std::size_t frames, int channels) {
  std::vector<int16_t> pcm;
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      pcm.push_back(int16_t(9000 * std::sin(0.031 * i * (c + 1)) + 5000 * std::sin(0.0071 * i) +
                            int(rng() % 1200) - 600));
  return pcm;
}

// The frame count depends on s.channels, which has to match the layout of pcm. If no encoder is
// made, the result is empty and the failure is already recorded.
std::vector<uint8_t> encode(const std::vector<int16_t>& pcm, const varq_encoder_settings& s) {
  Sink sink;
  const varq_output out{Sink::write, Sink::seek};
  int e = 0;
  varq_encoder* enc = varq_encoder_create(&s, &out, &sink, &e);
  EXPECT_NE(enc, nullptr) << varq_strerror(e);
  if (enc == nullptr) return {};
  EXPECT_EQ(varq_encoder_write_s16(enc, pcm.data(), long(pcm.size() / s.channels)), 0);
  EXPECT_EQ(varq_encoder_finish(enc), 0);
  varq_encoder_close(enc);
  return sink.bytes;
}

TEST(LibraryThreads, TwoDecodersAndTwoEncodersSideBySide) {
  // The threads come first, so that they also meet the tables that are built on first use.
  const std::vector<uint8_t> a = noisy_stream(60, 1), b = test::busy_stream(50, 300, true, 2);
  // Both threads read s and pcm, and neither changes them. Each thread writes its own two result
  // vectors, which are read after the joins.
  varq_encoder_settings s;
  varq_encoder_settings_init(&s);
  const std::vector<int16_t> pcm = tones(40000, 2);
  std::vector<int16_t> got_a, got_b;
  std::vector<uint8_t> enc_a, enc_b;
  std::thread ta([&] {
    enc_a = encode(pcm, s);
    for (int i = 0; i < 3; ++i) got_a = decode_with_seeks(a);
  });
  std::thread tb([&] {
    enc_b = encode(pcm, s);
    for (int i = 0; i < 3; ++i) got_b = decode_with_seeks(b);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(got_a, decode_with_seeks(a));
  EXPECT_EQ(got_b, decode_with_seeks(b));
  // Both threads encoded the same samples with the same settings, so one reference serves for
  // both.
  const std::vector<uint8_t> want_enc = encode(pcm, s);
  EXPECT_EQ(enc_a, want_enc);
  EXPECT_EQ(enc_b, want_enc);
}

// Stops at 0 and at an error alike, so a caller has to check the size to notice a broken stream.
// Reads of 999 frames do not line up with coded frames of 1152, so calls begin and end inside
// them.
std::vector<float> read_all_float(varq_decoder* d) {
  std::vector<float> pcm;
  float buf[2 * 999];
  for (long r; (r = varq_read_float(d, buf, 999)) > 0;) pcm.insert(pcm.end(), buf, buf + 2 * r);
  return pcm;
}

TEST(LibraryFormats, MixedReadsAndSeeksGiveTheSamplesOfEitherFullDecode) {
  const std::vector<uint8_t> bytes = noisy_stream(30, 8);
  const std::vector<int16_t> want16 = decode(bytes);
  Opened full(bytes);
  const std::vector<float> wantf = read_all_float(full.d);
  ASSERT_EQ(wantf.size(), want16.size());
  for (std::size_t k = 0; k < wantf.size(); ++k) {
    // Full scale is 32768, so a float of 1.0 would become 32768, one more than 16 bits can hold.
    // The clamp comes before the rounding for that reason.
    const float y = wantf[k] * 32768.0f;
    ASSERT_EQ(int16_t(std::lrint(std::clamp(y, -32768.0f, 32767.0f))), want16[k]) << k;
  }
  Opened o(bytes);
  std::mt19937 rng(2);
  // The frame at which the next read starts. It moves on by what was returned, not by what was
  // asked for, and sample offsets are twice this value.
  uint64_t at = 0;
  int16_t s16[2 * 1500];
  float f32[2 * 1500];
  for (int k = 0; k < 200 && at < want16.size() / 2; ++k) {
    // Every ninth round seeks first, so up to eight switches between float and 16-bit follow one
    // another without a seek. The target is always below the end, so the read after it has to
    // return something.
    if (k % 9 == 8) {
      at = rng() % (want16.size() / 2);
      ASSERT_EQ(varq_seek(o.d, at), 0);
    }
    const long n = long(rng() % 1500) + 1;
    if (rng() % 2) {
      const long r = varq_read_float(o.d, f32, n);
      ASSERT_GT(r, 0);
      EXPECT_TRUE(std::equal(f32, f32 + 2 * r, wantf.begin() + 2 * at)) << at;
      at += uint64_t(r);
    } else {
      const long r = varq_read_s16(o.d, s16, n);
      ASSERT_GT(r, 0);
      EXPECT_TRUE(std::equal(s16, s16 + 2 * r, want16.begin() + 2 * at)) << at;
      at += uint64_t(r);
    }
  }
}

// The same bit flips, cuts and overwritten runs the decoder's own robustness test uses.
std::vector<uint8_t> mutate(const std::vector<uint8_t>& in, std::mt19937& rng) {
  // Both ends are included, which is why the callers pass size() - 1.
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  std::vector<uint8_t> out = in;
  switch (pick(0, 3)) {
    case 0:
      for (std::size_t n = pick(1, 16); n > 0; --n)
        out[pick(0, out.size() - 1)] ^= uint8_t(1u << pick(0, 7));
      break;
    case 1:
      // The new length is below the old one, so at least one byte is lost, and the result may be
      // empty.
      out.resize(pick(0, out.size() - 1));
      break;
    case 2:
      for (std::size_t at = pick(0, out.size() - 1), n = pick(1, 64); n > 0 && at < out.size();
           --n, ++at)
        out[at] = uint8_t(pick(0, 255));
      break;
    default:
      // Changes one byte in each of three ranges near the front, the first being the frame count.
      // The stream has to be at least 28 bytes long.
      for (std::size_t at : {pick(4, 7), pick(8, 11), pick(20, 27)})
        out[at] = uint8_t(pick(0, 255));
      break;
  }
  return out;
}

TEST(LibraryDamage, EveryCallReturnsDataOrAnError) {
  using v456 = std::vector<uint8_t>;
  // Three different streams taken in turn, so 600 rounds give each one 200 mutations.
  std::vector<v456> seeds = {noisy_stream(12, 3), test::busy_stream(6, 700, true, 11),
                             test::busy_stream(5, 1, false, 12)};
  std::mt19937 rng(21);
  int16_t buf[2 * 1500];
  float fbuf[2 * 1500];
  for (int round = 0; round < 600; ++round) {
    const v456 bytes = mutate(seeds[round % seeds.size()], rng);
    // The same damaged bytes are read as a seekable input and as a pipe.
    for (bool seekable : {true, false}) {
      Opened o(bytes, seekable);
      if (o.d == nullptr) {
        EXPECT_LT(o.error, 0);
        continue;
      }
      varq_info info{};
      ASSERT_EQ(varq_get_info(o.d, &info), 0);
      uint64_t frames = 0;
      int calls = 0;
      // An error does not end the loop; only 0 does. Reading has to get past errors and still
      // finish, and the cap on calls turns an endless decoder into a failed test.
      for (long r; (r = varq_read_s16(o.d, buf, 1500)) != 0; ++calls) {
        ASSERT_LT(calls, 100000) << "reading does not end";
        if (r > 0) frames += uint64_t(r);
        ASSERT_GE(r, -11);
      }
      // Reading to the end can correct the total, so it is fetched again before the comparison.
      ASSERT_EQ(varq_get_info(o.d, &info), 0);
      EXPECT_LE(frames, info.total_samples);
      for (int k = 0; k < 6; ++k) {
        // The remainder reaches total_samples + 1, one past the last valid target, so refused
        // seeks are tried too.
        const uint64_t s = rng() % (info.total_samples + 2);
        const int e = varq_seek(o.d, s);
        EXPECT_LE(e, 0);
        if (e == 0) {
          EXPECT_EQ(varq_tell(o.d), s);
        }
        // Reads even when the seek failed, in 16 bits for even k and in float for odd k. The
        // decoder has to stay usable either way.
        const long r = k % 2 ? varq_read_float(o.d, fbuf, 1500) : varq_read_s16(o.d, buf, 1500);
        EXPECT_GE(r, -11);
        EXPECT_LE(r, 1500);
      }
      for (int i = 0; i < varq_tag_count(o.d); ++i) {
        const char *key = nullptr, *value = nullptr;
        EXPECT_EQ(varq_tag_at(o.d, i, &key, &value), 0);
      }
    }
  }
}

TEST(LibraryDamage, BrokenFrameIsSilenceAndReadingGoesOn) {
  std::mt19937 rng(4);
  test::StreamBuilder good(test::plain_header()), bad(test::plain_header());
  for (int i = 0; i < 8; ++i) {
    QuantFrame f = test::busy_frame(rng);
    // The good stream takes the frame before it is altered, so the two streams differ in frame 3
    // alone.
    good.add_frame(f);
    if (i == 3) {
      // A resolution outside -3...17 (reached by deltas) stops the frame's parse early; its
      // length field still leads to the next frame.
      f.res[0][0] = 0;
      f.res[0][1] = -3;
      f.res[0][2] = -8;
    }
    bad.add_frame(f);
  }
  const std::vector<uint8_t> good_bytes = good.finish(600), bad_bytes = bad.finish(600);
  const std::vector<int16_t> want = decode(good_bytes);
  Opened o(bad_bytes);
  ASSERT_NE(o.d, nullptr);
  int errors = 0;
  const std::vector<int16_t> pcm = read_all(o.d, &errors);
  EXPECT_EQ(errors, 1);
  // The broken frame still counts with its full length, so later samples keep their positions.
  ASSERT_EQ(pcm.size(), want.size());
  // Frame 3 is silence; frame 4 decodes again as in the undamaged stream (its first 481
  // samples still carry the silent frame in the filter memory).
  const std::size_t f4 = 2 * (4 * 1152 - 481 + 481);
  // The output runs 481 samples behind the frames. The comparison resumes at sample 4 * 1152 =
  // 4608 of each channel, and the part before the damage, compared next, ends at 3 * 1152 - 481 =
  // 2975. The stretch between them is not compared.
  EXPECT_TRUE(std::equal(pcm.begin() + f4, pcm.end(), want.begin() + f4));
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 2 * (3 * 1152 - 481), want.begin()));
}

TEST(LibraryDamage, CutStreamEndsWithTruncated) {
  std::vector<uint8_t> bytes = test::busy_stream(10, 500, true, 8);
  bytes.resize(bytes.size() / 2);
  // Static, because 200000 samples take 400000 bytes, which is a lot for a stack.
  static int16_t buf[2 * 100000];
  for (bool seekable : {false, true}) {
    Opened o(bytes, seekable);
    ASSERT_NE(o.d, nullptr);
    long r = 0, total = 0;
    while ((r = varq_read_s16(o.d, buf, 100000)) > 0) total += r;
    // The loop leaves the first result that is not positive in r. The cut is reported once, and
    // later reads give 0 like a normal end.
    EXPECT_EQ(r, VARQ_ETRUNCATED);
    EXPECT_GT(total, 0);
    EXPECT_EQ(varq_read_s16(o.d, buf, 10), 0);
    if (!seekable) continue;
    // The part before the cut can be read again.
    ASSERT_EQ(varq_seek(o.d, 0), 0);
    // One read has to return everything at once. Ten frames hold at most 11520 samples per
    // channel, so the buffer is large enough.
    EXPECT_EQ(varq_read_s16(o.d, buf, total), total);
  }
}

TEST(LibraryErrors, OpeningAndArguments) {
  const std::string dir = test::scratch_dir("errors");
  int e = 0;
  EXPECT_EQ(varq_open_file((dir + "/missing.vrq").c_str(), &e), nullptr);
  EXPECT_EQ(e, VARQ_EREAD);
  // In the last case the first size byte is 0x80. ID3v2 sizes use seven bits of each byte, so this
  // is no valid size and the tag's end cannot be found.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int error;
  } const cases[] = {
      {"empty", {}, VARQ_ENOTSTREAM},
      {"a WAVE file", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, VARQ_ENOTSTREAM},
      {"a newer version", {'V', 'Q', 'X', 0x72, 0, 0, 0, 0}, VARQ_EVERSION},
      {"an ID3v2 tag that cannot be skipped",
       {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0},
       VARQ_ENOTSTREAM},
  };
  for (const Case& c : cases) {
    Opened o(c.bytes);
    EXPECT_EQ(o.d, nullptr) << c.what;
    EXPECT_EQ(o.error, c.error) << c.what;
  }
  // Null pointers answer VARQ_EFAULT instead of crashing, and varq_close takes null without
  // complaint. Code -100 is not a known one and still has to give a text.
  EXPECT_EQ(varq_open_io(nullptr, nullptr, &e), nullptr);
  EXPECT_EQ(e, VARQ_EFAULT);
  EXPECT_EQ(varq_read_s16(nullptr, nullptr, 1), VARQ_EFAULT);
  EXPECT_EQ(varq_get_info(nullptr, nullptr), VARQ_EFAULT);
  EXPECT_STRNE(varq_strerror(-100), "");
  // Written out as text, so this line has to change with the library's version.
  EXPECT_STREQ(varq_version(), "1.0.0");
  varq_close(nullptr);
}

TEST(LibraryErrors, Id3v2InFrontIsSkippedAlsoOnAPipe) {
  const std::vector<uint8_t> plain = test::busy_stream(6, 200, true, 9);
  // Each size byte carries seven bits, so 2 and 1 mean 2 * 128 + 1 = 257. With the tag's own
  // 10-byte header, the stream starts at byte 267.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};  // 257 bytes of tag
  tagged.resize(10 + 257, 0);
  tagged.insert(tagged.end(), plain.begin(), plain.end());
  const std::vector<int16_t> want = decode(plain);
  for (bool seekable : {true, false}) {
    Opened o(tagged, seekable);
    ASSERT_NE(o.d, nullptr) << varq_strerror(o.error);
    EXPECT_EQ(read_all(o.d), want);
    // Seeking goes back to the stream behind the tag, not the file start.
    if (seekable) {
      EXPECT_EQ(varq_seek(o.d, 5), 0);
      int16_t two[4];
      ASSERT_EQ(varq_read_s16(o.d, two, 2), 2);
      // Frame 5 starts at sample 10, and two stereo frames make four samples.
      EXPECT_TRUE(std::equal(two, two + 4, want.begin() + 10));
    }
  }
}

// Writes known gain fields into the header, then decodes the same bytes with the vqpdec program
// and with the library. Each mix of mode, clip prevention and scale has to give the same bytes.
TEST(LibraryGain, TitleGainAndClipPreventionAsVqpdec) {
  const std::string dir = test::scratch_dir("gain");
  std::vector<uint8_t> bytes = test::busy_stream(20, 700, true, 6);
  GainFields g;
  g.titleGain = -600;
  g.titlePeak = 39999;
  g.albumGain = 250;
  // Overwrites the gain fields in the front of the stream and leaves the coded frames as they are.
  write_gain_fields(g, std::span<uint8_t, kGainFieldsEnd>(bytes.data(), kGainFieldsEnd));
  const std::string path = dir + "/gain.vrq";
  test::write_file(path, bytes);
  struct Case {
    int mode, prevention;
    float scale;
  } const cases[] = {{2, 0, 1.0f}, {3, 0, 1.0f}, {0, 1, 1.0f}, {2, 1, 0.7f}, {1, 0, 0.0f}};
  for (const Case& c : cases) {
    // The same file is used for every case, which is why the program is run with --overwrite.
    const std::string raw = dir + "/out.raw";
    std::vector<std::string> argv = {
        test::program("vqpdec"), "--silent", "--overwrite",          "--gain",
        std::to_string(c.mode),  "--scale",  std::to_string(c.scale)};
    if (c.prevention) argv.push_back("--prev");
    argv.insert(argv.end(), {"--raw", path, raw});
    ASSERT_EQ(test::run(argv).exit_code, 0);
    const std::vector<uint8_t> want = test::read_file(raw);
    Opened o(bytes);
    // Set before the first read, so it covers all samples.
    ASSERT_EQ(varq_set_gain(o.d, c.mode, c.prevention, c.scale), 0);
    const std::vector<int16_t> got = read_all(o.d);
    // want counts bytes and got counts 16-bit samples. The check has to stop the test on a
    // mismatch, since memcmp below would read past the shorter one.
    ASSERT_EQ(got.size() * 2, want.size()) << c.mode;
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0) << c.mode << " " << c.scale;
  }
}

TEST(LibraryEncoder, SettingsThatAreRefused) {
  struct Case {
    const char* what;
    unsigned rate, channels;
    float quality;
    const char* profile;
    const char* options;
  } const cases[] = {
      {"rate", 22050, 2, 5, nullptr, nullptr},
      {"channels", 44100, 3, 5, nullptr, nullptr},
      {"quality above 10", 44100, 2, 11, nullptr, nullptr},
      {"unknown profile", 44100, 2, 5, "loud", nullptr},
      {"unknown option", 44100, 2, 5, nullptr, "--louder"},
      {"an option for files", 44100, 2, 5, nullptr, "--silent"},
      {"a value missing", 44100, 2, 5, nullptr, "--ms"},
      {"an unknown stereo mode", 44100, 2, 5, nullptr, "--ms 2"},
      {"no dashes", 44100, 2, 5, nullptr, "ms 3"},
  };
  // One sink serves all cases and has to stay empty: refused settings must not write even part of
  // a header.
  Sink sink;
  const varq_output out{Sink::write, nullptr};
  for (const Case& c : cases) {
    varq_encoder_settings s;
    varq_encoder_settings_init(&s);
    s.sample_rate = c.rate;
    s.channels = c.channels;
    s.quality = c.quality;
    s.profile = c.profile;
    s.options = c.options;
    int e = 0;
    EXPECT_EQ(varq_encoder_create(&s, &out, &sink, &e), nullptr) << c.what;
    EXPECT_EQ(e, VARQ_EINVAL) << c.what;
  }
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(LibraryEncoder, ProfileWordFloatInputAndFailingOutput) {
  const std::vector<int16_t> pcm = tones(20000, 2);
  varq_encoder_settings s;
  varq_encoder_settings_init(&s);
  s.quality = 6;
  const std::vector<uint8_t> by_quality = encode(pcm, s);
  // The profile word is accepted in capitals and gives the same stream as quality 6.
  s.profile = "XTREME";
  EXPECT_EQ(encode(pcm, s), by_quality);

  // Floats that are exact 16-bit values give the same stream as the 16-bit samples.
  std::vector<float> f(pcm.size());
  // Dividing by a power of two is exact, and a float holds every 16-bit value, so no rounding
  // creeps in.
  for (std::size_t i = 0; i < pcm.size(); ++i) f[i] = float(pcm[i]) / 32768.0f;
  Sink sink;
  const varq_output out{Sink::write, Sink::seek};
  varq_encoder* enc = varq_encoder_create(&s, &out, &sink, nullptr);
  ASSERT_NE(enc, nullptr);
  // Offsets count samples and lengths count frames. 7000 float frames end at sample 14000, 3000
  // 16-bit frames end at sample 20000, and the last 10000 frames complete the 20000. Switching
  // types between writes must leave no trace in the stream.
  EXPECT_EQ(varq_encoder_write_float(enc, f.data(), 7000), 0);
  EXPECT_EQ(varq_encoder_write_s16(enc, pcm.data() + 14000, 3000), 0);
  EXPECT_EQ(varq_encoder_write_float(enc, f.data() + 20000, long(f.size() / 2) - 10000), 0);
  EXPECT_EQ(varq_encoder_finish(enc), 0);
  varq_encoder_close(enc);
  EXPECT_EQ(sink.bytes, by_quality);

  Sink broken;
  broken.fail = true;
  enc = varq_encoder_create(&s, &out, &broken, nullptr);
  ASSERT_NE(enc, nullptr);
  int e = 0;
  // The encoder may hold data back before it writes, so the failure can come some calls later or
  // not until finish. The loop keeps the first error.
  for (int i = 0; i < 20 && e == 0; ++i) e = varq_encoder_write_s16(enc, pcm.data(), 10000);
  if (e == 0) e = varq_encoder_finish(enc);
  EXPECT_EQ(e, VARQ_EWRITE);
  // After a failed write the encoder takes no more samples, and this code tells the caller so.
  EXPECT_EQ(varq_encoder_write_s16(enc, pcm.data(), 1), VARQ_ESTATE);
  varq_encoder_close(enc);
}

}  // namespace
}  // namespace varq::libtest
