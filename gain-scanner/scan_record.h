#pragma once
// What measuring one file yields, as the driver keeps it for the file's album.
#include <cstdint>

namespace varq::gain {

struct ScanRecord {
  const char* name = nullptr;  // the argument string, not owned
  float titleDb = 0.0f;        // level adjustment of this title
  float albumDb = 0.0f;        // level adjustment of all titles since the last reset
  uint32_t titleMax = 0;       // peak of this title on the 16-bit scale
  uint32_t albumMax = 0;       // largest titleMax since the record was cleared
};

}  // namespace varq::gain
