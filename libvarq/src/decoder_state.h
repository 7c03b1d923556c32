#pragma once
// What one varq_decoder owns: the input, the frame engine shared with vqpdec, the seek table,
// where reading stands, and the tags. Nothing here is shared between decoders.
#include <memory>
#include <string>
#include <vector>

#include "decoder/gain_control.h"
#include "decoder/stream_engine.h"
#include "input.h"
#include "tag_reading.h"

namespace varq::lib {

// Frames between two entries of the seek table (rounded up to whole blocks of versions 4-6): a
// seek parses at most this many frames before the ones it decodes.
inline constexpr uint32_t kCheckpointFrames = 16;

// bad: the frame is given as silence and reading goes on; fatal and truncated end the stream.
enum class FrameResult { ok, bad, fatal, truncated };

// The engine's bytes from the caller's input, counted from the stream's first byte.
struct EngineInput final : dec::ByteReader {
  Input* in = nullptr;
  std::size_t read(uint8_t* out, std::size_t n) override { return read_bytes(*in, out, n); }
  bool seek_stream(uint64_t offset) override {
    return move_to(*in, in->start + static_cast<int64_t>(offset));
  }
};

}  // namespace varq::lib

struct varq_decoder {
  varq::lib::Input in;
  varq::lib::FileInput file;  // used when the decoder opened the file itself
  varq::lib::EngineInput reader;
  varq::dec::FrameEngine engine;
  varq::dec::NoiseGenerator noise;
  varq::dec::GainSettings gain;
  varq::dec::Overdrive overdrive;  // counted by the 16-bit synthesis, not reported
  // The block holds frame block_frame's output: as float (on the 16-bit scale) when the reads
  // ask for float, else as 16-bit samples. A decoder read both ways keeps the filter memory
  // from before each block, so that a read of the other kind can redo the block.
  bool block_is_float = false;
  bool want_float = false;
  bool mixed = false;
  varq::dec::SynthesisChannel before_block[2];
  int64_t block_frame = -1;
  uint64_t next_frame = 0;  // the frame the next parse reads; frame_count is the extra block
  uint32_t lost_frames = 0;
  uint32_t broken_in_row = 0;  // broken frames since the last sound one
  // Behind a broken frame the scale factors coded relative to the lost ones are unknown.
  uint64_t scf_unknown = 0;  // bit 32 c + b: channel c of band b waits for an absolute index
  bool scf_reference_seen =
      false;  // a frame was decoded since the stream's start (or a checkpoint)
  uint64_t lost_from = UINT64_MAX;  // no sound frame was found from this frame on  // frames of a
                                    // broken block still to be given as silence
  uint64_t total = 0;               // sample frames of a full decode
  bool total_exact = false;         // known from a complete header checked against the stream's end
  uint64_t pos = 0;                 // the next sample frame a read returns
  bool ended = false;               // the input ended inside a frame
  int pending = 0;                  // an error to report at the start of the next read
  uint64_t data_end = 0;            // stream bytes in front of the tags (0: unknown)
  uint64_t first_bit = 0;           // of the first frame
  std::vector<varq::dec::EngineCheckpoint> checkpoints;  // entry k: frame k * checkpoint_every
  uint32_t checkpoint_every = varq::lib::kCheckpointFrames;
  std::vector<varq::lib::Tag> tags;
  std::vector<varq::lib::Picture> pictures;
  std::vector<varq::lib::Item> items;
  uint64_t instant_bits = 0;  // of the frames read since varq_bitrate_instant last asked
  uint64_t instant_frames = 0;
  std::string profile;
  double bitrate = 0;
};

namespace varq::lib {

// Sample frames of a full decode of n frames, from the count of valid samples of the last one.
[[nodiscard]] uint64_t total_length(const StreamHeader& h, uint64_t n, uint32_t valid);

// Parses frame d.next_frame (the extra block after the last one), then dequantises and
// synthesises it into the engine's block when `output` is set.
FrameResult decode_next(varq_decoder& d, bool output);
// After a move to a checkpoint: which bands still wait for an absolute scale factor.
void scf_state_from_frame(varq_decoder& d);

// Makes block_frame's output float if it is not already; false when it cannot be redone.
bool make_block_float(varq_decoder& d);

int seek_to(varq_decoder& d, uint64_t sample);

}  // namespace varq::lib
