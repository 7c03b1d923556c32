// Products and sums are carried in long double and rounded to float once, when stored. Where a
// double holds the product exactly (resolutions up to 7: 5-bit samples times the 48-bit factor)
// the faster double path gives the same floats.
#include <bit>

#include "decoder/frame_decoder.h"

namespace varq::dec {
namespace {

constexpr int L = 0, R = 1;
using Wide = long double;
using Samples = std::array<int32_t, kBandSamples>;

// f[p] = Cc[res] * SCF[idx[p]], exact in long double (two 24-bit floats).
struct PartFactors {
  Wide f[3];
};

PartFactors factors(int res, const std::array<int8_t, 3>& idx, const StreamSetup& s) {
  const Wide cc = dequant_factor(res);
  return {{cc * s.scf[idx[0]], cc * s.scf[idx[1]], cc * s.scf[idx[2]]}};
}

// Writing a zero column touches 36 cache lines; columns known to be zero are left alone.
void store_zero(SubbandMatrix& out, int b, uint32_t* known) {
  const uint32_t bit = 1u << b;
  if (known != nullptr && (*known & bit) != 0) return;
  for (int k = 0; k < kBandSamples; ++k) out[k][b] = 0.0f;
  if (known != nullptr) *known |= bit;
}

void store_scaled(SubbandMatrix& out, int b, const Samples& q, const PartFactors& pf, int res) {
  for (int p = 0; p < 3; ++p) {
    const int k0 = p * kPartSamples;
    if (res >= 1 && res <= 7) {
      const auto f = static_cast<double>(pf.f[p]);
      for (int k = k0; k < k0 + kPartSamples; ++k) out[k][b] = static_cast<float>(q[k] * f);
    } else {
      const Wide f = pf.f[p];
      for (int k = k0; k < k0 + kPartSamples; ++k) out[k][b] = static_cast<float>(q[k] * f);
    }
  }
}

void independent(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
                 SubbandMatrix& right, ZeroColumns* zero) {
  SubbandMatrix* out[2] = {&left, &right};
  for (int c = 0; c < 2; ++c) {
    uint32_t* known = zero != nullptr ? &zero->mask[c] : nullptr;
    const int res = fr.res[c][b];
    if (res == 0 || res < -1) {
      store_zero(*out[c], b, known);
    } else {
      store_scaled(*out[c], b, fr.q[c][b], factors(res, fr.idx[c][b], s), res);
      if (known != nullptr) *known &= ~(1u << b);
    }
  }
}

// Mid/side with one channel empty: both outputs are one product, exact in double for the
// entropy-coded resolutions.
bool one_sided(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
               SubbandMatrix& right) {
  const int rl = fr.res[L][b], rr = fr.res[R][b];
  const int c = rl == 0 ? R : L;
  const int res = fr.res[c][b];
  if ((rl != 0 && rr != 0) || res < 1 || res > 7) return false;
  const PartFactors pf = factors(res, fr.idx[c][b], s);
  const Samples& q = fr.q[c][b];
  const double sign = c == R ? -1.0 : 1.0;  // L = s, R = -s; or L = R = m
  for (int p = 0; p < 3; ++p) {
    const auto f = static_cast<double>(pf.f[p]);
    for (int k = p * kPartSamples; k < (p + 1) * kPartSamples; ++k) {
      const double x = q[k] * f;
      left[k][b] = static_cast<float>(x);
      right[k][b] = static_cast<float>(sign * x);
    }
  }
  return true;
}

// The general rule with a stereo value: mid/side, or a direction from one channel.
void joint(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
           SubbandMatrix& right) {
  const int rl = fr.res[L][b], rr = fr.res[R][b];
  const int st = fr.st[b] & 15;
  const Wide cs = s.cos_dir[st], sn = s.sin_dir[st];
  const PartFactors fl = rl == 0 ? PartFactors{} : factors(rl, fr.idx[L][b], s);
  const PartFactors fr_ = rr == 0 ? PartFactors{} : factors(rr, fr.idx[R][b], s);
  const Samples& ql = fr.q[L][b];
  const Samples& qr = fr.q[R][b];
  for (int k = 0; k < kBandSamples; ++k) {
    const int p = k / kPartSamples;
    const Wide m = ql[k] * fl.f[p];
    const Wide x = qr[k] * fr_.f[p];
    Wide l, r;
    if (rr < -1) {
      l = m * cs, r = m * sn;
    } else if (rl < -1) {
      r = x * cs, l = x * sn;
    } else if (rl == 0) {
      l = x, r = -x;  // also 0 when both are empty
    } else if (rr == 0) {
      l = r = m;
    } else {
      l = m + x, r = m - x;
    }
    left[k][b] = static_cast<float>(l);
    right[k][b] = static_cast<float>(r);
  }
}

void intensity(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
               SubbandMatrix& right, ZeroColumns* zero) {
  const int rl = fr.res[L][b];
  if (rl == 0) {
    store_zero(left, b, zero != nullptr ? &zero->mask[L] : nullptr);
    store_zero(right, b, zero != nullptr ? &zero->mask[R] : nullptr);
    return;
  }
  if (zero != nullptr) zero->mask[L] &= ~(1u << b), zero->mask[R] &= ~(1u << b);
  const Wide scale = std::bit_cast<float>(kIntensityScaleBits);
  const Wide cc = dequant_factor(rl);
  for (int k = 0; k < kBandSamples; ++k) {
    const int p = k / kPartSamples;
    const Wide q = fr.q[L][b][k] * cc;
    left[k][b] = static_cast<float>(q * s.scf[fr.idx[L][b][p]] * scale);
    right[k][b] = static_cast<float>(q * s.scf[fr.idx[R][b][p]] * scale);
  }
}

}  // namespace

void dequantise(const QuantFrame& fr, const StreamSetup& s, SubbandMatrix& left,
                SubbandMatrix& right, ZeroColumns* zero) {
  for (int b = 0; b <= s.max_band; ++b) {
    if (b >= s.intensity_start) {
      intensity(fr, s, b, left, right, zero);
    } else if (fr.st[b] == 0) {
      independent(fr, s, b, left, right, zero);
    } else {
      if (!one_sided(fr, s, b, left, right)) joint(fr, s, b, left, right);
      if (zero != nullptr) zero->mask[L] &= ~(1u << b), zero->mask[R] &= ~(1u << b);
    }
  }
}

}  // namespace varq::dec
