#pragma once
// Per-frame records of the encoder's signal processing; all are overwritten every frame.
#include <array>
#include <cstdint>

namespace varq::enc {

inline constexpr int kBands = 32;
inline constexpr int kBandSamples = 36;

// Subband samples of one frame: S[band][channel][k]; channel 0 is L (or mid), 1 is R (or side).
struct SubbandFrame {
  float S[kBands][2][kBandSamples];
};

// Signal-to-mask ratios as linear power ratios, rows in the order L, R, M, S.
struct SmrSet {
  float smr[4][kBands];
};

// One frame's coded content as the encoder holds it (filled by the allocation and quantisation,
// packed by the frame writer).
struct QuantFrame {
  int res[2][kBands];              // 0 = not coded, -1 = noise substitution, 1..15 = quantised
  int scf[2][kBands][3];           // scale-factor index per third; persists between frames
  int q[kBands][2][kBandSamples];  // quantised values offset by D[res]: 0..2*D[res]
  uint8_t ms_flags[kBands];        // 1 = band coded as mid/side
};

}  // namespace varq::enc
