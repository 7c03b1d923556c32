/*
 * Detects once which kernel variants the processor can run and remembers the preferred one for the
 * life of the process.
 */
#include "encoder/psy/cpu_variant.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace varq::enc {

const char* cpu_variant_name(CpuVariant v) {
  return v == CpuVariant::avx2 ? "avx2" : "plain";
}

std::span<const CpuVariant> available_cpu_variants() {
  static const auto list = [] {
    struct List {
      std::array<CpuVariant, 2> v{};
      std::size_t n = 0;
    } l;
    // Plain is stored unconditionally and first, so the list is never empty and its last entry is
    // the fastest.
    l.v[l.n++] = CpuVariant::plain;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) l.v[l.n++] = CpuVariant::avx2;
#endif
    return l;
  }();
  // The span stays valid because the list is static.
  return {list.v.data(), list.n};
}

CpuVariant active_cpu_variant() {
  static const CpuVariant chosen = [] {
    const char* forced = std::getenv("VARQ_ENCODER_CPU");
    if (forced != nullptr && std::strcmp(forced, "plain") == 0) return CpuVariant::plain;
    return available_cpu_variants().back();
  }();
  return chosen;
}

}  // namespace varq::enc
