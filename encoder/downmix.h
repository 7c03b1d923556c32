#pragma once
// Stereo mixdown of 3 to 8 input channels with the ITU-R BS.775 coefficients.
#include <array>
#include <cstdint>

namespace varq::enc {

inline constexpr int kMixChannels = 8;

// Per input channel the weights into left and right.
struct DownmixMatrix {
  std::array<float, kMixChannels> left{}, right{};
};

// Speakers from the WAVE channel mask (bit 0 front left, 1 front right, 2 centre, 3 LFE, ...),
// or the usual layout of the channel count where the mask is 0 or names unknown speakers:
// 3 L R C, 4 L R Ls Rs, 5 L R C Ls Rs, 6 L R C LFE Ls Rs, 7 L R C LFE Cs Ls Rs, 8 L R C LFE Ls
// Rs Lss Rss. Fronts go in at 1, centres and surrounds at 0.7071, back and top centres at 0.5
// to each side; the LFE channel and channels the mask does not name are dropped.
DownmixMatrix downmix_matrix(int channels, uint32_t mask);

}  // namespace varq::enc
