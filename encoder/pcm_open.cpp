#include <strings.h>

#include <cstring>
#include <string_view>

#include "encoder/decoder_pipe.h"
#include "encoder/pcm_input.h"

namespace varq::enc {

namespace {

enum class Opener { kWave, kRaw, kDecoder, kDecoderRaw, kShorten };

struct InputFormat {
  const char* extension;
  Opener opener;
  const char* command;
  const char* quiet_command;  // under --silent, where the decoder has a quiet flag
};

// First match wins; the extension is compared without regard to case. wvunpack 5 reads a bare
// "-" as a second input and xmp 4 has no "--stereo" (stereo is its default), so those two
// command lines name the output the way the installed versions expect. flac is asked for the
// plain PCM format tag, which also older flac versions write. Under --silent the decoders that
// have a quiet flag get it, so that nothing but a question reaches the console.
constexpr const char* kFlac = "flac -d -s -c --force-legacy-wave-format - < #";
constexpr const char* kQuietFlac = "flac -d --totally-silent -c --force-legacy-wave-format - < #";
constexpr InputFormat kInputFormats[] = {
    {".wav", Opener::kWave, nullptr, nullptr},
    {".wv", Opener::kDecoder, "wvunpack # -o -", "wvunpack -q # -o -"},
    {".la", Opener::kDecoder, "la -console #", nullptr},
    {".raw", Opener::kRaw, nullptr, nullptr},
    {".cdr", Opener::kRaw, nullptr, nullptr},
    {".pcm", Opener::kRaw, nullptr, nullptr},
    {".pac", Opener::kDecoder, "lpac -o -x #", nullptr},
    {".lpac", Opener::kDecoder, "lpac -o -x #", nullptr},
    {".lpa", Opener::kDecoder, "lpac -o -x #", nullptr},
    {".fla", Opener::kDecoder, kFlac, kQuietFlac},
    {".flac", Opener::kDecoder, kFlac, kQuietFlac},
    {".rka", Opener::kDecoder, "rkau # -", nullptr},
    {".rkau", Opener::kDecoder, "rkau # -", nullptr},
    {".sz", Opener::kDecoder, "szip -d < #", nullptr},
    {".sz2", Opener::kDecoder, "szip2 -d < #", nullptr},
    {".ofr", Opener::kDecoder, "optimfrog d # -", nullptr},
    {".ape", Opener::kDecoder, "mac # - -d", nullptr},
    {".shn", Opener::kShorten, nullptr, nullptr},
    {".shorten", Opener::kShorten, nullptr, nullptr},
    {".mod", Opener::kDecoderRaw, "xmp -b16 -c -f44100 -o- #", "xmp -q -b16 -c -f44100 -o- #"},
};

const InputFormat* find_format(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return nullptr;
  for (const InputFormat& f : kInputFormats)
    if (strcasecmp(dot, f.extension) == 0) return &f;
  return nullptr;
}

void preset_raw(PcmSource& s) {
  s.channels = 2;
  s.bits = 16;
  s.bytes = 2;
  s.floating = false;
  s.block_align = 4;
  s.rate = 44100;
  s.raw = true;
  s.data_length = 0xFFFFFFFFu;
  s.sample_count = kRawSampleCount;
}

std::FILE* open_with(const InputFormat& f, const char* name, bool quiet, InputKind& kind) {
  kind = InputKind::kPipe;
  switch (f.opener) {
    case Opener::kWave:
    case Opener::kRaw:
      kind = InputKind::kFile;
      return std::fopen(name, "rb");
    case Opener::kShorten:
      if (std::FILE* p = open_decoder_pipe("shorten -x # -", name)) return p;
      return open_decoder_pipe("shortn32 -x # -", name);
    default:
      return open_decoder_pipe(quiet && f.quiet_command ? f.quiet_command : f.command, name);
  }
}

}  // namespace

int open_pcm_input(PcmSource& s, const char* name) {
  return open_pcm_input(s, name, false);
}

int open_pcm_input(PcmSource& s, const char* name, bool quiet_decoders) {
  close_pcm_input(s);
  s.raw = false;
  if (std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdin") == 0) {
    s.stream = stdin;
    s.kind = InputKind::kStdin;
    return 0;
  }
  const InputFormat* f = find_format(name);
  if (f == nullptr) return -1;
  s.stream = open_with(*f, name, quiet_decoders, s.kind);
  if (s.stream == nullptr) {
    s.kind = InputKind::kNone;
    return -1;
  }
  if (f->opener == Opener::kRaw || f->opener == Opener::kDecoderRaw) preset_raw(s);
  return 0;
}

const char* input_decoder_command(const char* name) {
  const InputFormat* f = find_format(name);
  if (f == nullptr) return nullptr;
  if (f->opener == Opener::kShorten)  // either of its two decoders will do
    return decoder_installed("shorten -x # -") ? "shorten -x # -" : "shortn32 -x # -";
  return f->command != nullptr ? f->command : "";
}

void close_pcm_input(PcmSource& s) {
  if (s.stream != nullptr) {
    if (s.kind == InputKind::kFile) std::fclose(s.stream);
    if (s.kind == InputKind::kPipe) close_decoder_pipe(s.stream);
  }
  s.stream = nullptr;
  s.kind = InputKind::kNone;
  s.resampler.reset();
  s.channel_mask = 0;
}

}  // namespace varq::enc
