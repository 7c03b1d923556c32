/*
 * Writes a quantised frame as bits in three parts: resolutions with the mid/side flags, then scale
 * factors, then samples. A band whose resolution is 0 sends nothing in the later parts. Scale
 * factors are coded as differences from the last index of the same channel and band, which
 * StreamWriter holds across frames, so frames must be written in stream order.
 */
#include <algorithm>

#include "encoder/stream_writer.h"
#include "format/frame_syntax.h"

namespace varq::enc {

namespace {

constexpr int kMinDelta = -5, kMaxDelta = 3;  // resolution deltas with their own code
constexpr int kMaxScfDelta = 7;
constexpr int kAgeLimit = 31;  // older first indices are sent absolutely

void put_code(BitWriter& b, const CodeTable& table, int value) {
  const CodeEntry& e = table.code_for(value);
  put_bits(b, e.bits, e.length);
}

// Resolutions outside what a frame can carry are limited, never read past a table.
int carried_res(int r) {
  return std::clamp(r, -1, 15);
}

void write_band_params(BitWriter& b, const EncoderSettings& s, const QuantFrame& f, int max_band) {
  const CodeTable& delta = resolution_delta_table();
  for (int band = 0; band <= max_band; ++band) {
    for (int c = 0; c < 2; ++c) {
      const int r = carried_res(f.res[c][band]);
      if (band == 0) {
        put_bits(b, static_cast<uint32_t>(r), 4);
        continue;
      }
      // Both sides are limited first, so the difference is between values as sent. Going from 4 to
      // 6 has its own code; from 2 to 9 the step of 7 exceeds 3, so an escape and the plain 4 bits
      // go out.
      const int d = r - carried_res(f.res[c][band - 1]);
      if (d >= kMinDelta && d <= kMaxDelta) {
        put_code(b, delta, d);
      } else {
        put_code(b, delta, kResolutionDeltaEscape);
        put_bits(b, static_cast<uint32_t>(r), 4);
      }
    }
    if (s.ms != 0 && (f.res[0][band] != 0 || f.res[1][band] != 0))
      put_bits(b, f.ms_flags[band] ? 1u : 0u, 1);
  }
}

int scfi_of(const int (&idx)[3]) {
  // For example {10, 12, 12} gives 1, {10, 10, 12} gives 2, three equal indices give 3 and no
  // equal neighbours give 0.
  return 2 * (idx[0] == idx[1]) + (idx[1] == idx[2]);
}

// Which of the three indices are sent, and how many, for each SCFI.
constexpr int kSentIndex[4][3] = {{0, 1, 2}, {0, 1, -1}, {0, 2, -1}, {0, -1, -1}};
constexpr int kSentCount[4] = {3, 2, 2, 1};

// The indices each sent one stands for (SCFI 1: idx[1] = idx[2]; 2: idx[0] = idx[1]; 3: all).
void zero_represented(int (&idx)[3], int scfi, int k) {
  const int sent = kSentIndex[scfi][k];
  idx[sent] = 0;
  if (scfi == 1 && sent == 1) idx[2] = 0;
  if (scfi == 2 && sent == 0) idx[1] = 0;
  if (scfi == 3) idx[1] = idx[2] = 0;
}

void write_band_scf(StreamWriter& w, EncoderSettings& s, int (&idx)[3], int scfi, int c, int b) {
  const CodeTable& delta = scf_delta_table();
  int ref = w.last_scf[c][b];
  for (int k = 0; k < kSentCount[scfi]; ++k) {
    const int value = idx[kSentIndex[scfi][k]];
    const int d = value - ref;
    // An escape sets the age to 0 and each frame adds 1, so 32 frames later the first index is
    // forced absolute again if no other escape came between.
    const bool forced = k == 0 && w.scf_age[c][b] > kAgeLimit && value >= 0;
    if (d < -kMaxScfDelta || d > kMaxScfDelta || forced) {
      put_code(w.bits, delta, kScfDeltaEscape);
      // A negative index does not fit the 6-bit field; it is sent as 0 and counted as clipping.
      if (value < 0) {
        zero_represented(idx, scfi, k);
        ++s.clip_count;
      }
      put_bits(w.bits, static_cast<uint32_t>(std::min(idx[kSentIndex[scfi][k]], 63)), 6);
      w.scf_age[c][b] = 0;
    } else {
      put_code(w.bits, delta, d);
    }
    ref = idx[kSentIndex[scfi][k]];
  }
  w.last_scf[c][b] = ref;
}

void write_scale_factors(StreamWriter& w, EncoderSettings& s, QuantFrame& f, int max_band) {
  // Entries are filled only where the resolution is not 0, and the second loop reads them under
  // the same test.
  int scfi[2][kBands];
  for (int b = 0; b <= max_band; ++b)
    for (int c = 0; c < 2; ++c)
      if (f.res[c][b] != 0) {
        scfi[c][b] = scfi_of(f.scf[c][b]);
        put_code(w.bits, scfi_table(), scfi[c][b]);
      }
  for (int b = 0; b <= max_band; ++b) {
    for (int c = 0; c < 2; ++c)
      if (f.res[c][b] != 0) write_band_scf(w, s, f.scf[c][b], scfi[c][b], c, b);
    // Bands that sent nothing age too, so one that returns after a long pause starts with an
    // absolute index.
    for (int c = 0; c < 2; ++c) ++w.scf_age[c][b];
  }
}

// Values of one band as the tables of resolution r code them: grouped for r = 1 and 2.
int band_values(const int* q, int r, int* v) {
  const int top = 2 * kHalfRange[r];
  auto s = [&](int i) { return std::clamp(q[i], 0, top); };
  if (r == 1) {
    // Three values in base 3 make one symbol: 2, 0, 1 become 2 + 3 * 0 + 9 * 1 = 11. For r = 2
    // pairs are packed in base 5 in the same way.
    for (int g = 0; g < 12; ++g) v[g] = s(3 * g) + 3 * s(3 * g + 1) + 9 * s(3 * g + 2);
    return 12;
  }
  if (r == 2) {
    for (int g = 0; g < 18; ++g) v[g] = s(2 * g) + 5 * s(2 * g + 1);
    return 18;
  }
  for (int i = 0; i < kBandSamples; ++i) v[i] = s(i) - kHalfRange[r];
  return kBandSamples;
}

// Whether table a codes the values in fewer bits than table b (both lengths in one pass).
bool a_is_shorter(const CodeTable& a, const CodeTable& b, const int* v, int n) {
  int bits_a = 0, bits_b = 0;
  for (int i = 0; i < n; ++i) {
    bits_a += a.code_for(v[i]).length;
    bits_b += b.code_for(v[i]).length;
  }
  // A tie goes to table b.
  return bits_a < bits_b;
}

void write_band_samples(BitWriter& b, const int* q, int r) {
  if (r <= 0) return;
  // Resolutions from 8 up go out as plain fields of r - 1 bits, 7 bits for 8 and 14 for 15, with
  // no table bit before them.
  if (r >= 8) {
    const int top = 2 * kHalfRange[r];
    for (int i = 0; i < kBandSamples; ++i)
      put_bits(b, static_cast<uint32_t>(std::clamp(q[i], 0, top)), r - 1);
    return;
  }
  int v[kBandSamples];
  const int n = band_values(q, r, v);
  const CodeTable& a = sample_table(r, false);
  const CodeTable& t_b = sample_table(r, true);
  const bool use_a = a_is_shorter(a, t_b, v, n);
  put_bits(b, use_a ? 0u : 1u, 1);
  const CodeTable& t = use_a ? a : t_b;
  for (int i = 0; i < n; ++i) put_code(b, t, v[i]);
}

}  // namespace

void write_frame(StreamWriter& w, EncoderSettings& s, QuantFrame& f) {
  const int max_band = std::clamp(s.max_band, 0, kBands - 1);
  write_band_params(w.bits, s, f, max_band);
  write_scale_factors(w, s, f, max_band);
  // q is indexed by band and then channel, res by channel and then band.
  for (int b = 0; b <= max_band; ++b)
    for (int c = 0; c < 2; ++c) write_band_samples(w.bits, f.q[b][c], carried_res(f.res[c][b]));
}

}  // namespace varq::enc
