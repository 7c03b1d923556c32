#pragma once
// Which processor-specific code the encoder's kernels run. Every variant gives the same results
// as the plain code, bit for bit; the choice only changes speed.
#include <span>

namespace varq::enc {

enum class CpuVariant { plain, avx2 };

[[nodiscard]] const char* cpu_variant_name(CpuVariant v);
// The variants this processor can run, plain first.
[[nodiscard]] std::span<const CpuVariant> available_cpu_variants();
// The fastest available variant, or plain when the environment sets VARQ_ENCODER_CPU=plain (for
// tests that compare the variants' streams). Fixed on first use.
[[nodiscard]] CpuVariant active_cpu_variant();

}  // namespace varq::enc
