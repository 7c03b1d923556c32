// The decoding half of the public interface: opening, information, reading, gain and tags.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "decoder/code_reader.h"
#include "decoder/frame_v456.h"
#include "decoder_state.h"
#include "tag_reading.h"

using varq::lib::FrameResult;

namespace varq::lib {
namespace {

constexpr uint64_t kDelay = kFilterDelay;

bool is_v7(uint32_t v) {
  return v == kVersion7 || v == kVersion71;
}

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

// Fills the ring from where the input stands (an input that cannot move is read only once).
void load_here(varq_decoder& d) {
  Ring& r = d.ring;
  r.reader.ring.fill(0);
  r.reader.reset();
  r.first_word = 0;
  r.words_loaded = read_words(d.in, r.reader.ring.data(), kRingWords) / 4;
  r.last_position = r.reader.position();
  r.bit = 0;
}

// The trailer's count of valid samples, found by following the length fields; false when they
// do not lead there.
bool scan_trailer(varq_decoder& d, uint64_t first_bit, uint32_t& valid) {
  if (!load_at(d, first_bit)) return false;
  Ring& r = d.ring;
  const uint32_t block = std::max<uint32_t>(d.header.blockSize, 1);
  const uint64_t fields = (uint64_t{d.header.frameCount} + block - 1) / block;
  for (uint64_t k = 0; k < fields; ++k) {
    const int half = ring_half(r);
    const uint32_t len = r.reader.read(kFrameLengthBits);
    if (len > kMaxFrameBits) return false;
    skip_bits(r.reader, len);
    if (stream_bit(r) >= loaded_end(r)) return false;
    refill_if_moved(d, half);
  }
  valid = r.reader.read(kLastFrameSamplesBits);
  return stream_bit(r) <= loaded_end(r);
}

void set_gain(varq_decoder& d) {
  dec::StoredLevels l;
  l.title_gain = d.header.titleGain;
  l.album_gain = d.header.albumGain;
  l.title_peak = effective_title_peak(d.header);
  l.album_peak = effective_album_peak(d.header);
  l.title_peak_stored = d.header.titlePeak != 0;
  const dec::GainDecision g = dec::decide_gain(l, d.gain);
  dec::set_up_stream(d.header, g.overall, d.setup);
}

int open_stream(varq_decoder& d) {
  (void)dec::code_book();
  (void)dec::v456_tables();
  Input& in = d.in;
  int64_t data_length = 0;
  if (in.can_seek) {
    const int64_t size = size_of(in);
    const TagSource src(read_at, &in, size);
    data_length = read_tags(src, size, d.tags);
  }
  StreamKind kind = StreamKind::NotStream;
  if (const int e = recognise(in, kind); e != VARQ_OK) return e;
  if (in.can_seek) {
    in.start = position_of(in);
    if (in.start < 0 || !load_at(d, 0)) return VARQ_EREAD;
  } else {
    load_here(d);
  }
  StreamHeader& h = d.header;
  read_stream_header(d.ring.reader, kind, h);
  if (!is_supported_version(h.streamVersion)) return VARQ_EVERSION;
  if (!is_v7(h.streamVersion) && !dec::v456_stream_supported(h)) return VARQ_EVERSION;
  const uint32_t now = d.ring.reader.position();
  const uint64_t first_bit = now;
  set_gain(d);

  uint32_t valid = is_v7(h.streamVersion) ? h.lastFrameSamples : kFrameSamples;
  if (in.can_seek && h.streamVersion >= 6 && h.frameCount > 0) {
    uint32_t found = 0;
    d.total_scanned = scan_trailer(d, first_bit, found);
    if (d.total_scanned) valid = found;
    if (!load_at(d, first_bit)) return VARQ_EREAD;
  } else {
    d.ring.last_position = now;
    d.ring.bit = first_bit;
  }
  d.total = total_length(h, valid);
  const uint32_t block = std::max<uint32_t>(h.blockSize, 1);
  d.checkpoint_every = (kCheckpointFrames + block - 1) / block * block;
  // The names as vqpdec shows them, without their quotes: "Standard", "below Telephone".
  for (const char* c = profile_name(h.profile); *c != '\0'; ++c)
    if (*c != '\'') d.profile += *c;
  d.synthesise = dec::synthesis_function(dec::best_variant());
  if (!is_v7(h.streamVersion))
    d.bitrate = h.bitrate;
  else if (h.frameCount > 0)
    d.bitrate = static_cast<double>(h.sampleRate / 1000.0L / 1152 * 8 * data_length / h.frameCount);
  return VARQ_OK;
}

varq_decoder* open_with(varq_decoder* d, const varq_io& io, void* user, int* error) {
  int e = VARQ_ENOMEM;
  if (d != nullptr) {
    try {
      attach_input(d->in, io, user);
      e = open_stream(*d);
    } catch (...) {
      e = VARQ_ENOMEM;
    }
  }
  if (error != nullptr) *error = e;
  if (e == VARQ_OK) return d;
  varq_close(d);
  return nullptr;
}

// Decodes frames up to f in order; the status of frame f.
int reach(varq_decoder& d, uint32_t f) {
  int status = VARQ_OK;
  while (d.next_frame <= f) {
    const uint32_t i = d.next_frame;
    const FrameResult r = decode_next(d, i + 1 >= f);
    if (r == FrameResult::truncated) return VARQ_ETRUNCATED;
    if (r == FrameResult::fatal) return VARQ_EBADFRAME;
    if (i == f && r == FrameResult::bad) status = VARQ_EBADFRAME;
  }
  return status;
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
    while (done < frames && d->pos < d->total) {
      const uint64_t at = d->pos + kDelay;
      const auto f = static_cast<uint32_t>(at / kFrameSamples);
      const auto p = static_cast<uint32_t>(at % kFrameSamples);
      if (d->block_frame != f) {
        if (d->ended) break;
        const int e = reach(*d, f);
        if (e != VARQ_OK) {
          // A broken frame is given as silence behind the error; a lost input ends the stream.
          if (done == 0) return e;
          d->pending = e;
        }
        if (d->block_frame != f) break;
      }
      const uint64_t n = std::min<uint64_t>(
          {static_cast<uint64_t>(frames - done), kFrameSamples - p, d->total - d->pos});
      T* out = pcm + 2 * done;
      if constexpr (std::is_same_v<T, float>) {
        make_block_float(*d);
        const float* y = d->block.data() + 2 * p;
        for (uint64_t k = 0; k < 2 * n; ++k) out[k] = y[k] * (1.0f / 32768.0f);
      } else if (!d->block_is_float) {
        std::memcpy(out, d->block16.data() + 2 * p, sizeof(int16_t) * 2 * n);
      } else {
        const float* y = d->block.data() + 2 * p;
        for (uint64_t k = 0; k < 2 * n; ++k) {
          // saturate_sample's result: limiting first changes no rounding, and NaN goes low.
          const float low = y[k] > -32768.0f ? y[k] : -32768.0f;
          out[k] = static_cast<int16_t>(std::lrint(low < 32767.0f ? low : 32767.0f));
        }
      }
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

int seek_to(varq_decoder& d, uint64_t sample);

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
  const StreamHeader& h = d->header;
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

long varq_read_s16(varq_decoder* d, int16_t* pcm, long frames) {
  return read_frames(d, pcm, frames);
}

long varq_read_float(varq_decoder* d, float* pcm, long frames) {
  return read_frames(d, pcm, frames);
}

int varq_set_gain(varq_decoder* d, int mode, int clip_prevention, float scale) {
  if (d == nullptr) return VARQ_EFAULT;
  if (!std::isfinite(scale)) return VARQ_EINVAL;
  d->gain.gain_mode = mode;
  d->gain.clip_prevention = clip_prevention != 0;
  d->gain.scale = scale;
  set_gain(*d);
  return VARQ_OK;
}

int varq_seek(varq_decoder* d, uint64_t sample) {
  if (d == nullptr) return VARQ_EFAULT;
  try {
    return seek_to(*d, sample);
  } catch (...) {
    return VARQ_ENOMEM;
  }
}

uint64_t varq_tell(const varq_decoder* d) {
  return d == nullptr ? 0 : d->pos;
}

const char* varq_tag(const varq_decoder* d, const char* key) {
  if (d == nullptr || key == nullptr) return nullptr;
  for (const Tag& t : d->tags)
    if (::strcasecmp(t.key.c_str(), key) == 0) return t.value.c_str();
  return nullptr;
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

void varq_close(varq_decoder* d) {
  if (d == nullptr) return;
  if (d->file.fd >= 0) ::close(d->file.fd);
  delete d;
}

}  // extern "C"
