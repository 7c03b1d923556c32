/*
 * Checks the decoder's output layer from header bytes to the file descriptor. The header tests
 * compare built WAVE and AIFF headers with expected bytes or fields, for known and unknown
 * lengths. The writing tests send pairs to scratch files, the null device, a full device and pipes
 * without a reader, then check the return values and, for scratch files, the bytes read back.
 * Direct writes return how much was taken, while the block buffer returns how many pairs were
 * lost, so 0 means failure in one and success in the other.
 */
#include "decoder/pcm_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "support/test_support.h"

namespace varq::dec {
namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  return std::vector<uint8_t>(list.begin(), list.end());
}

TEST(PcmOutput, WaveHeaderFieldsForKnownAndUnknownLength) {
  // 100000 stereo pairs of 16 bits make 400000 data bytes (0x61A80, stored low byte first as 80 1A
  // 06 00). The RIFF size adds the 36 header bytes that follow that field, and the byte rate is
  // 44100 * 4 = 176400, or 0x2B110.
  const auto h = wave_header(44100.0, 16, 2, 100000);
  const auto expect =
      bytes({'R',  'I',  'F', 'F', 0xA4, 0x1A, 0x06, 0x00, 'W', 'A',  'V',  'E',  'f',  'm',  't',
             ' ',  16,   0,   0,   0,    1,    0,    2,    0,   0x44, 0xAC, 0,    0,    0x10, 0xB1,
             0x02, 0x00, 4,   0,   16,   0,    'd',  'a',  't', 'a',  0x80, 0x1A, 0x06, 0x00});
  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), expect);  // 400036 and 400000

  const auto u = wave_header(48000.0, 16, 2, kUnknownLength);
  // Offsets 4 and 40 are the RIFF and data sizes; with no known length both must hold 0xFFFFFF00.
  for (int at : {4, 40})
    EXPECT_EQ(std::vector<uint8_t>(u.begin() + at, u.begin() + at + 4),
              bytes({0, 0xFF, 0xFF, 0xFF}));
}

TEST(PcmOutput, AiffHeaderFields) {
  // AIFF stores numbers high byte first. 1000 pairs are 4000 bytes; SSND adds 8 for its offset and
  // block size fields, and FORM adds 46: 4 for the form type, 26 for the COMM chunk and 16 for the
  // start of SSND.
  const auto h = aiff_header(44100.0, 16, 2, 1000);
  const auto expect = bytes(
      {'F', 'O', 'R', 'M', 0, 0,    0x0F, 0xCE, 'A', 'I',  'F',  'F',  'C',  'O', 'M', 'M', 0, 0, 0,
       18,  0,   2,   0,   0, 0x03, 0xE8, 0,    16,  0x40, 0x0E, 0xAC, 0x44, 0,   0,   0,   0, 0, 0,
       'S', 'S', 'N', 'D', 0, 0,    0x0F, 0xA8, 0,   0,    0,    0,    0,    0,   0,   0});
  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), expect);  // 4046 and 4008
}

TEST(PcmOutput, AiffUnknownLengthStaysSelfConsistent) {
  const auto h = aiff_header(44100.0, 16, 2, kUnknownLength);
  auto be = [&](int at) {
    return uint32_t{h[at]} << 24 | uint32_t{h[at + 1]} << 16 | uint32_t{h[at + 2]} << 8 | h[at + 3];
  };
  // The pair count follows the 12-byte FORM start, the 8-byte COMM start and the 2-byte channel
  // count, hence offset 22. The cast keeps the top byte's shift unsigned, since as an int it could
  // reach the sign bit.
  const uint32_t pairs = static_cast<uint32_t>(h[22]) << 24 | h[23] << 16 | h[24] << 8 | h[25];
  EXPECT_EQ(be(42), pairs * 4 + 8);
  EXPECT_EQ(be(4), pairs * 4 + 46);
  // The FORM size must still fit 32 bits, which allows at most 1073741812 pairs, so the accepted
  // range is narrow.
  EXPECT_GT(pairs, 1000000000u);
}

TEST(PcmOutput, ExtendedRates) {
  struct Case {
    double rate;
    std::vector<uint8_t> expect;
  };
  // The first two bytes are the exponent with a bias of 16383, the rest a mantissa whose top bit
  // is set. 44100 lies between 2^15 and 2^16, giving 0x400E and 0xAC44. 32000 is below 2^15, so
  // its exponent is one less and its mantissa is doubled to 0xFA00.
  const Case cases[] = {
      {44100, bytes({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0})},
      {48000, bytes({0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0})},
      {37800, bytes({0x40, 0x0E, 0x93, 0xA8, 0, 0, 0, 0, 0, 0})},
      {32000, bytes({0x40, 0x0D, 0xFA, 0x00, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    const auto x = extended_bytes(c.rate);
    EXPECT_EQ(std::vector<uint8_t>(x.begin(), x.end()), c.expect) << c.rate;
  }
}

TEST(PcmOutput, ByteOrderOfWrittenPairs) {
  const std::string dir = test::scratch_dir("PcmOutput.ByteOrder");
  struct Case {
    bool big_endian;
    std::vector<uint8_t> expect;
  };
  const Case cases[] = {{true, bytes({0x00, 0x01, 0xFF, 0xFE})},
                        {false, bytes({0x01, 0x00, 0xFE, 0xFF})}};
  for (const Case& c : cases) {
    const std::string path = dir + (c.big_endian ? "/be.raw" : "/le.raw");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    int16_t pair[2] = {1, -2};
    // The result counts pairs, not samples or bytes: four bytes written give 1.
    EXPECT_EQ(write_pairs(fd, pair, c.big_endian), 1u);
    ::close(fd);
    EXPECT_EQ(test::read_file(path), c.expect);
  }
}

TEST(PcmOutput, NullDeviceTakesEverythingWithoutWriting) {
  int16_t pairs[8] = {};
  EXPECT_EQ(write_pairs(kNullDevice, pairs, false), 4u);
  EXPECT_TRUE(write_header(kNullDevice, OutputFormat{}, 44100, kUnknownLength));
}

TEST(PcmOutput, ClosedPipeEndsTheWriteInsteadOfRetryingForever) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  // At its default action SIGPIPE would end the test process; ignored, the write returns with
  // EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(write_all(p[1], data, 4), 0u);
  EXPECT_EQ(take_write_error(), EPIPE);
  // Taking the error also clears it, so a second call reports none.
  EXPECT_EQ(take_write_error(), 0);
  ::close(p[1]);
}

// A full disk is waited out only where a person sees the message; under a script (standard
// error is no terminal here) it fails at once with the system's reason.
TEST(PcmOutput, FullDeviceFailsAtOnceWithoutATerminal) {
  if (::isatty(2)) GTEST_SKIP() << "standard error is a terminal";
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  const uint8_t data[64] = {};
  EXPECT_EQ(write_all(fd, data, sizeof data), 0u);
  EXPECT_EQ(take_write_error(), ENOSPC);
  ::close(fd);
}

TEST(PcmOutput, FloatWaveHeader) {
  const auto h = float_wave_header(48000, 2, 1000);
  const std::vector<uint8_t> b(h.begin(), h.end());
  // Reads n bytes low byte first by starting at the highest one and shifting down.
  auto le = [&](std::size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The header is 58 bytes long and the RIFF size leaves out its first 8, hence 50 plus 1000 pairs
  // of 8 bytes.
  EXPECT_EQ(le(4, 4), 8000u + 50);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le(16, 4), 18u);
  EXPECT_EQ(le(20, 2), 3u);  // IEEE float
  EXPECT_EQ(le(24, 4), 48000u);
  EXPECT_EQ(le(28, 4), 48000u * 8);
  EXPECT_EQ(le(32, 2), 8u);
  EXPECT_EQ(le(34, 2), 32u);
  EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "fact");
  EXPECT_EQ(le(46, 4), 1000u);
  EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 54), "data");
  EXPECT_EQ(le(54, 4), 8000u);
  const auto unknown = float_wave_header(44100, 2, kUnknownLength);
  EXPECT_EQ(unknown[57], 0xFF);
  EXPECT_EQ(unknown[54], 0x00);
}

// Pairs pass through the block buffer unchanged in order and byte order, across block ends,
// and nothing reaches the file before a full block or the flush.
TEST(PcmOutput, BufferedPairsKeepOrderAcrossBlocks) {
  const std::string dir = test::scratch_dir("PcmOutput.Buffer");
  for (const bool big_endian : {false, true}) {
    const std::string path = dir + (big_endian ? "/be.raw" : "/le.raw");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto buffer = std::make_unique<PcmBuffer>();
    std::vector<int16_t> samples(2 * 100000);
    // The odd factor makes the 16-bit values repeat only after 65536 samples, so a shifted or
    // swapped block shows up.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7919);
    EXPECT_EQ(buffer->add(fd, samples.data(), 1000, big_endian), 0u);
    EXPECT_TRUE(test::read_file(path).empty());
    EXPECT_EQ(buffer->add(fd, samples.data() + 2000, 99000, big_endian), 0u);
    // 400000 bytes have been added and exactly one block may be in the file. A block size below
    // 200000 or above 400000 bytes would break this check.
    EXPECT_EQ(test::read_file(path).size(), PcmBuffer::kBytes);
    EXPECT_EQ(buffer->flush(fd), 0u);
    ::close(fd);
    const std::vector<uint8_t> got = test::read_file(path);
    ASSERT_EQ(got.size(), samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto u = static_cast<uint16_t>(samples[i]);
      const uint8_t first = big_endian ? u >> 8 : u & 0xFF;
      ASSERT_EQ(got[2 * i], first) << i;
    }
  }
}

TEST(PcmOutput, BufferCountsThePairsAClosedPipeLost) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  signal(SIGPIPE, SIG_IGN);
  auto buffer = std::make_unique<PcmBuffer>();
  const int16_t pairs[6] = {};
  // Three pairs only wait in the buffer, so the closed pipe goes unnoticed until the flush.
  EXPECT_EQ(buffer->add(p[1], pairs, 3, false), 0u);
  EXPECT_EQ(buffer->flush(p[1]), 3u);
  // A failed flush still empties the buffer; otherwise the same three pairs would be counted as
  // lost twice.
  EXPECT_EQ(buffer->flush(p[1]), 0u);
  EXPECT_EQ(buffer->add(kNullDevice, pairs, 3, false), 0u);
  ::close(p[1]);
}

// Float pairs leave the 16-bit scale for full scale 1.0 and keep what lies beyond it.
TEST(PcmOutput, FloatPairsKeepLevelsAboveFullScale) {
  const std::string dir = test::scratch_dir("PcmOutput.Floats");
  const float pairs[4] = {32768.0f, -16384.0f, 40000.0f, -98304.0f};
  // Dividing by 32768, a power of two, is exact here, so the floats can be compared for equality.
  const float want[4] = {1.0f, -0.5f, 40000.0f / 32768.0f, -3.0f};
  for (const bool big_endian : {false, true}) {
    const std::string path = dir + (big_endian ? "/be.f32" : "/le.f32");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto buffer = std::make_unique<PcmBuffer>();
    EXPECT_EQ(buffer->add_floats(fd, pairs, 2, big_endian), 0u);
    EXPECT_EQ(buffer->flush(fd), 0u);
    ::close(fd);
    const std::vector<uint8_t> got = test::read_file(path);
    ASSERT_EQ(got.size(), 16u);
    for (int i = 0; i < 4; ++i) {
      uint8_t b[4];
      // Big-endian files are turned round, which leaves b low byte first, as a little-endian host
      // needs for the memcpy.
      for (int k = 0; k < 4; ++k) b[k] = got[4 * i + (big_endian ? 3 - k : k)];
      float v = 0;
      std::memcpy(&v, b, 4);
      EXPECT_EQ(v, want[i]) << i;
    }
  }
  // A closed pipe loses whole float pairs, counted as pairs.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  signal(SIGPIPE, SIG_IGN);
  auto buffer = std::make_unique<PcmBuffer>();
  EXPECT_EQ(buffer->add_floats(p[1], pairs, 2, false), 0u);
  EXPECT_EQ(buffer->flush(p[1]), 2u);
  (void)take_write_error();
  ::close(p[1]);
}

}  // namespace
}  // namespace varq::dec
