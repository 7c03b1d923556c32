// Decodes a stream file through the public library as a player would (4096 sample frames per
// read, into one buffer), in 16-bit or float: bench/library_compare.sh times it against vqpdec.
//   library_decode s16|float file
#include <cstdio>
#include <cstring>
#include <vector>

#include "varq/varq.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "s16") != 0 && std::strcmp(argv[1], "float") != 0)) {
    std::fprintf(stderr, "usage: %s s16|float file\n", argv[0]);
    return 2;
  }
  int error = 0;
  varq_decoder* d = varq_open_file(argv[2], &error);
  if (d == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[2], varq_strerror(error));
    return 1;
  }
  const bool as_float = argv[1][0] == 'f';
  std::vector<int16_t> s16(2 * 4096);
  std::vector<float> f32(2 * 4096);
  unsigned long long frames = 0;
  for (;;) {
    const long n =
        as_float ? varq_read_float(d, f32.data(), 4096) : varq_read_s16(d, s16.data(), 4096);
    if (n == 0) break;
    if (n > 0) frames += static_cast<unsigned long long>(n);
  }
  varq_close(d);
  std::printf("%llu\n", frames);
  return 0;
}
