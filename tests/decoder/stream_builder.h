#pragma once
// Builds exact version 7 streams for tests: frames are written from QuantFrame contents with the
// shared code tables and bit packer, so a test knows every value the decoder must return.
#include <array>
#include <cstdint>
#include <vector>

#include "format/bit_writer.h"
#include "format/frame_syntax.h"
#include "format/stream_header.h"

namespace varq::test {

struct FrameChoices {
  // Code table B instead of A for resolutions 1...7, per channel and band.
  std::array<std::array<bool, kBands>, kChannels> table_b{};
  // Send resolutions (4 raw bits) and scale-factor indices (6 raw bits) by escape where possible.
  bool escape_resolutions = false;
  bool escape_indices = false;
};

class StreamBuilder {
 public:
  // header: streamVersion, midSideStereo, intensityStereo, maxBand, sampleRate, profile, gains...
  explicit StreamBuilder(const StreamHeader& header, std::size_t capacity_words = 1 << 20);

  // The intensity-stereo start band the decoder derives (maxBand + 1 when there is none).
  [[nodiscard]] int intensity_start() const { return intensity_start_; }
  [[nodiscard]] int max_band() const { return max_band_; }

  // Appends one frame with its length field. Scale-factor selections are derived from the
  // indices; the indices' persisting state follows the decoder's.
  void add_frame(const QuantFrame& frame, const FrameChoices& choices = {});
  // Appends a length field that disagrees with the frame (for broken-frame tests).
  void add_frame_with_length(const QuantFrame& frame, uint32_t length_field);

  // The trailer: 11-bit count of valid samples, and `extra` (the gapless frame) when given.
  // Returns the file bytes; frameCount and the header's sample fields are set here.
  [[nodiscard]] std::vector<uint8_t> finish(uint32_t valid_samples,
                                            const QuantFrame* extra = nullptr);

  [[nodiscard]] uint32_t frames() const { return frames_; }

 private:
  void write_frame_bits(const QuantFrame& f, const FrameChoices& c);
  void put_resolution(int res, int previous, bool escape);
  void put_index(int value, int reference, bool escape);
  void put_code(const CodeTable& t, int value);
  void put_samples(int res, bool table_b, const std::array<int32_t, kBandSamples>& q);

  StreamHeader header_;
  std::vector<uint32_t> words_;
  BitWriter w_;
  int max_band_ = 31;
  int intensity_start_ = 32;
  uint32_t frames_ = 0;
  std::array<std::array<int8_t, kBands>, kChannels> last_idx_{};
};

// A frame whose every band is empty.
[[nodiscard]] QuantFrame silent_frame();

}  // namespace varq::test
