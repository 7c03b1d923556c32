/*
 * Interprets stored header fields: it supplies a substitute where the band limit or a peak is 0,
 * and turns version and profile numbers into display text.
 */
#include <cstdio>

#include "format/stream_header.h"

namespace varq {
namespace {

constexpr const char* kProfileNames[16] = {
    "n.a.",
    "Unstable/Experimental",
    "n.a.",
    "n.a.",
    "n.a.",
    "below 'Telephone'",
    "below 'Telephone'",
    "'Telephone'",
    "'Thumb'",
    "'Radio'",
    "'Standard'",
    "'Xtreme'",
    "'Insane'",
    "'BrainDead'",
    "above 'BrainDead'",
    "above 'BrainDead'",
};

// 1.18 rounded to the nearest double, as an integer over 2^52.
constexpr uint64_t kPeakFactorTimes2p52 = 5314247560297185ull;

}  // namespace

int effective_max_band(int max_band, uint32_t bitrate) {
  // A damaged header can hold up to 63; no frame has more than 32 bands.
  if (max_band > 31) return 31;
  if (max_band > 0) return max_band;
  // The rate limits are exclusive: with max_band 0, 160 kbit/s gives 26 and 161 gives 29.
  if (bitrate > 384) return 31;
  if (bitrate > 160) return 29;
  if (bitrate > 64) return 26;
  if (bitrate > 0) return 20;
  return 31;
}

// A 53-bit factor times 16 bits can need 69 bits, hence the 128-bit product. The factor lies just
// below 1.18, so 10000 gives 11799; 65535 gives 77331, which the mask reduces to 11795.
uint16_t peak_from_level(uint16_t max_level) {
  // Exact product: a double product rounds 10000 * 1.18 up to 11800.
  const unsigned __int128 product =
      static_cast<unsigned __int128>(max_level) * kPeakFactorTimes2p52;
  return uint16_t(uint64_t(product >> 52) & 0xFFFF);
}

uint16_t effective_title_peak(const StreamHeader& h) {
  return h.titlePeak != 0 ? h.titlePeak : peak_from_level(h.maxLevel);
}

// With both peaks 0 this goes through the title peak down to maxLevel.
uint16_t effective_album_peak(const StreamHeader& h) {
  return h.albumPeak != 0 ? h.albumPeak : effective_title_peak(h);
}

std::string stream_version_text(uint32_t version) {
  char text[32];
  std::snprintf(text, sizeof text, "SV %u.%u", version & 15, version >> 4);
  return text;
}

const char* profile_name(int profile) {
  if (profile < 0 || profile > 15) return "n.a.";
  return kProfileNames[profile];
}

std::string encoder_version_text(int encoder_version) {
  const unsigned v = unsigned(encoder_version) & 0xFF;
  if (v == 0) return {};
  char text[32];
  // Multiples of ten are even too, so this test must come before the Beta one: 120 is Release 1.2,
  // 114 is Beta 1.14.
  if (v % 10 == 0) {
    std::snprintf(text, sizeof text, " (Release %u.%u)", v / 100, (v / 10) % 10);
  } else if (v % 2 == 0) {
    std::snprintf(text, sizeof text, " (Beta %u.%02u)", v / 100, v % 100);
  } else {
    std::snprintf(text, sizeof text, " (--Alpha-- %u.%02u)", v / 100, v % 100);
  }
  return text;
}

}  // namespace varq
