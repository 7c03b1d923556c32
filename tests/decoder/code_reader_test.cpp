#include "decoder/code_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/bit_writer.h"

namespace varq::dec {
namespace {

// A band's worth of values packed behind `lead` bits of padding, read back by the cursor.
struct Packed {
  std::unique_ptr<BitReader> reader = std::make_unique<BitReader>();
  uint64_t bits = 0;  // after the padding
};

Packed pack(unsigned lead, const std::vector<CodeEntry>& codes) {
  Packed p;
  // The writer works directly on the reader's own ring, so no copy lies between writing and
  // reading.
  BitWriter w{p.reader->ring};
  // Padding goes out in pieces of at most 32 bits: a lead of 45 is written as 32 and then 13.
  for (unsigned n = lead; n > 0; n -= std::min(n, 32u))
    put_bits(w, 0, static_cast<int>(std::min(n, 32u)));
  for (const CodeEntry& c : codes) {
    put_bits(w, c.bits, c.length);
    p.bits += c.length;
  }
  finish_bits(w);
  p.reader->reset();
  return p;
}

enum class Pick { random, longest, mixed };  // mixed: the longest code or a random one

std::array<int32_t, 36> pick_values(std::mt19937& rng, const CodeTable& t, Pick pick) {
  std::array<int32_t, 36> v{};
  const auto n = static_cast<int>(t.entries.size());
  int longest_i = 0;
  for (int i = 0; i < n; ++i)
    if (t.entries[i].length > t.entries[longest_i].length) longest_i = i;
  for (int32_t& x : v) {
    const bool longest = pick == Pick::longest || (pick == Pick::mixed && rng() % 2 == 0);
    x = t.first_value + (longest ? longest_i : std::uniform_int_distribution<int>(0, n - 1)(rng));
  }
  return v;
}

// Two codes per lookup must give exactly what one code at a time gives, at every alignment of
// the ring words, also when the longest codes follow each other and for the odd last sample;
// in the tables with long codes also when those are read by search between the pairs.
TEST(CodeReader, PairLookupsMatchTheTable) {
  std::mt19937 rng(7);
  const CodeBook& book = code_book();
  for (int res = 3; res <= 7; ++res)
    for (int b = 0; b < 2; ++b) {
      const bool escapes = book.samples_pair[res][b].bits == 0;
      const PairTable& pairs =
          escapes ? book.samples_short_pair[res][b] : book.samples_pair[res][b];
      const DirectTable& single =
          escapes ? book.samples_short[res][b] : book.samples_direct[res][b];
      ASSERT_NE(pairs.bits, 0) << res << " " << b;
      const CodeTable& t = sample_table(res, b == 1);
      for (int round = 0; round < 40; ++round) {
        const Pick pick = round % 5 == 0   ? Pick::longest
                          : round % 5 == 1 ? Pick::mixed
                                           : Pick::random;
        const auto want = pick_values(rng, t, pick);
        std::vector<CodeEntry> codes;
        for (int32_t x : want)
          codes.push_back(t.entries[static_cast<std::size_t>(x - t.first_value)]);
        const unsigned lead = static_cast<unsigned>(round) * 7 % 64;
        Packed p = pack(lead, codes);
        BitCursor cursor(*p.reader);
        (void)cursor.read(lead % 32), (void)cursor.read(lead - lead % 32);
        std::array<int32_t, 36> got{};
        if (escapes)
          cursor.codes<true>(pairs, single, got, &book.samples[res][b]);
        else
          cursor.codes(pairs, single, got);
        ASSERT_EQ(got, want) << "res " << res << " table " << b << " round " << round;
        ASSERT_EQ(cursor.consumed(), lead + p.bits) << "res " << res << " round " << round;
      }
    }
}

// Resolutions 1 and 2: three or two samples per code, unpacked by the table, at every
// alignment.
TEST(CodeReader, GroupLookupsUnpackTheSamples) {
  std::mt19937 rng(11);
  const CodeBook& book = code_book();
  for (int res = 1; res <= 2; ++res)
    for (int b = 0; b < 2; ++b) {
      const CodeTable& t = sample_table(res, b == 1);
      const int per = res == 1 ? 3 : 2, base = res == 1 ? 3 : 5;
      for (unsigned lead = 0; lead < 64; lead += 5) {
        std::vector<CodeEntry> codes;
        std::array<int32_t, 36> want{};
        for (int k = 0; k < 36; k += per) {
          const auto v = static_cast<int>(rng() % t.entries.size());
          codes.push_back(t.entries[static_cast<std::size_t>(v)]);
          for (int i = 0, rest = v; i < per; ++i, rest /= base)
            want[static_cast<std::size_t>(k + i)] = rest % base - base / 2;
        }
        Packed p = pack(lead, codes);
        BitCursor cursor(*p.reader);
        (void)cursor.read(lead % 32), (void)cursor.read(lead - lead % 32);
        std::array<int32_t, 36> got{};
        if (res == 1)
          cursor.groups<3>(book.groups[1][b], got);
        else
          cursor.groups<2>(book.groups[2][b], got);
        ASSERT_EQ(got, want) << "res " << res << " table " << b << " lead " << lead;
        ASSERT_EQ(cursor.consumed(), lead + p.bits);
      }
    }
}

// A coded band (resolution 1...7) of random values: its codes and the samples they stand for.
struct CodedBand {
  std::vector<CodeEntry> codes;
  std::array<int32_t, 36> want{};
};

CodedBand coded_band(std::mt19937& rng, int res, int b, Pick pick) {
  const CodeTable& t = sample_table(res, b == 1);
  CodedBand band;
  if (res <= 2) {
    const int per = res == 1 ? 3 : 2, base = res == 1 ? 3 : 5;
    for (int k = 0; k < 36; k += per) {
      const auto v = static_cast<int>(rng() % t.entries.size());
      band.codes.push_back(t.entries[static_cast<std::size_t>(v)]);
      for (int i = 0, rest = v; i < per; ++i, rest /= base)
        band.want[static_cast<std::size_t>(k + i)] = rest % base - base / 2;
    }
    return band;
  }
  band.want = pick_values(rng, t, pick);
  for (int32_t x : band.want)
    band.codes.push_back(t.entries[static_cast<std::size_t>(x - t.first_value)]);
  return band;
}

template <typename F>
void with_lane(BitCursor& c, const CodeBook& book, int res, int b, std::array<int32_t, 36>& q,
               F&& f) {
  if (res == 1)
    f(c.group_lane<3>(book.groups[1][b], q));
  else if (res == 2)
    f(c.group_lane<2>(book.groups[2][b], q));
  else if (book.samples_pair[res][b].bits == 0)
    f(c.pair_lane<true>(book.samples_short_pair[res][b], book.samples_short[res][b], q,
                        &book.samples[res][b]));
  else
    f(c.pair_lane<false>(book.samples_pair[res][b], book.samples_direct[res][b], q, nullptr));
}

// Two bands read in one loop, each on its own cursor, give what each gives alone: every pair of
// coded resolutions and tables (bands of different code counts, one running out first), long
// codes among short ones, at different alignments.
TEST(CodeReader, TwoBandsReadTogetherAsAlone) {
  std::mt19937 rng(13);
  const CodeBook& book = code_book();
  for (int ra = 1; ra <= 7; ++ra)
    for (int rb = 1; rb <= 7; ++rb)
      for (int round = 0; round < 8; ++round) {
        const int ta = round % 2, tb = round / 2 % 2;
        const Pick pick = round < 4 ? Pick::mixed : Pick::random;
        const CodedBand a = coded_band(rng, ra, ta, pick), b = coded_band(rng, rb, tb, pick);
        const unsigned lead_a = static_cast<unsigned>(round) * 9 % 64;
        const unsigned lead_b = static_cast<unsigned>(round) * 13 % 64;
        Packed pa = pack(lead_a, a.codes), pb = pack(lead_b, b.codes);
        BitCursor ca(*pa.reader), cb(*pb.reader);
        (void)ca.read(lead_a % 32), (void)ca.read(lead_a - lead_a % 32);
        (void)cb.read(lead_b % 32), (void)cb.read(lead_b - lead_b % 32);
        std::array<int32_t, 36> got_a{}, got_b{};
        with_lane(ca, book, ra, ta, got_a, [&](auto la) {
          with_lane(cb, book, rb, tb, got_b, [&](auto lb) { BitCursor::together(ca, la, cb, lb); });
        });
        const std::string where = "res " + std::to_string(ra) + "/" + std::to_string(rb) +
                                  " round " + std::to_string(round);
        ASSERT_EQ(got_a, a.want) << where;
        ASSERT_EQ(got_b, b.want) << where;
        ASSERT_EQ(ca.consumed(), lead_a + pa.bits) << where;
        ASSERT_EQ(cb.consumed(), lead_b + pb.bits) << where;
      }
}

TEST(CodeReader, FixedWidthSamplesAtEveryWidth) {
  std::mt19937 rng(9);
  for (unsigned bits = 1; bits <= 16; ++bits)
    for (unsigned lead : {0u, 5u, 31u, 32u, 45u}) {
      // Raw codes are unsigned and shifted down by half: with 3 bits, half is 3 and raw 0 to 7
      // become -3 to 4. With 1 bit, half is 0 and the values are 0 and 1.
      const auto half = static_cast<int32_t>((1u << (bits - 1)) - 1);
      std::array<int32_t, 36> want{};
      std::vector<CodeEntry> codes;
      for (int32_t& x : want) {
        const auto raw = std::uniform_int_distribution<uint32_t>(0, (1u << bits) - 1)(rng);
        x = static_cast<int32_t>(raw) - half;
        codes.push_back({static_cast<uint16_t>(raw), static_cast<uint8_t>(bits)});
      }
      Packed p = pack(lead, codes);
      BitCursor cursor(*p.reader);
      (void)cursor.read(lead % 32), (void)cursor.read(lead - lead % 32);
      std::array<int32_t, 36> got{};
      cursor.fixed_width(bits, half, got);
      ASSERT_EQ(got, want) << "bits " << bits << " lead " << lead;
      // The cursor counts from the start of the ring, so the padding is part of the total.
      ASSERT_EQ(cursor.consumed(), lead + 36 * bits) << "bits " << bits;
    }
}

// Codes read in a row, the SCFI three per lookup and the scale factor indices one per lookup
// with an escape's raw bits, give what they stand for at every count (so every length of the
// last, partial group) and alignment, and consume exactly their bits.
TEST(CodeReader, CodesInARowMatchTheirValues) {
  std::mt19937 rng(17);
  const CodeBook& book = code_book();
  const CodeTable& scfi = scfi_table();
  const CodeTable& scf = scf_delta_table();
  for (unsigned n = 0; n <= 20; ++n) {
    std::vector<CodeEntry> scfi_codes, scf_codes;
    std::vector<int> want_scfi, want_value;
    std::vector<bool> want_absolute;
    for (unsigned k = 0; k < n; ++k) {
      const auto v = static_cast<int>(rng() % scfi.entries.size());
      scfi_codes.push_back(scfi.entries[static_cast<std::size_t>(v)]);
      want_scfi.push_back(scfi.first_value + v);
      const auto i = static_cast<std::size_t>(rng() % scf.entries.size());
      scf_codes.push_back(scf.entries[i]);
      const int delta = scf.first_value + static_cast<int>(i);
      const bool escape = delta == kScfDeltaEscape;
      const auto raw = static_cast<uint16_t>(rng() % 64);
      if (escape) scf_codes.push_back({raw, 6});
      want_value.push_back(escape ? raw : delta);
      want_absolute.push_back(escape);
    }
    const unsigned lead_a = n * 5 % 64, lead_b = n * 11 % 64;
    Packed pa = pack(lead_a, scfi_codes), pb = pack(lead_b, scf_codes);
    BitCursor ca(*pa.reader), cb(*pb.reader);
    (void)ca.read(lead_a % 32), (void)ca.read(lead_a - lead_a % 32);
    (void)cb.read(lead_b % 32), (void)cb.read(lead_b - lead_b % 32);
    uint8_t got_scfi[kBands * kChannels + 3];
    uint16_t got_scf[kMaxScfCodes + 3];
    BitCursor::together(ca, ca.triple_lane(book.scfi_triples, book.scfi_direct, got_scfi, n), cb,
                        cb.run_lane(book.scf_index, got_scf, n));
    for (unsigned k = 0; k < n; ++k) {
      ASSERT_EQ(got_scfi[k], want_scfi[k]) << "n " << n << " code " << k;
      ASSERT_EQ(static_cast<int8_t>(got_scf[k] >> 8), want_value[k]) << "n " << n << " code " << k;
      ASSERT_EQ((got_scf[k] & kAbsoluteIndex) != 0, want_absolute[k]) << "n " << n << " code " << k;
    }
    ASSERT_EQ(ca.consumed(), lead_a + pa.bits) << "n " << n;
    ASSERT_EQ(cb.consumed(), lead_b + pb.bits) << "n " << n;
  }
}

}  // namespace
}  // namespace varq::dec
