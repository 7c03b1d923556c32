// Products and sums are carried in long double and rounded to float once, when stored.
#include <bit>

#include "decoder/frame_decoder.h"

namespace varq::dec {
namespace {

constexpr int L = 0, R = 1;
using Wide = long double;

struct BandFactors {
  Wide f[2][3];  // [channel][part]; 0 for a channel of resolution 0
};

BandFactors factors(const QuantFrame& fr, const StreamSetup& s, int b) {
  BandFactors bf{};
  for (int c = 0; c < 2; ++c) {
    const int res = fr.res[c][b];
    if (res == 0) continue;
    const Wide cc = dequant_factor(res);
    for (int p = 0; p < 3; ++p) bf.f[c][p] = cc * s.scf[fr.idx[c][b][p]];
  }
  return bf;
}

void independent_or_mid_side(const QuantFrame& fr, const StreamSetup& s, int b,
                             SubbandMatrix& left, SubbandMatrix& right) {
  const BandFactors bf = factors(fr, s, b);
  const int rl = fr.res[L][b], rr = fr.res[R][b];
  const int st = fr.st[b];
  const Wide cs = s.cos_dir[st & 15], sn = s.sin_dir[st & 15];
  const auto& ql = fr.q[L][b];
  const auto& qr = fr.q[R][b];
  for (int k = 0; k < kBandSamples; ++k) {
    const int p = k / kPartSamples;
    const Wide m = rl == 0 ? 0 : ql[k] * bf.f[L][p];
    const Wide x = rr == 0 ? 0 : qr[k] * bf.f[R][p];
    Wide l = m, r = x;
    if (st != 0) {
      if (rr < -1) {
        l = m * cs;
        r = m * sn;
      } else if (rl < -1) {
        r = x * cs;
        l = x * sn;
      } else if (rl == 0 && rr == 0) {
        l = r = 0;
      } else if (rl == 0) {
        l = x;
        r = -x;
      } else if (rr == 0) {
        l = r = m;
      } else {
        l = m + x;
        r = m - x;
      }
    }
    left[k][b] = static_cast<float>(l);
    right[k][b] = static_cast<float>(r);
  }
}

void intensity(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
               SubbandMatrix& right) {
  const int rl = fr.res[L][b];
  if (rl == 0) {
    for (int k = 0; k < kBandSamples; ++k) left[k][b] = right[k][b] = 0.0f;
    return;
  }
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
                SubbandMatrix& right) {
  for (int b = 0; b <= s.max_band; ++b) {
    if (b < s.intensity_start)
      independent_or_mid_side(fr, s, b, left, right);
    else
      intensity(fr, s, b, left, right);
  }
}

}  // namespace varq::dec
