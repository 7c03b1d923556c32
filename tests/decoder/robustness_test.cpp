// Damaged streams end normally: random bit flips, cut files, overwritten bytes and absurd header
// fields run through the decoder library (fixed seed, so every failure can be replayed).
#include <gtest/gtest.h>

#include <random>

#include "decode_helpers.h"

namespace varq {
namespace {

std::vector<std::vector<uint8_t>> seed_streams() {
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(test::busy_stream(4, 700, true, 11));
  seeds.push_back(test::busy_stream(3, 1, false, 12));
  // Mid/side, intensity stereo and every kind of band in a few frames.
  std::mt19937 rng(13);
  for (bool intensity : {false, true}) {
    StreamHeader h = test::plain_header();
    h.midSideStereo = true;
    h.intensityStereo = intensity;
    test::StreamBuilder sb(h);
    for (int i = 0; i < 3; ++i) {
      QuantFrame f = test::busy_frame(rng, 12);
      f.res[1][2] = 1;
      f.res[1][3] = -2;  // reached by deltas only
      f.st[3] = 5;
      f.res[0][4] = 2;
      f.res[0][5] = -1;
      f.res[1][6] = 0;
      f.st[6] = 1;
      f.q[1][2].fill(1);
      f.q[0][4].fill(-2);
      sb.add_frame(f);
    }
    seeds.push_back(sb.finish(900));
  }
  return seeds;
}

std::vector<uint8_t> mutate(const std::vector<uint8_t>& in, std::mt19937& rng) {
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  std::vector<uint8_t> out = in;
  switch (pick(0, 4)) {
    case 0:  // flipped bits anywhere
      for (std::size_t n = pick(1, 16); n > 0; --n)
        out[pick(0, out.size() - 1)] ^= uint8_t(1u << pick(0, 7));
      break;
    case 1:  // cut short
      out.resize(pick(0, out.size() - 1));
      break;
    case 2:  // a run of random bytes
      for (std::size_t at = pick(0, out.size() - 1), n = pick(1, 64); n > 0 && at < out.size();
           --n, ++at)
        out[at] = uint8_t(pick(0, 255));
      break;
    case 3:  // absurd header fields: frame count, band limit, flags, rate, gapless count
      for (std::size_t at : {pick(4, 7), pick(8, 11), pick(20, 27)})
        out[at] = uint8_t(pick(0, 255));
      break;
    default:  // frame bits flipped with a header left intact
      for (std::size_t n = pick(1, 4); n > 0; --n)
        out[pick(28, out.size() - 1)] ^= uint8_t(pick(1, 255));
      break;
  }
  return out;
}

TEST(Robustness, MutatedStreamsEndNormally) {
  const auto seeds = seed_streams();
  std::mt19937 rng(20261222);
  for (int i = 0; i < 2500; ++i) {
    const auto& seed = seeds[std::size_t(i) % seeds.size()];
    const auto bytes = mutate(seed, rng);
    const test::Decoded d = test::decode_bytes(bytes);
    // A stream never gives more than its frames hold, whatever its trailer says.
    const uint64_t frames =
        bytes.size() < 8 ? 0 : bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint64_t{bytes[7]} << 24;
    ASSERT_LE(d.result.pairs, frames * 1152) << "case " << i;
    ASSERT_EQ(d.pcm.size(), 2 * d.result.pairs) << "case " << i;
  }
}

}  // namespace
}  // namespace varq
