#pragma once
// What vqpenc tells the user besides errors: the settings summary, the progress line and the
// clipping report.
#include <cstdint>
#include <ctime>
#include <string>

#include "encoder/settings.h"

namespace varq::enc {

struct ProgressState {
  std::clock_t start = 0;  // processor time at the start of the frame loop
};

void print_settings_summary(const EncoderSettings& s, const char* input, const char* output);
void show_progress(ProgressState& p, const EncoderSettings& s, uint64_t done, uint64_t total,
                   uint64_t bits);
void print_clip_report(const EncoderSettings& s);

// A duration of `samples` at `rate` as shown in the progress line (12 characters; the display
// uses it from the second character on).
std::string format_play_time(double samples, double rate);

// Names shown in the summary; values outside the tables show "???".
const char* profile_name(int profile);
const char* stereo_mode_name(int ms);
const char* ltq_model_name(int ltq);

}  // namespace varq::enc
