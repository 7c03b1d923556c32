#include "decoder/frame_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "decoder/code_reader.h"

namespace varq::dec {
namespace {

constexpr int L = 0, R = 1;

// Without intensity stereo the result lies past the last band, so b < intensity_start holds for
// every band. Otherwise the clamp leaves at least the top band to intensity: 128 kbit/s gives 12,
// but with max_band 8 the result is 8.
int intensity_start_band(const StreamHeader& h, int max_band) {
  if (!h.intensityStereo) return max_band + 1;
  const uint32_t r = h.bitrate;
  // Above 384 kbit/s no start band is defined; the highest one is taken.
  const int start = r <= 64 ? 4 : r <= 112 ? 8 : r <= 160 ? 12 : 16;
  return std::min(start, max_band);
}

[[gnu::always_inline]] inline int8_t next_resolution(BitCursor& br, const CodeBook& book,
                                                     int8_t previous) {
  const int d = br.code(book.resolution_delta_direct);
  if (d == kResolutionDeltaEscape) return static_cast<int8_t>(br.read(4));
  return static_cast<int8_t>(previous + d);
}

[[gnu::always_inline]] inline uint8_t stereo_value(BitCursor& br, int res_r) {
  if (res_r == -3) return static_cast<uint8_t>(br.read(2) * 4);
  if (res_r == -2) return static_cast<uint8_t>(br.read(4));
  return static_cast<uint8_t>(br.read(1));
}

// One band's parameters; true when the band is active.
[[gnu::always_inline]] inline bool band_parameters(BitCursor& br, const StreamSetup& s,
                                                   QuantFrame& f, const CodeBook& book, int b) {
  int8_t& rl = f.res[L][b];
  int8_t& rr = f.res[R][b];
  if (b > 0 && b < s.intensity_start) {
    // Both deltas from one lookup, nearly always.
    if (const uint32_t e = br.peek(book.resolution_delta_pairs); e != 0) {
      br.take(e);
      rl = static_cast<int8_t>(f.res[L][b - 1] + static_cast<int8_t>(e >> 16));
      rr = static_cast<int8_t>(f.res[R][b - 1] + static_cast<int8_t>(e >> 24));
      f.st[b] = s.mid_side && (rl != 0 || rr != 0) ? stereo_value(br, rr) : 0;
      return rl != 0 || rr != 0;
    }
  }
  rl = b == 0 ? static_cast<int8_t>(br.read(4)) : next_resolution(br, book, f.res[L][b - 1]);
  f.st[b] = 0;
  if (b < s.intensity_start) {
    rr = b == 0 ? static_cast<int8_t>(br.read(4)) : next_resolution(br, book, f.res[R][b - 1]);
    if (s.mid_side && (rl != 0 || rr != 0)) f.st[b] = stereo_value(br, rr);
  } else {
    rr = 0;
  }
  return rl != 0 || rr != 0;
}

// Band parameters; returns the last active band (-1 for none).
[[gnu::always_inline]] inline int read_band_parameters(BitCursor& br, const StreamSetup& s,
                                                       QuantFrame& f, const CodeBook& book) {
  int last = -1;
  for (int b = 0; b <= s.max_band; ++b)
    if (band_parameters(br, s, f, book, b)) last = b;
  return last;
}

bool carries_scf(const QuantFrame& f, int c, int b, const StreamSetup& s) {
  const int res = f.res[c][b];
  if (res >= 1 || res == -1) return true;
  // In an intensity band R has resolution 0 but still gets indices of its own when L is active.
  return c == R && b >= s.intensity_start && f.res[L][b] != 0;
}

// The indices of one channel and band, by its SCFI, without a branch on the SCFI or on
// escapes (both unpredictable): which of the three codes count, and where each index comes
// from, are chosen by value.
// Three indices in registers (an array of bytes would be assembled in memory and read back
// wider, which stalls).
struct Indices {
  int8_t i0, i1, i2;
  void store(std::array<int8_t, 3>& idx) const {
    idx[0] = i0;
    idx[1] = i1;
    idx[2] = i2;
  }
};

constexpr unsigned kScfCodes[4] = {3, 2, 2, 1};  // codes per SCFI

// From the entries of the band and channel's codes, of which the SCFI says how many count.
// `previous` is the persisting last index of the band and channel.
[[gnu::always_inline]] inline Indices indices(const uint16_t* e, int scfi, int8_t previous) {
  const auto index = [](uint16_t entry, int8_t reference) {
    const auto v = static_cast<int8_t>(entry >> 8);
    return static_cast<int8_t>((entry & kAbsoluteIndex) != 0 ? v : reference + v);
  };
  const int8_t v0 = index(e[0], previous);
  const int8_t v1 = index(e[1], v0);
  const int8_t v2 = index(e[2], v1);
  // The second and third index pick v0, v1 or v2 by shifting the three: the compiler turns
  // the choices written out into a branch, which the SCFI's randomness would miss.
  const uint32_t all = static_cast<uint8_t>(v0) | static_cast<uint8_t>(v1) << 8 |
                       static_cast<uint32_t>(static_cast<uint8_t>(v2)) << 16;
  const auto pick = static_cast<unsigned>(scfi & 3) * 8;
  const uint32_t shift1 = 0x0000'0808u >> pick & 0xFF;  // v1 v1 v0 v0
  const uint32_t shift2 = 0x0008'0810u >> pick & 0xFF;  // v2 v1 v1 v0
  return {v0, static_cast<int8_t>(all >> shift1), static_cast<int8_t>(all >> shift2)};
}

[[gnu::always_inline]] inline Indices indices(BitCursor& br, const CodeBook& book, int scfi,
                                              int8_t previous) {
  const std::array<uint16_t, 3> e = br.codes3(book.scf_index, kScfCodes[scfi & 3]);
  return indices(e.data(), scfi, previous);
}

[[gnu::always_inline]] inline void read_indices(BitCursor& br, const CodeBook& book, int scfi,
                                                std::array<int8_t, 3>& idx) {
  indices(br, book, scfi, idx[2]).store(idx);
}

void read_coded(BitCursor& br, const CodeBook& book, int res, std::array<int32_t, 36>& q) {
  const uint32_t table_b = br.read(1);
  if (res == 1) {
    br.groups<3>(book.groups[1][table_b], q);
  } else if (res == 2) {
    br.groups<2>(book.groups[2][table_b], q);
  } else if (book.samples_direct[res][table_b].bits == 0) {  // codes longer than 10 bits
    br.codes<true>(book.samples_short_pair[res][table_b], book.samples_short[res][table_b], q,
                   &book.samples[res][table_b]);
  } else {
    br.codes(book.samples_pair[res][table_b], book.samples_direct[res][table_b], q);
  }
}

void read_samples(BitCursor& br, const CodeBook& book, int res, std::array<int32_t, 36>& q) {
  if (res >= 8) {
    br.fixed_width(static_cast<unsigned>(res - 1), kHalfRange[res], q);
  } else {
    read_coded(br, book, res, q);
  }
}

bool parse_frame(BitCursor& br, const StreamSetup& s, QuantFrame& f, NoiseGenerator& noise);

}  // namespace

ResolutionFactors resolution_factors() {
  ResolutionFactors cc{};
  for (int res = kMinResolution; res <= kMaxResolution; ++res)
    cc[static_cast<std::size_t>(res - kMinResolution)] = dequant_factor(res);
  return cc;
}

NoiseGenerator& process_noise() {
  static NoiseGenerator noise;
  return noise;
}

void set_up_stream(const StreamHeader& header, double overall_gain, StreamSetup& setup) {
  setup.max_band = effective_max_band(header.maxBand, header.bitrate);
  setup.intensity_start = intensity_start_band(header, setup.max_band);
  setup.mid_side = header.midSideStereo;
  for (int v = 0; v < 16; ++v) {
    const float a = static_cast<float>(v * std::numbers::pi / 16);
    setup.cos_dir[v] = std::cos(a);
    setup.sin_dir[v] = std::sin(a);
  }
  build_scale_factor_table(overall_gain, setup.scf);
}

bool decode_frame_v7(BitReader& reader, const StreamSetup& s, QuantFrame& f,
                     NoiseGenerator& noise) {
  BitCursor br(reader);
  const bool ok = parse_frame(br, s, f, noise);
  // Done for a rejected frame too, so the reader stands where parsing stopped.
  br.commit(reader);
  return ok;
}

bool decode_frame_v7(BitCursor& br, const StreamSetup& s, QuantFrame& f, NoiseGenerator& noise) {
  return parse_frame(br, s, f, noise);
}

namespace {

// Band parameters, SCFI and scale factor indices.
void parse_side(BitCursor& cursor, const StreamSetup& s, QuantFrame& f, const CodeBook& book) {
  // On a copy: the frame's byte stores might alias the cursor's bit buffer, which would then go
  // through memory after each of them.
  BitCursor br = cursor;
  f.lastBand = read_band_parameters(br, s, f, book);
  for (int b = 0; b <= f.lastBand; ++b)
    for (int c = 0; c < 2; ++c)
      if (carries_scf(f, c, b, s)) f.scfi[c][b] = static_cast<uint8_t>(br.code(book.scfi_direct));
  for (int b = 0; b <= f.lastBand; ++b)
    for (int c = 0; c < 2; ++c)
      if (carries_scf(f, c, b, s)) read_indices(br, book, f.scfi[c][b], f.idx[c][b]);
  cursor = br;
}

// parse_side for two frames, the second starting from the first's indices, their codes read
// band by band in turn: each frame's side information is one long chain of dependent lookups,
// and two of them side by side take little longer than one.
void parse_side_pair(BitCursor& first, BitCursor& second, const StreamSetup& s, QuantFrame& a,
                     QuantFrame& b, const CodeBook& book) {
  BitCursor x = first, y = second;  // copies, as in parse_side
  int last_a = -1, last_b = -1;
  for (int band = 0; band <= s.max_band; ++band) {
    if (band_parameters(x, s, a, book, band)) last_a = band;
    if (band_parameters(y, s, b, book, band)) last_b = band;
  }
  a.lastBand = last_a;
  b.lastBand = last_b;
  const int last = std::max(last_a, last_b);
  // The SCFI of the bands that carry scale factors follow each other: read in a row, three per
  // lookup, and handed out after.
  unsigned carried_a = 0, carried_b = 0;
  for (int band = 0; band <= last; ++band)
    for (int c = 0; c < 2; ++c) {
      carried_a += band <= last_a && carries_scf(a, c, band, s);
      carried_b += band <= last_b && carries_scf(b, c, band, s);
    }
  uint8_t scfi_a[kBands * kChannels + 3], scfi_b[kBands * kChannels + 3];
  BitCursor::together(x, x.triple_lane(book.scfi_triples, book.scfi_direct, scfi_a, carried_a), y,
                      y.triple_lane(book.scfi_triples, book.scfi_direct, scfi_b, carried_b));
  unsigned codes_a = 0, codes_b = 0;
  const uint8_t* next_a = scfi_a;
  const uint8_t* next_b = scfi_b;
  for (int band = 0; band <= last; ++band)
    for (int c = 0; c < 2; ++c) {
      if (band <= last_a && carries_scf(a, c, band, s)) {
        a.scfi[c][band] = *next_a;
        codes_a += kScfCodes[*next_a++ & 3];
      }
      if (band <= last_b && carries_scf(b, c, band, s)) {
        b.scfi[c][band] = *next_b;
        codes_b += kScfCodes[*next_b++ & 3];
      }
    }
  // The SCFI tell how many index codes follow, so they are read in a row, one lookup each and
  // none wasted, and sorted out by band after.
  uint16_t ea[kMaxScfCodes + 3], eb[kMaxScfCodes + 3];
  BitCursor::together(x, x.run_lane(book.scf_index, ea, codes_a), y,
                      y.run_lane(book.scf_index, eb, codes_b));
  // The second frame's indices continue from the first's, passed on in registers: reading
  // back bytes just stored would stall.
  b.idx = a.idx;
  const uint16_t* pa = ea;
  const uint16_t* pb = eb;
  for (int band = 0; band <= last; ++band)
    for (int c = 0; c < 2; ++c) {
      std::array<int8_t, 3>& ia = a.idx[c][band];
      std::array<int8_t, 3>& ib = b.idx[c][band];
      const bool read_b = band <= last_b && carries_scf(b, c, band, s);
      int8_t previous = ia[2];
      if (band <= last_a && carries_scf(a, c, band, s)) {
        const int scfi = a.scfi[c][band];
        const Indices v = indices(pa, scfi, previous);
        pa += kScfCodes[scfi & 3];
        v.store(ia);
        v.store(ib);
        previous = v.i2;
      }
      if (read_b) {
        const int scfi = b.scfi[c][band];
        indices(pb, scfi, previous).store(ib);
        pb += kScfCodes[scfi & 3];
      }
    }
  first = x;
  second = y;
}

// One band's samples without noise; false for a resolution outside the range.
[[gnu::always_inline]] inline bool band_samples(BitCursor& br, const CodeBook& book, QuantFrame& f,
                                                int b, int c) {
  const int res = f.res[c][b];
  if (res < kMinResolution || res > kMaxResolution) return false;
  auto& q = f.q[c][b];
  if (res == -3 || res == -2) {
    q.fill(0);
  } else if (res > 0) {
    read_samples(br, book, res, q);
  }
  return true;
}

int lane_kind(const CodeBook& book, int res, uint32_t table_b) {
  return static_cast<int>(book.lane_kinds >> (4 * (2 * res + static_cast<int>(table_b))) & 0xF);
}

template <int kind>
[[gnu::always_inline]] inline auto make_lane(BitCursor& br, const CodeBook& book, int res,
                                             uint32_t table_b, std::array<int32_t, 36>& q) {
  if constexpr (kind == kGroupsOf3) {
    return br.group_lane<3>(book.groups[1][table_b], q);
  } else if constexpr (kind == kGroupsOf2) {
    return br.group_lane<2>(book.groups[2][table_b], q);
  } else if constexpr (kind == kPairsAndSearch) {
    return br.pair_lane<true>(book.samples_short_pair[res][table_b],
                              book.samples_short[res][table_b], q, &book.samples[res][table_b]);
  } else {
    return br.pair_lane<false>(book.samples_pair[res][table_b], book.samples_direct[res][table_b],
                               q, nullptr);
  }
}

struct BandOf {
  int res;
  uint32_t table_b;
  std::array<int32_t, 36>* q;
};

template <int ka, int kb>
void read_band_pair(BitCursor& ca, BitCursor& cb, const CodeBook& book, BandOf a, BandOf b) {
  BitCursor::together(ca, make_lane<ka>(ca, book, a.res, a.table_b, *a.q), cb,
                      make_lane<kb>(cb, book, b.res, b.table_b, *b.q));
}

using BandPairFn = void (*)(BitCursor&, BitCursor&, const CodeBook&, BandOf, BandOf);
// One jump for the two lanes: a chain of tests on each band's resolution would miss more often.
template <std::size_t... i>
constexpr std::array<BandPairFn, sizeof...(i)> band_pair_fns(std::index_sequence<i...>) {
  return {read_band_pair<static_cast<int>(i) / kLaneKinds, static_cast<int>(i) % kLaneKinds>...};
}
constexpr auto kBandPairFns = band_pair_fns(std::make_index_sequence<kLaneKinds * kLaneKinds>{});

bool read_by_lane(int res) {
  return res >= 1 && res <= 7;
}

// The bands of both frames that are read by lanes, one of each frame, in one loop.
void coded_band_pair(BitCursor& ca, BitCursor& cb, const CodeBook& book, int ra, int rb,
                     std::array<int32_t, 36>& qa, std::array<int32_t, 36>& qb) {
  const BandOf x{ra, ca.read(1), &qa}, y{rb, cb.read(1), &qb};
  kBandPairFns[static_cast<std::size_t>(lane_kind(book, ra, x.table_b) * kLaneKinds +
                                        lane_kind(book, rb, y.table_b))](ca, cb, book, x, y);
}

// The next band of a frame on its own; `next` is its index (2 band + channel), set to `end`
// when the frame cannot go on.
void single_band(BitCursor& br, const CodeBook& book, QuantFrame& f, unsigned& next, unsigned end,
                 ParseEnd& stop) {
  const int band = static_cast<int>(next >> 1), c = static_cast<int>(next & 1);
  if (band_samples(br, book, f, band, c)) {
    ++next;
  } else {
    stop = {false, band, c};
    next = end;
  }
}

bool parse_frame(BitCursor& br, const StreamSetup& s, QuantFrame& f, NoiseGenerator& noise) {
  const CodeBook& book = code_book();
  parse_side(br, s, f, book);
  for (int b = 0; b <= f.lastBand; ++b)
    for (int c = 0; c < 2; ++c) {
      const int res = f.res[c][b];
      if (res < kMinResolution || res > kMaxResolution) return false;
      auto& q = f.q[c][b];
      if (res == -3 || res == -2) {
        q.fill(0);
      } else if (res == -1) {
        for (int32_t& x : q) x = noise.next();
      } else if (res > 0) {
        read_samples(br, book, res, q);
      }
    }
  return true;
}

}  // namespace

void decode_frame_pair_v7(BitCursor& first, BitCursor& second, const StreamSetup& s, QuantFrame& a,
                          QuantFrame& b, ParseEnd& end_a, ParseEnd& end_b) {
  const CodeBook& book = code_book();
  parse_side_pair(first, second, s, a, b, book);
  end_a = end_b = ParseEnd{};
  // Each frame's bands in their order, but the frames not in step: a band of one read by a lane
  // waits for the next such band of the other, so that nearly all of them are read in pairs.
  const auto na = static_cast<unsigned>(2 * (a.lastBand + 1));
  const auto nb = static_cast<unsigned>(2 * (b.lastBand + 1));
  unsigned ia = 0, ib = 0;
  while (ia < na && ib < nb) {
    const int ra = a.res[ia & 1][ia >> 1], rb = b.res[ib & 1][ib >> 1];
    if (!read_by_lane(ra)) {
      single_band(first, book, a, ia, na, end_a);
    } else if (!read_by_lane(rb)) {
      single_band(second, book, b, ib, nb, end_b);
    } else {
      coded_band_pair(first, second, book, ra, rb, a.q[ia & 1][ia >> 1], b.q[ib & 1][ib >> 1]);
      ++ia, ++ib;
    }
  }
  while (ia < na) single_band(first, book, a, ia, na, end_a);
  while (ib < nb) single_band(second, book, b, ib, nb, end_b);
}

void fill_noise(QuantFrame& f, const ParseEnd& end, NoiseGenerator& noise) {
  // Most frames have no noise bands (resolution -1, the byte 0xFF).
  if (std::memchr(f.res.data(), 0xFF, sizeof f.res) == nullptr) return;
  for (int b = 0; b <= f.lastBand; ++b)
    for (int c = 0; c < 2; ++c) {
      if (!end.ok && b == end.band && c == end.channel) return;
      if (f.res[c][b] == -1)
        for (int32_t& x : f.q[c][b]) x = noise.next();
    }
}

}  // namespace varq::dec
