// The encoding half of the public interface. Samples pass through vqpenc's own PCM conversion
// (read_pcm_block on a stream the encoder fills), frames through its pipeline and frame writer,
// the stream through its word buffer, header and tag writers; only the frame loop is arranged
// for input that arrives in pieces of unknown total length.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "encoder_state.h"
#include "format/frame_syntax.h"
#include "format/stream_header.h"
#include "format/tags.h"
#include "tag_reading.h"

namespace varq::lib {
namespace {

using namespace varq::enc;

constexpr int kDelay = 481;

ssize_t output_write(void* cookie, const char* buf, size_t n) {
  auto& e = *static_cast<varq_encoder*>(cookie);
  if (e.failed) return static_cast<ssize_t>(n);
  for (size_t i = 0; i < n && e.written + i < VARQ_HEADER_BYTES; ++i)
    e.header[e.written + i] = static_cast<uint8_t>(buf[i]);
  if (e.out.write(e.user, buf, n) != n) e.failed = true;
  e.written += n;
  // Always taken in full: a refusal is the encoder's to report, never a retry or a message.
  return static_cast<ssize_t>(n);
}

int output_seek(void* cookie, off64_t* offset, int whence) {
  auto& e = *static_cast<varq_encoder*>(cookie);
  if (e.out.seek == nullptr || e.failed) return -1;
  if (e.out.seek(e.user, *offset, whence) != 0) {
    // The header patch cannot be done: the stream would decode to nothing.
    e.failed = true;
    return -1;
  }
  // stdio only needs to know that the move worked; the header patch uses absolute offsets.
  *offset = whence == SEEK_SET ? *offset : 0;
  return 0;
}

ssize_t input_read(void* cookie, char* buf, size_t n) {
  auto& e = *static_cast<varq_encoder*>(cookie);
  const size_t take = std::min(n, e.block.size() - e.block_read);
  std::memcpy(buf, e.block.data() + e.block_read, take);
  e.block_read += take;
  return static_cast<ssize_t>(take);
}

// Reads up to n samples per channel of the block into the window's current frame.
int read_block(varq_encoder& e, uint64_t n) {
  PcmSource& s = e.source;
  s.bytes = e.block_bytes == 0 ? 2 : e.block_bytes;
  const int count = static_cast<int>(std::min<uint64_t>(n, enc::kFrameSamples));
  const int got = read_pcm_block(s, count, e.window, kHistory, e.settings.scale_left,
                                 e.settings.scale_right, e.silent);
  std::clearerr(e.input);
  return got;
}

void take_block(varq_encoder& e) {
  e.block.clear();
  e.block_read = 0;
  e.block_bytes = 0;
  e.block_frames = 0;
}

void pack_frame(varq_encoder& e) {
  StreamWriter& w = e.writer;
  if (w.bits.count > kFlushThreshold || e.settings.lowdelay) flush_words(w);
  e.previous_silent = e.silent;
  const BitPosition at = get_position(w.bits);
  put_bits(w.bits, 0, varq::kFrameLengthBits);
  const uint64_t start = w.bits.total_bits;
  write_frame(w, e.settings, e.frame);
  (void)patch_bits(w.bits, static_cast<uint32_t>(w.bits.total_bits - start), varq::kFrameLengthBits,
                   at);
}

void pad_short_block(varq_encoder& e, uint64_t n) {
  if (e.got >= enc::kFrameSamples || n == 0) return;
  const int last = kHistory + e.got - 1;
  for (auto& a : e.window.ch) std::fill(a.begin() + last + 1, a.end(), a[last]);
}

void shift_history(PcmWindow& w) {
  for (auto& a : w.ch) std::copy(a.begin() + enc::kFrameSamples, a.end(), a.begin());
}

// Codes the frame in the window and reads the next block, as one turn of vqpenc's loop.
void code_turn(varq_encoder& e) {
  const uint64_t n = e.frame_index;
  pad_short_block(e, n);
  for (auto& channel : e.frame.res)
    for (int& r : channel) r = 0;
  if (!(e.silent && e.previous_silent)) code_frame(e.pipeline, e.settings, e.window, e.frame);
  pack_frame(e);
  shift_history(e.window);
  // The block holds exactly what vqpenc's read of min(left, 1152) samples would get.
  e.got = read_block(e, static_cast<uint64_t>(e.block_frames));
  take_block(e);
  if (n + 1 == e.frames)
    put_bits(e.writer.bits, static_cast<uint32_t>(e.last_frame_samples),
             varq::kLastFrameSamplesBits);
  ++e.frame_index;
}

void write_header(varq_encoder& e, uint32_t frames, int last) {
  const EncoderSettings& s = e.settings;
  e.writer.bits.total_bits = 0;
  enc::write_stream_header(e.writer, s.max_band, s.profile, s.ms != 0, frames, last,
                           s.PNS > 0 ? 0x17 : 0x07, s.sample_rate);
}

// The first block into the window, its first sample copied into the history.
void start(varq_encoder& e) {
  write_header(e, 0, 0);
  e.got = read_block(e, static_cast<uint64_t>(e.block_frames));
  take_block(e);
  e.started = true;
  if (e.got == 0) return;
  for (auto& a : e.window.ch) std::fill(a.begin(), a.begin() + kHistory, a[kHistory]);
}

template <typename T>
void append_samples(varq_encoder& e, const T* pcm, long count) {
  const int bytes = std::is_same_v<T, float> ? 4 : 2;
  if (e.block_bytes == 2 && bytes == 4) {
    // A block mixing both kinds is held at the wider width: 16-bit values are exact there.
    std::vector<uint8_t> wide;
    for (std::size_t i = 0; i + 1 < e.block.size(); i += 2) {
      wide.insert(wide.end(), {0, 0, e.block[i], e.block[i + 1]});
    }
    e.block = std::move(wide);
  }
  if (bytes == 4 || e.block_bytes == 4) {
    e.block_bytes = 4;
    for (long i = 0; i < count; ++i) {
      int32_t v;
      if constexpr (std::is_same_v<T, float>) {
        const double x = std::nearbyint(static_cast<double>(pcm[i]) * 2147483648.0);
        // NaN carries no level: silence, never full scale.
        v = std::isnan(x)          ? 0
            : !(x > -2147483648.0) ? INT32_MIN
            : x >= 2147483647.0    ? INT32_MAX
                                   : int32_t(x);
      } else {
        v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(pcm[i])) << 16);
      }
      const auto u = static_cast<uint32_t>(v);
      e.block.insert(e.block.end(),
                     {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)});
    }
  } else {
    e.block_bytes = 2;
    for (long i = 0; i < count; ++i) {
      const auto u = static_cast<uint16_t>(pcm[i]);
      e.block.insert(e.block.end(), {uint8_t(u), uint8_t(u >> 8)});
    }
  }
}

template <typename T>
int write_frames(varq_encoder* e, const T* pcm, long frames) {
  if (e == nullptr || (pcm == nullptr && frames > 0) || frames < 0) return VARQ_EFAULT;
  if (e->finished) return VARQ_ESTATE;
  try {
    long done = 0;
    while (done < frames) {
      const long n = std::min<long>(frames - done, enc::kFrameSamples - e->block_frames);
      append_samples(*e, pcm + done * e->channels, n * static_cast<long>(e->channels));
      e->block_frames += static_cast<int>(n);
      e->samples += static_cast<uint64_t>(n);
      done += n;
      if (e->block_frames < enc::kFrameSamples) break;
      // A full block: the frame before it is certainly not the last.
      if (!e->started) {
        start(*e);
      } else {
        code_turn(*e);
      }
      if (e->failed) {
        e->finished = true;
        return VARQ_EWRITE;
      }
    }
  } catch (...) {
    return VARQ_ENOMEM;
  }
  return VARQ_OK;
}

// What an APE 2.0 reader takes: keys of 2 to 255 printable ASCII characters other than the
// reserved "ID3", "TAG", "OggS" and "MP+", UTF-8 values, and an item area the size that this
// library's reader (and vqpdec's) accepts.
bool allowed_item(const enc::TagList& tags, const std::string& key, const std::string& value) {
  if (key.size() < 2 || key.size() > 255) return false;
  for (const char c : key)
    if (c < 0x20 || c > 0x7E) return false;
  for (const char* reserved : {"ID3", "TAG", "OggS", "MP+"})
    if (::strcasecmp(key.c_str(), reserved) == 0) return false;
  if (!is_utf8(value)) return false;
  std::size_t area = 8 + key.size() + 1 + value.size();
  for (const enc::TagItem& item : tags.items)
    if (item.key != key) area += 8 + item.key.size() + 1 + item.value.size();
  return area <= kApeItemsMax;
}

int open_streams(varq_encoder& e) {
  const cookie_io_functions_t out_io{nullptr, output_write, output_seek, nullptr};
  e.output = fopencookie(&e, "w", out_io);
  const cookie_io_functions_t in_io{input_read, nullptr, nullptr, nullptr};
  e.input = fopencookie(&e, "r", in_io);
  if (e.output == nullptr || e.input == nullptr) return VARQ_ENOMEM;
  std::setvbuf(e.input, nullptr, _IONBF, 0);
  std::setvbuf(e.output, nullptr, _IONBF, 0);
  e.source.stream = e.input;
  e.source.kind = InputKind::kNone;
  e.source.channels = static_cast<int>(e.channels);
  e.source.bytes = 2;
  e.source.bits = 16;
  e.source.rate = e.settings.sample_rate;
  init_stream_writer(e.writer, e.output);
  e.block.reserve(static_cast<std::size_t>(enc::kFrameSamples) * 4 * e.channels);
  return VARQ_OK;
}

}  // namespace
}  // namespace varq::lib

using namespace varq;
using namespace varq::lib;

extern "C" {

void varq_encoder_settings_init(varq_encoder_settings* settings) {
  if (settings == nullptr) return;
  *settings = varq_encoder_settings{};
  settings->sample_rate = 44100;
  settings->channels = 2;
  settings->quality = 5;
}

varq_encoder* varq_encoder_create(const varq_encoder_settings* settings, const varq_output* out,
                                  void* user, int* error) {
  int e = VARQ_OK;
  varq_encoder* enc = nullptr;
  if (settings == nullptr || out == nullptr || out->write == nullptr) {
    e = VARQ_EFAULT;
  } else {
    try {
      enc = new (std::nothrow) varq_encoder();
      e = enc == nullptr ? VARQ_ENOMEM : VARQ_OK;
      if (e == VARQ_OK) {
        enc->out = *out;
        enc->user = user;
        e = configure(*enc, *settings);
      }
      if (e == VARQ_OK) e = open_streams(*enc);
    } catch (...) {
      e = VARQ_ENOMEM;
    }
  }
  if (error != nullptr) *error = e;
  if (e == VARQ_OK) return enc;
  varq_encoder_close(enc);
  return nullptr;
}

int varq_encoder_tag(varq_encoder* e, const char* key, const char* value) {
  if (e == nullptr || key == nullptr || value == nullptr) return VARQ_EFAULT;
  if (e->finished) return VARQ_ESTATE;
  try {
    if (!allowed_item(e->tags, key, value)) return VARQ_EINVAL;
    if (e->tags.items.size() >= enc::kMaxTagItems && !enc::tag_exists(e->tags, key))
      return VARQ_EINVAL;
    enc::tag_add(e->tags, key, value, enc::TagText::kRaw, 0);
  } catch (...) {
    return VARQ_ENOMEM;
  }
  return VARQ_OK;
}

int varq_encoder_write_s16(varq_encoder* e, const int16_t* pcm, long frames) {
  return write_frames(e, pcm, frames);
}

int varq_encoder_write_float(varq_encoder* e, const float* pcm, long frames) {
  return write_frames(e, pcm, frames);
}

int varq_encoder_finish(varq_encoder* e) {
  if (e == nullptr) return VARQ_EFAULT;
  if (e->finished) return e->out_of_memory ? VARQ_ENOMEM : e->failed ? VARQ_EWRITE : VARQ_ESTATE;
  try {
    const uint64_t total = e->samples;
    enc::count_frames(total, e->frames, e->last_frame_samples);
    if (!e->started) start(*e);
    while (enc::kFrameSamples * e->frame_index < total + kDelay) code_turn(*e);
    StreamWriter& w = e->writer;
    finish_bits(w.bits);
    flush_words(w);
    std::fflush(e->output);
    patch_stream_header(e->output, static_cast<uint32_t>(e->frames), e->last_frame_samples);
    const std::string tag = ape_tag_bytes(e->tags, e->settings.ape_version);
    if (!tag.empty()) std::fwrite(tag.data(), 1, tag.size(), e->output);
    std::fflush(e->output);
  } catch (const std::bad_alloc&) {
    e->failed = e->out_of_memory = true;
  } catch (...) {
    e->failed = true;
  }
  const auto count = frame_count_bytes(static_cast<uint32_t>(e->frames));
  const auto gapless = gapless_bytes(static_cast<uint32_t>(e->last_frame_samples));
  std::copy(count.begin(), count.end(), e->header + kFrameCountOffset);
  std::copy(gapless.begin(), gapless.end(), e->header + kGaplessOffset);
  e->finished = true;
  return e->out_of_memory ? VARQ_ENOMEM : e->failed ? VARQ_EWRITE : VARQ_OK;
}

int varq_encoder_header(const varq_encoder* e, uint8_t header[VARQ_HEADER_BYTES]) {
  if (e == nullptr || header == nullptr) return VARQ_EFAULT;
  if (!e->finished) return VARQ_ESTATE;
  std::memcpy(header, e->header, VARQ_HEADER_BYTES);
  return VARQ_OK;
}

void varq_encoder_close(varq_encoder* e) {
  if (e == nullptr) return;
  if (e->output != nullptr) {
    e->failed = true;  // nothing more reaches the caller's output
    std::fclose(e->output);
  }
  e->source.stream = nullptr;
  if (e->input != nullptr) std::fclose(e->input);
  delete e;
}

}  // extern "C"
