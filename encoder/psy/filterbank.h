#pragma once
// 32-band polyphase analysis filterbank: 1152 new PCM samples per channel and frame become
// 36 samples in each of 32 subbands, on the input's scale, without clipping.
#include <array>

#include "encoder/pcm_window.h"
#include "encoder/psy/frame_types.h"

namespace varq::enc {

inline constexpr int kFilterHistory = 480;

// Per-channel input history of L and R; the 480 samples preceding each frame sit in front of it
// so that every block's 512 taps are contiguous.
struct FilterbankState {
  std::array<std::array<float, kFilterHistory + kFrameSamples>, 2> buffer{};
};

// Builds the folded cosine matrix and the window once per program.
void init_filterbank_tables();

// Fills the histories as if a frame of each channel's first sample had preceded the file; the
// subband rows it writes are scratch (the next analyze_frame overwrites them).
void prime_analysis_filterbank(FilterbankState& state, float first_left, float first_right,
                               SubbandFrame& out, int max_band);

// Consumes entries 448..1599 of L and R and writes bands 0..max_band; higher rows are untouched.
void analyze_frame(FilterbankState& state, const PcmWindow& window, SubbandFrame& out,
                   int max_band);

}  // namespace varq::enc
