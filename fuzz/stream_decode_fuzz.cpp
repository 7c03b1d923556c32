// Whole-stream decoding from memory. Streams (with or without an ID3v2 tag in front) and inputs
// with an odd first byte are taken as they are; the others get a valid version 7 header in
// front, so the fuzzer spends its time in the frame parser.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/console.h"
#include "decoder/stream_decoder.h"
#include "format/bit_writer.h"
#include "format/stream_header.h"

namespace {

std::vector<uint8_t> with_header(const uint8_t* data, size_t size) {
  varq::StreamHeader h;
  h.frameCount = size > 1 ? data[1] % 8 + 1 : 1;
  h.midSideStereo = size > 2 && (data[2] & 1);
  h.intensityStereo = size > 2 && (data[2] & 2);
  h.maxBand = size > 3 ? data[3] % 32 : 0;
  h.trueGapless = size > 2 && (data[2] & 4);
  h.sampleRate = 44100;
  std::vector<uint32_t> words(8 + size / 4 + 1);
  varq::BitWriter w{words};
  (void)varq::write_stream_header(w, h);
  for (size_t i = 4; i < size; ++i) varq::put_bits(w, data[i], 8);  // frames right behind it
  varq::finish_bits(w);
  std::vector<uint8_t> out(w.count * 4);
  varq::store_words_le(std::span<const uint32_t>(words.data(), w.count), out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static varq::dec::DecoderRun run = [] {
    varq::set_console_silent(1);
    varq::dec::DecoderRun r;
    varq::dec::init_decoder_run(r);
    return r;
  }();
  const bool as_is =
      (size >= 3 && (std::memcmp(data, "VQX", 3) == 0 || std::memcmp(data, "ID3", 3) == 0)) ||
      (size > 0 && (data[0] & 1));
  std::vector<uint8_t> bytes =
      as_is ? std::vector<uint8_t>(data, data + size) : with_header(data, size);
  std::vector<int16_t> pcm;
  varq::dec::InputSource in;
  varq::dec::attach_memory(in, bytes);
  varq::dec::PcmSink sink;
  sink.capture = &pcm;
  varq::dec::DecodeSettings settings;
  settings.pauses = false;
  (void)varq::dec::decode_stream(run, in, settings, sink);
  return 0;
}
