#pragma once
// What one varq_decoder owns: the input, the header, the frame decoders' state, the decoded block,
// the seek table and the tags. Nothing here is shared between decoders.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "decoder/frame_decoder.h"
#include "decoder/gain_control.h"
#include "decoder/synthesis.h"
#include "format/stream_header.h"
#include "input.h"

namespace varq::lib {

// Frames between two entries of the seek table (rounded up to whole blocks of versions 4-6): a
// seek parses at most this many frames before the ones it decodes.
inline constexpr uint32_t kCheckpointFrames = 16;

// Everything a frame's parse depends on from the frames before it: the persisting scale-factor
// indices (and the rest of the frame record that stays from frame to frame) and the noise source.
struct Checkpoint {
  uint64_t bit = 0;  // of the frame's length field, counted from the stream's first bit
  uint32_t frame = 0;
  std::array<std::array<int8_t, kBands>, kChannels> res{};
  std::array<uint8_t, kBands> st{};
  std::array<std::array<uint8_t, kBands>, kChannels> scfi{};
  std::array<std::array<std::array<int8_t, 3>, kBands>, kChannels> idx{};
  int last_band = -1;
  dec::NoiseGenerator noise;
};

// The ring of stream words and where it stands in the stream.
struct Ring {
  BitReader reader;
  uint64_t first_word = 0;     // stream word held by ring word 0 at the last load
  uint64_t words_loaded = 0;   // since that load
  uint64_t bit = 0;            // stream bit of the reader's position
  uint32_t last_position = 0;  // the reader's position count when `bit` was last brought up to date
};

// bad: the frame is given as silence and reading goes on; fatal and truncated end the stream.
enum class FrameResult { ok, bad, fatal, truncated };

struct Tag {
  std::string key, value;
};

}  // namespace varq::lib

struct varq_decoder {
  varq::lib::Input in;
  varq::lib::FileInput file;  // used when the decoder opened the file itself
  varq::StreamHeader header;
  varq::dec::GainSettings gain;
  varq::dec::StreamSetup setup;
  varq::lib::Ring ring;
  varq::QuantFrame frame;
  varq::dec::NoiseGenerator noise;
  varq::dec::SubbandMatrix matrix[2]{};
  varq::dec::ZeroColumns zero;
  varq::dec::SynthesisChannel synthesis[2];
  // The output of block_frame: as float before rounding (on the 16-bit scale) when the reads
  // ask for float, else as 16-bit samples from the fastest synthesis. The filter memory from
  // before the block lets a float read redo a 16-bit block.
  std::array<float, 2 * varq::kFrameSamples> block{};
  varq::dec::PcmBlock block16{};
  bool block_is_float = false;
  bool want_float = false;
  varq::dec::SynthesisChannel before_block[2];
  varq::dec::SynthesisFn synthesise = nullptr;
  varq::dec::Overdrive overdrive;
  int64_t block_frame = -1;
  uint32_t next_frame = 0;     // the frame the next parse reads; frameCount is the extra block
  uint32_t length_field = 0;   // of the current frame or block
  uint64_t length_start = 0;   // stream bit behind that field
  uint32_t lost_frames = 0;    // frames of a broken block still to be given as silence
  uint64_t total = 0;          // sample frames of a full decode
  bool total_scanned = false;  // total came from the trailer at opening
  uint64_t pos = 0;            // the next sample frame a read returns
  bool ended = false;          // the input ended inside a frame
  int pending = 0;             // an error to report at the start of the next read
  std::vector<varq::lib::Checkpoint> checkpoints;  // entry k is frame k * checkpoint_every
  uint32_t checkpoint_every = varq::lib::kCheckpointFrames;
  std::vector<varq::lib::Tag> tags;
  std::string profile;
  double bitrate = 0;
};

namespace varq::lib {

inline constexpr uint32_t kHalfWords = kRingWords / 2;
// A frame must stay within half the ring, or a refill would overwrite words not yet read.
inline constexpr uint32_t kMaxFrameBits = kHalfWords * 32;

// The stream bit the reader stands at; call at least once per frame.
uint64_t stream_bit(Ring& r);
[[nodiscard]] int ring_half(const Ring& r);
// Stream bit behind the last word read from the input.
[[nodiscard]] uint64_t loaded_end(const Ring& r);
// Reads the half of the ring that the reader left since it stood in `half`.
void refill_if_moved(varq_decoder& d, int half);
void skip_bits(BitReader& reader, uint64_t n);

// Sample frames of a full decode, from the trailer's count of valid samples of the last frame.
[[nodiscard]] uint64_t total_length(const StreamHeader& h, uint32_t valid);

// Parses frame d.next_frame (the extra block after the last one), then dequantises and
// synthesises it into d.block when `output` is set.
FrameResult decode_next(varq_decoder& d, bool output);

// Loads the ring from stream bit `bit` on; false when the input cannot move there.
bool load_at(varq_decoder& d, uint64_t bit);

// Makes block_frame's output float (from the filter memory before it) if it is not already.
void make_block_float(varq_decoder& d);

// Float synthesis with the plain variant's arithmetic, into the interleaved block.
void synthesise_float(float* block, int channel, dec::SynthesisChannel& s,
                      const dec::SubbandMatrix& in);

}  // namespace varq::lib
