// The public decoding interface on arbitrary bytes: open from memory (seekable or as a pipe),
// information, tags, reads in both formats, seeks back and forth, gain changes. Inputs with an
// odd first byte are taken as they are; the others get a valid version 7 header in front, so
// that the fuzzer spends its time in frames, seeking and the stream's end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/bit_writer.h"
#include "format/stream_header.h"
#include "varq/varq.h"

namespace {

// The bytes are borrowed and must outlive the decoder opened on them; pos belongs to one open
// alone.
struct Memory {
  const std::vector<uint8_t>* bytes;
  int64_t pos = 0;
};

// Hands out at most what is left, so a request across the end gives a short count and one at the
// end gives 0.
size_t read(void* u, void* buf, size_t n) {
  auto& m = *static_cast<Memory*>(u);
  const int64_t left = static_cast<int64_t>(m.bytes->size()) - m.pos;
  if (left <= 0) return 0;
  if (static_cast<int64_t>(n) > left) n = static_cast<size_t>(left);
  std::memcpy(buf, m.bytes->data() + m.pos, n);
  m.pos += static_cast<int64_t>(n);
  return n;
}

// A whence other than SEEK_SET or SEEK_CUR counts from the end. The end itself is a valid target;
// one outside 0...size returns -1 and leaves the position alone.
int seek(void* u, int64_t offset, int whence) {
  auto& m = *static_cast<Memory*>(u);
  const auto size = static_cast<int64_t>(m.bytes->size());
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : size;
  if (base + offset < 0 || base + offset > size) return -1;
  m.pos = base + offset;
  return 0;
}

int64_t tell(void* u) {
  return static_cast<Memory*>(u)->pos;
}

int64_t length(void* u) {
  return static_cast<int64_t>(static_cast<Memory*>(u)->bytes->size());
}

std::vector<uint8_t> with_header(const uint8_t* data, size_t size) {
  varq::StreamHeader h;
  // Bytes 1 to 3 set the header fields, bytes from 4 on become frame data. A value of 10 here
  // gives 10 % 8 + 1 = 3 frames.
  h.frameCount = size > 1 ? data[1] % 8 + 1 : 1;
  h.midSideStereo = size > 2 && (data[2] & 1);
  h.maxBand = size > 3 ? data[3] % 32 : 0;
  h.trueGapless = size > 2 && (data[2] & 4);
  h.lastFrameSamples = size > 3 ? data[3] * 5u : 0;
  // The bytes from 4 on fill at most size / 4 words, which leaves 9 or more for the header: size
  // 10 gives 11 words, 2 of them for the 6 payload bytes.
  std::vector<uint32_t> words(8 + size / 4 + 1);
  varq::BitWriter w{words};
  (void)varq::write_stream_header(w, h);
  for (size_t i = 4; i < size; ++i) varq::put_bits(w, data[i], 8);
  varq::finish_bits(w);
  std::vector<uint8_t> out(w.count * 4);
  varq::store_words_le(std::span<const uint32_t>(words.data(), w.count), out);
  return out;
}

void exercise(varq_decoder* d, const uint8_t* data, size_t size) {
  varq_info info{};
  (void)varq_get_info(d, &info);
  for (int i = 0; i < varq_tag_count(d); ++i) {
    const char *k = nullptr, *v = nullptr;
    if (varq_tag_at(d, i, &k, &v) == 0) {
      (void)varq_tag(d, k);
      for (int j = 0; j < varq_tag_value_count(d, k); ++j) (void)varq_tag_value(d, k, j);
    }
  }
  for (int i = 0; i < varq_item_count(d); ++i) {
    const char* k = nullptr;
    int binary = 0;
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    if (varq_item_at(d, i, &k, &binary) == 0 && binary)
      (void)varq_picture(d, k, nullptr, &bytes, &n);
  }
  (void)varq_total_is_exact(d);
  (void)varq_bitrate_instant(d);
  (void)varq_raw_tell(d);
  // In the read cases c is at most 253, so they ask for no more than 1 + 253 * 11 = 2784, within
  // the 3000 the buffers hold for two channels.
  static int16_t s16[2 * 3000];
  static float f32[2 * 3000];
  // The control bytes at the input's start choose the calls.
  for (size_t k = 0; k < 12; ++k) {
    const uint8_t c = size > k ? data[k] : 0;
    switch (c % 4) {
      case 0:
        (void)varq_read_s16(d, s16, 1 + c * 11);
        break;
      case 1:
        (void)varq_read_float(d, f32, 1 + c * 11);
        break;
      // Scales the byte to a position: with 1000 samples in total, c = 10 gives 10000 / 255 = 39,
      // and its bit 3 adds 1.
      case 2:
        (void)varq_seek(d, info.total_samples * c / 255 + (c & 8 ? 1 : 0));
        break;
      default:
        (void)varq_set_gain(d, c % 5, c & 16, (c & 32) != 0 ? 0.0f : 1.5f);
        break;
    }
  }
  // Reads on until a call returns 0; the guard ends the loop if that takes more than 4096 calls.
  for (int guard = 0; guard < 4096 && varq_read_s16(d, s16, 3000) != 0; ++guard) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool raw = size > 0 && (data[0] & 1);
  const std::vector<uint8_t> bytes =
      raw ? std::vector<uint8_t>(data, data + size) : with_header(data, size);
  for (bool seekable : {true, false}) {
    Memory m{&bytes};
    const varq_io io =
        seekable ? varq_io{read, seek, tell, length} : varq_io{read, nullptr, nullptr, nullptr};
    int error = 0;
    varq_decoder* d = varq_open_io(&io, &m, &error);
    if (d == nullptr) continue;
    exercise(d, data, size);
    varq_close(d);
  }
  return 0;
}
