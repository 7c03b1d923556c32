#pragma once
// The FFT ear model: frames of 2048 samples at 48 kHz, half overlapping, weighted by the outer
// and middle ear, grouped into 109 bands of 0.25 Bark, spread over frequency and time.
#include <array>
#include <vector>

namespace varq::quality {

inline constexpr int kFrameSize = 2048;
inline constexpr int kHop = kFrameSize / 2;
inline constexpr int kBins = kFrameSize / 2 + 1;
inline constexpr int kBands = 109;
inline constexpr double kRate = 48000.0;
inline constexpr double kBandStep = 0.25;  // Bark

using BandArray = std::array<double, kBands>;
using BinArray = std::array<double, kBins>;

struct Bands {
  BandArray lower, centre, upper;  // Hz
};
// The critical bands, 80 Hz to 18 kHz.
const Bands& bands();

struct EarTables {
  std::array<double, kFrameSize> window;  // Hann, scaled to unit power gain
  BinArray ear_weight;                    // outer and middle ear, on power
  struct Span {
    int first = 0;
    int count = 0;
    int offset = 0;  // into `share`
  };
  std::array<Span, kBands> spans;
  std::vector<double> share;  // how much of each bin's power falls into the band
  BandArray internal_noise;   // added before spreading
  BandArray noise_root;       // its 0.3 power, for the modulation's weighting
  BandArray quiet_threshold;  // of the loudness formula
  BandArray loudness_slope;   // s of the loudness formula
  BandArray upper_slope;      // dB/Bark at 0 dB: 24 + 230 Hz / fc
  BandArray spread_norm;      // spreading of a 0 dB pattern, so that it keeps its level
  BandArray smear_coeff;      // time spreading, per frame
  BandArray adapt_coeff;      // level and pattern adaptation, modulation
  BandArray mask_divisor;     // excitation over masked threshold
  double level_scale = 0;     // |X| of a full-scale 1019.5 Hz sine -> 92 dB SPL
};
// Built on first use, shared by every run.
const EarTables& ear_tables();

// Power spectrum (kBins) into band energies, none below 1e-12.
void group_bands(const BinArray& power, BandArray& out);
// Level-dependent spreading over frequency of band energies (internal noise included).
void spread_bands(const BandArray& power, BandArray& out);
// Overall loudness in sone of an excitation pattern.
double total_loudness(const BandArray& excitation);

// What the ear model gives for one frame of one signal channel.
struct EarFrame {
  BinArray power;        // |X|^2 at the playback level
  BinArray weighted;     // outer-ear weighted magnitude
  BandArray unsmeared;   // excitation before the time spreading
  BandArray excitation;  // after it
};

// The time spreading's memory for one signal channel.
struct EarState {
  BandArray smeared{};
};

// From `frame.power` (filled by the caller) the rest of `frame`.
void ear_frame(EarState& state, EarFrame& frame);

}  // namespace varq::quality
