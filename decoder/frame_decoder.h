#pragma once
// Version 7 frame parsing into a QuantFrame, the noise generator, and dequantisation with
// mid/side and intensity stereo into the two channels' subband matrices.
#include <array>

#include "decoder/synthesis.h"
#include "format/bit_reader.h"
#include "format/frame_syntax.h"
#include "format/stream_header.h"

namespace varq::dec {

// Noise substitution source; the decoder's one instance lives for the whole process.
struct NoiseGenerator {
  uint32_t r1 = 1, r2 = 1;
  // A value in -510...510.
  [[nodiscard]] int32_t next() {
    const uint32_t t1 = static_cast<uint32_t>(__builtin_parity(r1 & 0xF5));
    r1 = (r1 >> 1) | (t1 << 31);
    const uint32_t t2 = static_cast<uint32_t>(__builtin_parity((r2 >> 25) & 0x63));
    r2 = (r2 << 1) | t2;
    const uint32_t v = r1 ^ r2;
    return static_cast<int32_t>((v & 0xFF) + ((v >> 8) & 0xFF) + ((v >> 16) & 0xFF) + (v >> 24)) -
           510;
  }
};
[[nodiscard]] NoiseGenerator& process_noise();

using ResolutionFactors = std::array<float, kMaxResolution - kMinResolution + 1>;
// Cc[res] for res = -3...17, copied out of the shared table to keep its lookup inline.
[[nodiscard]] ResolutionFactors resolution_factors();

// What the parser and the dequantisation need to know about a stream.
struct StreamSetup {
  int max_band = 31;
  int intensity_start = 32;  // first intensity-stereo band; max_band + 1 for none
  bool mid_side = false;
  ScaleFactorTable scf;
  ResolutionFactors cc = resolution_factors();
  std::array<float, 16> cos_dir{}, sin_dir{};
};

// maxBand, the intensity start band, the direction factors and SCF for overall gain G.
void set_up_stream(const StreamHeader& header, double overall_gain, StreamSetup& setup);

// Parses one frame. False when a resolution outside -3...17 stopped it (rest unread).
[[nodiscard]] bool decode_frame_v7(BitReader& reader, const StreamSetup& setup, QuantFrame& frame,
                                   NoiseGenerator& noise);

class BitCursor;
// The same on the decoding loop's own cursor.
[[nodiscard]] bool decode_frame_v7(BitCursor& cursor, const StreamSetup& setup, QuantFrame& frame,
                                   NoiseGenerator& noise);

// Where a frame's parse ended: `ok`, or the band and channel whose resolution was outside
// -3...17 (the rest unread).
struct ParseEnd {
  bool ok = true;
  int band = 0, channel = 0;
};

// Two successive frames on their own cursors (the second one's behind its length field), the
// samples of both read side by side, each frame's coded bands in its own order, a band of one
// paired with the next of the other: two independent chains of lookups, which the processor
// overlaps. The second starts from the first's scale factor indices, as it would after
// it. Noise bands are left for fill_noise, so that the generator runs in frame order and only
// for frames that are used.
void decode_frame_pair_v7(BitCursor& first, BitCursor& second, const StreamSetup& setup,
                          QuantFrame& a, QuantFrame& b, ParseEnd& end_a, ParseEnd& end_b);
// The noise of a frame from decode_frame_pair_v7, drawn as decode_frame_v7 draws it.
void fill_noise(QuantFrame& frame, const ParseEnd& end, NoiseGenerator& noise);

// Bands of each matrix known to hold zeros only (bit b for band b).
struct ZeroColumns {
  uint32_t mask[2] = {~0u, ~0u};  // right for matrices that were just cleared
};

// Fills bands 0...max_band of both matrices. With `zero`, columns already known to be zero are
// not written again, and the masks are kept up to date.
void dequantise(const QuantFrame& frame, const StreamSetup& setup, SubbandMatrix& left,
                SubbandMatrix& right, ZeroColumns* zero = nullptr);
// The same values, each band's 36 samples in a row (the layout the fast synthesis reads).
void dequantise(const QuantFrame& frame, const StreamSetup& setup, BandMatrix& left,
                BandMatrix& right, ZeroColumns* zero = nullptr);
// The band-ordered dequantisation for a processor variant: the same values, in wider vectors
// where the processor has them.
using DequantiseFn = void (*)(const QuantFrame& frame, const StreamSetup& setup, BandMatrix& left,
                              BandMatrix& right, ZeroColumns* zero);
[[nodiscard]] DequantiseFn dequantise_function(SynthesisVariant v);

}  // namespace varq::dec
