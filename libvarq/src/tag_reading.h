#pragma once
#include <cstdint>
#include <vector>

#include "decoder_state.h"
#include "format/tags.h"

namespace varq::lib {

// Fills tags from the end of the input and returns the bytes before the tag that the decoder's
// bit-rate display counts (the size when there is none).
int64_t read_tags(const TagSource& src, int64_t size, std::vector<Tag>& tags);

}  // namespace varq::lib
