// The meters, gain ramp and reference frames both equalisers run.
#include "EqualiserDsp.h"

#include <corvessa/effects/SideInput.h>

#include <cmath>

namespace corvessa::graphiceq {

void OutputMeters::setSampleRate(float rate) {
  rate_ = rate;
  const double fs = static_cast<double>(rate);
  // Each sample closes this share of the gap to the new square, so the mean square has a half-life
  // of 0.1 s: at 48000 Hz an old value halves in 4800 samples.
  msCoefficient_ = 1.0 - std::exp2(-1.0 / (0.1 * fs));
  if (std::abs(rate - coefficientRate_) > 1.0f / 1048576.0f) {
    coefficientRate_ = rate;
    attackCoefficient_ = 1.0;  // attack time 0: an instant rise
    releaseCoefficient_ = 1.0 - std::exp2(-1.0 / (0.05 * fs));
  }
}

void OutputMeters::reset() {
  meanSquare_ = {};
  for (PeakFollower& p : peaks_) p = PeakFollower{};
}

// Both followers advance sample by sample and carry their state across calls, so block size does
// not change the result.
void OutputMeters::update(const float* left, const float* right, std::int32_t n) {
  const double holdTime = 0.5, step = 1.0 / static_cast<double>(rate_);
  const float* const channels[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    PeakFollower& p = peaks_[static_cast<std::size_t>(c)];
    double& ms = meanSquare_[static_cast<std::size_t>(c)];
    for (std::int32_t k = 0; k < n; ++k) {
      const double s = channels[c][k];
      ms += (s * s - ms) * msCoefficient_;
      const double a = std::abs(s);
      double input = a;
      if (a > p.published)
        p.hold = 0.0;
      else if (p.hold < holdTime)
        input = p.published;
      p.hold += step;
      p.state += (input - p.state) * (input > p.state ? attackCoefficient_ : releaseCoefficient_);
      p.published = p.state;
    }
  }
}

// Stands in for n silent samples without a loop: raising the per-sample factor to the power n
// gives the same mean square as n zero inputs.
void OutputMeters::decay(std::int32_t n) {
  const double d = std::pow(1.0 - msCoefficient_, n);
  for (double& ms : meanSquare_) ms *= d;
  for (PeakFollower& p : peaks_) {
    p.hold += static_cast<double>(n) / static_cast<double>(rate_);
    // The hold is tested once per call, so the block that passes 0.5 s releases over its whole
    // length.
    if (p.hold > 0.5) {
      p.state *= std::pow(1.0 - releaseCoefficient_, n);
      p.published = p.state;
    }
  }
}

void OutputMeters::publish(effects::EffectDspModel& model, int first) const {
  model.publishOwn(first, static_cast<float>(meanSquare_[0]));
  model.publishOwn(first + 1, static_cast<float>(peaks_[0].published));
  model.publishOwn(first + 2, static_cast<float>(meanSquare_[1]));
  model.publishOwn(first + 3, static_cast<float>(peaks_[1].published));
}

void GainRamp::apply(float* left, float* right, std::int32_t n, double gain) {
  // The first block takes its gain at once, as there is no earlier gain to ramp from.
  if (first_) {
    first_ = false;
    target_ = gain;
  } else if (std::abs(gain - target_) >= 1e-15) {
    const double from = target_;
    const double step = (gain - from) / static_cast<double>(n);
    for (std::int32_t k = 0; k < n; ++k) {
      // The ramp starts at the old gain and stops one step short of the new one, which the next
      // block opens with: 1 to 2 over 4 samples gives 1, 1.25, 1.5, 1.75.
      const double f = from + static_cast<double>(k) * step;
      left[k] = static_cast<float>(left[k] * f);
      right[k] = static_cast<float>(right[k] * f);
    }
    target_ = gain;
    return;
  }
  if (std::abs(target_ - 1.0) <= 1.0 / 1048576.0) return;
  for (std::int32_t k = 0; k < n; ++k) {
    left[k] = static_cast<float>(left[k] * target_);
    right[k] = static_cast<float>(right[k] * target_);
  }
}

void referenceFrames(const ProcessContext& context, std::int32_t n, bool midSide, float2* frames) {
  std::fill(frames, frames + n, float2{0.0f, 0.0f});
  // Only the side input the host passed; without one the curve shows silence.
  if (const StereoBlock* side = effects::selectedSideInput(context, 0))
    for (std::int32_t k = 0; k < n; ++k) {
      const float l = side->left[k], r = side->right[k];
      // Halving keeps mid at the level of a mono input: 1 and 0.5 become 0.75 and 0.25.
      frames[k] = midSide ? float2{(l + r) * 0.5f, (l - r) * 0.5f} : float2{l, r};
    }
}

}  // namespace corvessa::graphiceq
