#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vl::pipeline {

// Clipping leaves flat tops at the level where it cut: runs of equal samples at the signal's own
// ceiling, the largest magnitude of the whole file. Music that was never clipped reaches its
// ceiling once, in a peak that rises and falls. This counts the runs of three or more equal
// samples (each channel on its own) that sit at the ceiling, whatever level that is.
class FlatTopCounter {
 public:
  // Interleaved samples of one or two channels.
  void take(const float* samples, std::size_t frames, unsigned channels) {
    channels = std::min(channels, 2u);
    for (std::size_t f = 0; f < frames; ++f)
      for (unsigned c = 0; c < channels; ++c) {
        const float v = samples[f * channels + c];
        const float magnitude = std::fabs(v);
        if (!(magnitude <= peak_)) peak_ = std::isfinite(magnitude) ? magnitude : peak_;
        Run& run = runs_[c];
        if (v == run.value) {
          if (++run.length == 3) note(magnitude);
        } else {
          run.value = v;
          run.length = 1;
        }
      }
  }
  // The largest magnitude seen.
  float ceiling() const { return peak_; }
  // The runs at the ceiling (within a ten-thousandth of it, so that the positive and the
  // negative full scale of integer audio are one level).
  std::int64_t flatTopsAtCeiling() const {
    return topLevel_ > 0.0f && topLevel_ >= peak_ * (1.0f - kTolerance) ? topCount_ : 0;
  }

 private:
  static constexpr float kTolerance = 1e-4f;
  void note(float level) {
    if (!(level > 0.0f)) return;
    if (level > topLevel_ * (1.0f + kTolerance)) {
      topLevel_ = level;
      topCount_ = 1;
    } else if (level >= topLevel_ * (1.0f - kTolerance)) {
      ++topCount_;
    }
  }
  struct Run {
    float value = 0.0f;
    int length = 0;
  };
  std::array<Run, 2> runs_{};
  float peak_ = 0.0f;
  float topLevel_ = 0.0f;
  std::int64_t topCount_ = 0;
};

// The positive level the clipped-peak repair starts a run at for a threshold in percent (see
// the repair unit's detector), and the threshold whose levels sit just inside `level` on both
// sides.
inline float clipRepairLevelFor(double thresholdPercent) {
  const float t = float(thresholdPercent / 100.0);
  const float a = float((1.0 - double(t)) * (65535.0 / 65536.0));
  return float(32766.0 / 32768.0) - a;
}
inline double clipRepairThresholdFor(float level) {
  // The negative level lies 1/32768 further out than the positive one: both must reach the
  // tops, with a little room for rounding.
  const double a = double(32767.0 / 32768.0) - double(level) + 2.0 / 32768.0;
  return 100.0 * (1.0 - a * 65536.0 / 65535.0);
}

}  // namespace vl::pipeline
