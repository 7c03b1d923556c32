// Writes the benchmarks' dense test music as a 16-bit stereo WAVE file:
//   make_dense_music OUT.wav [SECONDS] [RATE]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/wave_writer.h"
#include "tests/support/dense_music.h"

// Checks the arguments, has dense_music generate the samples and writes them to the named file; it
// returns 2 for bad arguments and 1 for a failed write.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: make_dense_music OUT.wav [SECONDS] [RATE]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
  const long rate = argc > 3 ? std::atol(argv[3]) : 44100;
  // Text that is no number converts to 0 and is refused here; the negated test also refuses NaN.
  if (!(seconds > 0 && seconds <= 3600) || rate < 8000 || rate > 192000) {
    std::fprintf(stderr,
                 "make_dense_music: seconds must be in (0, 3600], rate in [8000, 192000]\n");
    return 2;
  }
  const auto samples = varq::test::dense_music(seconds, uint32_t(rate));
  if (!varq::bench::write_wave16(argv[1], samples, uint32_t(rate), 2)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
