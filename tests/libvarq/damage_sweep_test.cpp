// Damage and cuts swept through an encoded stream, read through the library and compared with
// the full decode: a damaged place costs about one frame (the damaged frame and the filter's
// spill into the next block) and the length stays; a cut never yields samples from bytes that
// were not read, and gives as much as vqpdec does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2e/qa_audio.h"
#include "support/test_support.h"
#include "tests/decoder/decode_helpers.h"
#include "tests/libvarq/streams.h"

namespace varq::libtest {
namespace {

const std::vector<uint8_t>& music_stream() {
  static const std::vector<uint8_t> bytes = [] {
    const std::string dir = test::scratch_dir("damage_sweep");
    test::write_file(dir + "/in.wav", qa::wave(5 * 44100));
    std::remove((dir + "/in.vrq").c_str());
    EXPECT_EQ(test::run({test::program("vqpenc"), "--silent", dir + "/in.wav", dir + "/in.vrq"})
                  .exit_code,
              0);
    return test::read_file(dir + "/in.vrq");
  }();
  return bytes;
}

// Output blocks (1152 sample frames) in which two decodes differ, and those of them that the
// damaged decode gives as silence where the full one has sound: the frames lost.
struct Difference {
  std::vector<uint64_t> blocks;
  int lost = 0;
};

Difference compare(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
  Difference d;
  const std::size_t block = 2 * 1152;
  for (std::size_t b = 0; b * block < std::min(got.size(), want.size()); ++b) {
    const std::size_t end = std::min({(b + 1) * block, got.size(), want.size()});
    bool same = true, silent = true, sound = false;
    for (std::size_t k = b * block; k < end; ++k) {
      same = same && got[k] == want[k];
      silent = silent && got[k] == 0;
      sound = sound || want[k] != 0;
    }
    if (!same) d.blocks.push_back(b);
    if (!same && silent && sound) ++d.lost;
  }
  return d;
}

TEST(LibraryDamageSweep, EachDamagedPlaceCostsAboutOneFrame) {
  const std::vector<uint8_t>& good = music_stream();
  ASSERT_GT(good.size(), 50000u);
  Opened full(good);
  const std::vector<int16_t> want = read_all(full.d);
  struct Damage {
    const char* what;
    std::size_t bytes;  // overwritten with random bytes; 0: one bit flipped
  };
  const Damage kinds[] = {{"bit flip", 0}, {"40 bytes", 40}, {"400 bytes", 400}};
  std::mt19937 rng(17);
  for (const Damage& kind : kinds) {
    for (int spot = 0; spot < 24; ++spot) {
      std::vector<uint8_t> bad = good;
      const std::size_t at = 40 + (good.size() - 1500) * std::size_t(spot) / 24;
      if (kind.bytes == 0)
        bad[at] ^= uint8_t(1u << rng() % 8);
      else
        for (std::size_t k = 0; k < kind.bytes; ++k) bad[at + k] = uint8_t(rng());
      for (const bool seekable : {true, false}) {
        SCOPED_TRACE(std::string(kind.what) + " at " + std::to_string(at) +
                     (seekable ? "" : ", not seekable"));
        Opened o(bad, seekable);
        ASSERT_NE(o.d, nullptr);
        const std::vector<int16_t> got = read_all(o.d);
        EXPECT_EQ(got.size(), want.size());
        const Difference d = compare(got, want);
        // Damage that keeps every frame's size decodes as it stands (a changed scale factor
        // may then carry on for a while); a frame that fails its check is lost, and only it.
        // In front of the first sound frame there is no reference for the scale factors: the
        // bands stay muted until their next absolute index (about 30 frames here).
        EXPECT_LE(d.lost, spot == 0 ? 40 : kind.bytes > 100 ? 2 : 1);
        // Nothing changes in front of the damaged place (frames are of about equal size here).
        const uint64_t frame = (at - 24) * (want.size() / 2 / 1152) / good.size();
        if (!d.blocks.empty()) {
          EXPECT_GE(d.blocks.front() + 3, frame);
        }
      }
    }
  }
}

// Damage in front of the first sound frame leaves no reference for the scale factors that
// follow: the bands wait, muted, for their next absolute index instead of playing at the
// loudness a wrong reference gives (full-scale noise), and the stream is whole again later.
TEST(LibraryDamageSweep, DamageBeforeTheFirstSoundFrameIsNeverLouderThanTheStream) {
  const std::vector<uint8_t>& good = music_stream();
  Opened full(good);
  const std::vector<int16_t> want = read_all(full.d);
  int clean_peak = 0;
  for (int16_t v : want) clean_peak = std::max(clean_peak, std::abs(int(v)));
  struct Damage {
    const char* what;
    std::size_t at, bytes;
    bool zeros;
  } const kinds[] = {{"20 zero bytes behind the header", 28, 20, true},
                     {"40 random bytes behind the header", 28, 40, false},
                     {"the first frames zeroed", 24, 600, true}};
  std::mt19937 rng(5);
  for (const Damage& kind : kinds) {
    SCOPED_TRACE(kind.what);
    std::vector<uint8_t> bad = good;
    for (std::size_t k = 0; k < kind.bytes; ++k) bad[kind.at + k] = kind.zeros ? 0 : uint8_t(rng());
    Opened o(bad);
    ASSERT_NE(o.d, nullptr);
    const std::vector<int16_t> got = read_all(o.d);
    ASSERT_EQ(got.size(), want.size());
    int peak = 0;
    for (int16_t v : got) peak = std::max(peak, std::abs(int(v)));
    // Bands muted while others play can sum a little higher than the whole mix did.
    EXPECT_LE(peak, clean_peak + clean_peak / 8);
    const std::size_t tail = want.size() / 2;  // the second half of the stream
    EXPECT_TRUE(std::equal(got.begin() + tail, got.end(), want.begin() + tail));
  }
}

TEST(LibraryDamageSweep, CutsGiveOnlyWhatWasReadAndAsMuchAsVqpdec) {
  const std::vector<uint8_t>& good = music_stream();
  Opened full(good);
  const std::vector<int16_t> want = read_all(full.d);
  for (int k = 1; k < 60; ++k) {
    const std::size_t cut = 24 + (good.size() - 24) * std::size_t(k) / 60 + std::size_t(k % 7);
    const std::vector<uint8_t> bytes(good.begin(), good.begin() + long(cut));
    const std::vector<int16_t> vqpdec = test::decode_bytes(bytes).pcm;
    for (const bool seekable : {true, false}) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + (seekable ? "" : ", not seekable"));
      Opened o(bytes, seekable);
      ASSERT_NE(o.d, nullptr);
      int errors = 0;
      const std::vector<int16_t> got = read_all(o.d, &errors);
      EXPECT_EQ(errors, 1);
      ASSERT_LE(got.size(), want.size());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
      EXPECT_GE(got.size(), vqpdec.size());
      varq_info info{};
      ASSERT_EQ(varq_get_info(o.d, &info), 0);
      EXPECT_EQ(info.total_samples, got.size() / 2);
    }
  }
}

}  // namespace
}  // namespace varq::libtest
