/*
 * Builds the same per-bin loops at two widths and chooses between them on each call. The public
 * functions only select a variant and forward their arguments.
 */
#include "encoder/psy/bin_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "encoder/psy/lanes.h"
#include "encoder/psy/phase_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace varq::enc {

namespace plain_kernels {
namespace {
#define VARQ_KERNEL_WIDTH 4
#include "encoder/psy/bin_kernels.inc"
}  // namespace
}  // namespace plain_kernels

#if VARQ_HAVE_AVX2_VARIANT
VARQ_AVX2_BEGIN
namespace avx2_kernels {
namespace {
#undef VARQ_KERNEL_WIDTH
// The macro is undefined first because redefining it with another value is an error. The separate
// namespaces let both copies keep the same function names.
#define VARQ_KERNEL_WIDTH 8
#include "encoder/psy/bin_kernels.inc"
}  // namespace
}  // namespace avx2_kernels
VARQ_AVX2_END
#endif

void bin_phases(std::span<const float> a, std::span<float> phase, CpuVariant variant) {
  // Each phase uses two floats of `a`, so five floats give two phases and the odd one is ignored.
  const int n = static_cast<int>(std::min({phase.size(), a.size() / 2, std::size_t{kLongBins}}));
#if VARQ_HAVE_AVX2_VARIANT
  // In a build without the AVX2 copy, a request for it ends up in the plain kernel.
  if (variant == CpuVariant::avx2)
    return avx2_kernels::bin_phases_kernel(a.data(), phase.data(), n);
#endif
  (void)variant;
  plain_kernels::bin_phases_kernel(a.data(), phase.data(), n);
}

void unpredictability_bins(const BinArray& power, const BinArray& phase, BinArray& cu,
                           BinArray& mag1, BinArray& mag2, BinArray& phase1, BinArray& phase2,
                           CpuVariant variant) {
#if VARQ_HAVE_AVX2_VARIANT
  // The history arrays are read and then updated, so one signal's granules must arrive in order
  // and once each.
  if (variant == CpuVariant::avx2)
    return avx2_kernels::unpredictability_kernel(power, phase, cu, mag1, mag2, phase1, phase2);
#endif
  (void)variant;
  plain_kernels::unpredictability_kernel(power, phase, cu, mag1, mag2, phase1, phase2);
}

void bin_threshold_lanes(const BinArray& root_ath, const PartitionArray& root_nb, float root_q,
                         const std::array<float, 7>& inverse_leak, BinArray& out,
                         CpuVariant variant) {
#if VARQ_HAVE_AVX2_VARIANT
  if (variant == CpuVariant::avx2)
    return avx2_kernels::bin_thresholds_kernel(root_ath, root_nb, root_q, inverse_leak, out);
#endif
  (void)variant;
  plain_kernels::bin_thresholds_kernel(root_ath, root_nb, root_q, inverse_leak, out);
}

}  // namespace varq::enc
