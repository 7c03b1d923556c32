#pragma once
// Windowed FFT spectra of the PcmWindow for the model, the transient and the voice detector.
#include <array>
#include <span>

namespace varq::enc {

inline constexpr int kShortFft = 256;
inline constexpr int kLongFft = 1024;
inline constexpr int kVoiceFft = 2048;
inline constexpr int kVoiceLength = 1600;  // the whole PcmWindow channel

// Analysis windows, each scaled by 0.25 / sqrt(N). Rebuilt when `--kbd` changes the shapes.
struct SpectralWindows {
  std::array<float, kShortFft> short_win{};
  std::array<float, kLongFft> long_win{};
  std::array<float, kVoiceLength> voice_win{};
};

// A negative parameter selects the sine-squared window, otherwise Kaiser-Bessel-derived.
void init_spectral_analysis(SpectralWindows& windows, float kbd1, float kbd2);

// Fills `win` (even length up to 2048, others are left alone) with the window of the given
// parameter and scale 0.25 / sqrt(N).
void make_analysis_window(std::span<float> win, float alpha);

// Power P[k] = a[2k]^2 + a[2k+1]^2 (bin 0 also carries the Nyquist term) and phase of 1024
// samples through the long window.
void long_spectrum(const SpectralWindows& windows, std::span<const float, kLongFft> samples,
                   std::span<float, kLongFft / 2> power, std::span<float, kLongFft / 2> phase);
void long_power(const SpectralWindows& windows, std::span<const float, kLongFft> samples,
                std::span<float, kLongFft / 2> power);
void short_power(const SpectralWindows& windows, std::span<const float, kShortFft> samples,
                 std::span<float, kShortFft / 2> power);
// 1600 windowed samples centred in a 2048-point frame.
void voice_spectrum(const SpectralWindows& windows, std::span<const float, kVoiceLength> samples,
                    std::span<float, kVoiceFft / 2> power);

}  // namespace varq::enc
