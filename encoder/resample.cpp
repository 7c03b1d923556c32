/*
 * Converts interleaved float samples to another rate with libsoxr and makes the output length
 * match the input length exactly. resample_block pulls input whenever its buffer is used up,
 * passes it to the converter and counts the items taken and given. When the input ends, those
 * counts decide how much of the converter's tail is still handed out and how much silence follows.
 */
#include "encoder/resample.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "encoder/pcm_window.h"

namespace varq::enc {

struct Resampler {
  soxr_t soxr = nullptr;
  int channels = 0;
  long double from = 0, to = 0;
  std::array<float, kFrameSamples * 2> in{};
  size_t in_at = 0, in_count = 0;  // items of `in` used and held
  uint64_t taken = 0, given = 0;
  bool input_done = false, drained = false;
};

void ResamplerFree::operator()(Resampler* r) const {
  if (r == nullptr) return;
  if (r->soxr != nullptr) soxr_delete(r->soxr);
  delete r;
}

double coded_rate(long double rate) {
  constexpr long double kCoded[] = {32000, 37800, 44100, 48000};
  // The exact match comes first because 37800 is no multiple of 11025 and would otherwise become
  // 48000.
  if (std::find(std::begin(kCoded), std::end(kCoded), rate) != std::end(kCoded))
    return double(rate);
  // Written as a negated range test so that NaN is refused too.
  if (!(rate >= 1000 && rate <= 768000) || rate != std::floor(rate)) return 0;
  return std::fmod(rate, 11025.0L) == 0 ? 44100 : 48000;
}

ResamplerPtr make_resampler(double from, double to, int channels) {
  if (channels < 1 || channels > 2) return nullptr;
  // Owned from the start, so the early return below frees the record even without a converter.
  ResamplerPtr r(new Resampler);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  r->soxr = soxr_create(from, to, unsigned(channels), &error, &io, &quality, nullptr);
  if (error != nullptr || r->soxr == nullptr) return nullptr;
  r->channels = channels;
  r->from = from;
  r->to = to;
  return r;
}

uint64_t resampled_length(const Resampler& r, uint64_t items) {
  // Halves round away from zero: 1001 items from 96000 to 48000 give 501.
  return static_cast<uint64_t>(std::llroundl(static_cast<long double>(items) * r.to / r.from));
}

bool resampler_drained(const Resampler& r) {
  return r.drained;
}

namespace {

void pull_more(Resampler& r, PullValues pull, void* context) {
  const int got = pull(context, r.in.data(), kFrameSamples);
  r.in_at = 0;
  r.in_count = got > 0 ? size_t(got) : 0;
  r.taken += r.in_count;
  r.input_done = got <= 0;
}

// What the converter gives after the end is cut or padded with silence to the exact length.
size_t room_at_end(Resampler& r, size_t room) {
  const uint64_t target = resampled_length(r, r.taken);
  if (r.given >= target) r.drained = true;
  return r.drained ? 0 : size_t(std::min<uint64_t>(room, target - r.given));
}

}  // namespace

int resample_block(Resampler& r, float* out, int n, PullValues pull, void* context) {
  const size_t ch = size_t(r.channels);
  size_t done = 0;
  while (done < size_t(n) && !r.drained) {
    // Pulling comes before the room check, because it may set input_done, and the target length is
    // only known once `taken` is final.
    if (!r.input_done && r.in_at == r.in_count) pull_more(r, pull, context);
    size_t room = size_t(n) - done;
    if (r.input_done && (room = room_at_end(r, room)) == 0) break;
    size_t used = 0, made = 0;
    // A null input tells soxr that no more will come and makes it release its delayed samples.
    const float* in = r.input_done ? nullptr : r.in.data() + r.in_at * ch;
    const soxr_error_t error = soxr_process(r.soxr, in, in != nullptr ? r.in_count - r.in_at : 0,
                                            &used, out + done * ch, room, &made);
    if (error != nullptr) r.input_done = true;
    r.in_at += used;
    // Without this fill a pass that makes nothing would leave `done` unchanged and the loop would
    // never end.
    if (r.input_done && made == 0) {  // the converter is empty: silence to the exact length
      std::fill(out + done * ch, out + (done + room) * ch, 0.0f);
      made = room;
    }
    r.given += made;
    done += made;
  }
  return static_cast<int>(done);
}

}  // namespace varq::enc
