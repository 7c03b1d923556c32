// The decoding half of the public interface: opening, information, reading, gain and tags.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "decoder/frame_v456.h"
#include "decoder_state.h"
#include "tag_reading.h"

using varq::lib::FrameResult;

namespace varq::lib {
namespace {

constexpr uint64_t kDelay = kFilterDelay;

// Frames in fewer bits than this do not exist: a length field and a band of each channel.
constexpr uint64_t kMinFrameBits = 24;
// Frames followed at opening to estimate the length where the header cannot be trusted.
constexpr uint64_t kSampleFrames = 64;

int recognise(Input& in, StreamKind& kind) {
  for (;;) {
    uint8_t head[16] = {};
    const std::size_t n = peek_bytes(in, head, sizeof head);
    if (n == 0) return VARQ_ENOTSTREAM;
    const Recognition r = recognize_stream(std::span<const uint8_t>(head, n));
    if (r.kind == StreamKind::Version7 || r.kind == StreamKind::Version4to6) {
      kind = r.kind;
      return VARQ_OK;
    }
    if (r.kind == StreamKind::TooNew) return VARQ_EVERSION;
    if (r.kind != StreamKind::Id3v2) return VARQ_ENOTSTREAM;
    if (r.id3_length == 0) return VARQ_ENOTSTREAM;
    if (!skip_bytes(in, r.id3_length)) return VARQ_ENOTSTREAM;
  }
}

void set_gain(varq_decoder& d) {
  const StreamHeader& h = d.engine.header;
  dec::StoredLevels l;
  l.title_gain = h.titleGain;
  l.album_gain = h.albumGain;
  l.title_peak = effective_title_peak(h);
  l.album_peak = effective_album_peak(h);
  l.title_peak_stored = h.titlePeak != 0;
  const dec::GainDecision g = dec::decide_gain(l, d.gain);
  dec::set_up_stream(h, g.overall, d.engine.setup);
}

// Back to the first frame, with nothing decoded.
bool rewind(varq_decoder& d, uint64_t first_bit) {
  dec::FrameEngine& e = d.engine;
  if (!dec::engine_load_at(e, d.reader, first_bit)) return false;
  dec::engine_reset(e);
  dec::engine_begin_frames(e, first_bit);
  d.scf_unknown = 0;
  d.scf_reference_seen = false;
  return true;
}

// The length by following every length field to the trailer: versions 4-6, and streams that
// the first load holds whole.
bool walk_to_trailer(varq_decoder& d) {
  dec::FrameEngine& e = d.engine;
  const uint32_t block = std::max<uint32_t>(e.header.blockSize, 1);
  uint32_t valid = kFrameSamples;
  if (!dec::engine_walk(e, d.reader, (e.frame_count + block - 1) / block)) return false;
  if (e.header.streamVersion >= 6 && !dec::engine_read_valid(e, valid)) return false;
  d.total = total_length(e.header, e.frame_count, valid);
  return true;
}

// A header that does not fit the stream's size (one never completed, as a pipe leaves it):
// the length from the size of the first frames.
uint64_t estimated_frames(varq_decoder& d, uint64_t first_bit, uint64_t data_bits) {
  dec::FrameEngine& e = d.engine;
  const uint64_t n = std::min<uint64_t>(kSampleFrames, e.frame_count);
  uint64_t k = 0;
  const uint64_t block = std::max<uint32_t>(e.header.blockSize, 1);
  while (k < n && dec::engine_walk(e, d.reader, 1)) ++k;
  const uint64_t bits = dec::engine_bit(e) - first_bit;
  if (k == 0 || bits == 0) return std::min<uint64_t>(e.frame_count, data_bits / kMinFrameBits);
  return std::max<uint64_t>(1, (data_bits * k * block + bits / 2) / bits);
}

// The length from the header when its end checks out: the trailer with the header's count of
// valid samples right in front of the tags (or every length field followed, where the first
// load holds the whole stream, and for versions 4-6). Otherwise an estimate from the size of
// the first frames, made exact when reading reaches the end.
int find_length(varq_decoder& d, uint64_t first_bit) {
  dec::FrameEngine& e = d.engine;
  const StreamHeader& h = e.header;
  const bool v7 = dec::is_version7(h.streamVersion);
  // Versions 4 and 5 have no trailer: their header is all there is.
  d.total_exact = h.streamVersion < 6;
  const bool unknown = dec::header_never_completed(h);
  if (!d.in.can_seek || d.data_end == 0 || (h.frameCount == 0 && !unknown) || h.streamVersion < 6) {
    d.total = total_length(h, h.frameCount, v7 ? h.lastFrameSamples : kFrameSamples);
    return VARQ_OK;
  }
  const uint64_t data_bits = d.data_end * 8 > first_bit ? d.data_end * 8 - first_bit : 0;
  bool exact = false;
  const bool fits = !unknown && h.frameCount <= data_bits / kMinFrameBits;
  if (!v7 || d.data_end * 8 <= e.loaded_end) {
    exact = walk_to_trailer(d);
  } else if (fits &&
             dec::engine_find_trailer(e, d.reader, first_bit, d.data_end * 8, h.lastFrameSamples)) {
    exact = true;
  }
  if (!rewind(d, first_bit)) return VARQ_EREAD;
  d.total_exact = exact;
  if (exact && !(!v7 || d.data_end * 8 <= e.loaded_end))
    d.total = total_length(h, h.frameCount, h.lastFrameSamples);
  if (exact) return VARQ_OK;
  // A stream cut short or damaged at its end keeps the header's length until reading finds the
  // end; a header that does not fit the size at all gets the size's.
  if (fits) {
    d.total = total_length(h, h.frameCount, v7 ? h.lastFrameSamples : kFrameSamples);
    return VARQ_OK;
  }
  d.total = total_length(h, estimated_frames(d, first_bit, data_bits), kFrameSamples);
  return rewind(d, first_bit) ? VARQ_OK : VARQ_EREAD;
}

int open_stream(varq_decoder& d) {
  dec::FrameEngine& e = d.engine;
  dec::engine_choose_kernels(e, d.noise);
  d.reader.in = &d.in;
  Input& in = d.in;
  int64_t data_length = 0;
  if (in.has_length) {
    const int64_t size = size_of(in);
    const TagSource src(read_at, &in, size);
    data_length = read_tags(src, size, d.tags, d.pictures, d.items);
  }
  StreamKind kind = StreamKind::NotStream;
  if (const int err = recognise(in, kind); err != VARQ_OK) return err;
  if (in.can_seek) {
    in.start = position_of(in);
    if (in.start < 0 || !move_to(in, in.start)) return VARQ_EREAD;
    d.data_end = data_length > in.start ? static_cast<uint64_t>(data_length - in.start) : 0;
  }
  dec::engine_load(e, d.reader, 0);
  StreamHeader& h = e.header;
  read_stream_header(e.reader, kind, h);
  // A header cut short is no stream of any length.
  if (e.reader.position() > e.loaded_end) return VARQ_ETRUNCATED;
  if (!is_supported_version(h.streamVersion)) return VARQ_EVERSION;
  if (!dec::is_version7(h.streamVersion) && !dec::v456_stream_supported(h)) return VARQ_EVERSION;
  const uint64_t first_bit = e.reader.position();
  d.first_bit = first_bit;
  set_gain(d);
  dec::engine_reset(e);
  dec::engine_begin_frames(e, first_bit);
  if (const int err = find_length(d, first_bit); err != VARQ_OK) return err;
  const uint32_t block = std::max<uint32_t>(h.blockSize, 1);
  d.checkpoint_every = (kCheckpointFrames + block - 1) / block * block;
  // The names as vqpdec shows them, without their quotes: "Standard", "below Telephone".
  for (const char* c = profile_name(h.profile); *c != '\0'; ++c)
    if (*c != '\'') d.profile += *c;
  if (!dec::is_version7(h.streamVersion))
    d.bitrate = h.bitrate;
  else if (d.total > 0)
    d.bitrate = static_cast<double>(h.sampleRate / 1000.0L / 1152 * 8 * data_length /
                                    ((d.total + kFrameSamples - 1) / kFrameSamples));
  return VARQ_OK;
}

varq_decoder* open_with(varq_decoder* d, const varq_io& io, void* user, int* error) {
  int e = VARQ_ENOMEM;
  if (d != nullptr) {
    try {
      attach_input(d->in, io, user);
      e = open_stream(*d);
      if (d->in.io_error && e != VARQ_OK) e = VARQ_EIO;
    } catch (...) {
      e = VARQ_ENOMEM;
    }
  }
  if (error != nullptr) *error = e;
  if (e == VARQ_OK) return d;
  varq_close(d);
  return nullptr;
}

const Tag* find_tag(const varq_decoder& d, const char* key) {
  for (const Tag& t : d.tags)
    if (::strcasecmp(t.key.c_str(), key) == 0) return &t;
  return nullptr;
}

// An input that reported an error is named so, not taken for a stream cut short.
int input_error(const varq_decoder& d, int e) {
  return e == VARQ_ETRUNCATED && d.in.io_error ? VARQ_EIO : e;
}

// Where reading stops: the length, or nowhere before the trailer while it is an estimate.
uint64_t read_limit(const varq_decoder& d) {
  return d.total_exact ? d.total : UINT64_MAX;
}

// Decodes frames up to f in order; the status of frame f.
int reach(varq_decoder& d, uint64_t f) {
  int status = VARQ_OK;
  while (d.next_frame <= f && d.pos < read_limit(d)) {
    const uint64_t i = d.next_frame;
    const FrameResult r = decode_next(d, i + 1 >= f);
    if (r == FrameResult::truncated) return VARQ_ETRUNCATED;
    if (r == FrameResult::fatal) return VARQ_EBADFRAME;
    if (i == f && r == FrameResult::bad) status = VARQ_EBADFRAME;
  }
  return status;
}

template <typename T>
void copy_block(varq_decoder& d, T* out, uint64_t p, uint64_t n) {
  const dec::FrameEngine& e = d.engine;
  if constexpr (std::is_same_v<T, float>) {
    const float* y = e.floats.data() + 2 * p;
    for (uint64_t k = 0; k < 2 * n; ++k) out[k] = y[k] * (1.0f / 32768.0f);
  } else if (!d.block_is_float) {
    std::memcpy(out, e.pcm.data() + 2 * p, sizeof(int16_t) * 2 * n);
  } else {
    const float* y = e.floats.data() + 2 * p;
    for (uint64_t k = 0; k < 2 * n; ++k) {
      // saturate_sample's result: limiting first changes no rounding, and NaN goes low.
      const float low = y[k] > -32768.0f ? y[k] : -32768.0f;
      out[k] = static_cast<int16_t>(std::lrint(low < 32767.0f ? low : 32767.0f));
    }
  }
}

template <typename T>
long read_frames(varq_decoder* d, T* pcm, long frames) {
  if (d == nullptr || pcm == nullptr || frames < 0) return VARQ_EFAULT;
  if (d->pending != 0) {
    const int e = d->pending;
    d->pending = 0;
    return e;
  }
  long done = 0;
  d->want_float = std::is_same_v<T, float>;
  try {
    while (done < frames && d->pos < read_limit(*d)) {
      const uint64_t at = d->pos + kDelay;
      const uint64_t f = at / kFrameSamples;
      const uint64_t p = at % kFrameSamples;
      if (d->block_frame != static_cast<int64_t>(f)) {
        if (d->ended) break;
        const int e = reach(*d, f);
        const bool here = d->block_frame == static_cast<int64_t>(f) && d->pos < read_limit(*d);
        if (!here && d->ended) {
          // The end lies here: the length is known now.
          d->total = d->pos;
          d->total_exact = true;
        }
        if (e != VARQ_OK) {
          // A broken frame is given as silence behind the error; a lost input ends the stream.
          if (done == 0) return input_error(*d, e);
          d->pending = input_error(*d, e);
        }
        if (!here) break;
      }
      if (std::is_same_v<T, float> && !make_block_float(*d)) break;
      const uint64_t n = std::min<uint64_t>(
          {static_cast<uint64_t>(frames - done), kFrameSamples - p, read_limit(*d) - d->pos});
      copy_block(*d, pcm + 2 * done, p, n);
      done += static_cast<long>(n);
      d->pos += n;
      if (d->pending != 0) break;
    }
  } catch (...) {
    return done > 0 ? done : long{VARQ_ENOMEM};
  }
  return done;
}

}  // namespace

}  // namespace varq::lib

using namespace varq;
using namespace varq::lib;

extern "C" {

varq_decoder* varq_open_file(const char* path, int* error) {
  if (path == nullptr) {
    if (error != nullptr) *error = VARQ_EFAULT;
    return nullptr;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = VARQ_EREAD;
    return nullptr;
  }
  auto* d = new (std::nothrow) varq_decoder();
  if (d == nullptr) {
    ::close(fd);
    if (error != nullptr) *error = VARQ_ENOMEM;
    return nullptr;
  }
  d->file.fd = fd;
  return open_with(d, kFileIo, &d->file, error);
}

varq_decoder* varq_open_io(const varq_io* io, void* user, int* error) {
  if (io == nullptr || io->read == nullptr) {
    if (error != nullptr) *error = VARQ_EFAULT;
    return nullptr;
  }
  return open_with(new (std::nothrow) varq_decoder(), *io, user, error);
}

int varq_get_info(const varq_decoder* d, varq_info* info) {
  if (d == nullptr || info == nullptr) return VARQ_EFAULT;
  const StreamHeader& h = d->engine.header;
  *info = varq_info{};
  info->sample_rate = h.sampleRate;
  info->channels = 2;
  info->total_samples = d->total;
  info->stream_version = h.streamVersion;
  info->profile = d->profile.c_str();
  info->bitrate_kbps = d->bitrate;
  info->title_gain_centibels = h.titleGain;
  info->album_gain_centibels = h.albumGain;
  info->title_peak = effective_title_peak(h);
  info->album_peak = effective_album_peak(h);
  return VARQ_OK;
}

int varq_total_is_exact(const varq_decoder* d) {
  return d == nullptr ? VARQ_EFAULT : d->total_exact ? 1 : 0;
}

long varq_read_s16(varq_decoder* d, int16_t* pcm, long frames) {
  return read_frames(d, pcm, frames);
}

long varq_read_float(varq_decoder* d, float* pcm, long frames) {
  return read_frames(d, pcm, frames);
}

int varq_set_gain(varq_decoder* d, int mode, int clip_prevention, float scale) {
  if (d == nullptr) return VARQ_EFAULT;
  if (mode < 0 || mode > 3 || !std::isfinite(scale)) return VARQ_EINVAL;
  const dec::GainSettings before = d->gain;
  try {
    d->gain.gain_mode = mode;
    d->gain.clip_prevention = clip_prevention != 0;
    d->gain.scale = scale;
    set_gain(*d);
  } catch (...) {
    d->gain = before;
    return VARQ_ENOMEM;
  }
  return VARQ_OK;
}

int varq_seek(varq_decoder* d, uint64_t sample) {
  if (d == nullptr) return VARQ_EFAULT;
  try {
    const int e = seek_to(*d, sample);
    d->instant_bits = d->instant_frames = 0;
    return input_error(*d, e);
  } catch (...) {
    return VARQ_ENOMEM;
  }
}

uint64_t varq_tell(const varq_decoder* d) {
  return d == nullptr ? 0 : d->pos;
}

const char* varq_tag(const varq_decoder* d, const char* key) {
  if (d == nullptr || key == nullptr) return nullptr;
  const Tag* t = find_tag(*d, key);
  return t == nullptr ? nullptr : t->value.c_str();
}

int varq_tag_count(const varq_decoder* d) {
  return d == nullptr ? 0 : static_cast<int>(d->tags.size());
}

int varq_tag_at(const varq_decoder* d, int i, const char** key, const char** value) {
  if (d == nullptr) return VARQ_EFAULT;
  if (i < 0 || static_cast<std::size_t>(i) >= d->tags.size()) return VARQ_EINVAL;
  if (key != nullptr) *key = d->tags[static_cast<std::size_t>(i)].key.c_str();
  if (value != nullptr) *value = d->tags[static_cast<std::size_t>(i)].value.c_str();
  return VARQ_OK;
}

int varq_tag_value_count(const varq_decoder* d, const char* key) {
  if (d == nullptr || key == nullptr) return VARQ_EFAULT;
  const Tag* t = find_tag(*d, key);
  return t == nullptr ? 0 : static_cast<int>(t->values.size());
}

const char* varq_tag_value(const varq_decoder* d, const char* key, int i) {
  if (d == nullptr || key == nullptr) return nullptr;
  const Tag* t = find_tag(*d, key);
  if (t == nullptr || i < 0 || static_cast<std::size_t>(i) >= t->values.size()) return nullptr;
  return t->values[static_cast<std::size_t>(i)].c_str();
}

int varq_item_count(const varq_decoder* d) {
  return d == nullptr ? 0 : static_cast<int>(d->items.size());
}

int varq_item_at(const varq_decoder* d, int i, const char** key, int* binary) {
  if (d == nullptr) return VARQ_EFAULT;
  if (i < 0 || static_cast<std::size_t>(i) >= d->items.size()) return VARQ_EINVAL;
  const Item& item = d->items[static_cast<std::size_t>(i)];
  if (key != nullptr) *key = item.key.c_str();
  if (binary != nullptr) *binary = item.binary ? 1 : 0;
  return VARQ_OK;
}

int varq_picture(const varq_decoder* d, const char* key, const char** name, const uint8_t** data,
                 size_t* size) {
  if (d == nullptr) return VARQ_EFAULT;
  for (const Picture& p : d->pictures) {
    const bool match = key != nullptr ? ::strcasecmp(p.key.c_str(), key) == 0
                                      : ::strncasecmp(p.key.c_str(), "Cover Art", 9) == 0;
    if (!match) continue;
    if (name != nullptr) *name = p.name.c_str();
    if (data != nullptr) *data = p.data.data();
    if (size != nullptr) *size = p.data.size();
    return VARQ_OK;
  }
  return VARQ_EINVAL;
}

double varq_bitrate_instant(varq_decoder* d) {
  if (d == nullptr || d->instant_frames == 0) return 0;
  const double kbps = static_cast<double>(d->instant_bits) * d->engine.header.sampleRate /
                      (static_cast<double>(d->instant_frames) * kFrameSamples * 1000.0);
  d->instant_bits = d->instant_frames = 0;
  return kbps;
}

int64_t varq_raw_tell(const varq_decoder* d) {
  if (d == nullptr) return -1;
  // The engine's bit count only reads the reader; the decoder stays as it is.
  auto& e = const_cast<dec::FrameEngine&>(d->engine);
  return d->in.start + static_cast<int64_t>(dec::engine_bit(e) / 8);
}

void varq_close(varq_decoder* d) {
  if (d == nullptr) return;
  if (d->file.fd >= 0) ::close(d->file.fd);
  delete d;
}

}  // extern "C"
