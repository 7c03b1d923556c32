// How dense a version 7 stream is, so that a benchmark figure can say what it measured:
//   stream_density song.vrq
// prints "frames F  kbit/s R  band-channels B  bits/frame N", where B is the mean number of
// coded band-channels (bands of either channel with a resolution other than 0) per frame.
#include <cstdio>
#include <memory>
#include <vector>

#include "decoder/frame_decoder.h"
#include "format/stream_header.h"

namespace {

using namespace varq;

std::vector<uint32_t> file_words(const char* path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  std::vector<uint32_t> words((bytes.size() + 3) / 4);
  words.resize(load_words_le(bytes, words));
  return words;
}

// The ring from word `at` on, and the reader `skip` bits into it.
void load_at(BitReader& reader, const std::vector<uint32_t>& words, std::size_t at, unsigned skip) {
  for (std::size_t i = 0; i < kRingWords; ++i)
    reader.ring[i] = at + i < words.size() ? words[at + i] : 0;
  reader.reset();
  reader.skip(skip);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stream_density song.vrq\n");
    return 2;
  }
  const std::vector<uint32_t> words = file_words(argv[1]);
  auto reader = std::make_unique<BitReader>();
  load_at(*reader, words, 0, 0);
  StreamHeader h;
  read_stream_header(*reader, StreamKind::Version7, h);
  if (words.empty() || (h.streamVersion != kVersion7 && h.streamVersion != kVersion71)) {
    std::fprintf(stderr, "stream_density: not a version 7 stream\n");
    return 1;
  }
  auto setup = std::make_unique<dec::StreamSetup>();
  dec::set_up_stream(h, 1.0, *setup);
  auto frame = std::make_unique<QuantFrame>();
  dec::NoiseGenerator noise;
  uint64_t bit = kHeaderBitsV7, coded = 0, frame_bits = 0;
  uint32_t frames = 0;
  for (; frames < h.frameCount && bit / 32 + 1 < words.size(); ++frames) {
    load_at(*reader, words, bit / 32, bit % 32);
    const uint32_t length = reader->read(kFrameLengthBits);
    if (!dec::decode_frame_v7(*reader, *setup, *frame, noise)) break;
    for (int c = 0; c < 2; ++c)
      for (int b = 0; b < kBands; ++b) coded += frame->res[c][b] != 0;
    frame_bits += length;
    bit += kFrameLengthBits + length;
  }
  const double n = frames > 0 ? frames : 1;
  std::printf("frames %u  kbit/s %.1f  band-channels %.1f  bits/frame %.0f\n", frames,
              static_cast<double>(words.size()) * 32 * h.sampleRate / (n * 1152) / 1000,
              static_cast<double>(coded) / n, static_cast<double>(frame_bits) / n);
  return 0;
}
