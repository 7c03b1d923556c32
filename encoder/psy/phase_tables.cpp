#include "encoder/psy/phase_tables.h"

namespace varq::enc {

namespace detail {
PhaseTables g_phase_tables;
}

namespace {

template <std::size_t N, typename F>
void fill_table(std::array<InterpEntry, N>& table, int half, F f) {
  // The offset by half puts argument 0 at entry 64 of atan_t.
  for (int i = -half; i <= half; ++i) {
    const double lo = f((i - 0.5) / 64.0), mid = f(i / 64.0), hi = f((i + 0.5) / 64.0);
    table[static_cast<std::size_t>(i + half)] = {
        static_cast<float>(0.25 * lo + 0.5 * mid + 0.25 * hi), static_cast<float>(hi - lo)};
  }
}

}  // namespace

void init_phase_tables() {
  // Built once: encoders set up in other threads (the library) must not rewrite it under a reader.
  static const bool built = [] {
    PhaseTables& t = detail::g_phase_tables;
    fill_table(t.atan_t, PhaseTables::kAtanHalf, [](double x) { return std::atan(x); });
    fill_table(t.cos_t, PhaseTables::kCosHalf, [](double x) { return std::cos(x); });
    return true;
  }();
  (void)built;
}

}  // namespace varq::enc
