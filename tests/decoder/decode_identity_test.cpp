// vqpdec's output, byte for byte, on a fixed set of generated streams: every resolution, both
// code tables and the escapes, mid/side with directions, intensity stereo, noise, clipping,
// versions 4-6, several streams into one file and the other output formats. The checksums were
// taken from the plain decoder; a speed-up that changes a single byte fails here.
// On a deliberate change of the output, the failure message lists the new table lines.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>

#include "decode_helpers.h"
#include "support/test_support.h"
#include "tests/decoder/v456_writer.h"

namespace varq {
namespace {

// A generator whose values do not depend on the standard library's distributions.
struct Dice {
  // The whole state is this one counter: next() adds a fixed odd constant modulo 2^64 and mixes a
  // copy, so the seed alone fixes the sequence. Adding, dropping or reordering a draw shifts the
  // later values of that stream and with them its checksum.
  uint64_t s;
  uint32_t next() {
    s += 0x9E3779B97F4A7C15u;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
  }
  // Both ends are included, so hi must not be below lo: in(0, 3) takes next() % 4, while hi = lo -
  // 1 would divide by zero.
  int in(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1));
  }
};

struct Shape {
  bool mid_side = false, intensity = false;
  int bands = 32;
  int loud = 0;  // percent of bands with very large scale factors (clipping)
};

// A resolution the builder can send after `previous`: a delta, or a raw value by escape.
int next_resolution(Dice& d, int previous) {
  if (d.in(0, 3) == 0) return d.in(0, 15);
  // Values 16 and 17 lie above the raw range used here, so they are kept only when a delta of at
  // most +3 reaches them. From 14 a draw of 17 stands; from 13 it would need +4 and becomes 15.
  if (d.in(0, 5) == 0) {
    const int high = d.in(14, 17);
    return high > 15 && high - previous > 3 ? 15 : high;
  }
  return std::clamp(previous + d.in(-5, 3), kMinResolution, kMaxResolution);
}

// Mostly moderate scale factors (few clipped samples, which would hide differences).
int8_t next_index(Dice& d, int reference, int loud) {
  if (d.in(0, 99) < loud) return static_cast<int8_t>(d.in(0, 3));
  // A reference below 24, from the zeroed first frame or a loud band, is not stepped from: a fresh
  // value is drawn, as it is for one in six of the others.
  if (reference < 24 || d.in(0, 5) == 0) return static_cast<int8_t>(d.in(24, 63));
  // With the reference at 68 a step of +7 gives 75 and is held at 70, so the difference never
  // exceeds 7.
  return static_cast<int8_t>(std::clamp(reference + d.in(-7, 7), 24, 70));
}

// Draws the resolutions first, then stereo values, indices and samples, with previous supplying
// the references for the indices. `is` is the first intensity band, from which the right channel
// has no resolution of its own.
QuantFrame make_frame(Dice& d, const Shape& shape, const QuantFrame& previous, int is,
                      test::FrameChoices& choices) {
  QuantFrame f{};
  for (int c = 0; c < 2; ++c) {
    int prev = 0;
    for (int b = 0; b < kBands; ++b) {
      int res = b == 0 ? d.in(0, 15) : next_resolution(d, prev);
      if (b >= shape.bands) res = 0;
      if (c == 1 && b >= is) res = 0;
      // Directions are only sent with mid/side; elsewhere keep -3 and -2 rare.
      if (!shape.mid_side && res < -1 && d.in(0, 3) != 0) res = -1;
      f.res[c][b] = static_cast<int8_t>(res);
      // prev takes the value after all the adjustments above, because the next delta counts from
      // the resolution that is sent, not from the one first drawn.
      prev = res;
      choices.table_b[c][b] = d.in(0, 1) == 1;
    }
  }
  for (int b = 0; b < kBands; ++b) {
    const int rl = f.res[0][b], rr = f.res[1][b];
    // A stereo value belongs only to a band below `is` with something in it. With R at -3 it is 0,
    // 4, 8 or 12, with R at -2 any of 16 directions, otherwise just 0 or 1.
    if (shape.mid_side && b < is && (rl != 0 || rr != 0))
      f.st[b] = static_cast<uint8_t>(rr == -3   ? 4 * d.in(0, 3)
                                     : rr == -2 ? d.in(0, 15)
                                                : d.in(0, 1));
    for (int c = 0; c < 2; ++c) {
      auto& idx = f.idx[c][b];
      const int ref = previous.idx[c][b][2];
      idx[0] = next_index(d, ref, shape.loud);
      idx[1] = d.in(0, 2) == 0 ? idx[0] : next_index(d, idx[0], shape.loud);
      idx[2] = d.in(0, 2) == 0 ? idx[1] : next_index(d, idx[1], shape.loud);
      const int res = f.res[c][b];
      if (res < 1) continue;
      const int h = kHalfRange[res];
      // Three quarters of the samples stay within a quarter of the range; integer division makes
      // that 0 alone when h is below 4.
      for (int32_t& q : f.q[c][b]) q = d.in(0, 3) == 0 ? d.in(-h, h) : d.in(-h / 4, h / 4);
    }
  }
  // Indices of channels without scale factors stay as they were: the builder sends none.
  for (int b = 0; b < kBands; ++b)
    for (int c = 0; c < 2; ++c) {
      const int res = f.res[c][b];
      const bool carries = res >= 1 || res == -1 || (c == 1 && b >= is && f.res[0][b] != 0);
      // Without the copy, the next frame's reference would be an index the decoder never received.
      if (!carries) f.idx[c][b] = previous.idx[c][b];
    }
  choices.escape_resolutions = d.in(0, 7) == 0;
  choices.escape_indices = d.in(0, 7) == 0;
  return f;
}

std::vector<uint8_t> v7_stream(uint64_t seed, const Shape& shape, int frames, uint32_t valid,
                               uint32_t rate = 44100) {
  Dice d{seed};
  StreamHeader h = test::plain_header(rate);
  h.midSideStereo = shape.mid_side;
  h.intensityStereo = shape.intensity;
  test::StreamBuilder sb(h);
  QuantFrame previous{};
  for (int i = 0; i <= frames; ++i) {
    test::FrameChoices choices;
    const QuantFrame f = make_frame(d, shape, previous, sb.intensity_start(), choices);
    // One frame more than `frames` is made: with 60, the first 60 go through add_frame and the
    // last goes to finish with valid, its choices unused.
    if (i == frames) return sb.finish(valid, &f);
    sb.add_frame(f, choices);
    previous = f;
  }
  return {};
}

std::vector<uint8_t> old_stream(uint32_t version, uint32_t bitrate, int max_band, bool intensity,
                                bool mid_side, uint32_t block, uint32_t seed) {
  const dec::v456_test::StreamPlan plan{version, bitrate, max_band, intensity, mid_side,
                                        block,   40,      500,      -1};
  return dec::v456_test::make_stream(plan, seed);
}

struct Case {
  const char* name;
  std::function<std::vector<std::vector<uint8_t>>()> streams;  // decoded in one run
  std::vector<std::string> options;
  // FNV-1a over the whole output file, so a change in a file header fails as well as one in the
  // samples.
  uint64_t expected;
};

std::vector<Case> cases() {
  using S = std::vector<std::vector<uint8_t>>;
  return {
      {"v7 independent", [] { return S{v7_stream(1, {}, 60, 700)}; }, {}, 0xD44BB19263BB1C65u},
      {"v7 mid/side",
       [] {
         return S{v7_stream(2, {true, false}, 60, 1152)};
       },
       {},
       0xA6C55DA8FCF8B435u},
      {"v7 intensity",
       [] {
         return S{v7_stream(3, {false, true}, 60, 300)};
       },
       {},
       0x34DF9B8D79E5F6E3u},
      {"v7 mid/side and intensity, 48 kHz",
       [] {
         return S{v7_stream(4, {true, true, 24}, 60, 1000, 48000)};
       },
       {},
       0x5892E90F29E75277u},
      {"v7 loud (clipping)",
       [] {
         return S{v7_stream(5, {true, false, 32, 30}, 40, 900)};
       },
       {},
       0x8B9FF2E13D9A4663u},
      {"v7 sparse",
       [] {
         return S{v7_stream(6, {true, false, 8}, 40, 200)};
       },
       {},
       0x237CC6332627C4B6u},
      {"v4", [] { return S{old_stream(4, 96, 20, false, true, 3, 7)}; }, {}, 0x5CFC0CD9C9F80281u},
      {"v5 intensity",
       [] { return S{old_stream(5, 192, 0, true, true, 1, 8)}; },
       {},
       0xACAD84E8331A46EEu},
      {"v6 raw indices",
       [] { return S{old_stream(6, 256, 31, true, true, 2, 9)}; },
       {},
       0x235019622A21FD0Cu},
      {"v6 coded indices",
       [] { return S{old_stream(6, 128, 26, false, false, 1, 10)}; },
       {},
       0x2670C60C6E97C3A6u},
      {"three streams into one file",
       [] {
         // The version 6 stream between two version 7 streams makes the one run change stream
         // formats both ways.
         return S{v7_stream(11, {true, false}, 30, 100), old_stream(6, 160, 0, true, true, 1, 12),
                  v7_stream(13, {false, true}, 30, 1152)};
       },
       {},
       0x5DD4FF619BB871D8u},
      {"AIFF",
       [] {
         return S{v7_stream(14, {true, true}, 30, 600)};
       },
       {"--aiff"},
       0x594CA36462338B7Du},
      {"raw big-endian",
       [] {
         return S{v7_stream(15, {true, false}, 30, 600)};
       },
       {"--raw-be"},
       0xD10512C59CCA2FA3u},
      {"start, duration and scale",
       [] {
         return S{v7_stream(16, {true, true}, 60, 800)};
       },
       {"--start", "0.3", "--dur", "0.7", "--scale", "1.7"},
       0x7129A4E3A419842Fu},
  };
}

TEST(DecodeIdentity, OutputMatchesTheRecordedChecksums) {
  const std::string dir = test::scratch_dir("DecodeIdentity");
  std::string table;
  bool all_equal = true;
  int n = 0;
  for (const Case& c : cases()) {
    const std::string stem = dir + "/" + std::to_string(n++);
    std::vector<std::string> args = {test::program("vqpdec"), "--silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto streams = c.streams();
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const std::string name = stem + "-in" + std::to_string(i) + ".vrq";
      test::write_file(name, streams[i]);
      args.push_back(name);
    }
    const std::string out = stem + "-out";
    args.push_back(out);
    const test::RunResult r = test::run(args);
    // EXPECT rather than ASSERT: the remaining cases still run, so the table printed at the end is
    // complete.
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    const uint64_t sum = test::fnv1a(test::read_file(out));
    // The longest name, 33 characters, makes a line of 54, so 96 leaves room; a name too long
    // would lose its digits and line break.
    char line[96];
    std::snprintf(line, sizeof line, "%s: 0x%016" PRIX64 "\n", c.name, sum);
    table += line;
    if (sum != c.expected) {
      all_equal = false;
      ADD_FAILURE() << c.name << ": output differs from the recorded one";
    }
  }
  if (!all_equal) std::printf("Checksums of this build:\n%s", table.c_str());
}

}  // namespace
}  // namespace varq
