/*
 * Makes a synthetic stream and runs the C decoder over bytes held in memory. Memory supplies the
 * callbacks, Opened joins them to a decoder for one scope, and read_all drains that decoder into
 * interleaved stereo samples. The byte vector is borrowed throughout, so it must outlive the
 * Opened that reads it.
 */
#pragma once
// Streams for the library's tests, and the library's calls wrapped for C++ test code.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/decoder/decode_helpers.h"
#include "varq/varq.h"

namespace varq::libtest {

// Version 7 frames with noise substitution, mid/side and a gapless frame behind the last one.
inline std::vector<uint8_t> noisy_stream(int frames = 45, uint32_t seed = 5) {
  StreamHeader h = test::plain_header();
  h.midSideStereo = true;
  test::StreamBuilder sb(h);
  std::mt19937 rng(seed);
  for (int i = 0; i < frames; ++i) {
    QuantFrame f = test::busy_frame(rng, 14);
    // Resolution deltas reach -1 only from nearby values.
    for (auto [c, b] : {std::pair{0, 5}, std::pair{1, 9}, std::pair{i % 2, 2}}) {
      f.res[c][b - 1] = 3;
      f.res[c][b] = -1;
      f.res[c][b + 1] = 2;
      for (int k = 0; k < kBandSamples; ++k) {
        // The neighbours' levels are drawn again to suit their new resolutions: -3 to 3 for
        // resolution 3, -2 to 2 for resolution 2.
        f.q[c][b - 1][k] = int(rng() % 7) - 3;
        f.q[c][b + 1][k] = int(rng() % 5) - 2;
      }
    }
    sb.add_frame(f);
  }
  const QuantFrame extra = test::busy_frame(rng, 14);
  return sb.finish(900, &extra);
}

// A stream in memory as varq_io.
struct Memory {
  const std::vector<uint8_t>* bytes;
  int64_t pos = 0;
  bool seekable = true;

  static size_t read(void* u, void* buf, size_t n) {
    auto& m = *static_cast<Memory*>(u);
    const auto left = static_cast<int64_t>(m.bytes->size()) - m.pos;
    // Reads may be short: with 10 bytes, position 8 and a request for 4, 2 are copied. At the end
    // the result is 0.
    if (left <= 0) return 0;
    n = std::min<size_t>(n, static_cast<size_t>(left));
    std::memcpy(buf, m.bytes->data() + m.pos, n);
    m.pos += static_cast<int64_t>(n);
    return n;
  }
  static int seek(void* u, int64_t offset, int whence) {
    auto& m = *static_cast<Memory*>(u);
    const int64_t size = static_cast<int64_t>(m.bytes->size());
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : size;
    // The position just behind the last byte is allowed. A refused seek leaves pos unchanged.
    if (base + offset < 0 || base + offset > size) return -1;
    m.pos = base + offset;
    return 0;
  }
  static int64_t tell(void* u) { return static_cast<Memory*>(u)->pos; }
  static int64_t length(void* u) {
    return static_cast<int64_t>(static_cast<Memory*>(u)->bytes->size());
  }

  varq_io io() const {
    return seekable ? varq_io{read, seek, tell, length} : varq_io{read, nullptr, nullptr, nullptr};
  }
};

// Memory must be declared before io, which is initialised from it. The decoder holds the address
// of memory, and the destructor closes d, so copying is forbidden.
struct Opened {
  Memory memory;
  varq_io io;
  varq_decoder* d = nullptr;
  int error = 0;

  explicit Opened(const std::vector<uint8_t>& bytes, bool seekable = true)
      : memory{&bytes, 0, seekable}, io(memory.io()) {
    d = varq_open_io(&io, &memory, &error);
  }
  ~Opened() { varq_close(d); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};

// Every sample to the end; reading errors are skipped over.
inline std::vector<int16_t> read_all(varq_decoder* d, int* errors = nullptr) {
  std::vector<int16_t> pcm;
  int16_t buf[2 * 1000];
  // The bound ends the loop even if the decoder reports errors forever.
  for (int guard = 0; guard < 1 << 20; ++guard) {
    const long r = varq_read_s16(d, buf, 1000);
    if (r == 0) break;
    if (r < 0) {
      if (errors != nullptr) ++*errors;
      continue;
    }
    // r counts sample frames of two values each.
    pcm.insert(pcm.end(), buf, buf + 2 * r);
  }
  return pcm;
}

}  // namespace varq::libtest
