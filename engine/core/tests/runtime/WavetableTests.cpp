/*
 * Checks how missing wavetable frames are filled between two given ones, and the transform pair
 * for a single frame. A table is one flat vector in which frame k starts at k * N, and levels are
 * compared by RMS.
 */
#include <corvessa/runtime/Wavetable.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvessa {
namespace {

constexpr std::size_t N = kWavetableFrameSize;

float rms(const float* f) {
  double s = 0;
  for (std::size_t i = 0; i < N; ++i) s += double(f[i]) * f[i];
  return static_cast<float>(std::sqrt(s / N));
}

std::vector<float> table(int frames) { return std::vector<float>(N * static_cast<std::size_t>(frames), 0.0f); }
void sine(float* f, int harmonic, float gain) {
  for (std::size_t i = 0; i < N; ++i) f[i] = gain * std::sin(2.0f * 3.14159265f * harmonic * i / N);
}

TEST(Wavetable, OppositeSinesLinearCancelsSpectralKeepsLevel) {
  auto lin = table(5), spec = table(5);
  for (auto* t : {&lin, &spec}) {
    sine(t->data(), 3, 1.0f);
    sine(t->data() + 4 * N, 3, -1.0f);
  }
  // Halfway, 0.5 * 1 + 0.5 * -1 cancels to silence in the linear blend, whereas the spectral one
  // must hold a unit sine's RMS, sqrt(0.5), in all three inner frames.
  interpolateWavetableFramesLinear(lin, 0, 4);
  interpolateWavetableFramesSpectral(spec, 0, 4, false);
  EXPECT_LT(rms(lin.data() + 2 * N), 1e-5f);
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(rms(spec.data() + i * N), std::sqrt(0.5f), 1e-3f) << i;
}

TEST(Wavetable, HarmonicFadesInFromZero) {
  auto t = table(3);
  sine(t.data() + 2 * N, 5, 1.0f);
  interpolateWavetableFramesSpectral(t, 0, 2, false);
  // Frame 0 is silent, so halfway the harmonic has half its final amplitude.
  EXPECT_NEAR(rms(t.data() + N), 0.5f * std::sqrt(0.5f), 1e-3f);
}

TEST(Wavetable, BadRangesLeaveFramesAlone) {
  auto t = table(3);
  t[N] = 7.0f;
  // None of these ranges is usable: neighbours with nothing between, a reversed pair, and an end
  // beyond the table.
  interpolateWavetableFramesLinear(t, 1, 2);
  interpolateWavetableFramesLinear(t, 2, 0);
  interpolateWavetableFramesSpectral(t, 0, 9, true);
  EXPECT_EQ(t[N], 7.0f);
}

TEST(Wavetable, TransformRoundTrip) {
  std::vector<float> x(N), re(N / 2), im(N / 2), y(N);
  for (std::size_t i = 0; i < N; ++i) x[i] = std::sin(0.37f * i) + 0.25f * std::cos(1.3f * i) + 0.1f;
  detail::realForward2048(x.data(), re.data(), im.data());
  double sum = 0;
  for (float v : x) sum += v;
  EXPECT_NEAR(re[0], sum, 1e-2);
  detail::realInverse2048(re.data(), im.data(), y.data());
  // The inverse is not normalized, so its output is 2048 times the input.
  for (std::size_t i = 0; i < N; ++i) EXPECT_NEAR(y[i] / 2048.0f, x[i], 1e-4f);
}

}  // namespace
}  // namespace corvessa
