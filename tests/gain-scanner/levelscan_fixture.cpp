/*
 * Builds a folder in which levelscan runs against small hand-made streams, with a shell script in
 * place of the decoder. The constructor sets up the folder, write_stream lays a 32-byte header
 * before the samples, and levelscan runs the copied program through a shell with a chosen PATH.
 * The script drops exactly those 32 bytes, so the samples written come back as the decoded ones.
 * stored_fields reads the same offsets that write_stream fills, so the two must change together.
 */
#include "gain-scanner/levelscan_fixture.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>

namespace varq::gain::test {
namespace fs = std::filesystem;

namespace {

// A single quote closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// tail counts bytes from 1, so +33 skips the 32 header bytes. Its absolute path keeps the script
// working when PATH holds nothing, and without a file argument it reads standard input.
void write_decoder(const std::string& file) {
  varq::test::write_file(file, std::string("#!/bin/sh\nexec /usr/bin/tail -c +33\n"));
  ::chmod(file.c_str(), 0755);
}

}  // namespace

ScannerDir::ScannerDir(const std::string& test_name, bool with_decoder)
    : dir_(varq::test::scratch_dir("gain-" + test_name)) {
  fs::copy_file(varq::test::program("levelscan"), path("levelscan"),
                fs::copy_options::overwrite_existing);
  if (with_decoder) write_decoder(path("vqpdec"));
}

std::string ScannerDir::decoder_elsewhere(const std::string& subdir) const {
  fs::create_directories(path(subdir));
  write_decoder(path(subdir + "/vqpdec"));
  return path(subdir);
}

void ScannerDir::write_stream(const std::string& name, const FixtureHeader& h,
                              const std::vector<int16_t>& pcm) const {
  std::vector<uint8_t> b(kFixtureHeaderBytes, 0);
  b[0] = 'V';
  b[1] = 'Q';
  b[2] = 'X';
  b[3] = h.version;
  put16(b, 4, 10);  // frame count
  put16(b, 8, h.max_level);
  b[10] = 0xA0;  // profile 10, 44.1 kHz
  b[11] = 0x5F;  // mid/side, 31 bands
  put16(b, 12, h.title_peak);
  put16(b, 14, uint16_t(h.title_gain));
  put16(b, 16, h.album_peak);
  put16(b, 18, uint16_t(h.album_gain));
  b[23] = 0x80 | 0x12;
  b[27] = 115;
  for (int16_t s : pcm) {
    b.push_back(uint8_t(s));
    b.push_back(uint8_t(uint16_t(s) >> 8));
  }
  varq::test::write_file(path(name), b);
}

varq::test::RunResult ScannerDir::levelscan(const std::vector<std::string>& args,
                                            const std::string& path_list) const {
  // PATH is set for levelscan alone; the slash in ./levelscan lets the shell start it without a
  // search.
  std::string line = "cd " + quoted(dir_) + " && PATH=" + quoted(path_list) + " ./levelscan";
  for (const std::string& a : args) line += " " + quoted(a);
  return varq::test::run({"/bin/sh", "-c", line});
}

StoredFields stored_fields(const std::vector<uint8_t>& f) {
  if (f.size() < 20) return {};
  // The casts bring back the sign: bytes 6A FF read as 0xFF6A, which is -150.
  return {get16(f, 8), get16(f, 12), int16_t(get16(f, 14)), get16(f, 16), int16_t(get16(f, 18))};
}

// A CR goes only when an LF follows directly; a lone or final CR stays.
std::string plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

std::vector<int16_t> stereo_sine(size_t frames, double freq, double amplitude) {
  std::vector<int16_t> pcm(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    double v = amplitude * std::sin(2.0 * M_PI * freq * double(i) / 44100.0);
    pcm[2 * i] = pcm[2 * i + 1] = int16_t(std::lrint(v));
  }
  return pcm;
}

}  // namespace varq::gain::test
