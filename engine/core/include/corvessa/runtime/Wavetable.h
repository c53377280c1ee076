#pragma once

#include <cstddef>
#include <span>

// Filling the frames between two key frames of a wavetable (frames of 2048 floats, stored one
// after the other): a sample-by-sample crossfade, or a spectral morph that interpolates the
// magnitude and phase of every harmonic, so that a harmonic keeps its level and turns its phase
// instead of cancelling halfway.
namespace corvessa {

inline constexpr std::size_t kWavetableFrameSize = 2048;

// Fill frames a+1 .. b-1 of `table`; nothing when b <= a + 1 or a frame lies outside the table.
void interpolateWavetableFramesLinear(std::span<float> table, int a, int b);
// With `normalize`, a new frame whose peak exceeds 1 is scaled down to 1.
void interpolateWavetableFramesSpectral(std::span<float> table, int a, int b, bool normalize);

namespace detail {
// Unscaled real transform of a power-of-two length n from 1 to 2048 in the packed layout:
// re[0] = DC, im[0] = Nyquist (0 for n = 1), re[k] and im[k] for harmonics 1 .. n/2 - 1; X[k] is the
// sum of x[j] e^(-2 pi i jk/n). Other lengths do nothing. The wavetable spectra, the resampling of
// imported frames and the spectral morph all use this one transform.
bool isTransformSize(std::size_t n);
void realForward(const float* in, std::size_t n, float* re, float* im);
// The unnormalised inverse (the caller scales by 1/n).
void realInverse(const float* re, const float* im, std::size_t n, float* out);
// 2048-point real transform in the packed layout: re[0] = DC, im[0] = Nyquist, bins 1..1023.
void realForward2048(const float* in, float* re, float* im);
// The unnormalised inverse (the caller scales by 1/2048).
void realInverse2048(const float* re, const float* im, float* out);
}  // namespace detail

}  // namespace corvessa
