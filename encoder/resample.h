#pragma once
// Rate conversion of the encoder's input to a rate the stream codes (libsoxr, high quality).
#include <cstdint>
#include <memory>

namespace varq::enc {

// The rate `rate` is coded at: itself for 32, 37.8, 44.1 and 48 kHz; 44.1 kHz for the other
// multiples of 11.025 kHz (11.025, 22.05, 88.2, 176.4 kHz, ...); 48 kHz for every other whole
// rate from 1 to 768 kHz (8, 16, 24, 96, 192 kHz, ...); 0 for rates that are not taken.
[[nodiscard]] double coded_rate(long double rate);

struct Resampler;
struct ResamplerFree {
  void operator()(Resampler* r) const;
};
using ResamplerPtr = std::unique_ptr<Resampler, ResamplerFree>;

// Fills `out` with up to max_items items of interleaved values; returns the items, 0 at the end.
using PullValues = int (*)(void* context, float* out, int max_items);

// Null when libsoxr refuses the rates or channels (1 or 2).
ResamplerPtr make_resampler(double from, double to, int channels);

// Up to n <= 1152 items into `out`, pulling input as needed. Fewer only at the end, where the
// items given in all add up to round(items taken x to / from): the gapless length.
int resample_block(Resampler& r, float* out, int n, PullValues pull, void* context);

// All output has been given.
[[nodiscard]] bool resampler_drained(const Resampler& r);

// round(items x to / from).
[[nodiscard]] uint64_t resampled_length(const Resampler& r, uint64_t items);

}  // namespace varq::enc
