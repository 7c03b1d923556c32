#pragma once
// What one varq_encoder owns: vqpenc's run records, the caller's output, the block of samples
// being gathered, and the frame loop's counters.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "encoder/driver.h"
#include "varq/varq.h"

struct varq_encoder {
  varq::enc::EncoderSettings settings;
  varq::enc::TagList tags;
  varq::enc::PcmSource source;
  varq::enc::PcmWindow window;
  varq::enc::FramePipeline pipeline;
  varq::enc::QuantFrame frame{};
  varq::enc::StreamWriter writer;

  varq_output out{};
  void* user = nullptr;
  std::FILE* output = nullptr;  // the writer's stream, on the callbacks
  std::FILE* input = nullptr;   // the PCM reader's stream, on `block`
  unsigned channels = 2;

  // Interleaved samples of the next block as a WAVE holds them: 2 or 4 bytes per value.
  std::vector<uint8_t> block;
  std::size_t block_read = 0;  // bytes the PCM reader has taken from it
  int block_bytes = 0;         // sample width of the block so far (0: empty)
  int block_frames = 0;

  bool started = false;  // the first block is in the window and the header is written
  bool finished = false;
  bool failed = false;
  bool out_of_memory = false;    // what ended finish, rather than the output
  uint64_t frame_index = 0;      // the frame the window holds
  uint64_t samples = 0;          // fed so far
  uint64_t frames = UINT64_MAX;  // known at finish
  int last_frame_samples = 0;
  int got = 0;
  bool silent = false, previous_silent = false;
  uint64_t written = 0;  // bytes through write
  uint8_t header[VARQ_HEADER_BYTES] = {};
};

namespace varq::lib {

// Settings into e.settings and the model set-up; VARQ_EINVAL for what vqpenc would not take.
int configure(varq_encoder& e, const varq_encoder_settings& in);

}  // namespace varq::lib
