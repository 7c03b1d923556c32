/*
 * Builds the lookup tables for the entropy codes, once, into one static CodeBook. build_code_book
 * first makes the sorted decode tables, then derives wider lookups from them or straight from the
 * code definitions. The order matters: the pair, triple and short tables and lane_kinds read
 * direct tables filled earlier, and a direct table left at bits 0 tells later steps that its codes
 * need a search. A table is indexed by the next bits of the stream, first bit on top, and the low
 * bits of an entry hold the length to consume.
 */
#include "decoder/code_reader.h"

#include <algorithm>

namespace varq::dec {
namespace {

void build_direct(const DecodeTable& t, DirectTable& d) {
  // Returning here leaves bits at 0, the mark that build_pairs, build_short and the lane choice
  // test for.
  if (t.needs_stepping || t.lookup_bits == 0) return;
  d.bits = t.lookup_bits;
  for (uint32_t j = 0; j < (1u << t.lookup_bits); ++j) {
    const SortedCode& e = t.entries[t.lookup[j]];
    // Value -2 with length 5 is stored as 0xFE05; readers get the sign back by casting the high
    // byte to int8_t.
    d.entry[j] = static_cast<uint16_t>(static_cast<uint8_t>(e.value) << 8 | e.length);
  }
}

void build_pairs(const DirectTable& d, PairTable& p) {
  if (d.bits == 0) return;
  // Two full lookups side by side, but at most 11 bits: a 5-bit table gives 10, a 10-bit table 11.
  p.bits = static_cast<uint8_t>(std::min(2 * d.bits, PairTable::kMaxBits));
  const unsigned k = p.bits;
  p.entry.assign(std::size_t{1} << k, 0);
  const auto value = [](uint16_t e) { return static_cast<uint32_t>(static_cast<uint8_t>(e >> 8)); };
  for (uint32_t j = 0; j < (1u << k); ++j) {
    const uint16_t first = d.entry[j >> (k - d.bits)];
    const unsigned len1 = first & 0xFF;
    if (len1 == 0) continue;  // a long code: the entry stays 0
    // The second code's lookup bits, zero-padded past the window; it counts only when it ends
    // inside the window, where the padding cannot have chosen it.
    const uint32_t rest = (j << len1) & ((1u << k) - 1);
    const uint16_t second = d.entry[rest >> (k - d.bits)];
    const unsigned len2 = second & 0xFF;
    // In an 11-bit window lengths 5 and 6 make a pair; with 5 and 7 only the first code is entered
    // and consumed.
    const bool both = len2 != 0 && len1 + len2 <= k;
    // Values 1 (length 3) and -1 (length 4) give 0xFF010207: total length 7, two codes, then one
    // byte per value.
    p.entry[j] = (len1 + (both ? len2 : 0)) | (both ? 2u : 1u) << 8 | value(first) << 16 |
                 (both ? value(second) : 0u) << 24;
  }
}

int longest_code(const CodeTable& t) {
  int n = 0;
  for (const CodeEntry& e : t.entries) n = std::max(n, static_cast<int>(e.length));
  return n;
}

// Every slot of a table `bits` wide that starts with a code gets that code's entry.
template <typename Entry>
void fill_slots(const CodeTable& t, int bits, Entry* slots, Entry (*entry)(int value, int length)) {
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const CodeEntry& e = t.entries[i];
    // Must not be negative, so `bits` has to be at least the longest code. In a 5-bit table the
    // 3-bit code 101 has 2 spare bits and fills slots 20 to 23.
    const int spare = bits - e.length;
    const uint32_t first = static_cast<uint32_t>(e.bits) << spare;
    const Entry v = entry(t.first_value + static_cast<int>(i), e.length);
    for (uint32_t j = 0; j < (1u << spare); ++j) slots[first + j] = v;
  }
}

uint16_t value_entry(int value, int length) {
  return static_cast<uint16_t>(static_cast<uint8_t>(value) << 8 | length);
}

void build_full(const CodeTable& t, DirectTable& d) {
  // As wide as the longest code, so one lookup settles each code without a search; the array's
  // 1024 slots allow at most 10 bits.
  d.bits = static_cast<uint8_t>(longest_code(t));
  fill_slots(t, d.bits, d.entry.data(), value_entry);
}

void build_short(const CodeTable& t, const DirectTable& direct, DirectTable& d) {
  // A table that already has a direct lookup needs no short one; bits then stays 0 and build_pairs
  // skips it as well.
  if (direct.bits != 0) return;
  d.bits = 10;
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const CodeEntry& e = t.entries[i];
    if (e.length > d.bits) continue;  // its slots keep 0: a search in the sorted table
    const int spare = d.bits - e.length;
    const uint32_t first = static_cast<uint32_t>(e.bits) << spare;
    for (uint32_t j = 0; j < (1u << spare); ++j)
      d.entry[first + j] = value_entry(t.first_value + static_cast<int>(i), e.length);
  }
}

template <int base>
uint32_t group_entry(int value, int length) {
  // Resolution 1: value = (q0 + 1) + 3 (q1 + 1) + 9 (q2 + 1); 2: value = (q0 + 2) + 5 (q1 + 2).
  const int half = base / 2;
  uint32_t e = static_cast<uint32_t>(length);
  // Takes the samples off as digits, lowest first: in base 3, value 14 has the digits 2, 1, 1 and
  // gives the samples 1, 0, 0. The value must not be negative, or % would yield negative digits.
  for (int k = 0, v = value; k < (base == 3 ? 3 : 2); ++k, v /= base)
    e |= static_cast<uint32_t>(static_cast<uint8_t>(v % base - half)) << (8 * (k + 1));
  return e;
}

void build_groups(const CodeTable& t, int res, GroupTable& g) {
  g.bits = static_cast<uint8_t>(longest_code(t));
  // Resolution 1 unpacks three base-3 digits per code, resolution 2 two base-5 digits.
  fill_slots(t, g.bits, g.entry.data(), res == 1 ? group_entry<3> : group_entry<5>);
}

// Three codes of `d` per slot, where every three codes fit in `bits`.
void build_triples(const DirectTable& d, int bits, GroupTable& g) {
  const auto k = static_cast<unsigned>(bits);
  g.bits = static_cast<uint8_t>(bits);
  for (uint32_t j = 0; j < (1u << k); ++j) {
    uint32_t e = 0, rest = j;
    unsigned length = 0;
    for (int i = 0; i < 3; ++i) {
      const uint16_t code = d.entry[rest >> (k - d.bits)];
      length += code & 0xFF;
      // Drops the code just read and keeps the index at k bits, so that the next code again starts
      // at the top.
      rest = (rest << (code & 0xFF)) & ((1u << k) - 1);
      e |= static_cast<uint32_t>(code >> 8) << (8 * (i + 1));
    }
    // The values start at bit 8, which leaves the low byte free for the sum of the three lengths.
    g.entry[j] = e | length;
  }
}

void build_scf_index(const CodeTable& t, DirectTable& d) {
  d.bits = 10;
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const CodeEntry& e = t.entries[i];
    const int value = t.first_value + static_cast<int>(i);
    const int spare = d.bits - e.length;
    const uint32_t first = static_cast<uint32_t>(e.bits) << spare;
    for (uint32_t j = 0; j < (1u << spare); ++j) {
      const bool escape = value == kScfDeltaEscape;
      // The six raw bits must directly follow the code, so j & 63 fits an escape code of 4 bits,
      // which leaves exactly 6 spare. Raw bits 37 then give 0x258A: index 37, the flag 0x80 and
      // length 10.
      d.entry[first + j] =
          escape ? static_cast<uint16_t>((j & 63) << 8 | kAbsoluteIndex | (e.length + 6))
                 : value_entry(value, e.length);
    }
  }
}

void build_code_book(CodeBook& b) {
  build_decode_table(scfi_table(), b.scfi);
  build_decode_table(resolution_delta_table(), b.resolution_delta);
  build_decode_table(scf_delta_table(), b.scf_delta);
  for (int res = 1; res <= 7; ++res)
    for (int t = 0; t < 2; ++t) {
      build_decode_table(sample_table(res, t == 1), b.samples[res][t]);
      build_direct(b.samples[res][t], b.samples_direct[res][t]);
      if (res >= 3) build_pairs(b.samples_direct[res][t], b.samples_pair[res][t]);
    }
  build_direct(b.scf_delta, b.scf_delta_direct);
  build_full(scfi_table(), b.scfi_direct);
  build_full(resolution_delta_table(), b.resolution_delta_direct);
  build_scf_index(scf_delta_table(), b.scf_index);
  // Three times the longest code, so that even three longest codes fit in a slot; scfi_direct must
  // be filled before.
  build_triples(b.scfi_direct, 3 * b.scfi_direct.bits, b.scfi_triples);
  build_pairs(b.resolution_delta_direct, b.resolution_delta_pairs);
  for (uint32_t& e : b.resolution_delta_pairs.entry) {
    const bool escape = static_cast<int8_t>(e >> 16) == kResolutionDeltaEscape ||
                        static_cast<int8_t>(e >> 24) == kResolutionDeltaEscape;
    // A slot with a single code or with an escape is cleared, because 0 sends the reader to the
    // one-by-one path.
    if ((e >> 8 & 0xFF) != 2 || escape) e = 0;
  }
  for (int res = 1; res <= 7; ++res)
    for (int t = 0; t < 2; ++t) {
      build_short(sample_table(res, t == 1), b.samples_direct[res][t], b.samples_short[res][t]);
      // Slots of long codes are 0 in the short table and stay 0 in the pairs, where PairLane takes
      // them as the sign to search.
      build_pairs(b.samples_short[res][t], b.samples_short_pair[res][t]);
    }
  for (int res = 1; res <= 2; ++res)
    for (int t = 0; t < 2; ++t) build_groups(sample_table(res, t == 1), res, b.groups[res][t]);
  for (int res = 1; res <= 7; ++res)
    for (int t = 0; t < 2; ++t) {
      // samples_direct must be complete here, since its bits decide between plain pairs and pairs
      // with a search.
      const uint64_t kind = res == 1                             ? kGroupsOf3
                            : res == 2                           ? kGroupsOf2
                            : b.samples_direct[res][t].bits == 0 ? kPairsAndSearch
                                                                 : kPairs;
      // Resolution 3 with table B lands in bits 28 to 31. The OR relies on lane_kinds starting at
      // 0; the fields of resolution 0 stay 0, which reads as kGroupsOf3, so they must not be used
      // to choose a lane.
      b.lane_kinds |= kind << (4 * (2 * res + t));
    }
}

}  // namespace

const CodeBook& code_book() {
  // Built in place in zeroed memory: a copy or a cleared local would touch every page of the
  // book at start, also those of the tables left empty.
  constinit static CodeBook book;
  // The initializer runs the build on the first call only; a thread that calls meanwhile waits
  // until the book is complete.
  static const bool built = (build_code_book(book), true);
  (void)built;
  return book;
}

}  // namespace varq::dec
