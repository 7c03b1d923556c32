#pragma once
// Four floats handled as one value by the compiler's generic vector extension (SSE2 / NEON
// without any processor check). Every lane runs the same operations in the same order as the
// scalar code would, so results are identical to a plain loop.
#include <cstring>

namespace varq::enc {

using Lanes = float __attribute__((vector_size(16)));
inline constexpr int kLanes = 4;

// Unaligned loads and stores through memcpy: no alignment assumptions, no aliasing games.
template <typename T>
inline T load_as(const float* p) {
  if constexpr (sizeof(T) == sizeof(float)) {
    return *p;
  } else {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
}

template <typename T>
inline void store_as(float* p, T v) {
  if constexpr (sizeof(T) == sizeof(float))
    *p = v;
  else
    std::memcpy(p, &v, sizeof v);
}

}  // namespace varq::enc
