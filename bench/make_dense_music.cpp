// Writes the benchmarks' dense test music as a 16-bit stereo WAVE file:
//   make_dense_music OUT.wav [SECONDS] [RATE]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/dense_music.h"

namespace {

void put(std::FILE* f, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) std::fputc(int((v >> (8 * k)) & 0xff), f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: make_dense_music OUT.wav [SECONDS] [RATE]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
  const long rate = argc > 3 ? std::atol(argv[3]) : 44100;
  if (!(seconds > 0 && seconds <= 3600) || rate < 8000 || rate > 192000) {
    std::fprintf(stderr,
                 "make_dense_music: seconds must be in (0, 3600], rate in [8000, 192000]\n");
    return 2;
  }
  const auto samples = varq::test::dense_music(seconds, uint32_t(rate));
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const uint32_t data = uint32_t(samples.size() * 2);
  std::fputs("RIFF", f);
  put(f, 36 + data, 4);
  std::fputs("WAVEfmt ", f);
  put(f, 16, 4);
  put(f, 1, 2);
  put(f, 2, 2);
  put(f, uint32_t(rate), 4);
  put(f, uint32_t(rate) * 4, 4);
  put(f, 4, 2);
  put(f, 16, 2);
  std::fputs("data", f);
  put(f, data, 4);
  for (int16_t s : samples) put(f, uint16_t(s), 2);
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
