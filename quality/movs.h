#pragma once
// The model output variables of the basic version, accumulated frame by frame: one
// `ChannelMovs` per channel, and the detection probability over both channels.
#include <cstdio>

#include "quality/ear_model.h"
#include "quality/network.h"

namespace varq::quality {

// One frame of one channel, reference and test, as the ear model gave them.
struct FramePair {
  const EarFrame* ref;
  const EarFrame* test;
  bool in_sound;     // between the reference's first and last frame above the energy threshold
  bool loud_enough;  // this frame's new half of either signal is above it
  bool past_delay;   // past the first half second, where the adaptation settles
};

// Per-frame values of the dump.
struct FrameTrace {
  double loudness_ref = 0, loudness_test = 0, nmr = 0, mod_diff1 = 0, noise_loudness = 0, ehs = 0;
  int bandwidth_ref = 0, bandwidth_test = 0;
};

struct Modulation {
  BandArray last_root{}, derivative{}, average{};
};

struct ChannelMovs {
  // Level and pattern adaptation.
  BandArray level_ref{}, level_test{}, corr_num{}, corr_den{}, pattern_ref{}, pattern_test{};
  Modulation mod_ref, mod_test;
  bool loudness_reached = false;
  // Sums over frames.
  double bandwidth_ref = 0, bandwidth_test = 0;
  int bandwidth_frames = 0;
  double nmr = 0;
  int nmr_frames = 0, distorted_frames = 0;
  double ehs = 0;
  int ehs_frames = 0;
  double mod1 = 0, mod2 = 0, mod_weight = 0;
  double window[4] = {};  // square roots of the last ModDiff1 values
  int window_fill = 0;
  double window_sum = 0;
  int windows = 0;
  double noise_loudness = 0;
  int noise_frames = 0;
  // The detection probability's inputs of the current frame, combined over channels.
  BandArray detect_p{}, detect_q{};
};

struct BinauralMovs {
  double filtered = 0, max_filtered = 0;
  int distorted_frames = 0;
  double steps = 0;
};

void channel_frame(ChannelMovs& m, const FramePair& f, FrameTrace& trace);
// After every channel's frame: the detection probability of the frame.
void binaural_frame(BinauralMovs& b, const ChannelMovs* channels, int count);
// The MOVs of the whole run, channel values averaged.
Movs finish_movs(const ChannelMovs* channels, int count, const BinauralMovs& b);

}  // namespace varq::quality
