#include "encoder/messages.h"
#include "encoder/settings.h"

namespace varq::enc {

// clang-format off
const std::array<ProfileRow, kQualityRows> kProfileTable = {{
//  prof shortthr minval ltq  gain  TMN  NMT  minSMR max  bw     tmp cvd var  ms  comb ans PNS    transdet
    {5,  1e9f,    1,     300, 30,   3,   -1,  0,     106, 4820,  1,  1,  1,   3,  24,  6,  1.09f, 200},
    {6,  1e9f,    1,     300, 24,   6,   0.5f,0,     100, 7570,  1,  1,  1,   3,  20,  6,  0.77f, 180},
    {7,  1e9f,    1,     400, 18,   9,   2,   0,     94,  10300, 1,  1,  1,   4,  18,  6,  0.55f, 160},
    {8,  50,      2,     430, 12,   12,  3.5f,0,     88,  13090, 1,  1,  1,   5,  15,  6,  0.39f, 140},
    {9,  15,      2,     440, 6,    15,  5,   0,     82,  15800, 1,  1,  1,   6,  10,  6,  0.27f, 120},
    {10, 5,       2,     550, 0,    18,  6.5f,1,     76,  19980, 1,  2,  1,   11, 9,   6,  0,     100},
    {11, 4,       2,     560, -6,   21,  8,   2,     70,  22000, 1,  2,  1,   12, 7,   6,  0,     80},
    {12, 3,       2,     570, -12,  24,  9.5f,3,     64,  24000, 1,  2,  2,   13, 5,   6,  0,     60},
    {13, 2.8f,    2,     580, -18,  27,  11,  4,     58,  26000, 1,  2,  4,   13, 4,   6,  0,     40},
    {14, 2.6f,    2,     590, -24,  30,  12.5f,5,    52,  28000, 1,  2,  8,   13, 4,   6,  0,     20},
    {15, 2.4f,    2,     599, -30,  33,  14,  6,     46,  30000, 1,  2,  16,  15, 2,   6,  0,     10},
}};
// clang-format on

// Measured with the quality meter on bench/quality.sh's corpus. From radio up: the noise-like
// (NMT) offset up, the tonal one (TMN) down, the threshold in quiet up at the lower profiles,
// noise shaping off (it lost to plain quantisation at equal rate), from thumb up the short-block
// threshold 12 to 40 times (11 to 16 dB) higher (the short blocks' override caught many
// granules that were no attack, and its bits bought no grade), NMT another 2-3 dB up (paid for
// by the bits that the granule mean and the fit tolerance of kTunedTable save), and the scale
// factors of a band's thirds merged by distance (comb -1), which beat the cost rule at equal
// rate (NMT 0.5-1 dB more to spend what it saves; from telephone up). Telephone and thumb: lower
// offsets, threshold in quiet and bandwidth, to bring their rates into the ranges of the help. No
// voice detection: with the offsets equal above 560 Hz its marks no longer move the grade, and it
// took a sixth of the encoding time. Thumb and radio: no noise substitution, no noise shaping, a
// least SMR of 1 dB and mid/side mode 6 at thumb (11 from radio up): at radio they gained 0.05
// mean and 0.12 worst ODG at equal rate, and since thumb shares them, so does the curve between.
// clang-format off
const std::array<ProfileRow, kQualityRows> kTunedProfileTable = {{
//  prof shortthr minval ltq  gain  TMN  NMT  minSMR max  bw     tmp cvd var  ms  comb ans PNS    transdet
    {5,  1e9f,    1,     300, 30,   3,   -1,  0,     106, 4820,  1,  0,  1,   3,  24,  6,  1.09f, 200},
    {6,  1e9f,    1,     300, 24,   6,   0.5f,0,     100, 7570,  1,  0,  1,   3,  20,  6,  0.77f, 180},
    {7,  1e9f,    1,     400, 24,   2,   0,   0,     94,  7570,  1,  0,  1,   4,  -1,  6,  0.55f, 160},
    {8,  600,     2,     430, 16,   8,   3,   1,     88,  10000, 1,  0,  1,   6,  -1,  0,  0,     140},
    {9,  600,     2,     440, 8,    11,  10.5f,1,     82,  15800, 1,  0,  1,   11, -1,  0,  0,     120},
    {10, 200,     2,     550, 8,    12,  13,  1,     76,  19980, 1,  0,  1,   11, -1,  0,  0,     100},
    {11, 160,     2,     560, 4,    14,  16.5f,2,     70,  22000, 1,  0,  1,   12, -1,  0,  0,     80},
    {12, 120,     2,     570, -4,   17,  18.5f,3,     64,  24000, 1,  0,  2,   13, -1,  0,  0,     60},
    {13, 112,     2,     580, -10,  20,  19.5f,4,     58,  26000, 1,  0,  4,   13, -1,  0,  0,     40},
    {14, 104,     2,     590, -16,  23,  21,  5,     52,  28000, 1,  0,  8,   13, -1,  0,  0,     20},
    {15, 96,      2,     599, -22,  26,  22.5f,6,     46,  30000, 1,  0,  16,  15, -1,  0,  0,     10},
}};

const std::array<TunedRow, kQualityRows> kTunedTable = {{
//   alias_margin mid_minval attack_limit granule_max fit_tolerance band_limit_boost
    {0,           0,         10,          1,          0,            0},
    {0,           0,         10,          1,          0,            0},
    {0,           0,         15,          0,          1.5f,         0},
    {10,          0,         15,          0,          1.5f,         2},
    {25,          12,        15,          0,          1.5f,         2},
    {40,          15,        15,          0,          1.5f,         2},
    {50,          15,        15,          0,          1.5f,         2},
    {55,          15,        15,          0,          1.5f,         2},
    {55,          15,        15,          0,          1.5f,         2},
    {55,          15,        15,          0,          1.5f,         2},
    {55,          15,        15,          0,          1.5f,         2},
}};
// clang-format on

const std::array<float, 16> kMsAllowanceTMN = {-6, -18, -15, -18, -12, -9, -6, 0,
                                               0,  0,   1,   1,   1,   1,  0,  1};
// Like the TMN table, indexed by the ms mode, in dB added before settings are compared with a row:
// ms 3 costs 18 dB of TMN and 15 dB of NMT, while ms 11 adds 1 dB to both.
const std::array<float, 16> kMsAllowanceNMT = {-3, -18, -15, -15, -9, -6, -3, 0,
                                               0,  0,   0,   1,   1,  1,  0,  1};

namespace {

float lerp(float a, float b, long double f) {
  return static_cast<float>(a * (1.0L - f) + b * f);
}

// Modes without an allowance entry are given none (0 dB) rather than reading past the table.
long double allowance(const std::array<float, 16>& table, int ms) {
  return (ms >= 0 && ms < 16) ? table[ms] : 0.0L;
}

// All conditions must hold, so a NaN setting fails the row. ms counts only through its allowances,
// and ltq_var, newcomb, ans and transdet are not compared. The unsigned casts make a negative ltq,
// tmpMask or cvd rank as a very large value.
bool row_met(const EncoderSettings& s, const ProfileRow& r) {
  using L = long double;
  return L(s.shortthr) <= L(r.shortthr) && s.minval >= r.minval &&
         static_cast<unsigned>(s.ltq) >= static_cast<unsigned>(r.ltq) &&
         L(s.ltq_gain) <= L(r.ltq_gain) && L(s.ltq_max) <= L(r.ltq_max) &&
         L(s.TMN) + allowance(kMsAllowanceTMN, s.ms) >=
             L(r.TMN) + allowance(kMsAllowanceTMN, r.ms) &&
         L(s.NMT) + allowance(kMsAllowanceNMT, s.ms) >=
             L(r.NMT) + allowance(kMsAllowanceNMT, r.ms) &&
         L(s.minSMR) >= L(r.minSMR) && L(s.bw) >= L(r.bw) &&
         static_cast<unsigned>(s.tmpMask) >= static_cast<unsigned>(r.tmpMask) &&
         static_cast<unsigned>(s.cvd) >= static_cast<unsigned>(r.cvd) && L(s.PNS) <= L(r.PNS);
}

}  // namespace

const std::array<ProfileRow, kQualityRows>& profile_table(const EncoderSettings& s) {
  return s.model == kClassicModel ? kProfileTable : kTunedProfileTable;
}

void set_quality(EncoderSettings& s, float q) {
  if (!(q >= 0)) q = 0;
  if (q > 10) {
    say("\nvqpenc: Can't open libMAC.so, quality set to 10.0\n");
    q = 10;
  }
  const int n = static_cast<int>(q);
  const long double f = static_cast<long double>(q) - n;
  const ProfileRow& a = profile_table(s)[n];
  const ProfileRow& b = profile_table(s)[n < 10 ? n + 1 : 10];
  const TunedRow& ta = kTunedTable[n];
  const TunedRow& tb = kTunedTable[n < 10 ? n + 1 : 10];
  s.profile = n + 5;
  s.shortthr = lerp(a.shortthr, b.shortthr, f);
  s.ltq_gain = lerp(a.ltq_gain, b.ltq_gain, f);
  s.TMN = lerp(a.TMN, b.TMN, f);
  s.NMT = lerp(a.NMT, b.NMT, f);
  s.ltq_max = lerp(a.ltq_max, b.ltq_max, f);
  s.bw = lerp(a.bw, b.bw, f);
  s.ltq_var = lerp(a.ltq_var, b.ltq_var, f);
  s.PNS = lerp(a.PNS, b.PNS, f);
  s.transdet = lerp(a.transdet, b.transdet, f);
  s.alias_margin = lerp(ta.alias_margin, tb.alias_margin, f);
  s.mid_minval = lerp(ta.mid_minval, tb.mid_minval, f);
  s.attack_limit = lerp(ta.attack_limit, tb.attack_limit, f);
  s.granule_max = lerp(ta.granule_max, tb.granule_max, f);
  s.fit_tolerance = lerp(ta.fit_tolerance, tb.fit_tolerance, f);
  s.band_limit_boost = lerp(ta.band_limit_boost, tb.band_limit_boost, f);
  s.minval = a.minval;
  s.ltq = a.ltq;
  s.minSMR = a.minSMR;
  s.tmpMask = a.tmpMask;
  s.cvd = a.cvd;
  s.ms = a.ms;
  s.newcomb = a.newcomb;
  s.ans = a.ans;
}

void fit_profile(EncoderSettings& s) {
  s.profile = 5;
  for (int q = 0; q < kQualityRows; ++q)
    if (row_met(s, profile_table(s)[q])) s.profile = q + 5;
}

}  // namespace varq::enc
