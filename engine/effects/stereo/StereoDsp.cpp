/*
 * Scales mid and side in place, pans the result and keeps three running averages, the power of
 * each channel and their product, for the two meters. Width and the output gains ramp over a block
 * while "Mid" holds for all of it. The averages are taken before the pan gains, which
 * publishPanPosition() applies to the levels afterwards. Silent blocks skip the samples and fade
 * the same averages. Until setSampleRate() has run the coefficient is 0 and the averages stand
 * still.
 */
#include "Stereo.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace corvessa::stereo {

namespace {

// Keeps the meters' divisions defined in silence: correlation becomes epsilon / epsilon = 1, and
// equal floors leave the pan's own balance.
constexpr float kEpsilon = 1e-12f;

// A power average's level; a denormal-sized power counts as silence.
float level(float power) { return std::fabs(power) < FLT_MIN ? 0.0f : std::sqrt(power); }

}  // namespace

void StereoDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  // The averages' memory halves every half second at any rate.
  meterCoefficient_ = 1.0f - std::exp2(-2.0f / rate);
}

// Centre (0.5) gives 1 on both sides, full right 0 and 1.414. There is no null check here, so
// callers test model() first.
StereoDsp::Balance StereoDsp::balance() const {
  const double theta = static_cast<double>(const_cast<StereoDspModel*>(model())->own(PanParameter).normalized) *
                       std::numbers::pi / 2.0;
  return {static_cast<float>(std::cos(theta) * std::numbers::sqrt2),
          static_cast<float>(std::sin(theta) * std::numbers::sqrt2)};
}

void StereoDsp::publishPanPosition(const Balance& b) {
  const float sl = std::max(level(leftPower_), kEpsilon);
  const float sr = std::max(level(rightPower_), kEpsilon);
  model()->publishOwn(PanPosition, sr * b.right / (sl * b.left + sr * b.right));
}

void StereoDsp::resetState() {
  widthRamp_.rearm();
  leftGainRamp_.rearm();
  rightGainRamp_.rearm();
  crossPower_ = leftPower_ = rightPower_ = 0.0f;
  if (model() != nullptr) model()->publishOwn(Correlation, 1.0f);
}

void StereoDsp::onWake() {
  widthRamp_.rearm();
  leftGainRamp_.rearm();
  rightGainRamp_.rearm();
}

void StereoDsp::processAudio(ProcessContext& context) {
  StereoDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames;
  const float w = m->ownFloat(WidthParameter);
  const float mid = m->ownFloat(MidParameter);
  const Balance b = balance();
  // With width and mid at 1, sum + side is 2 * l; the 0.5 brings it back to l.
  leftGainRamp_.setTarget(0.5f * b.left, n);
  rightGainRamp_.setTarget(0.5f * b.right, n);
  widthRamp_.setTarget(w, n);

  const float k = meterCoefficient_;
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    const float width = widthRamp_.next();
    const float gl = leftGainRamp_.next();
    const float gr = rightGainRamp_.next();
    const float l = left[i];
    const float r = right[i];
    const float sum = (r + l) * mid;
    const float side = (l - r) * width;
    const float a = sum + side;
    const float c = sum - side;
    crossPower_ = (a * c - crossPower_) * k + crossPower_;
    leftPower_ = (a * a - leftPower_) * k + leftPower_;
    rightPower_ = (c * c - rightPower_) * k + rightPower_;
    left[i] = a * gl;
    right[i] = c * gr;
  }

  publishPanPosition(b);
  const float correlation = (crossPower_ + kEpsilon) / std::max(level(leftPower_) * level(rightPower_), kEpsilon);
  m->publishOwn(Correlation, correlation);
}

void StereoDsp::processSilent(ProcessContext& context) {
  StereoDspModel* m = model();
  if (m == nullptr) return;
  const Balance b = balance();
  // Equals context.frames single steps of the averages with zero input.
  const auto f = static_cast<float>(std::pow(1.0 - static_cast<double>(meterCoefficient_), context.frames));
  crossPower_ *= f;
  // Both powers fade and draw towards each other, so the balance meter settles on the pan.
  const float l = leftPower_ * f;
  const float r = rightPower_ * f;
  // The shift keeps the faded sum and shrinks the difference by f once more: powers 1 and 0 with f
  // = 0.5 become 0.375 and 0.125.
  const float d = (0.5f - 0.5f * f) * (r - l);
  leftPower_ = l + d;
  rightPower_ = r - d;
  publishPanPosition(b);
  m->publishOwn(Correlation, (m->ownFloat(Correlation) - 1.0f) * f + 1.0f);
}

}  // namespace corvessa::stereo
