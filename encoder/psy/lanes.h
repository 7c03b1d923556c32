#pragma once
// Four floats handled as one value by the compiler's generic vector extension (SSE2 / NEON
// without any processor check). Every lane runs the same operations in the same order as the
// scalar code would, so results are identical to a plain loop.
#include <cstring>

namespace varq::enc {

using Lanes = float __attribute__((vector_size(16)));
inline constexpr int kLanes = 4;
// Eight floats, only for code between VARQ_AVX2_BEGIN and VARQ_AVX2_END.
using Lanes8 = float __attribute__((vector_size(32)));

template <typename T>
inline constexpr int lanes_of = static_cast<int>(sizeof(T) / sizeof(float));

// A kernel file included once as it is and once between these marks gets a plain copy and an
// AVX2 copy (in different namespaces), chosen at run time by active_cpu_variant(). The marks come
// after every other include, so library code keeps the plain target.
#if defined(__x86_64__) || defined(__i386__)
#define VARQ_HAVE_AVX2_VARIANT 1
#if defined(__clang__)
#define VARQ_AVX2_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VARQ_AVX2_END _Pragma("clang attribute pop")
#else
#define VARQ_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VARQ_AVX2_END _Pragma("GCC pop_options")
#endif
#else
#define VARQ_HAVE_AVX2_VARIANT 0
#endif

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
