/*
 * Picks a way of reading each input from its name, opens it and counts its samples into planes
 * that the caller owns. One stream is read strictly forward: where the kind has a WAVE header,
 * that is consumed first and supplies the sample type and perhaps the length, and then blocks are
 * converted to 16 bits and added to the planes. Read errors and the decoder's exit status are
 * looked at after the counting, so a complete-looking count can still end as failed. The planes
 * are meaningful only when the result is counted.
 */
#include "clip-statistics/sample_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "clip-statistics/input_name.h"
#include "clip-statistics/text_file.h"
#include "common/command_pipe.h"
#include "common/console.h"

namespace varq::clip {
namespace {

// This is 2560 full blocks of 2048 samples, so the running total meets its multiples exactly; a
// value that is no multiple of kBlockSamples would make the stars rarer or stop them.
constexpr uint64_t kProgressSamples = 5242880;

// Folds only A to Z, independent of the locale; bytes beyond ASCII must match exactly.
bool equal_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whichever of pipe, file or standard input the kind reads; closes what it opened.
struct OpenSource {
  CommandPipe pipe;
  OwnedFile file;
  // Borrowed from pipe or file, or stdin itself, which has no owner here and so stays open.
  std::FILE* stream = nullptr;
};

bool open_source(const InputKind& kind, const char* name, OpenSource& source) {
  switch (kind.source) {
    case SourceKind::command_pipe:
      source.pipe = open_command_pipe(kind.command, name);
      source.stream = source.pipe.get();
      if (source.stream == nullptr) console_message("Can't decode '%s'\n", name);
      break;
    case SourceKind::file:
      source.file.reset(std::fopen(name, "rb"));
      source.stream = source.file.get();
      if (source.stream == nullptr) console_message("Can't open '%s'\n", name);
      break;
    case SourceKind::standard_input:
      source.stream = stdin;
      break;
  }
  return source.stream != nullptr;
}

// Stops when fread delivers nothing, which means the end, an error or a used-up known length; the
// caller tells an error apart with ferror. With 5000 known samples the requests are 2048, 2048,
// 904 and 0, and the last one ends the loop.
void count_stream(std::FILE* stream, const WaveFormat& format, std::optional<uint64_t> known,
                  CountingState& state) {
  state.planes.clear();
  const std::size_t width = format.sample_bytes();
  uint64_t left = known.value_or(0);
  uint64_t total = 0;
  for (;;) {
    std::size_t want = kBlockSamples;
    // Keeps chunks that follow the audio data from being counted as samples.
    if (known && left < want) want = static_cast<std::size_t>(left);
    // Items are whole samples, so an incomplete one at the end is not counted. The buffer suffices
    // because the widest sample has kWidestSample bytes.
    std::size_t got = std::fread(state.raw.data(), width, want, stream);
    if (got == 0) break;
    to_16bit(state.raw.data(), got, format.type, state.block.data());
    state.planes.add(std::span<const int16_t>(state.block.data(), got));
    left -= known ? got : 0;
    total += got;
    if (total % kProgressSamples == 0) console_message("*");
  }
  console_message("\n");
}

// Needs errno as the failed read left it, so nothing that may change it can come between the two.
CountResult read_failed(const char* name) {
  console_message("Reading '%s' failed: %s; no results written for it\n", name,
                  std::strerror(errno));
  return CountResult::failed;
}

// A decoder that failed explains a missing or short output better than the header does.
CountResult decoder_failed(OpenSource& source, const char* name) {
  // Files and standard input involve no child process whose exit could matter.
  if (!source.pipe) return CountResult::counted;
  ChildExit decoder = source.pipe.close_child();
  if (decoder.succeeded()) return CountResult::counted;
  console_message("Decoding '%s' failed (the decoder %s); no results written for it\n", name,
                  describe_child_exit(decoder).c_str());
  return CountResult::failed;
}

}  // namespace

// The extension is tested before the name "-". Where size_in_header is false, the length in the
// header is ignored and the counting runs to the end of the stream.
InputKind classify_input(std::string_view name) {
  std::string_view ext = extension_of(name);
  if (equal_any_case(ext, "pac"))
    return {SourceKind::command_pipe, "lpac -x -o #", "PAC-File: ", true, true};
  if (equal_any_case(ext, "vrq") || equal_any_case(ext, "vqx") || equal_any_case(ext, "vqp"))
    return {SourceKind::command_pipe, "vqpdec --silent - - < #", "Quorvex-File: ", true, false};
  if (ext == "mp3")
    return {SourceKind::command_pipe, "mpg123 --quiet --stereo --wav - # 2> /dev/null",
            "MP3-File: ", true, false};
  if (ext == "wav") return {SourceKind::file, nullptr, "Wav-File: ", true, true};
  if (name == "-") return {SourceKind::standard_input, nullptr, "Unknown Format: ", false, false};
  // Without a header step the bytes count as 16-bit samples from the very first one, including any
  // header the file may have.
  return {SourceKind::file, nullptr, "Unknown Format: ", false, false};
}

std::string sample_count_text(std::optional<uint32_t> samples) {
  if (!samples) return " (unknown number of samples) ";
  unsigned long frames = *samples / 2;
  // Ample room: the largest argument, 4294967295, gives " (2147.483.647 samples) ".
  char text[64];
  std::snprintf(text, sizeof text, " (%lu.%03lu.%03lu samples) ", frames / 1000000,
                frames / 1000 % 1000, frames % 1000);
  return text;
}

// An input that cannot be opened is fatal, while later troubles yield failed. The planes are
// cleared only once the header is accepted, so after an earlier return they still hold the counts
// of the input before.
CountResult count_samples(const char* name, CountingState& state) {
  InputKind kind = classify_input(name);
  OpenSource source;
  if (!open_source(kind, name, source)) return CountResult::fatal;
  console_message("%s%s", kind.label, kind.source == SourceKind::standard_input ? "stdin" : name);
  WaveFormat format;  // headerless input: 16-bit samples
  std::optional<uint64_t> known;
  if (kind.wave_header) {
    WaveHeader header = read_wave_header(source.stream);
    if (header.status != WaveHeader::Status::ok) {
      console_message("\n");
      if (decoder_failed(source, name) == CountResult::failed) return CountResult::failed;
      if (std::ferror(source.stream)) return read_failed(name);
      if (header.status == WaveHeader::Status::short_header)
        console_message("'%s' ends inside its WAVE header; no results written for it\n", name);
      else
        console_message("'%s' cannot be read: %s; no results written for it\n", name,
                        header.reason.c_str());
      return CountResult::failed;
    }
    format = header.format;
    // For example, 1764000 data bytes of 16-bit samples make 882000 samples over all channels. The
    // byte count has 32 bits, so the narrowing for the console text below loses nothing.
    if (kind.size_in_header && format.data_bytes)
      known = *format.data_bytes / format.sample_bytes();
  }
  console_message(
      "%s",
      sample_count_text(known ? std::optional<uint32_t>(uint32_t(*known)) : std::nullopt).c_str());
  count_stream(source.stream, format, known, state);
  // A read error is no end of the input: what was counted would be taken for all of it.
  if (std::ferror(source.stream)) {
    // Closing the decoder and printing may change errno, so the read's own error is kept for the
    // message.
    const int error = errno;
    (void)decoder_failed(source, name);
    errno = error;
    return read_failed(name);
  }
  return decoder_failed(source, name);
}

}  // namespace varq::clip
