// Two-times polyphase half-band resampler: a short symmetric interpolator and its matching
// decimator, for effects that run a nonlinearity or a modulated filter at twice the rate.
// Interpolating and then decimating delays the signal by exactly 7 base-rate samples, and both
// halves have a DC gain of 1.
#pragma once

#include <array>
#include <cstdint>

namespace corvessa {

namespace halfband {
// The four taps of one polyphase branch and the two gains that bring DC to 1, as float32.
inline constexpr float kC0 = 0.61432827f;
inline constexpr float kC1 = -0.15194722f;
inline constexpr float kC2 = 0.046341538f;
inline constexpr float kC3 = -0.010460152f;
inline constexpr float kUpGain = 1.0034872f;    // 1 / (2 (c0 + c1 + c2 + c3))
inline constexpr float kDownGain = 0.50087029f;  // 1 / (1 + 2 (c0 + c1 + c2 + c3))
}  // namespace halfband

// Lanes is the number of floats per frame: 1 for one channel, 4 for a left/right pair carried in
// four-lane frames (lanes 2 and 3 ride along), the frame layout of the engine's oversampler.
template <int Lanes>
class BasicHalfbandOversampler2x {
 public:
  static constexpr int kFrameWidth = Lanes;

  BasicHalfbandOversampler2x() { reset(); }

  // Both rings empty: inputs before the reset count as 0.
  void reset() {
    input_.fill(0.0f);
    products_.fill(0.0f);
    inputCount_ = 0;
    productCount_ = 0;
  }

  // One base-rate frame in; the even output frame to out[0 .. Lanes-1], the odd one after it.
  // The even output is x[j-4]; the odd one the interpolated value halfway to x[j-3].
  void interpolate(const float* in, float* out) {
    using namespace halfband;
    inputCount_ = (inputCount_ + 1) & (kInputFrames - 1);
    float* slot = &input_[static_cast<std::size_t>(inputCount_ * Lanes)];
    for (int k = 0; k < Lanes; ++k) slot[k] = in[k];
    for (int k = 0; k < Lanes; ++k) {
      out[k] = x(4, k);
      out[Lanes + k] = kUpGain * (kC0 * (x(3, k) + x(4, k)) + kC1 * (x(2, k) + x(5, k)) +
                                  kC2 * (x(1, k) + x(6, k)) + kC3 * (x(0, k) + x(7, k)));
    }
  }

  // Two oversampled frames in (the even one first); one base-rate frame out.
  void decimate(const float* in, float* out) {
    using namespace halfband;
    for (int half = 0; half < 2; ++half) {
      productCount_ = (productCount_ + 1) & (kProductFrames - 1);
      float* slot = &products_[static_cast<std::size_t>(productCount_ * Lanes)];
      for (int k = 0; k < Lanes; ++k) slot[k] = in[half * Lanes + k];
    }
    // u(d) is u[2j + 1 - d]: the odd input just stored is u(0).
    for (int k = 0; k < Lanes; ++k) {
      out[k] = kDownGain * (u(7, k) + kC0 * (u(6, k) + u(8, k)) + kC1 * (u(4, k) + u(10, k)) +
                            kC2 * (u(2, k) + u(12, k)) + kC3 * (u(0, k) + u(14, k)));
    }
  }

  // count base-rate frames -> 2 x count oversampled frames.
  void upsample(float* out, const float* in, int count) {
    for (int i = 0; i < count; ++i) interpolate(in + i * Lanes, out + 2 * i * Lanes);
  }
  // 2 x count oversampled frames -> count base-rate frames.
  void downsample(float* out, const float* in, int count) {
    for (int i = 0; i < count; ++i) decimate(in + 2 * i * Lanes, out + i * Lanes);
  }

 private:
  static constexpr int kInputFrames = 16;
  static constexpr int kProductFrames = 32;

  // Lane k of the input d frames before the newest one.
  float x(int d, int k) const {
    return input_[static_cast<std::size_t>(((inputCount_ - d) & (kInputFrames - 1)) * Lanes + k)];
  }
  float u(int d, int k) const {
    return products_[static_cast<std::size_t>(((productCount_ - d) & (kProductFrames - 1)) * Lanes + k)];
  }

  std::array<float, kInputFrames * Lanes> input_;
  std::array<float, kProductFrames * Lanes> products_;
  std::int32_t inputCount_ = 0;
  std::int32_t productCount_ = 0;
};

// The left/right form on four-lane frames, and the one-channel form.
using HalfbandOversampler2x = BasicHalfbandOversampler2x<4>;
using HalfbandOversampler2xMono = BasicHalfbandOversampler2x<1>;

}  // namespace corvessa
