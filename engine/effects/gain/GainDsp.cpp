/*
 * Multiplies both channels by one gain and meters the squared result. Each audible block reads its
 * target once and ramps to it linearly, starting from the previous block's target; the first block
 * after a reset jumps there instead. Silent blocks only decay the meters and move the gain
 * straight to its target, so no old glide resumes later. The sample rate must be set first, as the
 * meters stand still while their coefficients are 0.
 */
#include "Gain.h"

#include <corvessa/dsp/ProcessContext.h>

#include <cmath>

namespace corvessa::gain {

void GainDsp::setSampleRate(float rate) {
  // A meter halves in 0.1 s once the signal stops.
  const float c = 1.0f - std::exp2(-1.0f / (0.1f * rate));
  coefficient_[0] = coefficient_[1] = c;
}

// In "%" mode the knob position counts, not the mapped gain: 0.5 gives unity and 0 gives silence,
// where decibel mode stops at 0.0316.
float GainDsp::target() const {
  const GainDspModel* m = model();
  if (m->ownInt(ModeParameter) == GainConstants::Percent)
    return 2.0f * const_cast<GainDspModel*>(m)->own(GainParameter).normalized;
  return m->ownFloat(GainParameter);
}

void GainDsp::publishMeters() {
  GainDspModel* m = model();
  m->publishOwn(VuLeft, meters_[0]);
  m->publishOwn(VuRight, meters_[1]);
}

void GainDsp::resetState() {
  jump_ = true;
  meters_[0] = meters_[1] = 0.0f;
  if (model() != nullptr) publishMeters();
}

void GainDsp::processAudio(ProcessContext& context) {
  if (model() == nullptr) return;
  const std::int32_t n = context.frames;
  const float a = target();
  if (jump_) {
    start_ = target_ = current_ = a;
    step_ = 0.0f;
    jump_ = false;
  } else {
    const double d = static_cast<double>(a) - static_cast<double>(target_);
    if (d > -1e-15 && d < 1e-15) {
      start_ = target_ = current_ = a;
      step_ = 0.0f;
    } else {
      start_ = current_ = target_;
      target_ = a;
      step_ = 1.0f / static_cast<float>(n);
    }
  }
  position_ = 0.0f;
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    position_ += 1.0f;
    // Every sample, the last one included, takes the ramp's own value; in single precision the
    // last one can lie a rounding step from the target (the next block starts from the target).
    current_ = (target_ - start_) * step_ * position_ + start_;
    left[i] *= current_;
    meters_[0] += (left[i] * left[i] - meters_[0]) * coefficient_[0];
    right[i] *= current_;
    meters_[1] += (right[i] * right[i] - meters_[1]) * coefficient_[1];
  }
  publishMeters();
}

void GainDsp::processSilent(ProcessContext& context) {
  if (model() == nullptr) return;
  // The closed form of one decay step per frame, so the result does not depend on the block size:
  // 4410 frames at 44.1 kHz leave half.
  for (int c = 0; c < 2; ++c)
    meters_[c] = static_cast<float>(meters_[c] * std::pow(1.0 - static_cast<double>(coefficient_[c]), context.frames));
  publishMeters();
  const float a = target();
  start_ = target_ = current_ = a;
  position_ = step_ = 0.0f;
  jump_ = false;
}

void GainDsp::onWake() { meters_[0] = meters_[1] = 0.0f; }

}  // namespace corvessa::gain
