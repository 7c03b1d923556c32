/*
 * Runs the psychoacoustic model on generated signals and checks its intermediate values as well as
 * the final signal-to-mask ratios. A signal is a function of the absolute sample number, so
 * overlapping windows of successive frames see the same samples. Model builds tables and state
 * from the settings, and frame() fills the window and runs a whole frame. Tests that need to look
 * between granules call fill() and then model_granule() for granule 0 and, where needed, 1. Frames
 * have to be fed in rising order, because the state carries memories from one granule to the next.
 */
#include "encoder/psy/psy_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

#include "encoder/psy/psy_steps.h"
#include "encoder/settings.h"

namespace varq::enc {
namespace {

constexpr double kPi = std::numbers::pi;
using Signal = std::function<float(long n)>;  // sample n of the file, same on L and R unless set

struct Model {
  EncoderSettings s;
  std::unique_ptr<PsyTables> tables = std::make_unique<PsyTables>();
  std::unique_ptr<PsyState> state = std::make_unique<PsyState>();
  std::unique_ptr<PcmWindow> window = std::make_unique<PcmWindow>();
  SmrSet smr{};
  ShortFlags flags_l{}, flags_r{};

  // The adjust callback runs before both init calls, which take the settings as input; a change
  // made to s afterwards would miss the tables.
  explicit Model(std::function<void(EncoderSettings&)> adjust = {}) {
    s.sample_rate = 44100;
    if (adjust) adjust(s);
    init_psychoacoustics(*tables, s);
    init_psy_state(*state, s);
  }
  // Window of frame n: the previous frame's last 448 samples, then 1152 new ones.
  void fill(long frame, const Signal& left, const Signal& right) {
    for (int i = 0; i < kWindowLength; ++i) {
      // With a history of 448, frame 1 starts at sample 1152 - 448 = 704 and its new samples begin
      // at index 448. Frame 0 reaches back to negative numbers, which are filled with silence
      // without calling the signal.
      const long n = 1152 * frame + i - kHistory;
      const float l = n < 0 ? 0 : left(n), r = n < 0 ? 0 : right(n);
      window->ch[kLeft][i] = l;
      window->ch[kRight][i] = r;
      // Halving keeps M at the level of L when both channels are equal, and S is then exactly 0;
      // the mid/side test relies on both.
      window->ch[kMid][i] = (l + r) / 2;
      window->ch[kSide][i] = (l - r) / 2;
    }
  }
  void frame(long n, const Signal& x) { frame(n, x, x); }
  void frame(long n, const Signal& left, const Signal& right) {
    fill(n, left, right);
    psycho_model_frame(*state, *tables, s, *window, smr, flags_l, flags_r);
  }
  // Returns a reference into the state, so the next granule changes what it shows; copy values
  // that must be compared across granules.
  const GranuleSignal& left() const { return state->sig[kLeft]; }
};

Signal sine(double amplitude, double hz) {
  return [=](long n) { return static_cast<float>(amplitude * std::sin(2 * kPi * hz * n / 44100)); };
}

// Hashes the sample number instead of drawing from a generator, so a sample has the same value
// whichever window asks for it and in whatever order. Values lie in [-amplitude, amplitude): at
// 32768 the largest is 32767. The unsigned products wrap by design of the type.
Signal noise(float amplitude, uint32_t seed) {
  return [=](long n) {
    uint32_t h = static_cast<uint32_t>(n) * 2654435761u ^ seed;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return amplitude * (static_cast<float>(h & 0xffff) / 32768.0f - 1.0f);
  };
}

Signal silence() {
  return [](long) { return 0.0f; };
}

int partition_of_hz(double hz) {
  // Bins of a 1024-point transform are about 43 Hz wide, so 1000 Hz gives 23.2 and falls in bin
  // 23.
  return partition_of_bin()[static_cast<int>(hz * 1024 / 44100)];
}

TEST(PsyModel, FirstGranuleIsNoiseLike) {
  Model m([](EncoderSettings& s) { s.cvd = 0; });
  // Only granule 0 is run on a fresh state: with no past to predict from, even a pure sine has to
  // come out as fully unpredictable.
  m.fill(0, sine(8000, 1000), sine(8000, 1000));
  model_granule(*m.state, *m.tables, m.s, *m.window, 0);
  for (int k = 0; k < kLongBins; ++k) {
    if (m.left().power[k] == 0) continue;
    ASSERT_EQ(m.left().cu[k], 1.0f) << k;
  }
}

TEST(PsyModel, SteadySineIsPredictedAndGetsTheTonalOffset) {
  Model m([](EncoderSettings& s) { s.cvd = 0; });
  const int p = partition_of_hz(1000);
  m.frame(0, sine(8000, 1000));
  m.frame(1, sine(8000, 1000));
  // The strongest bin is searched for rather than computed, because the tone lies between two bin
  // centres.
  const int peak = static_cast<int>(std::max_element(m.left().power.begin(), m.left().power.end()) -
                                    m.left().power.begin());
  EXPECT_LT(m.left().cu[peak], 0.01);
  EXPECT_FLOAT_EQ(m.left().offset[p], m.tables->masking.tonal_offset);
}

TEST(PsyModel, VoiceMarksCapTheUnpredictability) {
  const Signal voice = [](long n) {
    float x = 0;
    // A period of 100 samples is 441 Hz, and the 39 harmonics reach 17.2 kHz. The added noise
    // disturbs the prediction, so that low values in marked bins point to the cap and not to a
    // clean signal.
    for (int h = 1; h < 40; ++h) x += 4000.0f / h * std::sin(2 * kPi * h * n / 100.0 + h);
    return x + noise(2000, 10)(n);
  };
  Model m([](EncoderSettings& s) { s.cvd = 1; });
  m.frame(0, voice);
  const ChannelMemory& mem = m.state->ch[kLeft];
  ASSERT_TRUE(mem.voiced);
  int marked = 0;
  for (int k = 0; k < kVoiceMarkedBins; ++k) {
    if (mem.marks[k] == 0) continue;
    ++marked;
    EXPECT_LE(m.left().cu[k], 0.0004f * kMarkStrong) << k;
  }
  // Guards the loop above against passing with hardly any marked bin: at least 58 are required.
  EXPECT_GE(marked, 2 * 29);
}

TEST(PsyModel, WhiteNoiseGetsTheNoiseOffset) {
  Model m([](EncoderSettings& s) { s.cvd = 0; });
  for (int f = 0; f < 3; ++f) m.frame(f, noise(8000, 1));
  int noisy = 0;
  for (int p = 5; p < kPartitions; ++p)
    noisy += m.left().offset[p] == m.tables->masking.noise_offset;
  // A tenth of the partitions may miss the noise offset, since a short stretch of random samples
  // can look partly predictable by chance.
  EXPECT_GE(noisy, (kPartitions - 5) * 9 / 10);
}

// A signal whose spectrum ends below 11 kHz gets the tuned profile's band-limit boost (2 dB at
// quality 5) on every band below its end; a full-band one is left alone.
TEST(PsyModel, BandLimitedGranulesGetMoreSnrBelowTheirEnd) {
  // 60 tones of random phase up to 8 kHz: dense music from a lowpassed source.
  const Signal lowpassed = [](long n) {
    float x = 0;
    // The highest tone is 60 * 133.3 = 7998 Hz. The quadratic phase keeps the tones from peaking
    // together; in step they could add up to 36000, beyond the 16-bit range.
    for (int i = 1; i <= 60; ++i)
      x += 600.0f * std::sin(2 * kPi * (133.3 * i) * n / 44100 + 0.7 * i * i);
    return x;
  };
  const struct {
    const char* name;
    Signal signal;
    // A subband is about 689 Hz wide, so ten of them end near 6.9 kHz, below the highest tone.
    int bands;  // bands to look at, all below the signal's end
    double gain_db;
  } cases[] = {{"lowpassed", lowpassed, 10, 2.0}, {"full band", noise(8000, 5), 28, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a new model for each boost so that no memory carries over, and returns the ratios by
    // value because the model ends with the call.
    auto smr = [&](float boost) {
      Model m([&](EncoderSettings& s) {
        s.cvd = 0;
        s.band_limit_boost = boost;
      });
      for (int f = 0; f < 3; ++f) m.frame(f, c.signal);
      return m.left().smr;
    };
    const auto off = smr(0), on = smr(2);
    for (int b = 0; b < c.bands; ++b)
      EXPECT_NEAR(10 * std::log10(on[b] / off[b]), c.gain_db, 0.01) << b;
  }
}

// The classic model lets a partition's threshold rise tenfold per granule, the tuned one by its
// profile's attack limit (15 dB at quality 5).
TEST(PsyModel, LoudOnsetIsCappedByTheAttackLimit) {
  // The tuned cap is 15 dB as a power ratio, 10^1.5 = 31.62.
  const struct {
    int model;
    float cap;
  } cases[] = {{kClassicModel, 10.0f}, {kTunedModel, 31.622777f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Model m([&](EncoderSettings& s) {
      s.cvd = 0;
      s.model = c.model;
    });
    // Two quiet frames move the threshold memories from their start value to the noise level, so
    // that the cap is measured from a settled state.
    m.frame(0, noise(10, 2));
    m.frame(1, noise(10, 2));
    // Has to be a copy, as granule 0 below replaces the stored thresholds.
    const PartitionArray before = m.state->ch[kLeft].prev_nb;
    // The onset falls inside granule 0 of frame 2.
    const Signal onset = [](long n) {
      return n < 1152 * 2 + 150 ? noise(10, 2)(n) : noise(20000, 3)(n);
    };
    m.fill(2, onset, onset);
    model_granule(*m.state, *m.tables, m.s, *m.window, 0);
    int limited = 0;
    float rise = 0;
    for (int p = 0; p < kPartitions; ++p) {
      EXPECT_LE(m.left().nbA[p], c.cap * before[p] * 1.0001f) << p;
      // Counts partitions where the limit took effect, that is where the limited threshold ends
      // below the computed one. Together with the rise check below this shows that the cap is
      // reached, not merely respected.
      limited += m.left().nbA[p] < m.left().nb[p];
      rise = std::max(rise, m.left().nbA[p] / before[p]);
    }
    EXPECT_GT(limited, kPartitions / 2);
    EXPECT_GT(rise, 0.999f * c.cap);
    for (int b = 0; b < 20; ++b) EXPECT_GT(m.left().smr[b], 10) << b;
    // One granule later the limit follows the new level.
    model_granule(*m.state, *m.tables, m.s, *m.window, 1);
    EXPECT_GT(m.left().nbA[30], 5 * before[30]);
  }
}

TEST(PsyModel, HugeShortThresholdNeverLowersAThreshold) {
  // The click is sample 900 of frame 1, which puts it at index 448 + 900 = 1348 of that window.
  const Signal click = [](long n) { return n == 1152 + 900 ? 30000.0f : 0.0f; };
  auto run = [&](float shortthr) {
    auto m = std::make_unique<Model>([=](EncoderSettings& s) {
      s.cvd = 0;
      s.shortthr = shortthr;
    });
    m->frame(0, noise(1, 4));
    m->frame(1, [&](long n) { return noise(1, 4)(n) + click(n); });
    return m;
  };
  const auto standard = run(5), huge = run(1e9f), larger = run(1e30f);
  EXPECT_EQ(huge->flags_l, standard->flags_l);
  EXPECT_GT(std::count(huge->flags_l.begin(), huge->flags_l.end(), 1), 0);
  // Equal results for 1e9 and 1e30 show that the short-block threshold has stopped limiting
  // anything; the count below shows that the ordinary factor of 5 does lower some partitions, so
  // the comparison is not empty.
  EXPECT_EQ(huge->left().nb, larger->left().nb);
  int lowered = 0;
  for (int p = 0; p < kPartitions; ++p) lowered += standard->left().nb[p] < huge->left().nb[p];
  EXPECT_GT(lowered, 0);
}

TEST(PsyModel, SineBandStandsOutAndSilenceMasksEverything) {
  Model m;
  const Signal tone = sine(3277, 1000);  // -20 dBFS, subband 1
  for (int f = 0; f < 3; ++f) m.frame(f, tone);
  EXPECT_GT(m.smr.smr[kLeft][1], 100);
  // A ratio of at most 1 means the band's signal does not rise above its threshold.
  for (int b = 8; b < kBands; ++b) EXPECT_LE(m.smr.smr[kLeft][b], 1) << b;

  Model quiet;
  for (int f = 0; f < 2; ++f) quiet.frame(f, silence());
  for (int c = 0; c < 4; ++c)
    for (int b = 0; b < kBands; ++b) EXPECT_LE(quiet.smr.smr[c][b], 1) << c << " " << b;
}

TEST(PsyModel, MidSideOfIdenticalChannels) {
  Model m([](EncoderSettings& s) { s.ms = 11; });
  for (int f = 0; f < 2; ++f) m.frame(f, noise(3000, 5));
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(m.smr.smr[kSide][b], 0) << b;
    // M carries L's signal with half the threshold-in-quiet share.
    EXPECT_GE(m.smr.smr[kMid][b], m.smr.smr[kLeft][b] * 0.999f) << b;
  }
  // The stereo step may lower M's threshold in a bin but must not raise it above the channel's
  // own.
  for (int k = 0; k < kLongBins; ++k)
    ASSERT_LE(m.state->thrBin[kMid][k], m.state->sig[kMid].thr[k]);
}

// Kept outside the test because the hook's parameters leave no place to pass a counter in.
int g_hook_calls = 0;

void counting_hook(int ms, const PartitionArray& eL, const PartitionArray& eR,
                   const PartitionArray& eM, const PartitionArray& eS, const PartitionArray& nbL,
                   const PartitionArray& nbR, PartitionArray& thrM, PartitionArray& thrS) {
  ++g_hook_calls;
  // Forwards to the regular base step so that thrM and thrS are filled and the rest of the frame
  // works on real values.
  base_ms_thresholds(ms, eL, eR, eM, eS, nbL, nbR, thrM, thrS);
}

TEST(PsyModel, StereoHookSurvivesStateSetUpAndRunsPerGranule) {
  for (int ms : {0, 3}) {
    Model m([=](EncoderSettings& s) { s.ms = ms; });
    m.state->ms_thresholds = counting_hook;
    // The second set-up comes after the hook is installed, to prove that it does not put the
    // default back.
    init_psy_state(*m.state, m.s);
    g_hook_calls = 0;
    m.frame(0, noise(100, 9));
    EXPECT_EQ(g_hook_calls, ms ? kGranules : 0) << ms;
  }
}

TEST(PsyModel, AdaptiveThresholdInQuietFollowsLoudness) {
  Model off([](EncoderSettings& s) { s.ltq_var = 0; });
  Model on([](EncoderSettings& s) { s.ltq_var = 1; });
  for (int f = 0; f < 3; ++f) {
    off.frame(f, noise(20000, 6));
    on.frame(f, noise(20000, 6));
  }
  EXPECT_EQ(off.state->loudness_avg, 0);
  EXPECT_EQ(off.state->ltq_factor, 1);
  EXPECT_GT(on.state->ltq_factor, 1);
  // Bin 400 lies near 17.2 kHz, where the threshold in quiet is high and a larger factor would
  // show first.
  EXPECT_GE(on.left().thr[400], off.left().thr[400]);
}

TEST(PsyModel, FullScaleInputStaysFinite) {
  const Signal square = [](long n) { return (n / 37) % 2 ? 32768.0f : -32768.0f; };
  const Signal loud_noise = noise(32768, 8);
  Model m;
  // Different signals on L and R keep both M and S loaded; equal ones would leave S at zero.
  for (int f = 0; f < 3; ++f) m.frame(f, square, loud_noise);
  for (int c = 0; c < 4; ++c)
    for (int b = 0; b < kBands; ++b) ASSERT_TRUE(std::isfinite(m.smr.smr[c][b])) << c << " " << b;
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < kLongBins; ++k) ASSERT_TRUE(std::isfinite(m.state->thrBin[c][k])) << k;
}

TEST(PsyModel, StartMemories) {
  Model m;
  // Threshold memories start at kInitialMemory, whereas the stored magnitudes start at 0; one
  // entry of each stands for its array.
  for (const ChannelMemory& mem : m.state->ch) {
    EXPECT_EQ(mem.prev_nb[0], kInitialMemory);
    EXPECT_EQ(mem.post.output[56], kInitialMemory);
    EXPECT_EQ(mem.transient.prev2[18], kInitialMemory);
    EXPECT_EQ(mem.mag1[7], 0);
  }
}

}  // namespace
}  // namespace varq::enc
