#pragma once
// The frame loop below every decoder of the project: vqpdec's stream decoding and libvarq both
// read their frames here. Bytes come in through a ByteReader; each frame's samples stay in the
// engine's block (16-bit or float, by one synthesis with two stores) for the caller to take.
// The engine prints nothing: what went wrong is left in `fault` for the caller's message.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "decoder/byte_reader.h"
#include "decoder/code_reader.h"
#include "decoder/frame_decoder.h"
#include "decoder/synthesis.h"
#include "format/stream_header.h"

namespace varq::dec {

inline constexpr uint32_t kHalfWords = kRingWords / 2;
// A frame must stay within half the ring, or a refill would overwrite words not yet read.
inline constexpr uint32_t kMaxFrameBits = kHalfWords * 32;

[[nodiscard]] inline bool is_version7(uint32_t v) {
  return v == kVersion7 || v == kVersion71;
}

// Why the last frame read failed: the input ended before it (or inside it), or it is broken.
struct FrameFault {
  bool end_of_data = false;
  uint64_t frame = 0;
  uint64_t bits = 0;  // bits its parse took
  uint32_t length_field = 0;
};

// Everything later frames take from the ones before: the persisting part of the frame record and
// the noise generator. Taken in front of a frame's length field.
struct EngineCheckpoint {
  uint64_t bit = 0;    // of that length field, counted from the stream's first bit
  uint64_t frame = 0;  // the frame it stands in front of
  std::array<std::array<int8_t, kBands>, kChannels> res{};
  std::array<uint8_t, kBands> st{};
  std::array<std::array<uint8_t, kBands>, kChannels> scfi{};
  std::array<std::array<std::array<int8_t, 3>, kBands>, kChannels> idx{};
  int last_band = -1;
  NoiseGenerator noise;
};

// The trailer behind the last frame, found where the header's frame count cannot be trusted.
struct FoundEnd {
  uint64_t frames = 0;  // frames before it
  uint32_t valid = 0;   // its count of valid samples of the last frame
};

// One stream's decoding state. Large: allocate it once per run or decoder.
struct FrameEngine {
  // Chosen by the caller.
  StreamHeader header;
  StreamSetup setup;
  NoiseGenerator* noise = nullptr;
  DequantiseFn dequantise = nullptr;
  StereoSynthesisFn synthesise = nullptr;
  StereoFloatSynthesisFn synthesise_float = nullptr;
  // Frames the stream holds: the header's count, or the real one once the trailer was found
  // earlier (a header that was never completed).
  uint64_t frame_count = 0;
  std::optional<FoundEnd> found_end;

  // The ring of stream words.
  BitReader reader;
  uint64_t first_word = 0;   // stream word in ring word 0 at the last load
  uint64_t loaded_end = 0;   // stream bit behind the last whole word read from the input
  bool input_ended = false;  // a read came back short: loaded_end is the end of the data
  uint64_t data_end = 0;     // when input_ended: stream bit where a tag or the data starts/ends
  std::optional<BitCursor> cursor;  // version 7: the fast reader used instead of the BitReader
  uint64_t reader_bit = 0;          // versions 4-6: stream bit of the BitReader's position
  uint32_t reader_last = 0;         // the reader's position count when reader_bit was updated

  // Frames.
  QuantFrame frames[2];
  QuantFrame* frame = &frames[0];  // the frame just read
  QuantFrame* spare = &frames[1];
  // Version 7: the frame after the current one, read together with it and found sound (its
  // length field and size agree, nothing past the input); its noise is drawn when it is used.
  struct Ahead {
    bool valid = false;
    uint64_t index = 0;
    std::optional<BitCursor> end;
    uint32_t length_field = 0;
    uint64_t start_bit = 0;
    ParseEnd parse;
  } ahead;
  uint32_t length_field = 0;  // of the current frame or block
  uint64_t start_bit = 0;     // stream bit behind that field
  FrameFault fault;

  // Synthesis.
  BandMatrix matrix[2];
  ZeroColumns zero;
  SynthesisChannel synthesis[2];
  PcmBlock pcm{};
  FloatBlock floats{};
};

// The fastest kernels for this processor and the given noise source.
void engine_choose_kernels(FrameEngine& e, NoiseGenerator& noise);

// Clears frames, matrices, filter memory and the block, for a new stream.
void engine_reset(FrameEngine& e);

// Fills the whole ring from the reader, which stands at stream word `word`; the BitReader then
// reads from there. Returns the bytes read.
std::size_t engine_load(FrameEngine& e, ByteReader& in, uint64_t word);

// A version 7 header whose frame count and length were never written (both 0, where a completed
// empty stream has a length of 1152): the frames end where the trailer is found.
[[nodiscard]] bool header_never_completed(const StreamHeader& h);

// The frames start at stream bit `bit`, within the ring (the header has been read). Sets the
// frame count from the header.
void engine_begin_frames(FrameEngine& e, uint64_t bit);

// Moves the input and loads the ring so that frames are read from stream bit `bit` on.
[[nodiscard]] bool engine_load_at(FrameEngine& e, ByteReader& in, uint64_t bit);

// The stream bit the reader stands at.
[[nodiscard]] uint64_t engine_bit(FrameEngine& e);

// Reads the length field (at the start of a block) and frame i with the size check, and
// refills the ring. force_v7 reads the extra gapless frame. False when the frame is broken or
// reaches past the input: `fault` says which, and the frame must produce nothing.
[[nodiscard]] bool engine_read_frame(FrameEngine& e, ByteReader& in, uint64_t i, bool force_v7);

// The count of valid samples behind the last frame; false when it lies past the input.
[[nodiscard]] bool engine_read_valid(FrameEngine& e, uint32_t& valid);

// Where the header's frame count is not to be trusted: whether the trailer stands at the
// reader's position, in front of frame i (the end of the data, or a tag, right behind it). When
// it does, the frame count becomes i and found_end is set; the reader stays where it was.
bool engine_trailer_here(FrameEngine& e, uint64_t i);

// Behind a broken frame (not one cut by the end of the input): moves the reader to the next
// frame boundary that it can find, at most `reach` bits on, among frames of at most `longest`
// bits. False when there is none.
[[nodiscard]] bool engine_resync(FrameEngine& e, ByteReader& in, uint64_t i, uint64_t reach,
                                 uint32_t longest);

// Follows `fields` length fields from the reader's position, reading on through the input; the
// reader then stands behind them. False when they lead past the input or are broken.
[[nodiscard]] bool engine_walk(FrameEngine& e, ByteReader& in, uint64_t fields);

// Whether the trailer with `valid` samples (and the extra frame, when it has one) ends the
// stream right in front of `data_end` (in bits): loads the ring with the stream's last words
// and looks there. The frames must be read from their start again afterwards.
[[nodiscard]] bool engine_find_trailer(FrameEngine& e, ByteReader& in, uint64_t first_bit,
                                       uint64_t data_end, uint32_t valid);

// The frame just read into the subband matrices.
void engine_dequantise(FrameEngine& e);
// The matrices through the synthesis into the block: one filterbank, two stores.
void engine_synthesise_pcm(FrameEngine& e, Overdrive& od);
void engine_synthesise_float(FrameEngine& e);
// Zero subband matrices in place of a frame: silence, or the filterbank's delay running out.
void engine_clear_matrices(FrameEngine& e);

// The state in front of frame i (whose length field the reader stands at, or which was read
// ahead), and back to it.
[[nodiscard]] EngineCheckpoint engine_checkpoint(FrameEngine& e, uint64_t i);
[[nodiscard]] bool engine_restore(FrameEngine& e, ByteReader& in, const EngineCheckpoint& c);

}  // namespace varq::dec
