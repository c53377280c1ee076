// Delay rings shared by the modulated and the plain delay effects.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvessa {

// Stereo modulated delay: input is stored at twice the sample rate (a windowed-sinc half-sample
// interpolator fills the points between input samples) and read back with cubic interpolation.
// The rings are written backwards: position writePos + d holds what was written d steps ago.
class UnisonDelayLine {
 public:
  static constexpr int kTaps = 32;

  explicit UnisonDelayLine(float maxTime);

  // Sizes the rings for the rate; they are reallocated only when their length changes and are
  // not cleared (call clear before use).
  void setSampleRate(float rate);
  void clear();
  void write(float left, float right);
  std::pair<float, float> readNearest(float time, float offset) const;
  std::pair<float, float> readCubic(float time, float offset);

  std::int32_t length() const { return length_; }
  std::int32_t mask() const { return mask_; }
  float sampleRate() const { return sampleRate_; }
  const std::array<float, kTaps>& taps() const { return taps_; }
  std::size_t ringStorage() const { return ringLeft_.size(); }

 private:
  std::array<float, 128> history_{};
  std::array<float, kTaps> taps_{};
  std::int32_t historyPos_ = 0;
  std::vector<float> ringLeft_;
  std::vector<float> ringRight_;
  float maxTime_;
  float sampleRate_ = 0.0f;
  std::int32_t writePos_ = 0;
  std::int32_t length_ = 0;
  std::int32_t mask_ = -1;
};

// A pair of power-of-two delay rings sized from a maximum delay time. The effects read and write
// the rings themselves, wrapping with `mask` and keeping the three guard samples after the end
// equal to samples 0..2, so that an interpolating read near the end need not wrap. `fill` counts
// the samples written since the last setSampleRate (up to `length`); reads clamp their distance
// to it, so nothing older than the last reset is ever read.
struct DelayBuffer {
  static constexpr int kGuard = 3;

  explicit DelayBuffer(float maxTimeSeconds) : maxTime(maxTimeSeconds) {}

  void setSampleRate(float rate);

  // Writes one frame at the write positions, mirrors the guard samples and advances.
  void write(float l, float r) {
    writeSample(left, writeLeft, l);
    writeSample(right, writeRight, r);
    if (fill < length) ++fill;
  }
  // The sample written `distance` frames ago (1 = the latest), never older than `fill`.
  float readLeft(std::int32_t distance) const { return left[(writeLeft - clampDistance(distance)) & mask]; }
  float readRight(std::int32_t distance) const { return right[(writeRight - clampDistance(distance)) & mask]; }
  std::int32_t clampDistance(std::int32_t d) const { return d < fill ? d : fill; }

  float maxTime;
  float sampleRate = 0.0f;
  std::int32_t lengthLeft = 0;
  std::vector<float> left;
  std::int32_t lengthRight = 0;
  std::vector<float> right;
  std::int32_t length = 0;
  std::int32_t mask = -1;
  std::int32_t writeLeft = 0;
  std::int32_t writeRight = 0;
  std::int32_t fill = 0;

 private:
  void writeSample(std::vector<float>& ring, std::int32_t& pos, float v) {
    ring[pos] = v;
    if (pos < kGuard) ring[length + pos] = v;
    pos = (pos + 1) & mask;
  }
};

// Smallest power of two strictly greater than n (n >= 0).
std::int32_t nextPowerOfTwoAbove(std::int64_t n);

}  // namespace corvessa
