#include <cmath>

#include "encoder/psy/ath.h"

namespace varq::enc {

namespace {

// Bark of the partition centre: monotone from 0 to about 24 at 22 kHz, within about one Bark of
// the critical-band scale up to 16 kHz. The second term is added: subtracted, the curve would
// peak near 3 kHz and fall again, turning the spreading round above it.
double bark_of_partition(int p, float sample_rate) {
  const double f = (kPartStart[p] + kPartEnd[p]) * static_cast<double>(sample_rate) / 2048.0;
  return 9.97074 * std::atan(0.0011268 * f) + 6.25817 * std::atan(0.000197193 * f);
}

// Spreading level in dB from masker i at Bark distance dz (positive: towards higher bands).
float spreading_level(float dz, float masker_khz) {
  if (dz < 0) return -32.0f * dz;
  if (dz == 0) return 0.0f;
  const float u = dz - 0.5f;
  const float bump = 8.0f * (u * u - 2.0f * u);
  return (22.0f + 0.23f / masker_khz) * dz + (bump < 0 ? bump : 0.0f);
}

}  // namespace

void init_spreading(PsyTables& tables, float sample_rate) {
  auto& S = tables.spreading;
  for (int i = 0; i < kPartitions; ++i) {
    // Partition 0's centre sum is 0; 1 keeps the low-frequency term finite.
    const int sum = i == 0 ? 1 : kPartStart[i] + kPartEnd[i];
    const float masker_khz = (sample_rate / 1000.0f) * static_cast<float>(sum) / 2048.0f;
    for (int j = 0; j < kPartitions; ++j) {
      const float dz =
          static_cast<float>(bark_of_partition(j, sample_rate) - bark_of_partition(i, sample_rate));
      S[i][j] = std::pow(10.0f, -spreading_level(dz, masker_khz) / 10.0f);
    }
  }
  for (int j = 0; j < kPartitions; ++j) {
    float total = 0;
    for (int i = 0; i < kPartitions; ++i) total += S[i][j];
    for (int i = 0; i < kPartitions; ++i) S[i][j] /= total;
  }
}

}  // namespace varq::enc
