#pragma once
// Decoding one stream from an InputSource to 16-bit stereo pairs, without a process around it:
// vqpdec's start, duration, messages and output on the frame engine of stream_engine.h.
//
// Other inputs and versions:
//  - HTTP input: driver.cpp hands a name that cannot be opened as a file to open_http_input
//    (decoder/http_input.h); the socket it returns is attached with attach_descriptor (not
//    seekable: no tags, no ID3v2 recovery). URLs on the console go through url_for_display.
//  - Versions 4-6: stream_open.cpp checks such headers with accept_v456_stream and the frame loop
//    engine reads their frames with decode_frame_v456 (decoder/frame_v456.h). The end without a
//    sample count and the bit-rate display are handled here from StreamHeader::streamVersion
//    and bitrate.
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/frame_decoder.h"
#include "decoder/gain_control.h"
#include "decoder/input_source.h"
#include "decoder/pcm_output.h"
#include "decoder/stream_engine.h"
#include "decoder/synthesis.h"

namespace varq::dec {

struct DecodeSettings {
  double start = 0;     // seconds, or percent of the stream when negative
  double duration = 0;  // seconds, percent when negative, everything when 0
  GainSettings gain;
  bool pauses = true;  // the one-second wait after skipping an ID3v2 tag
};

struct PcmSink;

// Called once the input is recognised as a stream, before anything is written: the place to
// create the output and set the sink's descriptor. False stops this stream and the run.
using StreamOpened = bool (*)(void* context, const StreamHeader& header, PcmSink& sink);

// Where decoded pairs go: a descriptor (or kNullDevice), or memory for tests and fuzzers.
struct PcmSink {
  int fd = kNullDevice;
  bool big_endian = false;
  std::vector<int16_t>* capture = nullptr;  // when set, samples are appended here instead
  StreamOpened opened = nullptr;
  void* context = nullptr;
  bool floats = false;  // 32-bit float pairs from the float synthesis, overs kept unclipped
};

// Everything one stream needs, reset per stream; allocated once per run.
struct StreamState {
  FrameEngine engine;
  PcmBuffer output;  // empty between streams
};

// Lives for the whole run: the clipping statistics, the noise source, the stream state.
struct DecoderRun {
  Overdrive overdrive;
  NoiseGenerator* noise = nullptr;
  std::unique_ptr<StreamState> state;
};

// Builds the code tables and picks the fastest synthesis for this processor.
void init_decoder_run(DecoderRun& run);

enum class StreamStatus {
  complete,
  rejected,    // not a stream, an unsupported version, or a header cut short
  incomplete,  // ended early: truncated, a broken frame, or an output that took no more
  stopped,     // the sink's `opened` refused to go on
};

struct StreamResult {
  uint64_t pairs = 0;        // stereo pairs written
  uint32_t sample_rate = 0;  // from the stream header; 0 when the input was rejected
  StreamStatus status = StreamStatus::rejected;
};

StreamResult decode_stream(DecoderRun& run, InputSource& in, const DecodeSettings& settings,
                           PcmSink& sink);

// 12 characters: hours or minutes, seconds and hundredths, padded with `fill`.
[[nodiscard]] std::string time_text(uint64_t samples, uint32_t rate, char fill);

}  // namespace varq::dec
