// Pre-echo of a decoded file against its source, which the quality meter's 43 ms frames hardly
// see: at every onset of the source (a 2.5 ms block 20 dB louder than the 20 ms before it) the
// error power in those 20 ms over the source's power there, in dB.
//   preecho_probe REF.wav TEST.wav   (same rate, channels and length, TEST without delay)
// Prints the onsets, the mean and the worst of that ratio.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "quality/wave_file.h"

namespace {

constexpr size_t kBlock = 120;    // 2.5 ms at 48 kHz
constexpr size_t kBefore = 8;     // blocks before an onset: 20 ms
constexpr double kJump = 100;     // 20 dB
constexpr size_t kHoldOff = 20;   // blocks after an onset before the next one counts
constexpr double kFloor = 1e-15;  // keeps silence finite

struct Onsets {
  int count = 0;
  double sum_db = 0;
  double worst_db = -1e9;
};

void channel_onsets(const std::vector<float>& ref, const std::vector<float>& test, Onsets& out) {
  const size_t blocks = ref.size() / kBlock;
  std::vector<double> signal(blocks), error(blocks);
  for (size_t b = 0; b < blocks; ++b)
    for (size_t i = b * kBlock; i < (b + 1) * kBlock; ++i) {
      signal[b] += double(ref[i]) * ref[i];
      error[b] += (double(ref[i]) - test[i]) * (double(ref[i]) - test[i]);
    }
  for (size_t b = kBefore; b < blocks; ++b) {
    double before = 0, noise = 0;
    for (size_t k = 1; k <= kBefore; ++k) {
      before += signal[b - k];
      noise += error[b - k];
    }
    if (!(signal[b] > kJump * before / kBefore + kFloor)) continue;
    const double db = 10 * std::log10((noise + kFloor) / (before + kFloor));
    ++out.count;
    out.sum_db += db;
    out.worst_db = std::max(out.worst_db, db);
    b += kHoldOff;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using varq::quality::Audio;
  if (argc != 3) {
    std::fprintf(stderr, "usage: preecho_probe REF.wav TEST.wav\n");
    return 2;
  }
  Audio ref, test;
  std::string error;
  if (!varq::quality::read_wave(argv[1], ref, error) ||
      !varq::quality::read_wave(argv[2], test, error)) {
    std::fprintf(stderr, "preecho_probe: %s\n", error.c_str());
    return 1;
  }
  if (ref.channels.size() != test.channels.size() || ref.frames() != test.frames()) {
    std::fprintf(stderr, "preecho_probe: the files differ in channels or length\n");
    return 1;
  }
  Onsets onsets;
  for (size_t c = 0; c < ref.channels.size(); ++c)
    channel_onsets(ref.channels[c], test.channels[c], onsets);
  if (onsets.count == 0) {
    std::printf("no onsets\n");
    return 0;
  }
  std::printf(
      "onsets %d, error before them %.1f dB under the signal there (mean), worst %+.1f dB\n",
      onsets.count, -onsets.sum_db / onsets.count, onsets.worst_db);
  return 0;
}
