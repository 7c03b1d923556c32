/*
 * Builds WAVE and AIFF headers and moves sample pairs to a descriptor, directly through
 * write_pairs or gathered in a PcmBuffer. Headers and samples alike end in write_all, which
 * retries, waits or gives up, and keeps the first error in a global for take_write_error. The
 * buffer's contents reach the descriptor only when it is full or flushed, so flush it before
 * seeking, writing a header or closing. Losses are counted in pairs, since one flush can drop
 * samples from several earlier calls.
 */
#include "decoder/pcm_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/console.h"

namespace varq::dec {
namespace {

void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_be(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

constexpr long double kWaveSizeCap = 4294967040.0L;

// Sizes are computed as long double so that they cannot wrap before this test. An unknown length
// in 16-bit stereo gives 17179869180 bytes and is stored as 0xFFFFFF00.
uint32_t wave_size(long double size) {
  return size >= kWaveSizeCap ? 0xFFFFFF00u : static_cast<uint32_t>(size);
}

int g_write_error = 0;

// Only space can come back, and only when someone is there to free it.
bool worth_waiting(int e) {
  return (e == ENOSPC || e == EDQUOT) && console_is_terminal();
}

}  // namespace

// The outer size is the data size plus 36, the header without its first 8 bytes. For 44100 pairs
// of 16-bit stereo, d is 176400 and the outer size 176436.
std::array<uint8_t, 44> wave_header(double rate, int bits, int channels, uint32_t pairs) {
  const int b = (bits + 7) / 8;
  const long double d = static_cast<long double>(channels) * b * pairs;
  const auto sample_rate = static_cast<uint32_t>(rate + 0.5);
  std::array<uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put_le(&h[4], wave_size(d + 36), 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le(&h[16], 16, 4);
  put_le(&h[20], 1, 2);
  put_le(&h[22], static_cast<uint32_t>(channels), 2);
  put_le(&h[24], sample_rate, 4);
  put_le(&h[28], sample_rate * static_cast<uint32_t>(channels * b), 4);
  put_le(&h[32], static_cast<uint32_t>(channels * b), 2);
  put_le(&h[34], static_cast<uint32_t>(bits), 2);
  std::memcpy(&h[36], "data", 4);
  put_le(&h[40], wave_size(d), 4);
  return h;
}

// For 44100, frexp gives exp 16, so the exponent field is 16398 (0x400E) and the mantissa begins
// with 0xAC44. As f is at least 0.5, the top mantissa bit is set, which this format stores
// explicitly. Zero, negative, infinite and NaN values give ten zero bytes.
std::array<uint8_t, 10> extended_bytes(double value) {
  std::array<uint8_t, 10> x{};
  if (!(value > 0) || !std::isfinite(value)) return x;
  int exp = 0;
  const double f = std::frexp(value, &exp);  // value = f * 2^exp, 0.5 <= f < 1
  const auto mantissa = static_cast<uint64_t>(std::ldexp(f, 64));
  put_be(&x[0], static_cast<uint32_t>(16383 + exp - 1), 2);
  put_be(&x[2], static_cast<uint32_t>(mantissa >> 32), 4);
  put_be(&x[6], static_cast<uint32_t>(mantissa), 4);
  return x;
}

std::array<uint8_t, 54> aiff_header(double rate, int bits, int channels, uint32_t pairs) {
  // A divisor below, so both channels and bits must be at least 1.
  const int frame_bytes = channels * ((bits + 7) / 8);
  // Sizes that would pass 32 bits (also the unknown length) are capped so that the three
  // length fields still agree with each other.
  const uint32_t max_pairs = (0xFFFFFF00u - 46u) / static_cast<uint32_t>(frame_bytes);
  // In 16-bit stereo the limit is 1073741748 pairs, or 4294966992 bytes of samples.
  if (pairs > max_pairs) pairs = max_pairs;
  const uint32_t h = pairs * static_cast<uint32_t>(frame_bytes);
  std::array<uint8_t, 54> a{};
  std::memcpy(a.data(), "FORM", 4);
  put_be(&a[4], h + 46, 4);
  std::memcpy(&a[8], "AIFFCOMM", 8);
  put_be(&a[16], 18, 4);
  put_be(&a[20], static_cast<uint32_t>(channels), 2);
  put_be(&a[22], pairs, 4);
  put_be(&a[26], static_cast<uint32_t>(bits), 2);
  const auto ext = extended_bytes(rate);
  std::memcpy(&a[28], ext.data(), ext.size());
  std::memcpy(&a[38], "SSND", 4);
  // The 8 extra bytes are the chunk's offset and block size, which stay zero from the array's
  // initialisation.
  put_be(&a[42], h + 8, 4);
  return a;
}

std::array<uint8_t, 58> float_wave_header(double rate, int channels, uint32_t pairs) {
  const long double d = static_cast<long double>(channels) * 4 * pairs;
  const auto sample_rate = static_cast<uint32_t>(rate + 0.5);
  std::array<uint8_t, 58> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put_le(&h[4], wave_size(d + 50), 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le(&h[16], 18, 4);
  put_le(&h[20], 3, 2);  // IEEE float
  put_le(&h[22], static_cast<uint32_t>(channels), 2);
  put_le(&h[24], sample_rate, 4);
  put_le(&h[28], sample_rate * static_cast<uint32_t>(channels * 4), 4);
  put_le(&h[32], static_cast<uint32_t>(channels * 4), 2);
  put_le(&h[34], 32, 2);
  put_le(&h[36], 0, 2);  // no extension
  std::memcpy(&h[38], "fact", 4);
  put_le(&h[42], 4, 4);
  put_le(&h[46], pairs == kUnknownLength ? 0xFFFFFF00u : pairs, 4);
  std::memcpy(&h[50], "data", 4);
  put_le(&h[54], wave_size(d), 4);
  return h;
}

bool write_header(int fd, const OutputFormat& format, double rate, uint32_t pairs) {
  if (format.header == HeaderKind::wave && format.floats) {
    const auto h = float_wave_header(rate, 2, pairs);
    return write_all(fd, h.data(), h.size()) == h.size();
  }
  if (format.header == HeaderKind::wave) {
    const auto h = wave_header(rate, 16, 2, pairs);
    return write_all(fd, h.data(), h.size()) == h.size();
  }
  if (format.header == HeaderKind::aiff) {
    const auto h = aiff_header(rate, 16, 2, pairs);
    return write_all(fd, h.data(), h.size()) == h.size();
  }
  return true;
}

// The caller's samples are left swapped when big_endian is set, so passing the same span again
// would swap them back.
std::size_t write_pairs(int fd, std::span<int16_t> samples, bool big_endian) {
  if (big_endian)
    for (int16_t& s : samples) {
      const auto u = static_cast<uint16_t>(s);
      s = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
  const std::size_t bytes = samples.size() * sizeof(int16_t);
  return write_all(fd, reinterpret_cast<const uint8_t*>(samples.data()), bytes) / 4;
}

// Flushes only when the next pair finds no room, so a block filled exactly stays held until the
// next call or flush. With 1152 pairs a call, the 57th finds 4096 bytes free: it copies 1024
// pairs, flushes, then stores the other 128.
std::size_t PcmBuffer::add(int fd, const int16_t* samples, std::size_t n, bool big_endian) {
  if (fd == kNullDevice) return 0;
  pair_bytes_ = 4;
  std::size_t lost = 0;
  for (std::size_t i = 0; i < n;) {
    if (used_ == kBytes) lost += flush(fd);
    const std::size_t take = std::min(n - i, (kBytes - used_) / 4);
    uint8_t* out = bytes_.data() + used_;
    const int16_t* in = samples + 2 * i;
    // As write_pairs: the samples in host order, swapped when asked for.
    if (big_endian) {
      for (std::size_t k = 0; k < 2 * take; ++k) {
        const auto u = static_cast<uint16_t>(in[k]);
        const auto swapped = static_cast<uint16_t>((u >> 8) | (u << 8));
        std::memcpy(out + 2 * k, &swapped, 2);
      }
    } else {
      std::memcpy(out, in, 4 * take);
    }
    used_ += 4 * take;
    i += take;
  }
  return lost;
}

std::size_t PcmBuffer::add_floats(int fd, const float* samples, std::size_t n, bool big_endian) {
  if (fd == kNullDevice) return 0;
  constexpr std::size_t kPairBytes = 8;
  // Applies to everything held, so flush before changing between integer and float pairs, or the
  // losses are counted in the wrong size.
  pair_bytes_ = kPairBytes;
  std::size_t lost = 0;
  for (std::size_t i = 0; i < n;) {
    // Not a test for exactly full: integer pairs may have left only 4 bytes free, which would make
    // take zero and the loop endless.
    if (used_ + kPairBytes > kBytes) lost += flush(fd);
    const std::size_t take = std::min(n - i, (kBytes - used_) / kPairBytes);
    uint8_t* out = bytes_.data() + used_;
    for (std::size_t k = 0; k < 2 * take; ++k) {
      // A sample of 16384 becomes 0.5 and one of 40000 about 1.22, as nothing is clipped here.
      const float v = samples[2 * i + k] * (1.0f / 32768.0f);
      uint32_t u = 0;
      std::memcpy(&u, &v, 4);
      if (big_endian) u = __builtin_bswap32(u);
      std::memcpy(out + 4 * k, &u, 4);
    }
    used_ += kPairBytes * take;
    i += take;
  }
  return lost;
}

// Emptied before writing, so a block that fails is dropped and counted as lost, not tried again by
// the next flush.
std::size_t PcmBuffer::flush(int fd) {
  const std::size_t held = used_;
  used_ = 0;
  if (held == 0 || fd == kNullDevice) return 0;
  return (held - write_all(fd, bytes_.data(), held)) / pair_bytes_;
}

std::size_t write_all(int fd, const uint8_t* bytes, std::size_t length) {
  if (fd == kNullDevice) return length;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n >= 1) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A write that returns 0 sets no errno; treating it as EIO ends the loop instead of spinning.
    const int e = n < 0 ? errno : EIO;
    if (e == EINTR) continue;
    if (!worth_waiting(e)) {
      // Later failures are often only a consequence, so the first reason is the one kept.
      if (g_write_error == 0) g_write_error = e;
      break;
    }
    console_message("\nvqpdec: write error: %s, repeat once more...", std::strerror(e));
    ::sleep(10);
  }
  return done;
}

int take_write_error() {
  const int e = g_write_error;
  g_write_error = 0;
  return e;
}

}  // namespace varq::dec
