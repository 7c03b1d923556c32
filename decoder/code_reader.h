#pragma once
// Table-driven reading of the entropy codes: a direct lookup on the next bits, then (for the few
// tables that need it) a short forward step through codes sorted in descending order.
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "format/bit_reader.h"
#include "format/frame_syntax.h"

namespace varq::dec {

// For tables whose lookup never needs stepping: the value and length straight from the next
// bits, one load instead of two on the decoding path.
struct DirectTable {
  uint8_t bits = 0;
  std::array<uint16_t, 1024> entry{};  // value (signed) << 8 | length
};

// Two codes per lookup where both fit in the next `bits` bits: the decoding chain (shift, load,
// shift) is the limit for short codes, so halving its steps nearly halves their cost.
// Each field of an entry has a byte of its own, so that it comes out in one or two operations:
// these lookups are most of what the decoder executes.
struct PairTable {
  static constexpr int kMaxBits = 11;  // two lookups fit in the 32 bits a refill guarantees
  uint8_t bits = 0;
  // length | codes (1 or 2) << 8 | first (signed byte) << 16 | second << 24; 0 for a long code
  std::vector<uint32_t> entry;
};

// Resolutions 1 and 2 code three or two samples per code: the samples straight from the next
// bits, unpacked when the table was built.
struct GroupTable {
  uint8_t bits = 0;
  std::array<uint32_t, 1024> entry{};  // length | sample k (signed byte) << 8 (k + 1)
};

// The linear search through codes sorted in descending order finds the code that starts the
// next bits; every direct table here gives that same code from one lookup.
struct CodeBook {
  DecodeTable scfi, resolution_delta, scf_delta;
  std::array<std::array<DecodeTable, 2>, 8> samples;  // [res 1...7][table B]
  DirectTable scf_delta_direct, scfi_direct, resolution_delta_direct;
  std::array<std::array<DirectTable, 2>, 8> samples_direct;  // bits 0 where stepping is needed
  std::array<std::array<PairTable, 2>, 8> samples_pair;      // bits 0 where there is none or,
                                                             // for res 1 and 2, groups are read
  // The two tables with codes longer than 10 bits: their short codes (nearly all that occur)
  // as above, slots of long codes 0 for a search in `samples`. bits 0 for the other tables.
  std::array<std::array<DirectTable, 2>, 8> samples_short;
  std::array<std::array<PairTable, 2>, 8> samples_short_pair;
  std::array<std::array<GroupTable, 2>, 3> groups;  // [res 1, 2][table B]
  // Two resolution deltas (left and right) where both fit and neither is the escape; 0 where
  // the codes must be read one by one.
  PairTable resolution_delta_pairs;
  // Scale-factor deltas with the escape's six raw bits in the same lookup: bit 7 set when the
  // value is the index itself rather than a delta (out of the length's reach, so that a shift
  // takes the entry as it is). At most 10 bits per code.
  DirectTable scf_index;
  // The LaneKind that reads a coded band of resolution res and table B, 4 bits each from bit
  // 4 (2 res + table B) on: one shift, where tests on the resolution would be missed.
  uint64_t lane_kinds = 0;
  // Three SCFI codes per lookup (at most 3 bits each, so every slot holds three), in the
  // layout of GroupTable.
  GroupTable scfi_triples;
};
inline constexpr uint16_t kAbsoluteIndex = 0x80;
enum LaneKind : uint8_t { kGroupsOf3, kGroupsOf2, kPairsAndSearch, kPairs, kLaneKinds };
inline constexpr int kMaxScfCodes = kBands * kChannels * 3;

// Built on first use from the shared code definitions; call once at start to keep it off the
// decoding path.
[[nodiscard]] const CodeBook& code_book();

// One code straight from the reader (for paths where speed does not matter).
[[nodiscard]] inline int read_code(BitReader& reader, const DecodeTable& t) {
  const uint32_t w = reader.window();
  unsigned i = t.lookup_bits != 0 ? t.lookup[w >> (32 - t.lookup_bits)] : 0;
  if (t.lookup_bits == 0 || t.needs_stepping)
    while (i + 1 < t.size && w < t.entries[i].code) ++i;
  reader.skip(t.entries[i].length);
  return t.entries[i].value;
}

// Reads a frame from the reader's ring with everything inline, then moves the reader on by the
// bits consumed. Like the reader's own peek it looks at most one word ahead.
class BitCursor {
 public:
  // `base` is the reader's position, so that position() continues its count.
  explicit BitCursor(const BitReader& reader, uint64_t base = 0)
      : ring_(reader.ring.data()), base_(base) {
    const int32_t index = reader.word_index();
    const unsigned used = reader.bits_consumed();
    win_.next = static_cast<uint32_t>(index + 1);
    if (index >= 0 && used < 32) {
      win_.buf = static_cast<uint64_t>(ring_[static_cast<uint32_t>(index) & kMask]) << (32 + used);
      win_.avail = 32 - int64_t{used};
    }
    start_ = win_.loaded();
  }

  [[nodiscard]] uint32_t read(unsigned n) {
    win_.fill(ring_);
    const uint32_t v = n == 0 ? 0 : static_cast<uint32_t>(win_.buf >> (64 - n));
    win_.take(n);
    return v;
  }

  [[nodiscard]] int code(const DecodeTable& t) {
    win_.fill(ring_);
    const auto w = static_cast<uint32_t>(win_.buf >> 32);
    unsigned i = t.lookup_bits != 0 ? t.lookup[w >> (32 - t.lookup_bits)] : 0;
    if (t.lookup_bits == 0 || t.needs_stepping)
      while (i + 1 < t.size && w < t.entries[i].code) ++i;
    win_.take(t.entries[i].length);
    return t.entries[i].value;
  }

  [[nodiscard]] int code(const DirectTable& t) {
    win_.fill(ring_);
    const uint16_t e = t.entry[win_.buf >> (64 - t.bits)];
    win_.take(e & 0xFF);
    return static_cast<int8_t>(e >> 8);
  }

  // The entry for the next bits, not consumed until take().
  [[nodiscard]] uint32_t peek(const PairTable& t) {
    win_.fill(ring_);
    return t.entry[win_.buf >> (64 - t.bits)];
  }
  void take(uint32_t entry) { win_.take_entry(entry); }

  // Three codes of `t` (at most 32 bits together), of which only the first n (0...3) are
  // consumed: the others are looked up all the same, so that nothing branches on n. Entries as
  // in DirectTable, lengths below 16.
  [[gnu::always_inline]] std::array<uint16_t, 3> codes3(const DirectTable& t, unsigned n) {
    win_.fill(ring_);
    // Four bits of length mask per code; a shift, where a comparison would become a branch.
    const uint32_t keep = 0xFFFu >> (12 - 4 * n);
    std::array<uint16_t, 3> e;
    for (unsigned i = 0; i < 3; ++i) {
      e[i] = t.entry[win_.buf >> (64 - t.bits)];
      win_.take(e[i] & ((keep >> (4 * i)) & 0x0F));
    }
    return e;
  }

  // The loops below work on a local copy of the window, which stays in registers while the
  // samples are stored. Each is a lane: a band's reading advanced one refill (and the lookups it
  // allows) at a time, so that two bands of two frames can share one loop and their chains of
  // dependent lookups run side by side (see together()).

  // A band's 36 samples from codes of `per` samples each (3 for resolution 1, 2 for 2). Three
  // codes of at most 10 bits fit in the 32 bits one refill guarantees.
  template <int per>
  void groups(const GroupTable& t, std::array<int32_t, 36>& q) {
    run(group_lane<per>(t, q));
  }

  // 36 samples of `bits` bits each (1...16), offset by -half: one refill per 32 bits instead of
  // a test per sample.
  void fixed_width(unsigned bits, int32_t half, std::array<int32_t, 36>& q);

  // fixed_width for a width known when compiled: the samples of one refill taken from the same
  // bits by constant shifts, side by side, instead of one after the other.
  template <unsigned bits>
  void fixed_width(int32_t half, std::array<int32_t, 36>& q) {
    static_assert(bits >= 1 && bits <= 16);
    constexpr unsigned kPerFill = 32 / bits;
    constexpr unsigned kFull = 36 / kPerFill * kPerFill;
    constexpr uint64_t kMask = (uint64_t{1} << bits) - 1;
    Window w = win_;
    for (unsigned k = 0; k < kFull; k += kPerFill) {
      w.fill(ring_);
      const uint64_t b = w.buf;
      for (unsigned j = 0; j < kPerFill; ++j)
        q[k + j] = static_cast<int32_t>(b >> (64 - bits * (j + 1)) & kMask) - half;
      w.take(bits * kPerFill);
    }
    if constexpr (kFull < 36) {
      w.fill(ring_);
      const uint64_t b = w.buf;
      for (unsigned j = 0; j < 36 - kFull; ++j)
        q[kFull + j] = static_cast<int32_t>(b >> (64 - bits * (j + 1)) & kMask) - half;
      w.take(bits * (36 - kFull));
    }
    put_back(w);
  }

  // A band's 36 samples from a pair table and its one-code table. With `escapes`, slots of 0
  // stand for a code too long for them, read from the sorted table `full`.
  template <bool escapes = false>
  void codes(const PairTable& pairs, const DirectTable& single, std::array<int32_t, 36>& q,
             const DecodeTable* full = nullptr) {
    run(pair_lane<escapes>(pairs, single, q, full));
  }

 private:
  struct Window {
    uint64_t buf = 0;   // the next bits, first one at the top, zeros below them
    uint64_t next = 0;  // words taken, counted from the ring's start without wrapping
    int64_t avail = 0;  // valid bits in buf, 0...63

    // At least 32 valid bits after it. For single codes the branch is well predicted and
    // keeps the refill off the chain of dependent lookups; the lanes use fill_flat.
    void fill(const uint32_t* ring) {
      if (avail >= 32) return;
      buf |= static_cast<uint64_t>(ring[next++ & kMask]) << (32 - avail);
      avail += 32;
    }
    // fill without a branch, for the lanes: their refills follow no pattern a predictor
    // learns, and a missed branch costs more than the wait for the shift amount.
    [[gnu::always_inline]] void fill_flat(const uint32_t* ring) {
      const uint64_t word = ring[next & kMask];
      const uint64_t need = avail < 32 ? ~uint64_t{0} : 0;
      buf |= (word << ((32 - avail) & 63)) & need;
      next += need & 1;
      avail += static_cast<int64_t>(need & 32);
    }
    void take(unsigned n) {
      buf <<= n;
      avail -= static_cast<int64_t>(n);
    }
    // take for an entry whose low byte is the length: the shift finds it there by itself.
    [[gnu::always_inline]] void take_entry(uint32_t e) {
      buf <<= e & 63;
      avail -= static_cast<int64_t>(e & 0xFF);
    }
    // Bits moved from the ring into the buffer (each word counted once), minus those held.
    [[nodiscard]] uint64_t loaded() const { return next * 32 - static_cast<uint64_t>(avail); }
    // One code by lookup and search, as BitCursor::code.
    [[nodiscard]] int code(const uint32_t* ring, const DecodeTable& t) {
      fill(ring);
      const auto v = static_cast<uint32_t>(buf >> 32);
      unsigned i = t.lookup_bits != 0 ? t.lookup[v >> (32 - t.lookup_bits)] : 0;
      if (t.lookup_bits == 0 || t.needs_stepping)
        while (i + 1 < t.size && v < t.entries[i].code) ++i;
      take(t.entries[i].length);
      return t.entries[i].value;
    }
  };

 public:
  template <int per>
  struct GroupLane {
    static constexpr int kPerFill = 3 * per;
    static_assert(36 % kPerFill == 0);
    Window w;
    const uint32_t* entry;
    unsigned shift;
    int32_t* q;  // the next sample
    int32_t* end;

    [[nodiscard]] bool more() const { return q < end; }
    [[gnu::always_inline]] void unit(const uint32_t* ring) {
      w.fill_flat(ring);
      for (int j = 0; j < kPerFill; j += per) {
        const uint32_t e = entry[w.buf >> shift];
        for (int i = 0; i < per; ++i) q[j + i] = static_cast<int8_t>(e >> (8 * (i + 1)));
        w.take_entry(e);
      }
      q += kPerFill;
    }
    void finish(const uint32_t*) {}
  };

  template <bool escapes>
  struct PairLane {
    // Two lookups, or a lookup and a long code, fit in the 32 bits a refill guarantees.
    static_assert(2 * PairTable::kMaxBits <= 32 && PairTable::kMaxBits + kMaxCodeLength <= 32);
    Window w;
    const uint32_t* entry;
    unsigned shift;
    int32_t* q;     // the next sample
    int32_t* last;  // the band's last sample, which a pair would overrun
    const DirectTable* single;
    const DecodeTable* full;

    [[nodiscard]] bool more() const { return q < last; }
    [[gnu::always_inline]] void step(const uint32_t* ring) {
      const uint32_t e = entry[w.buf >> shift];
      if (escapes && e == 0) {
        *q++ = w.code(ring, *full);
        return;
      }
      q[0] = static_cast<int8_t>(e >> 16);
      q[1] = static_cast<int32_t>(e) >> 24;  // rewritten when alone
      q += e >> 8 & 0xFF;
      w.take_entry(e);
    }
    [[gnu::always_inline]] void unit(const uint32_t* ring) {
      w.fill_flat(ring);
      step(ring);
      if (q < last) step(ring);
    }
    // Whether a code is left over is as good as random: it is looked up either way and
    // consumed, and stored, only when it is.
    void finish(const uint32_t* ring) {
      w.fill_flat(ring);
      const uint16_t e = single->entry[static_cast<uint32_t>(w.buf >> (64 - single->bits))];
      const bool left = q == last;
      if (escapes && left && e == 0) {
        *q = w.code(ring, *full);
        return;
      }
      int32_t unused;
      *(left ? q : &unused) = static_cast<int8_t>(e >> 8);
      w.take(e & (left ? 0xFF : 0));
    }
  };

  // n codes of a table whose entries are as in DirectTable, with lengths of at most 10 bits
  // and nothing else in bits 4 and 5: their entries in out[0...n-1]; out[n...n+2] are written
  // too, with entries looked up but not consumed. For codes that depend on nothing read before
  // them (the scale factor indices, once the SCFI are known): one chain of lookups.
  struct RunLane {
    Window w;
    const uint16_t* entry;
    unsigned shift;
    uint16_t* out;
    uint16_t* end;  // out + n

    [[nodiscard]] bool more() const { return end - out >= 3; }
    [[gnu::always_inline]] void unit(const uint32_t* ring) {
      w.fill_flat(ring);
      for (int i = 0; i < 3; ++i) {
        const uint16_t e = entry[w.buf >> shift];
        out[i] = e;
        w.buf <<= e & 63;
        w.avail -= e & 0x0F;
      }
      out += 3;
    }
    void finish(const uint32_t* ring) {
      w.fill(ring);
      const uint32_t keep = 0xFFFu >> (12 - 4 * static_cast<unsigned>(end - out));
      for (unsigned i = 0; i < 3; ++i) {
        out[i] = entry[w.buf >> shift];
        w.take(out[i] & ((keep >> (4 * i)) & 0x0F));
      }
    }
  };

  // n codes in a row from a table with three in every slot (GroupTable's layout, lengths below
  // 16): their values in out[0...n-1], three per lookup, the last n % 3 one by one from
  // `single`. out[n...n+2] are written too.
  struct TripleLane {
    Window w;
    const uint32_t* entry;
    unsigned shift;
    const DirectTable* single;
    uint8_t* out;
    uint8_t* end;  // out + n

    [[nodiscard]] bool more() const { return end - out >= 3; }
    [[gnu::always_inline]] void unit(const uint32_t* ring) {
      w.fill_flat(ring);
      const uint32_t e = entry[w.buf >> shift];
      const uint32_t values = e >> 8;
      std::memcpy(out, &values, sizeof values);
      out += 3;
      w.take_entry(e);
    }
    void finish(const uint32_t* ring) {
      w.fill(ring);
      const uint32_t keep = 0xFFFu >> (12 - 4 * static_cast<unsigned>(end - out));
      for (unsigned i = 0; i < 3; ++i) {
        const uint16_t e = single->entry[w.buf >> (64 - single->bits)];
        out[i] = static_cast<uint8_t>(e >> 8);
        w.take(e & ((keep >> (4 * i)) & 0x0F));
      }
    }
  };

  [[nodiscard]] TripleLane triple_lane(const GroupTable& t, const DirectTable& single, uint8_t* out,
                                       unsigned n) {
    return {win_, t.entry.data(), 64u - t.bits, &single, out, out + n};
  }

  [[nodiscard]] RunLane run_lane(const DirectTable& t, uint16_t* out, unsigned n) {
    return {win_, t.entry.data(), 64u - t.bits, out, out + n};
  }

  // Lanes on a copy of this cursor's window, put back by run or together.
  template <int per>
  [[nodiscard]] GroupLane<per> group_lane(const GroupTable& t, std::array<int32_t, 36>& q) {
    return {win_, t.entry.data(), 64u - t.bits, q.data(), q.data() + 36};
  }
  template <bool escapes>
  [[nodiscard]] PairLane<escapes> pair_lane(const PairTable& pairs, const DirectTable& single,
                                            std::array<int32_t, 36>& q, const DecodeTable* full) {
    return {win_, pairs.entry.data(), 64u - pairs.bits, q.data(), q.data() + 35, &single, full};
  }

  // Two bands, one lane on each of two cursors, read in one loop while both have codes left.
  template <typename A, typename B>
  [[gnu::always_inline]] static void together(BitCursor& ca, A la, BitCursor& cb, B lb) {
    while (la.more() && lb.more()) {
      la.unit(ca.ring_);
      lb.unit(cb.ring_);
    }
    while (la.more()) la.unit(ca.ring_);
    while (lb.more()) lb.unit(cb.ring_);
    la.finish(ca.ring_);
    lb.finish(cb.ring_);
    ca.put_back(la.w);
    cb.put_back(lb.w);
  }

  // A cursor `bits` further on in the same ring, its position() counting on from this one's:
  // for a frame whose start a length field gives.
  [[nodiscard]] BitCursor ahead(uint64_t bits) const {
    BitCursor c = *this;
    const uint64_t at = win_.loaded() + bits;
    const auto offset = static_cast<unsigned>(at % 32);
    c.win_.next = at / 32 + 1;
    c.win_.buf = static_cast<uint64_t>(ring_[(at / 32) & kMask]) << (32 + offset);
    c.win_.avail = 32 - int64_t{offset};
    return c;
  }

  [[nodiscard]] uint64_t consumed() const { return win_.loaded() - start_; }
  // Bits consumed since the reader's reset.
  [[nodiscard]] uint64_t position() const { return base_ + consumed(); }

  // Moves the reader past everything this cursor consumed.
  void commit(BitReader& reader) const {
    uint64_t left = consumed();
    for (; left >= 32; left -= 32) reader.skip(32);
    reader.skip(static_cast<unsigned>(left));
  }

 private:
  static constexpr uint32_t kMask = kRingWords - 1;

  // Member by member: a copy of the whole struct is done with vector moves, and reading those
  // back right after the scalar stores stalls the store forwarding.
  void put_back(const Window& w);

  template <typename Lane>
  void run(Lane l) {
    while (l.more()) l.unit(ring_);
    l.finish(ring_);
    put_back(l.w);
  }

  const uint32_t* ring_;
  uint64_t base_ = 0;
  uint64_t start_ = 0;
  Window win_;
};

namespace detail {
using FixedWidthFn = void (BitCursor::*)(int32_t, std::array<int32_t, 36>&);
template <std::size_t... i>
constexpr std::array<FixedWidthFn, sizeof...(i)> fixed_widths(std::index_sequence<i...>) {
  return {&BitCursor::fixed_width<static_cast<unsigned>(i + 1)>...};
}
inline constexpr std::array<FixedWidthFn, 16> kFixedWidths =
    fixed_widths(std::make_index_sequence<16>{});
}  // namespace detail

inline void BitCursor::fixed_width(unsigned bits, int32_t half, std::array<int32_t, 36>& q) {
  (this->*detail::kFixedWidths[bits - 1])(half, q);
}

inline void BitCursor::put_back(const Window& w) {
  win_.buf = w.buf;
  win_.next = w.next;
  win_.avail = w.avail;
}

}  // namespace varq::dec
