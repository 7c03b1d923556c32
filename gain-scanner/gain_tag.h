#pragma once
// The replay-gain items of a stream's APE tag, kept equal to the gains and peaks of its header.
#include <cstdint>
#include <string>

#include "gain-scanner/header_patch.h"

namespace varq::gain {

// A gain in hundredths of a dB as the items hold it: "-4.96 dB", "+0.00 dB".
[[nodiscard]] std::string gain_item_text(int16_t hundredths);
// A peak on the 16-bit scale as a fraction of full scale (32767): "0.912345".
[[nodiscard]] std::string peak_item_text(uint16_t peak);

enum class TagUpdate { written, unchanged, failed };

// Sets REPLAYGAIN_TRACK_GAIN, _TRACK_PEAK, _ALBUM_GAIN and _ALBUM_PEAK of the file's APE tag
// (making one at the end when there is none) from the stored values; every other item is kept.
// A failure has printed its reason.
[[nodiscard]] TagUpdate update_gain_items(const char* name, const StoredValues& stored);

// patch_header, then the tag items from what the header now holds (`after`). False when either
// failed (after its message).
[[nodiscard]] bool patch_header_and_tag(const ScanRecord& record, unsigned mask,
                                        StoredValues& after);

}  // namespace varq::gain
