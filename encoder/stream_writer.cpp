/*
 * Carries packed 32-bit words from the bit writer to the output file as little-endian bytes, and
 * writes the stream header and later corrects it in place. init_stream_writer must run first;
 * flush_words then empties the word buffer into the file. A permanent write error sets `failed`,
 * after which further flushes discard their words, so the caller has to look at that flag.
 */
#include "encoder/stream_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "encoder/messages.h"
#include "format/stream_header.h"

namespace varq::enc {

void init_stream_writer(StreamWriter& w, std::FILE* out) {
  w.bits = BitWriter{};
  // The span points into `w` itself, so a copied or moved StreamWriter would still write to the
  // old record's buffer.
  w.bits.words = std::span<uint32_t>(w.words);
  w.out = out;
  w.failed = false;
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b < kBands; ++b) {
      w.last_scf[c][b] = 0;
      w.scf_age[c][b] = 0;
    }
}

namespace {

enum class Refusal { kRetryNow, kWaitForSpace, kFail };

// A full disk may clear up, but only a person can clear it: with nobody at the terminal the
// wait would never end. Every other refusal is for good.
Refusal classify(int error) {
  if (error == EINTR || error == EAGAIN) return Refusal::kRetryNow;
  if ((error == ENOSPC || error == EDQUOT) && console_is_terminal()) return Refusal::kWaitForSpace;
  return Refusal::kFail;
}

void wait_until_writable(std::FILE* out) {
  // Waits at most a second; the result can be ignored because the next fwrite reports any lasting
  // error itself.
  pollfd p{::fileno(out), POLLOUT, 0};
  (void)::poll(&p, 1, 1000);
}

}  // namespace

void flush_words(StreamWriter& w) {
  const size_t n = w.bits.count;
  store_words_le(std::span<const uint32_t>(w.words.data(), n), std::span<uint8_t>(w.bytes));
  size_t done = 0;
  while (done < 4 * n && !w.failed) {
    // Cleared so that a stale value is not classified; if fwrite leaves it 0, the refusal counts
    // as final and is shown as EIO.
    errno = 0;
    const size_t put = std::fwrite(w.bytes.data() + done, 1, 4 * n - done, w.out);
    done += put;
    // A partial write just continues: with 12 bytes due and 5 accepted, the next call offers the
    // other 7.
    if (put != 0) continue;
    const int error = errno;
    std::clearerr(w.out);
    switch (classify(error)) {
      case Refusal::kRetryNow:
        wait_until_writable(w.out);
        break;
      case Refusal::kWaitForSpace:
        say("\b\n WARNING: Disk full?, retry after 10 sec ...\a");
        ::sleep(10);
        break;
      case Refusal::kFail:
        say("\n%sCould not write to the output file: %s\n", kErrorTag.data(),
            std::strerror(error != 0 ? error : EIO));
        w.failed = true;
        break;
    }
  }
  // Reset after a failure as well, so the encoder can run on without overfilling the buffer.
  w.bits.count = 0;
}

void write_stream_header(StreamWriter& w, int max_band, int profile, bool mid_side, uint32_t frames,
                         int last_frame_samples, int version, float rate) {
  StreamHeader h;
  h.streamVersion = static_cast<uint32_t>(version);
  h.frameCount = frames;
  h.midSideStereo = mid_side;
  h.maxBand = max_band;
  h.profile = profile;
  h.sampleRate = static_cast<uint32_t>(rate);
  h.trueGapless = true;
  h.lastFrameSamples = static_cast<uint32_t>(last_frame_samples);
  h.encoderVersion = kEncoderVersion;
  // This only adds the header to the bit buffer; it reaches the file with a later flush, which
  // must come before patch_stream_header.
  if (!varq::write_stream_header(w.bits, h)) {
    say("Internal error\n");
    std::exit(1);
  }
}

void patch_stream_header(std::FILE* out, uint32_t frames, int last_frame_samples) {
  const auto count = frame_count_bytes(frames);
  const auto gapless = gapless_bytes(static_cast<uint32_t>(last_frame_samples));
  // Output that cannot seek, such as a pipe, keeps the header as first written.
  if (std::fseek(out, kFrameCountOffset, SEEK_SET) != 0) return;
  std::fwrite(count.data(), 1, count.size(), out);
  if (std::fseek(out, kGaplessOffset, SEEK_SET) != 0) return;
  std::fwrite(gapless.data(), 1, gapless.size(), out);
  // Back to the end, so that anything written later does not overwrite the stream.
  std::fseek(out, 0, SEEK_END);
}

}  // namespace varq::enc
