#include "encoder/downmix.h"

#include <bit>

namespace varq::enc {

namespace {

constexpr float kHalfPower = 0.70710678f;  // -3 dB

struct Weights {
  float left, right;
};

// Bits 0..17 of the WAVE channel mask, in their order.
constexpr Weights kSpeakers[] = {
    {1, 0},                    // front left
    {0, 1},                    // front right
    {kHalfPower, kHalfPower},  // front centre
    {0, 0},                    // low frequency
    {kHalfPower, 0},           // back left
    {0, kHalfPower},           // back right
    {1, 0},                    // front left of centre
    {0, 1},                    // front right of centre
    {0.5f, 0.5f},              // back centre
    {kHalfPower, 0},           // side left
    {0, kHalfPower},           // side right
    {0.5f, 0.5f},              // top centre
    {kHalfPower, 0},           // top front left
    {0.5f, 0.5f},              // top front centre
    {0, kHalfPower},           // top front right
    {kHalfPower, 0},           // top back left
    {0.5f, 0.5f},              // top back centre
    {0, kHalfPower},           // top back right
};
constexpr int kSpeakerBits = static_cast<int>(sizeof kSpeakers / sizeof kSpeakers[0]);

// The layouts flac and the WAVE format take for files without a mask.
constexpr uint32_t kDefaultMasks[kMixChannels + 1] = {0,    0x4,  0x3,   0x7,  0x33,
                                                      0x37, 0x3F, 0x70F, 0x63F};

}  // namespace

DownmixMatrix downmix_matrix(int channels, uint32_t mask) {
  DownmixMatrix m;
  if (channels < 1 || channels > kMixChannels) return m;
  if (mask == 0 || mask >> kSpeakerBits != 0) mask = kDefaultMasks[channels];
  for (int c = 0; c < channels && mask != 0; ++c) {
    const int bit = std::countr_zero(mask);
    mask &= mask - 1;
    m.left[c] = kSpeakers[bit].left;
    m.right[c] = kSpeakers[bit].right;
  }
  return m;
}

}  // namespace varq::enc
