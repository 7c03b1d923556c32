/*
 * Collects the stream in a word buffer, converts it to little-endian bytes on each flush and
 * corrects the header once the totals are known. Initialisation must come first, since it attaches
 * the bit writer to the buffer. Patching writes to the file directly, so the header must have been
 * flushed before.
 */
#include "encoder/stream_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "encoder/messages.h"
#include "format/stream_header.h"

namespace varq::enc {

void init_stream_writer(StreamWriter& w, std::FILE* out) {
  w.bits = BitWriter{};
  // This view points into `w` itself, so `w` must stay in place afterwards.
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

// A full disk may clear up, so that is waited out; any other refusal would never end.
bool worth_retrying(int error) {
  return error == ENOSPC || error == EDQUOT || error == EINTR || error == EAGAIN;
}

}  // namespace

void flush_words(StreamWriter& w) {
  const size_t n = w.bits.count;
  store_words_le(std::span<const uint32_t>(w.words.data(), n), std::span<uint8_t>(w.bytes));
  size_t done = 0;
  while (done < 4 * n && !w.failed) {
    // Cleared so that an old error code cannot pass for the cause of this write's failure.
    errno = 0;
    const size_t put = std::fwrite(w.bytes.data() + done, 1, 4 * n - done, w.out);
    done += put;
    if (put != 0) continue;
    if (!worth_retrying(errno)) {
      say("\n%sCould not write to the output file\n", kErrorTag.data());
      // Later flushes then skip writing but still empty the buffer.
      w.failed = true;
      break;
    }
    say("\b\n WARNING: Disk full?, retry after 10 sec ...\a");
    std::clearerr(w.out);
    ::sleep(10);
  }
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
  // The header only enters the word buffer here; a flush sends it out.
  if (!varq::write_stream_header(w.bits, h)) {
    say("Internal error\n");
    std::exit(1);
  }
}

void patch_stream_header(std::FILE* out, uint32_t frames, int last_frame_samples) {
  const auto count = frame_count_bytes(frames);
  const auto gapless = gapless_bytes(static_cast<uint32_t>(last_frame_samples));
  // An output that cannot seek, such as a pipe, keeps its original header.
  if (std::fseek(out, kFrameCountOffset, SEEK_SET) != 0) return;
  std::fwrite(count.data(), 1, count.size(), out);
  if (std::fseek(out, kGaplessOffset, SEEK_SET) != 0) return;
  std::fwrite(gapless.data(), 1, gapless.size(), out);
  std::fseek(out, 0, SEEK_END);
}

}  // namespace varq::enc
