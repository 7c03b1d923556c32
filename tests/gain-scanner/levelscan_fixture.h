#pragma once
// A scratch folder with a copy of levelscan, a stand-in decoder beside it, and small streams.
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace varq::gain::test {

// Header fields of a fixture stream; the rest of the 32 header bytes are fixed.
struct FixtureHeader {
  uint8_t version = 0x07;
  uint16_t max_level = 0;
  uint16_t title_peak = 0;
  int16_t title_gain = 0;
  uint16_t album_peak = 0;
  int16_t album_gain = 0;
  uint8_t decoder_exit = 0;    // how the stand-in decoder ends after its output
  uint8_t decoder_signal = 0;  // ... or the signal it ends by
};

// The stand-in decoder prints the PCM behind these header bytes as the decoded output.
inline constexpr size_t kFixtureHeaderBytes = 32;

// Who must be able to reach the folder: the test's own user, or also the unprivileged user that
// runs levelscan when the tests run as root (root may write any file).
enum class Reach { Owner, Anyone };

class ScannerDir {
 public:
  // with_decoder false leaves the folder without any decoder.
  explicit ScannerDir(const std::string& test_name, bool with_decoder = true,
                      Reach reach = Reach::Owner);
  ~ScannerDir();
  ScannerDir(const ScannerDir&) = delete;
  ScannerDir& operator=(const ScannerDir&) = delete;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes a stream whose "decoded" output is `pcm` (interleaved stereo, already at half scale).
  void write_stream(const std::string& name, const FixtureHeader& h,
                    const std::vector<int16_t>& pcm = {}) const;
  // Runs the copy of levelscan inside the folder, by default with a PATH that holds no decoder.
  varq::test::RunResult levelscan(const std::vector<std::string>& args,
                                  const std::string& path_list = "/nonexistent") const;
  // Like levelscan(), but as user 65534 when the tests run as root (needs Reach::Anyone and
  // setpriv; `skipped` says why it could not run).
  varq::test::RunResult levelscan_unprivileged(const std::vector<std::string>& args,
                                               std::string& skipped) const;
  // Puts the stand-in decoder into a subfolder (for PATH searches) and returns that folder.
  std::string decoder_elsewhere(const std::string& subdir) const;
  std::vector<uint8_t> bytes(const std::string& name) const {
    return varq::test::read_file(path(name));
  }

 private:
  std::string dir_;
  bool remove_ = false;  // a folder outside the build tree does not stay behind
};

// Stored fields as read back from a file's first 20 bytes.
struct StoredFields {
  uint16_t max_level, title_peak;
  int16_t title_gain;
  uint16_t album_peak;
  int16_t album_gain;
};
StoredFields stored_fields(const std::vector<uint8_t>& file);

// Standard error with the console's CR LF line ends turned back into LF.
std::string plain(const std::string& console_text);

std::vector<int16_t> stereo_sine(size_t frames, double freq, double amplitude);

}  // namespace varq::gain::test
