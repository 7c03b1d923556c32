#include "gain-scanner/scan_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/command_pipe.h"
#include "common/console.h"

namespace varq::gain {
namespace {

constexpr const char* kDecoderCommand = "vqpdec --silent --scale 0.5 --gain 0 --raw - - < #";
constexpr size_t kBlockFrames = 2205;
constexpr size_t kFrameBytes = 4;  // left and right, 16 bits each

struct Block {
  std::array<uint8_t, kBlockFrames * kFrameBytes> raw;
  std::array<float, kBlockFrames> left;
  std::array<float, kBlockFrames> right;
};

int16_t sample_at(const uint8_t* p) {
  int16_t s;
  std::memcpy(&s, p, sizeof s);
  return s;
}

// Returns the largest sample magnitude of the block; the decoder plays at half amplitude.
uint32_t convert_block(Block& b, size_t frames) {
  uint32_t peak = 0;
  for (size_t i = 0; i < frames; ++i) {
    int32_t l = sample_at(&b.raw[i * kFrameBytes]);
    int32_t r = sample_at(&b.raw[i * kFrameBytes + 2]);
    peak = std::max({peak, uint32_t(l < 0 ? -l : l), uint32_t(r < 0 ? -r : r)});
    b.left[i] = float(2 * l);
    b.right[i] = float(2 * r);
  }
  return peak;
}

}  // namespace

ScanResult scan_file(LoudnessMeter& meter, const char* name, ScanRecord& record) {
  CommandPipe pipe = open_command_pipe(kDecoderCommand, name);
  if (!pipe) {
    console_message("Can't decode '%s'\n", name);
    return ScanResult::cant_start;
  }
  const Histogram album_before = meter.album;
  Block block;  // one per file, reused for every block
  uint32_t peak = 0;
  for (;;) {
    size_t frames = std::fread(block.raw.data(), kFrameBytes, kBlockFrames, pipe.get());
    if (frames == 0) break;
    peak = std::max(peak, convert_block(block, frames));
    (void)loudness_feed(meter, std::span(block.left.data(), frames),
                        std::span(block.right.data(), frames), 2);
  }
  const ChildExit decoder = pipe.close_child();
  // A truncated or damaged stream decodes only in part; its level would be a wrong gain.
  float title_db = loudness_title(meter);
  if (!decoder.succeeded()) {
    meter.album = album_before;
    console_message("Decoding '%s' failed (the decoder %s); no gain written for it\n", name,
                    describe_child_exit(decoder).c_str());
    return ScanResult::decode_failed;
  }
  record.name = name;
  record.titleDb = title_db;
  record.titleMax = 2 * peak + 1;
  record.albumDb = loudness_album(meter);
  record.albumMax = std::max(record.albumMax, record.titleMax);
  return ScanResult::measured;
}

}  // namespace varq::gain
