// A stream written to a pipe keeps the header it started with: the encoder cannot go back to
// complete its frame count and length. vqpdec (from a file and from a pipe) and the library
// (seekable and not) find the real end of the frames and give exactly the samples that went in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/qa_audio.h"
#include "support/test_support.h"
#include "tests/libvarq/streams.h"

namespace varq::libtest {
namespace {

using test::program;
using test::read_file;
using test::run_shell;
using test::RunResult;
using test::scratch_dir;
using test::write_file;

// As a program writing WAVE to a pipe leaves it: sizes that say "as long as it goes".
std::vector<uint8_t> streamed_wave(uint64_t frames) {
  std::vector<uint8_t> w = qa::wave(frames);
  for (int k = 0; k < 4; ++k) {
    w[4 + k] = 0xFF;
    w[40 + k] = k == 0 ? 0xDB : 0xFF;
  }
  return w;
}

std::vector<int16_t> raw_samples(const RunResult& r) {
  std::vector<int16_t> s(r.out.size() / 2);
  std::memcpy(s.data(), r.out.data(), s.size() * 2);
  return s;
}

TEST(PipeStream, HeaderNeverCompletedStillGivesExactlyTheInput) {
  const std::string dir = scratch_dir("pipe_stream");
  const std::string vqpenc = program("vqpenc"), vqpdec = program("vqpdec");
  for (const uint64_t n : {1ull, 1151ull, 1152ull, 1153ull, 3ull * 44100, 60ull * 44100}) {
    SCOPED_TRACE(n);
    write_file(dir + "/streamed.wav", streamed_wave(n));
    const RunResult enc = run_shell("cat " + dir + "/streamed.wav | " + vqpenc +
                                    " --silent - - | cat > " + dir + "/pipe.vrq");
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    const std::vector<uint8_t> pipe = read_file(dir + "/pipe.vrq");
    ASSERT_GT(pipe.size(), 24u);
    // The header's frame count is the encoder's first guess from the WAVE sizes.
    const uint32_t frames = pipe[4] | pipe[5] << 8 | pipe[6] << 16 | uint32_t(pipe[7]) << 24;
    ASSERT_GT(frames, n / 1152 + 2);

    const RunResult want = run_shell(vqpdec + " --silent --raw " + dir + "/pipe.vrq -");
    const std::vector<int16_t> reference = raw_samples(want);
    ASSERT_EQ(reference.size(), 2 * n);
    if (n >= 44100) {
      EXPECT_GT(qa::snr_db(reference, [](uint64_t i, int c) { return qa::music(i, c, 44100); }),
                15.0);
    }
    for (const std::string& how : {vqpdec + " --raw " + dir + "/pipe.vrq - < /dev/null",
                                   "cat " + dir + "/pipe.vrq | " + vqpdec + " --raw - -"}) {
      const RunResult r = run_shell(how);
      EXPECT_EQ(r.exit_code, 0) << how << "\n" << r.err;
      EXPECT_EQ(r.err.find("broken"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("unexpected end"), std::string::npos) << r.err;
      EXPECT_TRUE(raw_samples(r) == reference) << how;
    }
    for (const bool seekable : {true, false}) {
      Opened o(pipe, seekable);
      ASSERT_NE(o.d, nullptr) << varq_strerror(o.error);
      int errors = 0;
      EXPECT_TRUE(read_all(o.d, &errors) == reference) << "seekable " << seekable;
      EXPECT_EQ(errors, 0);
      varq_info info{};
      ASSERT_EQ(varq_get_info(o.d, &info), 0);
      EXPECT_EQ(info.total_samples, n);
      EXPECT_EQ(varq_total_is_exact(o.d), 1);
    }
    // A seek to the last sample before anything is read: the frames up to it tell the end.
    Opened o(pipe);
    ASSERT_EQ(varq_seek(o.d, n - 1), 0);
    int16_t last[4];
    ASSERT_EQ(varq_read_s16(o.d, last, 2), 1);
    EXPECT_EQ(last[0], reference[2 * n - 2]);
    EXPECT_EQ(last[1], reference[2 * n - 1]);
  }
}

}  // namespace
}  // namespace varq::libtest

namespace varq::libtest {
namespace {

size_t append(void* u, const void* p, size_t n) {
  auto& v = *static_cast<std::vector<uint8_t>*>(u);
  v.insert(v.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  return n;
}

// The library's own stream to an output that cannot seek, its header left as it started (no
// frames, no length): decoded to exactly its samples all the same.
TEST(PipeStream, LibraryStreamWithoutItsHeaderDecodesWhole) {
  const std::string dir = scratch_dir("pipe_stream_lib");
  for (const long n : {1L, 1153L, 100000L}) {
    SCOPED_TRACE(n);
    std::vector<int16_t> pcm(size_t(2 * n));
    for (long i = 0; i < 2 * n; ++i) pcm[size_t(i)] = int16_t((i * 7919) % 20000 - 10000);
    varq_encoder_settings s;
    varq_encoder_settings_init(&s);
    std::vector<uint8_t> bytes;
    const varq_output out{append, nullptr};
    varq_encoder* e = varq_encoder_create(&s, &out, &bytes, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(varq_encoder_write_s16(e, pcm.data(), n), 0);
    ASSERT_EQ(varq_encoder_finish(e), 0);
    varq_encoder_close(e);
    std::vector<int16_t> decoded[2];
    for (const bool seekable : {true, false}) {
      Opened o(bytes, seekable);
      ASSERT_NE(o.d, nullptr);
      int errors = 0;
      decoded[seekable] = read_all(o.d, &errors);
      EXPECT_EQ(errors, 0);
      EXPECT_EQ(decoded[seekable].size(), size_t(2 * n));
    }
    EXPECT_EQ(decoded[0], decoded[1]);
    write_file(dir + "/lib.vrq", bytes);
    const RunResult r = run_shell(program("vqpdec") + " --raw " + dir + "/lib.vrq - < /dev/null");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(raw_samples(r) == decoded[0]);
  }
}

}  // namespace
}  // namespace varq::libtest
