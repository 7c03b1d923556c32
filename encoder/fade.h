#pragma once
// The fade curve: a smooth rise from -100 dB to full level with zero slope at the end.

namespace varq::enc {

// Offset of the curve for a shape, so that the gain at position 0 is exactly 1e-5.
float fade_offset(float fadeshape);

// Gain at position x (0 = silent end, 1 = full level).
float fade_gain(double x, float fadeshape, float offset);

}  // namespace varq::enc
