/*
 * Builds a folder in which levelscan runs against a shell script instead of a real decoder. The
 * constructor copies levelscan there and, if asked, puts the script beside it. write_stream() then
 * stores header fields, the script's orders (bytes 20, 21 and 28-31) and the samples in one file,
 * so a test fixes both what levelscan finds and what decoding yields. The run methods start the
 * copy through /bin/sh, and stored_fields() reads the patched header back.
 */
#include "gain-scanner/levelscan_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace varq::gain::test {
namespace fs = std::filesystem;

namespace {

// Inside single quotes the shell changes nothing, so only the quote itself needs care: it's
// becomes 'it'\''s'.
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

// Prints as many bytes behind the header as bytes 28-31 give (so that a tag behind them is not
// taken for samples), then ends with the exit code of byte 20 or the signal of byte 21.
void write_decoder(const std::string& file) {
  // od skips 20 bytes and prints 12, so $1 is byte 20, $2 byte 21 and $9 to ${12} are bytes 28-31,
  // low byte first. dd takes just the 32 header bytes, as head goes on reading from there. The
  // tools have absolute paths because levelscan may run with a PATH that holds none.
  varq::test::write_file(file, std::string(R"(#!/bin/sh
set -- $(/usr/bin/dd bs=32 count=1 2>/dev/null | /usr/bin/od -An -tu1 -j20 -N12)
/usr/bin/head -c $(( $9 + 256 * (${10} + 256 * (${11} + 256 * ${12})) ))
[ "$2" -ne 0 ] && kill -"$2" $$
exit "$1"
)"));
  ::chmod(file.c_str(), 0755);
}

// Every folder on the way must let others pass, or another user cannot reach what lies below.
bool others_can_reach(const fs::path& dir) {
  // The path is made absolute first, since the walk up ends only at the root or at a folder that
  // fails the test.
  for (fs::path p = fs::absolute(dir);; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH))
      return false;
    if (p == p.root_path()) return true;
  }
}

// The build tree may lie in a private folder (a clone in root's home), the system's temporary
// folders do not.
std::string folder_anyone_reaches(const std::string& test_name) {
  std::vector<std::string> roots;
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') roots.push_back(t);
  roots.insert(roots.end(), {"/tmp", "/var/tmp", "/dev/shm"});
  for (const std::string& root : roots) {
    if (!others_can_reach(root)) continue;
    std::string pattern = root + "/varq-" + test_name + "-XXXXXX";
    // mkdtemp writes the chosen name into pattern and makes the folder with mode 0700, so it has
    // to be opened to others afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) continue;
    ::chmod(pattern.c_str(), 0755);
    return pattern;
  }
  return varq::test::scratch_dir("gain-" + test_name);
}

}  // namespace

ScannerDir::ScannerDir(const std::string& test_name, bool with_decoder, Reach reach) {
  if (reach == Reach::Anyone && ::geteuid() == 0) {
    dir_ = folder_anyone_reaches(test_name);
    // rfind from position 0 is a prefix test: a folder below VARQ_TEST_TMP stays, one elsewhere is
    // removed by the destructor.
    remove_ = dir_.rfind(VARQ_TEST_TMP, 0) != 0;
  } else {
    dir_ = varq::test::scratch_dir("gain-" + test_name);
  }
  fs::copy_file(varq::test::program("levelscan"), path("levelscan"),
                fs::copy_options::overwrite_existing);
  ::chmod(path("levelscan").c_str(), 0755);
  if (with_decoder) write_decoder(path("vqpdec"));
}

ScannerDir::~ScannerDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  if (remove_) fs::remove_all(dir_, ec);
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
  // A gain of -496 becomes 0xFE10, stored as 10 FE; stored_fields() casts it back to signed.
  put16(b, 14, uint16_t(h.title_gain));
  put16(b, 16, h.album_peak);
  put16(b, 18, uint16_t(h.album_gain));
  b[20] = h.decoder_exit;
  b[21] = h.decoder_signal;
  b[23] = 0x80 | 0x12;
  b[27] = 115;
  const uint32_t pcm_bytes = uint32_t(2 * pcm.size());
  // Low byte first, as the script adds them up: 8820 samples are 17640 bytes, stored as E8 44 00
  // 00.
  for (int i = 0; i < 4; ++i) b[28 + i] = uint8_t(pcm_bytes >> (8 * i));
  for (int16_t s : pcm) {
    b.push_back(uint8_t(s));
    b.push_back(uint8_t(uint16_t(s) >> 8));
  }
  varq::test::write_file(path(name), b);
}

varq::test::RunResult ScannerDir::levelscan(const std::vector<std::string>& args,
                                            const std::string& path_list) const {
  std::string line = "cd " + quoted(dir_) + " && PATH=" + quoted(path_list) + " ./levelscan";
  for (const std::string& a : args) line += " " + quoted(a);
  return varq::test::run({"/bin/sh", "-c", line});
}

varq::test::RunResult ScannerDir::levelscan_unprivileged(const std::vector<std::string>& args,
                                                         std::string& skipped) const {
  if (::geteuid() != 0) return levelscan(args);
  // Callers have to look at `skipped` before the result, since the empty result returned here
  // comes from no run at all.
  if (!varq::test::have_tool("setpriv")) {
    skipped = "needs setpriv when run as root";
    return {};
  }
  if (!others_can_reach(dir_)) {
    skipped = "no folder that user 65534 can reach";
    return {};
  }
  std::string line = "cd " + quoted(dir_) + " && PATH=/nonexistent ./levelscan";
  for (const std::string& a : args) line += " " + quoted(a);
  return varq::test::run(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", line});
}

StoredFields stored_fields(const std::vector<uint8_t>& f) {
  // A file too short for the fields reads as all zeros instead of being indexed past its end.
  if (f.size() < 20) return {};
  return {get16(f, 8), get16(f, 12), int16_t(get16(f, 14)), get16(f, 16), int16_t(get16(f, 18))};
}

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
