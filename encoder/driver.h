#pragma once
// vqpenc's program start and its one encoding run.
#include <cstdint>
#include <ctime>

#include "encoder/command_line.h"
#include "encoder/frame_pipeline.h"
#include "encoder/output_file.h"
#include "encoder/pcm_input.h"
#include "encoder/pcm_window.h"
#include "encoder/psy/frame_types.h"
#include "encoder/report.h"
#include "encoder/settings.h"
#include "encoder/stream_writer.h"
#include "encoder/tag_list.h"

namespace varq::enc {

// Everything one run owns, from the names to the finished stream.
struct EncoderRun {
  EncoderSettings settings;
  TagList tags;
  FileNames names;
  PcmSource source;
  OutputFile output;
  PcmWindow window;
  FramePipeline pipeline;
  QuantFrame frame{};
  StreamWriter writer;
  ProgressState progress;

  uint64_t frames = 0;         // frames carrying audio (the header's frame count)
  int last_frame_samples = 0;  // valid samples of the last of them
  uint64_t samples_read = 0;
  int got = 0;          // samples returned by the latest read
  bool silent = false;  // the latest block was digital silence
  bool previous_silent = false;
  bool end_seen = false;      // the end-of-input check has fired
  int read_error = 0;         // errno of the first failed read of the input
  bool duration_cut = false;  // --dur ends the run before the input's end
  float fade_offset = 0;
  std::time_t next_display = 0;
};

// Counts for `total` samples: frames = ceil(total / 1152), and the last frame's valid samples.
void count_frames(uint64_t total, uint64_t& frames, int& last_frame_samples);

// Frames the stream holds for `total` samples, the filterbank delay included.
uint64_t frames_written(uint64_t total);

// 0 on success, 1 on failure. Names already in run.names are used, else the first input's.
int encode_file(EncoderRun& run, int argc, const char* const* argv);

// Closes the input: 0 when every read succeeded and its decoder, if any, ended well; else 1
// after the message.
[[nodiscard]] int close_input(EncoderRun& run);

// The whole program: banner, help, one run per input, clipping reports. Returns the exit code.
int vqpenc_main(int argc, const char* const* argv);

}  // namespace varq::enc
