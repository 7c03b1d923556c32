#include "decoder/stream_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "decoder/frame_v456.h"

namespace varq::dec {
namespace {

constexpr uint64_t kRingBits = uint64_t{kRingWords} * 32;
// No frame is shorter: the resolutions of the first band, and at least one more code.
constexpr uint32_t kShortestFrame = 8;
// Frames parsed at most in the search behind a broken one.
constexpr int kResyncParses = 256;

std::size_t read_words(ByteReader& in, uint32_t* words, std::size_t count) {
  const std::size_t bytes = in.read(reinterpret_cast<uint8_t*>(words), count * 4);
  if constexpr (std::endian::native == std::endian::big)
    for (std::size_t i = 0; i < (bytes + 3) / 4; ++i) words[i] = __builtin_bswap32(words[i]);
  return bytes;
}

uint32_t ring_byte(const FrameEngine& e, uint64_t b) {
  const uint32_t w = e.reader.ring[static_cast<uint32_t>(b / 4 - e.first_word) & (kRingWords - 1)];
  return w >> (8 * (b % 4)) & 0xFF;
}

bool ring_text(const FrameEngine& e, uint64_t at, const char* text) {
  for (std::size_t k = 0; text[k] != '\0'; ++k)
    if (ring_byte(e, at + k) != static_cast<uint8_t>(text[k])) return false;
  return true;
}

uint32_t ring_le32(const FrameEngine& e, uint64_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | ring_byte(e, at + static_cast<unsigned>(k));
  return v;
}

// The input has ended: the stream's data stops in front of the tags at its end.
void note_end(FrameEngine& e, uint64_t end_byte) {
  e.input_ended = true;
  uint64_t end = end_byte;
  const uint64_t held = end_byte - std::min<uint64_t>(end_byte, e.first_word * 4);
  if (held >= 128 && ring_text(e, end - 128, "TAG")) end -= 128;
  if (end - e.first_word * 4 >= 32 && ring_text(e, end - 32, "APETAGEX")) {
    const uint64_t size = ring_le32(e, end - 20);
    const bool has_header = (ring_le32(e, end - 12) & 0x80000000u) != 0;
    const uint64_t tag = size + (has_header ? 32 : 0);
    if (tag <= end) end -= tag;
  }
  e.data_end = end * 8;
}

void refill_half(FrameEngine& e, ByteReader& in, int half) {
  const std::size_t bytes = read_words(in, e.reader.ring.data() + half * kHalfWords, kHalfWords);
  e.loaded_end += bytes / 4 * 32;
  if (bytes < kHalfWords * 4 && !e.input_ended) note_end(e, e.loaded_end / 8 + bytes % 4);
}

int ring_half(FrameEngine& e) {
  const uint64_t word = e.cursor ? e.cursor->position() / 32 - e.first_word
                                 : static_cast<uint64_t>(std::max(e.reader.word_index(), 0));
  return static_cast<int>(word % kRingWords / kHalfWords);
}

uint32_t read_bits(FrameEngine& e, unsigned n) {
  return e.cursor ? e.cursor->read(n) : e.reader.read(n);
}

void skip_bits(BitReader& reader, uint64_t n) {
  for (; n >= 32; n -= 32) reader.skip(32);
  reader.skip(static_cast<unsigned>(n));
}

// Puts the reader on stream bit `bit`, which lies in the ring from its last load on.
void position_at(FrameEngine& e, uint64_t bit) {
  e.reader.reset();
  skip_bits(e.reader, (bit / 32 - e.first_word) % kRingWords * 32 + bit % 32);
  e.ahead.valid = false;
  if (is_version7(e.header.streamVersion)) {
    e.cursor.emplace(e.reader, bit);
  } else {
    e.cursor.reset();
    e.reader_bit = bit;
    e.reader_last = e.reader.position();
  }
}

// Whether the ring still holds bits from `bit` on that were read from the input.
bool in_ring(const FrameEngine& e, uint64_t bit) {
  const uint64_t oldest = e.loaded_end > kRingBits ? e.loaded_end - kRingBits : 0;
  return bit >= e.first_word * 32 && bit >= oldest && bit <= e.loaded_end;
}

// A cursor on stream bit `bit` (in the ring) of a version 7 stream.
BitCursor cursor_at(const FrameEngine& e, uint64_t bit) {
  return e.cursor->ahead(bit - e.cursor->position());
}

bool fail(FrameEngine& e, uint64_t i, bool end_of_data, uint64_t bits) {
  e.fault = FrameFault{end_of_data, i, bits, e.length_field};
  return false;
}

[[nodiscard]] bool decode_one(FrameEngine& e, uint64_t i, bool force_v7) {
  QuantFrame& f = *e.frame;
  if (!force_v7 && !is_version7(e.header.streamVersion))
    return decode_frame_v456(e.reader, e.header, e.setup, f);
  if (force_v7 || e.header.blockSize > 1 || i + 1 >= e.frame_count)
    return decode_frame_v7(*e.cursor, e.setup, f, *e.noise);
  // The next frame starts behind this one's length: both are read at once, and the next one is
  // kept when it is sound (otherwise it is read again in its turn, with all its checks).
  BitCursor next = e.cursor->ahead(e.length_field);
  const uint32_t next_length = next.read(kFrameLengthBits);
  const uint64_t next_start = next.position();
  ParseEnd end, next_end;
  decode_frame_pair_v7(*e.cursor, next, e.setup, f, *e.spare, end, next_end);
  fill_noise(f, end, *e.noise);
  const uint64_t next_stop = next.position();
  FrameEngine::Ahead& a = e.ahead;
  a.valid = next_end.ok && next_length <= kMaxFrameBits && next_stop - next_start == next_length &&
            next_start <= e.loaded_end && next_stop <= e.loaded_end;
  if (a.valid) {
    a.index = i + 1;
    a.end = next;
    a.length_field = next_length;
    a.start_bit = next_start;
    a.parse = next_end;
  }
  return end.ok;
}

// The frame read ahead with the one before, in place of a new read.
void take_ahead(FrameEngine& e) {
  e.ahead.valid = false;
  std::swap(e.frame, e.spare);
  fill_noise(*e.frame, e.ahead.parse, *e.noise);
  e.length_field = e.ahead.length_field;
  e.start_bit = e.ahead.start_bit;
  *e.cursor = *e.ahead.end;
}

// Whether a version 7 frame with its length field starts at `bit` and parses to that length,
// within the words read. The engine's frames stay as they are.
bool sound_frame_at(FrameEngine& e, uint64_t bit, uint64_t* next = nullptr) {
  if (!in_ring(e, bit) || bit + kFrameLengthBits > e.loaded_end) return false;
  BitCursor c = cursor_at(e, bit);
  const uint32_t length = c.read(kFrameLengthBits);
  const uint64_t start = c.position();
  if (length > kMaxFrameBits || start + length > e.loaded_end) return false;
  QuantFrame& scratch = *e.spare;
  scratch.res = e.frame->res;
  scratch.idx = e.frame->idx;
  NoiseGenerator noise = *e.noise;
  if (!decode_frame_v7(c, e.setup, scratch, noise) || c.position() - start != length) return false;
  if (next != nullptr) *next = c.position();
  return true;
}

// Whether the word at stream bit `w` starts a tag.
bool tag_at(const FrameEngine& e, uint64_t w) {
  if (!in_ring(e, w) || w + 64 > e.loaded_end) return false;
  const uint64_t b = w / 8;
  return ring_text(e, b, "APETAGEX") || ring_text(e, b, "TAG");
}

}  // namespace

void engine_choose_kernels(FrameEngine& e, NoiseGenerator& noise) {
  (void)code_book();
  (void)v456_tables();
  e.noise = &noise;
  e.dequantise = dequantise_function(best_variant());
  e.synthesise = stereo_synthesis_function(best_variant());
  e.synthesise_float = stereo_float_synthesis_function(best_variant());
}

void engine_reset(FrameEngine& e) {
  e.frames[0] = e.frames[1] = QuantFrame{};
  e.frame = &e.frames[0];
  e.spare = &e.frames[1];
  e.ahead.valid = false;
  e.matrix[0] = e.matrix[1] = BandMatrix{};
  e.zero = ZeroColumns{};
  e.synthesis[0] = e.synthesis[1] = SynthesisChannel{};
  e.pcm.fill(0);
  e.floats.fill(0.0f);
  e.fault = FrameFault{};
}

std::size_t engine_load(FrameEngine& e, ByteReader& in, uint64_t word) {
  e.reader.ring.fill(0);
  e.reader.reset();
  e.cursor.reset();
  e.ahead.valid = false;
  e.first_word = word;
  e.input_ended = false;
  const std::size_t bytes = read_words(in, e.reader.ring.data(), kRingWords);
  e.loaded_end = (word + bytes / 4) * 32;
  if (bytes < std::size_t{kRingWords} * 4) note_end(e, word * 4 + bytes);
  return bytes;
}

bool header_never_completed(const StreamHeader& h) {
  return is_version7(h.streamVersion) && h.frameCount == 0 && h.lastFrameSamples == 0;
}

void engine_begin_frames(FrameEngine& e, uint64_t bit) {
  // With frames behind it; a header alone is a stream without frames.
  const bool unknown = header_never_completed(e.header) &&
                       e.loaded_end >= bit + kFrameLengthBits + kLastFrameSamplesBits + 32;
  e.frame_count = unknown ? UINT32_MAX : e.header.frameCount;
  e.found_end.reset();
  position_at(e, bit);
}

bool engine_load_at(FrameEngine& e, ByteReader& in, uint64_t bit) {
  const uint64_t word = bit / 32;
  if (!in.seek_stream(word * 4)) return false;
  engine_load(e, in, word);
  position_at(e, bit);
  return true;
}

uint64_t engine_bit(FrameEngine& e) {
  if (e.cursor) return e.cursor->position();
  const uint32_t now = e.reader.position();
  e.reader_bit += now - e.reader_last;
  e.reader_last = now;
  return e.reader_bit;
}

bool engine_read_frame(FrameEngine& e, ByteReader& in, uint64_t i, bool force_v7) {
  const int half = ring_half(e);
  if (!force_v7 && e.ahead.valid && e.ahead.index == i) {
    // Its checks below all passed when it was read.
    take_ahead(e);
    if (ring_half(e) != half) refill_half(e, in, half);
    return true;
  }
  e.ahead.valid = false;
  const uint32_t block = force_v7 ? 1 : std::max<uint32_t>(e.header.blockSize, 1);
  if (force_v7 || i % block == 0) {
    e.length_field = read_bits(e, kFrameLengthBits);
    e.start_bit = engine_bit(e);
    if (e.start_bit > e.loaded_end) return fail(e, i, true, 0);
    if (e.length_field > kMaxFrameBits) return fail(e, i, e.start_bit >= e.loaded_end, 0);
  }
  const bool ok = decode_one(e, i, force_v7);
  const uint64_t end = engine_bit(e);
  if (end > e.loaded_end) return fail(e, i, true, end - e.start_bit);
  if (force_v7 || (i + 1) % block == 0 || !ok) {
    const uint64_t bits = end - e.start_bit;
    const bool last_v45 = !force_v7 && i + 1 == e.frame_count && e.header.streamVersion < 6;
    if (!ok || (bits != e.length_field && !last_v45)) return fail(e, i, end >= e.loaded_end, bits);
  }
  if (ring_half(e) != half) refill_half(e, in, half);
  return true;
}

bool engine_read_valid(FrameEngine& e, uint32_t& valid) {
  valid = read_bits(e, kLastFrameSamplesBits);
  return engine_bit(e) <= e.loaded_end;
}

bool engine_trailer_here(FrameEngine& e, uint64_t i) {
  if (!e.cursor || !e.header.trueGapless || i == 0 || i >= e.frame_count) return false;
  // A frame read ahead and found sound stands there.
  if (e.ahead.valid && e.ahead.index == i) return false;
  const uint64_t p = e.cursor->position();
  if (!in_ring(e, p) || p + kLastFrameSamplesBits > e.loaded_end) return false;
  BitCursor c = *e.cursor;
  const uint32_t valid = c.read(kLastFrameSamplesBits);
  if (valid == 0 || valid > kFrameSamples) return false;
  uint64_t end = c.position();
  const bool extra = valid + kFilterDelay > kFrameSamples;
  if (extra) {
    // Cheap tests first: this runs in front of every frame.
    const uint32_t length = c.read(kFrameLengthBits);
    end = c.position() + length;
  }
  const uint64_t w = (end + 31) / 32 * 32;
  const bool at_end = e.input_ended && w == e.data_end;
  if (w > e.loaded_end || (!at_end && !tag_at(e, w))) return false;
  if (extra && !sound_frame_at(e, p + kLastFrameSamplesBits)) return false;
  if (w > end && cursor_at(e, end).read(static_cast<unsigned>(w - end)) != 0) return false;
  e.frame_count = i;
  e.found_end = FoundEnd{i, valid};
  e.ahead.valid = false;
  return true;
}

bool engine_resync(FrameEngine& e, ByteReader& in, uint64_t i, uint64_t reach, uint32_t longest) {
  e.ahead.valid = false;
  const uint64_t from = e.start_bit - kFrameLengthBits;
  const int half = static_cast<int>((from / 32 - e.first_word) % kRingWords / kHalfWords);
  if (!e.cursor) {
    // Versions 4-6: the length field is all there is to go by.
    const uint64_t to = e.start_bit + e.length_field;
    if (e.length_field > kMaxFrameBits || to > e.loaded_end || !in_ring(e, from)) return false;
    position_at(e, to);
    if (ring_half(e) != half) refill_half(e, in, half);
    return true;
  }
  uint64_t at = 0;
  bool found = false;
  // Where the length field leads, if a sound frame (or the trailer) starts there; otherwise the
  // first place behind the broken frame's start where two sound frames follow each other.
  const auto plausible = [&](uint64_t q) {
    if (!in_ring(e, q) || q + 2 * kFrameLengthBits > e.loaded_end) return false;
    const uint32_t length = cursor_at(e, q).read(kFrameLengthBits);
    if (length > longest || length < kShortestFrame) return false;
    // The length field behind it as well: both tests before a frame is parsed at all.
    const uint64_t behind = q + kFrameLengthBits + length;
    if (behind + kFrameLengthBits > e.loaded_end || i + 2 >= e.frame_count) return true;
    return cursor_at(e, behind).read(kFrameLengthBits) <= longest;
  };
  // A bound on the parses, for data that is damaged all through.
  int parses = kResyncParses;
  const auto good = [&](uint64_t q) {
    uint64_t next = 0;
    if (!plausible(q) || --parses < 0 || !sound_frame_at(e, q, &next)) return false;
    *e.cursor = cursor_at(e, next);
    if (i + 2 >= e.frame_count || engine_trailer_here(e, i + 2) || sound_frame_at(e, next))
      return true;
    return e.input_ended && next >= e.data_end - 64;
  };
  if (e.length_field <= kMaxFrameBits && good(e.start_bit + e.length_field)) {
    at = e.start_bit + e.length_field;
    found = true;
  }
  for (uint64_t q = from + 1; !found && parses > 0 && q < from + reach && q + 64 <= e.loaded_end;
       ++q) {
    if (good(q)) {
      at = q;
      found = true;
    }
  }
  if (!found) return false;
  *e.cursor = cursor_at(e, at);
  e.ahead.valid = false;
  if (ring_half(e) != half) refill_half(e, in, half);
  return true;
}

bool engine_walk(FrameEngine& e, ByteReader& in, uint64_t fields) {
  for (uint64_t k = 0; k < fields; ++k) {
    const int half = ring_half(e);
    const uint32_t length = read_bits(e, kFrameLengthBits);
    if (length > kMaxFrameBits) return false;
    if (e.cursor)
      *e.cursor = e.cursor->ahead(length);
    else
      skip_bits(e.reader, length);
    if (engine_bit(e) >= e.loaded_end) return false;
    if (ring_half(e) != half) refill_half(e, in, half);
  }
  return true;
}

bool engine_find_trailer(FrameEngine& e, ByteReader& in, uint64_t first_bit, uint64_t data_end,
                         uint32_t valid) {
  if (!is_version7(e.header.streamVersion) || valid == 0 || valid > kFrameSamples) return false;
  const uint64_t span = uint64_t{kRingWords - 1} * 32;
  const uint64_t from = data_end > first_bit + span ? data_end - span : first_bit;
  if (!engine_load_at(e, in, from)) return false;
  const bool extra = e.header.trueGapless && valid + kFilterDelay > kFrameSamples;
  const uint64_t fixed = kLastFrameSamplesBits + (extra ? kFrameLengthBits : 0);
  // The stream ends in front of an APE tag's header too, where the tag has one.
  if (data_end >= from + 256 && data_end % 8 == 0 && ring_text(e, data_end / 8 - 32, "APETAGEX"))
    data_end -= 256;
  if (data_end > e.loaded_end || data_end < from + fixed) return false;
  // Backwards from the end: the trailer's count, then where its extra frame's length field says
  // the stream ends (within the last word's padding).
  const uint64_t lowest = extra ? from : std::max(from, data_end - std::min(data_end, fixed + 31));
  for (uint64_t p = data_end - fixed; p + 1 > lowest; --p) {
    BitCursor c = cursor_at(e, p);
    if (c.read(kLastFrameSamplesBits) != valid) continue;
    uint64_t end = p + kLastFrameSamplesBits;
    if (extra) end += kFrameLengthBits + c.read(kFrameLengthBits);
    if (end > data_end || data_end - end >= 32) continue;
    if (data_end > end && cursor_at(e, end).read(static_cast<unsigned>(data_end - end)) != 0)
      continue;
    if (!extra || sound_frame_at(e, p + kLastFrameSamplesBits)) return true;
  }
  return false;
}

void engine_dequantise(FrameEngine& e) {
  e.dequantise(*e.frame, e.setup, e.matrix[0], e.matrix[1], &e.zero);
}

void engine_synthesise_pcm(FrameEngine& e, Overdrive& od) {
  e.synthesise(e.pcm, e.synthesis, e.matrix, od);
}

void engine_synthesise_float(FrameEngine& e) {
  e.synthesise_float(e.floats, e.synthesis, e.matrix);
}

void engine_clear_matrices(FrameEngine& e) {
  e.matrix[0] = e.matrix[1] = BandMatrix{};
  e.zero = ZeroColumns{};
}

EngineCheckpoint engine_checkpoint(FrameEngine& e, uint64_t i) {
  EngineCheckpoint c;
  c.bit =
      e.ahead.valid && e.ahead.index == i ? e.ahead.start_bit - kFrameLengthBits : engine_bit(e);
  c.frame = i;
  c.res = e.frame->res;
  c.st = e.frame->st;
  c.scfi = e.frame->scfi;
  c.idx = e.frame->idx;
  c.last_band = e.frame->lastBand;
  c.noise = *e.noise;
  return c;
}

bool engine_restore(FrameEngine& e, ByteReader& in, const EngineCheckpoint& c) {
  if (!engine_load_at(e, in, c.bit)) return false;
  e.frame->res = c.res;
  e.frame->st = c.st;
  e.frame->scfi = c.scfi;
  e.frame->idx = c.idx;
  e.frame->lastBand = c.last_band;
  *e.noise = c.noise;
  return true;
}

}  // namespace varq::dec
