// Parses arbitrary bits as version 4-6 frames under every header layout the first bytes choose.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/console.h"
#include "decoder/frame_v456.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  varq::set_console_silent(1);
  static auto reader = std::make_unique<varq::BitReader>();
  static auto frame = std::make_unique<varq::QuantFrame>();
  static auto setup = std::make_unique<varq::dec::StreamSetup>();
  varq::StreamHeader h;
  h.streamVersion = 4 + data[0] % 3;
  // The top bit of the first byte adds 256, so bitrates span 0 to 511. A first byte of 0x80 also
  // picks version 6, as 128 % 3 is 2.
  h.bitrate = data[1] + (data[0] & 0x80 ? 256u : 0u);
  h.maxBand = data[2] & 31;
  h.intensityStereo = data[3] & 1;
  h.midSideStereo = data[3] & 2;
  if (!varq::dec::accept_v456_stream(h)) return 0;
  varq::dec::set_up_stream(h, 1.0, *setup);
  // The reader outlives one input, so words left by a longer earlier input must not follow a short
  // one.
  reader->ring.fill(0);
  (void)varq::load_words_le({data + 4, size - 4}, reader->ring);
  reader->reset();
  *frame = varq::QuantFrame{};
  // Whatever a frame returns, the next one is parsed from the same state.
  for (int i = 0; i < 4; ++i) {
    (void)varq::dec::decode_frame_v456(*reader, h, *setup, *frame);
    if (frame->lastBand > setup->max_band) __builtin_trap();
  }
  return 0;
}
