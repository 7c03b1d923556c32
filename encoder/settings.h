#pragma once
// Every tuning value of the encoder: the quality profile, the expert options and the values
// derived per file from the input. One record per run, passed by reference to every step.
#include <array>
#include <cstdint>

namespace varq::enc {

inline constexpr int kQuantGains = 18;

// Quantiser input gains per resolution; `--noco` sets all of them to 1.
inline constexpr std::array<float, kQuantGains> kDefaultQuantGains = {1.0f,
                                                                      0.8846210241317749f,
                                                                      0.9357110261917114f,
                                                                      0.9708290100097656f,
                                                                      0.9879410266876221f,
                                                                      0.9943150281906128f,
                                                                      0.9978259801864624f,
                                                                      0.9997439980506897f,
                                                                      1.0f,
                                                                      1.0f,
                                                                      1.0f,
                                                                      1.0f,
                                                                      1.0f,
                                                                      1.0f,
                                                                      1.0f,
                                                                      1.0f,
                                                                      1.0f,
                                                                      1.0f};

// The psychoacoustic model: `--model classic` keeps the one before the band-edge and tuning work.
enum PsyModel { kClassicModel = 0, kTunedModel = 1 };

enum OverwriteMode { kOverwrite = 0, kNeverOverwrite = 1, kAskOverwrite = 2 };

struct EncoderSettings {
  // Profile-controlled (set_quality), start values are those of quality 5 of the tuned model.
  int profile = 10;
  float shortthr = 200;
  int minval = 2;
  int ltq = 550;
  float ltq_gain = 8;
  float ltq_max = 76;
  float ltq_var = 1;
  float TMN = 12;
  float NMT = 13;
  float minSMR = 1;
  float bw = 19980;
  int tmpMask = 1;
  int cvd = 0;
  int ms = 11;
  int newcomb = -1;
  int ans = 0;
  float PNS = 0;
  float transdet = 100;

  // Read by the tuned model only (set_quality sets them from kTunedTable).
  float alias_margin = 40;     // dB below the masking threshold that band-edge mirrors must stay
  float mid_minval = 15;       // dB, least masking offset of partitions centred at 1...3 kHz
  float attack_limit = 15;     // dB a partition's threshold may rise over the previous granule's
  float granule_max = 0;       // share of the louder granule's SMR in a frame's (1 = the max)
  float fit_tolerance = 1.5f;  // dB by which a band's noise may exceed its threshold
  float band_limit_boost = 2;  // dB less noise below the end of a band-limited granule

  // Expert options outside the profiles.
  int model = kTunedModel;
  bool xlevel = true;
  float kbd1 = 2.0f;
  float kbd2 = -1.0f;
  std::array<float, kQuantGains> quant_gain = kDefaultQuantGains;
  int predict = 0;

  // Audio processing and file handling.
  float scale_left = 1.0f;
  float scale_right = 1.0f;
  float skip = 0;
  double dur = 1e99;
  float fadein = 0;
  float fadeout = 0;
  float fadeshape = 1.0f;
  int overwrite_mode = kAskOverwrite;
  bool delete_input = false;
  int verbose = 0;
  int ape_version = 2000;
  bool lowdelay = false;
  int displayupdatetime = 1;

  // Per file, from the input and the model set-up.
  float sample_rate = 0;
  uint64_t total_samples = 0;
  int max_band = 0;
  int clip_count = 0;
  float peak = 0;
};

inline constexpr int kQualityRows = 11;

// One row of the profile table (quality q has profile number q + 5).
struct ProfileRow {
  int profile;
  float shortthr;
  int minval;
  int ltq;
  float ltq_gain;
  float TMN;
  float NMT;
  float minSMR;
  float ltq_max;
  float bw;
  int tmpMask;
  int cvd;
  float ltq_var;
  int ms;
  int newcomb;
  int ans;
  float PNS;
  float transdet;
};

// The profile table of the classic model.
extern const std::array<ProfileRow, kQualityRows> kProfileTable;
// The tuned model's own profile table, same columns, retuned with the quality meter.
extern const std::array<ProfileRow, kQualityRows> kTunedProfileTable;

// Per-quality values that only the tuned model has, interpolated like the real columns.
struct TunedRow {
  float alias_margin;
  float mid_minval;
  float attack_limit;  // dB; the classic model's limit is 10 dB
  float granule_max;
  float fit_tolerance;
  float band_limit_boost;
};

extern const std::array<TunedRow, kQualityRows> kTunedTable;

// The profile table of the model that `settings.model` selects.
[[nodiscard]] const std::array<ProfileRow, kQualityRows>& profile_table(const EncoderSettings& s);

// Mid/side allowances of fit_profile, indexed by `ms` 0..15 (dB on TMN and NMT).
extern const std::array<float, 16> kMsAllowanceTMN;
extern const std::array<float, 16> kMsAllowanceNMT;

// Loads the profile-controlled fields for quality q (clamped to 0..10, interpolated) from the
// table of the model that is set.
void set_quality(EncoderSettings& settings, float q);

// Sets `profile` to the highest profile whose demands the final settings meet.
void fit_profile(EncoderSettings& settings);

}  // namespace varq::enc
