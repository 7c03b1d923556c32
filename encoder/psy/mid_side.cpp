#include "encoder/psy/mid_side.h"

#include <algorithm>

#include "common/console.h"

namespace varq::enc {
namespace {

constexpr float kMasked = 1e18f;  // a threshold no signal reaches: the channel is not coded

struct EnhancedMode {
  float k;           // weight of the weaker signal's own energy
  float old_weight;  // share of the previous threshold that is kept
  bool floor_at_stronger;
};

// Balance of a pair; a silent pair counts as fully unbalanced rather than 0/0.
float ratio(float num, float den) {
  return den > 0 ? num / den : 0.0f;
}

void report_unknown_mode() {
  console_message("Unknown stereo mode\n");
}

bool enhanced_mode(int ms, EnhancedMode& mode) {
  switch (ms) {
    case 10:
      mode = {0.70794576f, 0.5f, false};
      return true;
    case 11:
      mode = {0.63095737f, 0.25f, false};
      return true;
    case 12:
      mode = {0.56234133f, 0.125f, false};
      return true;
    case 13:
      mode = {0.5011872f, 0.0625f, false};
      return true;
    case 15:
      mode = {0.5011872f, 0.0f, false};
      return true;
    case 22:
      mode = {0.56234133f, 0.0f, true};
      return true;
    default:
      return false;
  }
}

// Lets the weaker of M and S take a threshold derived from its own energy where L and R are
// within 6 dB of each other.
void enhance(const EnhancedMode& mode, float el, float er, float em, float es, float w,
             float& thr_m, float& thr_s) {
  if (!(er < 4 * el && el < 4 * er) || em == es) return;
  const bool side_weaker = es < em;
  float& thr = side_weaker ? thr_s : thr_m;
  const float weak = side_weaker ? es : em;
  const float strong = side_weaker ? em : es;
  const float cand = weak * w * mode.k;
  if (!(cand < thr)) return;
  if (mode.floor_at_stronger)
    thr = std::max(cand, 0.025f * strong * w);
  else
    thr = mode.old_weight * thr + (1.0f - mode.old_weight) * cand;
}

// Modes 3 and 4 switch off the weaker of M and S where M/S is the more unbalanced pair. Where L/R
// is, mode 3 leaves M and S only the threshold in quiet, so their SMRs outweigh those of L and R
// and the band stays L/R (masking both instead would make M/S win with nothing left to code).
void decouple(bool force_lr, float el, float er, float em, float es, float& thr_m, float& thr_s) {
  const float r_lr = ratio(std::min(el, er), std::max(el, er));
  const float r_ms = ratio(std::min(em, es), std::max(em, es));
  if (r_lr <= r_ms) {
    if (force_lr) thr_m = thr_s = 0.0f;
    return;
  }
  (em > es ? thr_s : thr_m) = kMasked;
}

}  // namespace

void ms_thresholds(int ms, const PartitionArray& e_l, const PartitionArray& e_r,
                   const PartitionArray& e_m, const PartitionArray& e_s,
                   const PartitionArray& nba_l, const PartitionArray& nba_r, PartitionArray& thr_m,
                   PartitionArray& thr_s) {
  const PartitionArray& inv_width = inverse_partition_widths();
  EnhancedMode mode{};
  const bool known = ms == 3 || ms == 4 || ms == 5 || ms == 6 || enhanced_mode(ms, mode);
  if (!known) enhanced_mode(10, mode);
  for (int p = 0; p < kPartitions; ++p) {
    const float el = e_l[p], er = e_r[p], em = e_m[p], es = e_s[p];
    const float lr = std::max(el, er);
    // Silent L and R give a silent M and S: keep their threshold instead of 0/0.
    const float base = std::min(nba_l[p], nba_r[p]) * (lr > 0 ? std::max(em, es) / lr : 1.0f);
    thr_m[p] = thr_s[p] = base;
    if (!known) report_unknown_mode();
    if (ms == 3 || ms == 4) {
      if (p > 0) decouple(ms == 3, el, er, em, es, thr_m[p], thr_s[p]);
    } else if (ms == 5) {
      thr_s[p] = 2 * base;
    } else if (ms != 6) {
      enhance(mode, el, er, em, es, inv_width[p], thr_m[p], thr_s[p]);
    }
  }
}

void choose_mid_side(int max_band, std::span<uint8_t, kBands> ms_flags, SmrSet& smr,
                     SubbandFrame& subbands) {
  for (int b = 0; b <= max_band; ++b) {
    const float p_lr = std::max(1.0f, smr.smr[0][b]) * std::max(1.0f, smr.smr[1][b]);
    const float p_ms = std::max(1.0f, smr.smr[2][b]) * std::max(1.0f, smr.smr[3][b]);
    if (p_lr <= p_ms) {
      ms_flags[b] = 0;
      continue;
    }
    ms_flags[b] = 1;
    float* x0 = subbands.S[b][0];
    float* x1 = subbands.S[b][1];
    for (int k = 0; k < kBandSamples; ++k) {
      const float l = x0[k], r = x1[k];
      x0[k] = (l + r) * 0.5f;
      x1[k] = (l - r) * 0.5f;
    }
    smr.smr[0][b] = smr.smr[2][b];
    smr.smr[1][b] = smr.smr[3][b];
  }
}

}  // namespace varq::enc
