// The encoder's WAVE header reader, rate converter and PCM block reader on arbitrary file
// contents, read through a stdio stream in memory exactly as from a file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "encoder/messages.h"
#include "encoder/pcm_input.h"

namespace {

// Enough blocks for every frame a fuzz input can hold, few enough to stay fast when the data
// never ends (the reader pads short reads with silence).
constexpr int kMaxBlocks = 64;

void read_blocks(varq::enc::PcmSource& src, varq::enc::PcmWindow& window, int first) {
  bool silent = false;
  int n = first;
  for (int b = 0; b < kMaxBlocks && !varq::enc::input_at_end(src); ++b) {
    const int got =
        varq::enc::read_pcm_block(src, n, window, varq::enc::kHistory, 1.0f, 0.5f, silent);
    if (got < 0 || got > n) __builtin_trap();
    n = varq::enc::kFrameSamples;
  }
  for (const auto& channel : window.ch)
    for (const float v : channel)
      if (!std::isfinite(v)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    varq::enc::set_messages_silent(true);
    return true;
  }();
  (void)quiet;
  static auto window = std::make_unique<varq::enc::PcmWindow>();
  // fmemopen cannot open an empty buffer everywhere; a copy also keeps the input read-only.
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);
  auto src = std::make_unique<varq::enc::PcmSource>();
  src->stream = ::fmemopen(bytes.data(), size > 0 ? size : 1, "rb");
  if (src->stream == nullptr) return 0;
  src->kind = varq::enc::InputKind::kFile;  // closed by the source
  // A first byte with both low bits set takes the data as headerless PCM, like a ".raw" input.
  if (size > 0 && (data[0] & 1) && (data[0] & 2)) {
    src->raw = true;
    src->rate = 44100;
    src->bits = 16;
    src->bytes = 2;
    src->channels = 2;
    src->block_align = 4;
  }
  if (varq::enc::read_wave_header(*src) != 0 || !varq::enc::block_align_matches(*src)) return 0;
  // Rates the stream does not code go through the converter, as in vqpenc.
  (void)varq::enc::resample_input(*src);
  read_blocks(*src, *window, size > 1 ? data[1] % (varq::enc::kFrameSamples + 1) : 1);
  return 0;
}
