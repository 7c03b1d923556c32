// ID3v1 and APE tag reading and display on arbitrary file endings.
#include <cstdint>
#include <span>

#include "format/tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const varq::TagSource src{std::span<const uint8_t>(data, size)};
  varq::TagInfo info;
  if (varq::read_id3v1(src, info) || varq::read_ape(src, info)) (void)varq::tag_display_text(info);
  return 0;
}
