/*
 * Lets tests code a generated signal through the whole frame pipeline and read the results from
 * frame. Construction fixes the settings and initialises the pipeline; each call to code then
 * shifts the sample window, appends one new frame and runs the coder. Frames should be coded in
 * order from 0, since the window, the pipeline and the noise generator of music carry state
 * forward.
 */
#pragma once
// Drives the encoder's frame pipeline directly with a generated signal, frame by frame.
#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "encoder/frame_pipeline.h"
#include "encoder/settings.h"

namespace varq::enc::test_signals {

using StereoSignal = std::function<void(int sample, float& left, float& right)>;

struct PipelineRun {
  std::unique_ptr<EncoderSettings> s = std::make_unique<EncoderSettings>();
  std::unique_ptr<FramePipeline> pipeline = std::make_unique<FramePipeline>();
  std::unique_ptr<PcmWindow> window = std::make_unique<PcmWindow>();
  std::unique_ptr<QuantFrame> frame = std::make_unique<QuantFrame>();

  explicit PipelineRun(int ms, int ans = 6, float pns = 0) {
    // The quality preset comes first so that the values given explicitly below win over it, and
    // the pipeline is initialised last because it reads the finished settings.
    set_quality(*s, 5);
    s->ms = ms;
    s->ans = ans;
    s->PNS = pns;
    s->sample_rate = 44100;
    init_frame_pipeline(*pipeline, *s);
  }
  void code(int n, const StereoSignal& signal) {
    PcmWindow& w = *window;
    // Moves each channel back by one frame. The target lies before the source, so a forward copy
    // is correct even where they overlap.
    for (auto& a : w.ch) std::copy(a.begin() + kFrameSamples, a.end(), a.begin());
    for (int i = 0; i < kFrameSamples; ++i) {
      float l = 0, r = 0;
      signal(n * kFrameSamples + i, l, r);
      w.ch[kLeft][kHistory + i] = l, w.ch[kRight][kHistory + i] = r;
      w.ch[kMid][kHistory + i] = (l + r) / 2, w.ch[kSide][kHistory + i] = (l - r) / 2;
    }
    // Clears the resolutions of the previous frame, so a band that is not coded this time reads as
    // 0.
    for (auto& ch : frame->res)
      for (int& r : ch) r = 0;
    code_frame(*pipeline, *s, w, *frame);
  }
};

// Two tones and some noise (mid), plus independent noise scaled by `side` (side).
inline StereoSignal music(unsigned seed, float side) {
  // std::function may copy the lambda; the shared pointer makes the copies draw from one
  // generator.
  auto gen = std::make_shared<std::mt19937>(seed);
  return [gen, side](int j, float& l, float& r) {
    std::normal_distribution<float> noise(0.0f, 600.0f);
    const double t = j / 44100.0;
    const float m = static_cast<float>(6000 * std::sin(2 * M_PI * 330 * t) +
                                       3000 * std::sin(2 * M_PI * 2900 * t)) +
                    noise(*gen);
    // The side noise is drawn even when side is 0, so a given seed produces the same mid signal
    // for any side value.
    const float s = side * noise(*gen);
    l = m + s, r = m - s;
  };
}

}  // namespace varq::enc::test_signals
