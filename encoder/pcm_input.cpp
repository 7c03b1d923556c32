/*
 * Turns input bytes into scaled left, right, mid and side samples in a PcmWindow. read_pcm_block
 * reads items, each one sample per channel, into the source's buffer; once resample_input has
 * attached a resampler, it asks that for values instead, and pull_values feeds the resampler
 * through the same buffer. Values are then scaled, offset and stored in all four arrays, with a
 * shorter path for 16-bit stereo. resample_input belongs after the format is known and before the
 * first block is read.
 */
#include "encoder/pcm_input.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "encoder/downmix.h"
#include "encoder/resample.h"

namespace varq::enc {

namespace {

// The two offsets differ, so a zero item gives left 2^-9, right 2^-10, mid 3 * 2^-11 and side
// 2^-11, none of them zero.
constexpr float kLeftOffset = 0.001953125f;    // 2^-9
constexpr float kRightOffset = 0.0009765625f;  // 2^-10

int8_t s8(uint8_t b) {
  return static_cast<int8_t>(b);
}

}  // namespace

PcmSource::~PcmSource() {
  close_pcm_input(*this);
}

bool input_at_end(const PcmSource& s) {
  // The stream can be at its end while the resampler still has samples to give, so the resampler
  // decides.
  if (s.resampler) return resampler_drained(*s.resampler);
  // feof turns true only after a read has hit the end, so a last block that was exactly full is
  // noticed one read later.
  return s.stream == nullptr || std::feof(s.stream) || std::ferror(s.stream);
}

// Bytes below the top two form the fraction: the 24-bit bytes 80 00 40 (hex) give 0.5 + 0 + 16384
// = 16384.5. In 8-bit data 0 gives -32768 and 128 gives 0.
float sample_value(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1:
      return static_cast<float>((p[0] - 128) * 256);
    case 2:
      return static_cast<float>(p[0] + s8(p[1]) * 256);
    case 3:
      return p[0] / 256.0f + p[1] + static_cast<float>(s8(p[2]) * 256);
    default:
      return static_cast<float>(p[0] / 65536.0 + p[1] / 256.0 + p[2] + s8(p[3]) * 256);
  }
}

float float_sample_value(const uint8_t* p, int bytes) {
  constexpr double kLimit = 2147483648.0;  // far beyond full scale, yet finite in every sum
  uint64_t bits = 0;
  for (int i = bytes - 1; i >= 0; --i) bits = bits << 8 | p[i];
  const double x = bytes == 8 ? std::bit_cast<double>(bits)
                              : double(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  // Tested before the clamp, since not-a-number compares false with both limits and would pass
  // through.
  if (std::isnan(x)) return 0;
  return static_cast<float>(std::clamp(x * 32768.0, -kLimit, kLimit));
}

namespace {

float value_at(const PcmSource& s, const uint8_t* p) {
  return s.floating ? float_sample_value(p, s.bytes) : sample_value(p, s.bytes);
}

// The values of one item before scaling: one for mono, else left and right (mixed down from
// three channels and more).
void item_values(const PcmSource& s, const DownmixMatrix& m, const uint8_t* item, float* out) {
  if (s.channels <= 2) {
    for (int c = 0; c < s.channels; ++c) out[c] = value_at(s, item + c * s.bytes);
    return;
  }
  float l = 0, r = 0;
  for (int c = 0; c < s.channels; ++c) {
    const float v = value_at(s, item + c * s.bytes);
    l += m.left[size_t(c)] * v;
    r += m.right[size_t(c)] * v;
  }
  out[0] = l;
  out[1] = r;
}

// Scaled and offset values of one item whose values are `v` (one for mono, else two).
void scale_item(int channels, const float* v, float sl, float sr, float& l, float& r) {
  // A mono item uses only the left scale, and its two sides differ just by the offsets.
  if (channels == 1) {
    const float u = v[0] * sl;
    l = u + kLeftOffset;
    r = u + kRightOffset;
    return;
  }
  l = v[0] * sl + kLeftOffset;
  r = v[1] * sr + kRightOffset;
}

void store(PcmWindow& w, int at, float l, float r) {
  w.ch[kLeft][at] = l;
  w.ch[kRight][at] = r;
  w.ch[kMid][at] = 0.5f * (l + r);
  w.ch[kSide][at] = 0.5f * (l - r);
}

// Must give the same values as stereo16_block, since one block can use both.
inline void stereo16_item(const uint8_t* item, float sl, float sr, float& l, float& r) {
  l = static_cast<float>(item[0] + s8(item[1]) * 256) * sl + kLeftOffset;
  r = static_cast<float>(item[2] + s8(item[3]) * 256) * sr + kRightOffset;
}

// stereo16_item and the mid and side values for groups of four items; returns how many items
// it did (none where memory order is not little-endian).
int stereo16_block(const uint8_t* items, int n, float sl, float sr, PcmWindow& w, int k) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  using Shorts = int16_t __attribute__((vector_size(16)));
  using Floats = float __attribute__((vector_size(16)));
  int i = 0;
  // Each round takes four items of 4 bytes. Up to three left over fall to the caller's loop: n =
  // 10 does 8 here and leaves 2.
  for (; i + 4 <= n; i += 4) {
    Shorts v;
    std::memcpy(&v, items + 4 * i, sizeof v);
    const Floats l =
        __builtin_convertvector(__builtin_shufflevector(v, v, 0, 2, 4, 6), Floats) * sl +
        kLeftOffset;
    const Floats r =
        __builtin_convertvector(__builtin_shufflevector(v, v, 1, 3, 5, 7), Floats) * sr +
        kRightOffset;
    const Floats mid = 0.5f * (l + r), side = 0.5f * (l - r);
    std::memcpy(&w.ch[kLeft][k + i], &l, sizeof l);
    std::memcpy(&w.ch[kRight][k + i], &r, sizeof r);
    std::memcpy(&w.ch[kMid][k + i], &mid, sizeof mid);
    std::memcpy(&w.ch[kSide][k + i], &side, sizeof side);
  }
  return i;
#else
  (void)items, (void)n, (void)sl, (void)sr, (void)w, (void)k;
  return 0;
#endif
}

size_t item_bytes(const PcmSource& s) {
  // The upper limit matches PcmSource::buffer, which holds kFrameSamples items of 64 bytes. Zero
  // marks an input that cannot be read, and the callers then deliver nothing.
  const size_t item = static_cast<size_t>(s.bytes) * static_cast<size_t>(s.channels);
  const bool usable =
      item != 0 && item <= size_t(kMaxSampleBytes) * kMaxInputChannels && s.stream != nullptr;
  return usable ? item : 0;
}

// The resampler's input: whole items turned into their values, as many as one read gives.
int pull_values(void* context, float* out, int max_items) {
  PcmSource& s = *static_cast<PcmSource*>(context);
  const size_t item = item_bytes(s);
  if (item == 0) return 0;
  const size_t got = std::fread(s.buffer.data(), item, static_cast<size_t>(max_items), s.stream);
  const DownmixMatrix m = downmix_matrix(s.channels, s.channel_mask);
  const int width = s.channels == 1 ? 1 : 2;
  for (size_t i = 0; i < got; ++i) item_values(s, m, s.buffer.data() + i * item, out + i * width);
  return static_cast<int>(got);
}

int read_resampled(PcmSource& s, int n, PcmWindow& w, int k, float sl, float sr, bool& silent) {
  const int width = s.channels == 1 ? 1 : 2;
  float* v = s.values.data();
  const int got = resample_block(*s.resampler, v, n, pull_values, &s);
  // Tested before scale_item adds the offsets, which make even zero input non-zero.
  silent = std::all_of(v, v + got * width, [](float x) { return x == 0; });
  std::fill(v + got * width, v + n * width, 0.0f);
  for (int i = 0; i < n; ++i) {
    float l, r;
    scale_item(width, v + i * width, sl, sr, l, r);
    store(w, k + i, l, r);
  }
  return got;
}

}  // namespace

int read_pcm_block(PcmSource& s, int n, PcmWindow& w, int k, float sl, float sr, bool& silent) {
  n = std::clamp(n, 0, kFrameSamples);
  // With n = 1152, k can be at most 1600 - 1152 = 448, which keeps the writes inside the arrays.
  k = std::clamp(k, 0, kWindowLength - n);
  const size_t item = item_bytes(s);
  if (item == 0) {
    silent = true;
    return 0;
  }
  if (s.resampler) return read_resampled(s, n, w, k, sl, sr, silent);
  const size_t got = std::fread(s.buffer.data(), item, static_cast<size_t>(n), s.stream);
  const uint8_t* begin = s.buffer.data();
  const uint8_t* end = begin + got * item;
  // Looks only at bytes actually read, before the padding; a read that gives nothing counts as
  // silent.
  silent = std::all_of(begin, end, [](uint8_t b) { return b == 0; });
  // A short read is padded to n items of value zero, which for unsigned 8-bit data is the byte
  // 0x80. All n entries are stored, though the return value counts only those read.
  std::memset(s.buffer.data() + got * item, s.bytes == 1 ? 0x80 : 0, (n - got) * item);
  const bool plain_stereo = s.bytes == 2 && s.channels == 2;
  int i = plain_stereo ? stereo16_block(s.buffer.data(), n, sl, sr, w, k) : 0;
  const DownmixMatrix m = downmix_matrix(s.channels, s.channel_mask);
  for (; i < n; ++i) {
    float l, r;
    if (plain_stereo) {  // the usual layout, without the per-sample dispatch; the same values
      stereo16_item(s.buffer.data() + i * item, sl, sr, l, r);
    } else {
      float v[2];
      item_values(s, m, s.buffer.data() + i * item, v);
      scale_item(s.channels, v, sl, sr, l, r);
    }
    store(w, k + i, l, r);
  }
  return static_cast<int>(got);
}

bool block_align_matches(const PcmSource& s) {
  return s.raw || s.block_align == s.channels * s.bytes;
}

int resample_input(PcmSource& s) {
  const double to = coded_rate(s.rate);
  // Headerless input is refused even when its rate is a coded one.
  if (to == 0 || s.raw || s.channels < 1 || s.channels > kMaxInputChannels) return -1;
  if (to == double(s.rate)) return 0;
  s.resampler = make_resampler(double(s.rate), to, s.channels == 1 ? 1 : 2);
  if (!s.resampler) return -1;
  s.sample_count = resampled_length(*s.resampler, s.sample_count);
  s.rate = to;
  return 0;
}

}  // namespace varq::enc
