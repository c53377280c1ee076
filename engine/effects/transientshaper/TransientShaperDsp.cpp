/*
 * Runs the audio path one sub-block at a time: refreshTimes updates the coefficients, the sample
 * loop turns detector power into two envelopes and one gain shared by both channels, and
 * publishMeters reports the last envelope values to the model. The followers and envelopes carry
 * over from block to block; processAudio works on local copies and stores them back after its
 * loop, while processSilent advances the same state without touching the audio. A sample rate has
 * to be set before processing, because the coefficients derive from it. resetState clears the
 * levels but keeps the coefficients.
 */
#include "TransientShaper.h"

#include <corvessa/dsp/DiagnosticPlot.h>
#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

namespace corvessa::transientshaper {

namespace {

constexpr float kTolerance = 9.5367431640625e-7f;  // 2^-20: below it a time or rate counts as unchanged
// Half-lives in seconds. The fast follower runs ahead of the slow one at an onset; on a constant
// level both settle on the same power, so their ratio returns to 1.
constexpr float kSlowTime = 0.005f;
constexpr float kFastTime = 0.001f;
constexpr float kTransientRelease = 0.025f;  // seconds at "Speed" 1; the pump falls four times slower

// The coefficient of a one-pole smoother whose half-life is `time` seconds.
float coefficient(float time, float rate) { return time > 0.0f ? 1.0f - std::exp2(-1.0f / (time * rate)) : 1.0f; }

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// A sample that is not a finite number counts as silence in the detector: one NaN would otherwise
// hold both followers, and so the gain of every later sample, at NaN.
float detectorPower(float left, float right) {
  // std::max returns its first argument when a comparison with NaN fails: a NaN on the left makes
  // d NaN and the sample counts as silence, while a NaN on the right leaves the left level in
  // charge.
  const float d = std::max(std::fabs(left), std::fabs(right));
  return std::isfinite(d) ? d * d : 0.0f;
}

// A follower starts with a time of 0.1 s, so the first call does compute; later calls with the
// same constant return at once. A new rate is handled in setSampleRate, from the time stored here.
void updateFollower(PowerFollower& f, float time, float rate) {
  if (std::fabs(time - f.time) <= kTolerance) return;
  f.time = time;
  f.coefficient = coefficient(time, rate);
}

}  // namespace

float curve::clip(float x) {
  const float a = std::fabs(x);
  // h grows ten times as fast as the level above 0.9, so the curve leaves the straight part at
  // slope 1, without a corner. An input of 1.0 gives h = 1, q = 2 and an output of 0.967; 2.0
  // gives h = 11, q = 132 and 0.999.
  const float h = std::max(10.0f * a - 9.0f, 0.0f);
  const float q = h * (h + 1.0f);
  return std::copysign(std::min(a, 0.9f) + 0.1f * q / (q + 1.0f), x);
}

void Envelope::setSampleRate(float fs) {
  if (std::fabs(fs - rate) <= kTolerance) return;
  rate = fs;
  attackCoefficient = coefficient(attackTime, fs);
  releaseCoefficient = coefficient(releaseTime, fs);
}

void Envelope::setTimes(float attack, float release) {
  if (std::fabs(attack - attackTime) > kTolerance) {
    attackTime = attack;
    attackCoefficient = coefficient(attack, rate);
  }
  if (std::fabs(release - releaseTime) > kTolerance) {
    releaseTime = release;
    releaseCoefficient = coefficient(release, rate);
  }
}

void TransientShaperDsp::setSampleRate(float rate) {
  rate_ = rate;
  slow_.coefficient = coefficient(slow_.time, rate);
  fast_.coefficient = coefficient(fast_.time, rate);
  transient_.setSampleRate(rate);
  pump_.setSampleRate(rate);
}

void TransientShaperDsp::resetState() {
  slow_.value = fast_.value = 0.0f;
  transient_.value = transient_.floor;
  pump_.value = pump_.floor;
  if (TransientShaperDspModel* m = model()) {
    for (int meter : {TransientMeter, PumpMeter, SustainMeter}) m->publishOwn(meter, 0.0f);
  }
}

const StereoBlock* TransientShaperDsp::sideInput(const ProcessContext& context) const {
  const TransientShaperDspModel* m = model();
  return m != nullptr ? context.auxInput(m->sidechain.current.load(std::memory_order_relaxed)) : nullptr;
}

bool TransientShaperDsp::isInputSilent(ProcessContext& context) {
  if (!context.main.silent) return false;
  // A sounding side input still has to drive the envelopes while the main input is silent, so both
  // must be silent here.
  const StereoBlock* side = sideInput(context);
  return side == nullptr || side->silent;
}

void TransientShaperDsp::refreshTimes(float speed) {
  updateFollower(slow_, kSlowTime, rate_);
  updateFollower(fast_, kFastTime, rate_);
  // Speed 1 gives half-lives of 25 ms and 100 ms, speed 5 gives 5 ms and 20 ms. The attack time of
  // 0 makes the rising coefficient 1, so both envelopes jump to a higher target within one sample.
  const float release = kTransientRelease / speed;
  transient_.setTimes(0.0f, release);
  pump_.setTimes(0.0f, 4.0f * release);
}

void TransientShaperDsp::publishMeters(float e, float m) {
  TransientShaperDspModel* model = this->model();
  if (model == nullptr) return;
  // The ramp hides the sustain reading at rest, where 1 - m alone would show 0.99: m = 0.01 gives
  // c = 0 and a reading of 0, m = 0.06 gives c = 0.5 and 0.47, m = 0.11 gives c = 1 and 0.89.
  const float c = clamp01(10.0f * m - 0.1f);
  const float sustained = c * c * (3.0f - 2.0f * c) * (1.0f - m);
  model->publishOwn(TransientMeter, clamp01(e));
  model->publishOwn(PumpMeter, clamp01(m - e));
  model->publishOwn(SustainMeter, clamp01(sustained));
}

// The names must keep the order in which processAudio fills the traces: e, 1 - m, g, h.
void TransientShaperDsp::writeTraceHeader(DiagnosticPlot& plot) {
  plot.names[0] = L"Transient";
  plot.names[1] = L"Sustain";
  plot.names[2] = L"Multiplier";
  plot.names[3] = L"Pump";
  plot.colours[0] = 0xFFFFFF00u;
  plot.colours[1] = 0xFF00FF00u;
  plot.colours[2] = 0xFF00FFFFu;
  plot.colours[3] = 0xFF8080FFu;
}

void TransientShaperDsp::processAudio(ProcessContext& context) {
  TransientShaperDspModel* model = this->model();
  if (model == nullptr) return;
  const std::int32_t n = context.frames;
  if (n < 1) {
    for (int meter : {TransientMeter, PumpMeter, SustainMeter}) model->publishOwn(meter, 0.0f);
    return;
  }
  const float attackAmount = model->ownFloat(Attack);
  const float pumpAmount = model->ownFloat(Pump);
  const float sustainAmount = model->ownFloat(Sustain);
  const bool clipOn = model->ownInt(Clip) != 0;
  refreshTimes(model->ownFloat(Speed));

  float* left = context.main.left;
  float* right = context.main.right;
  // The detector reads sample i of its source before sample i of the main block changes, so the
  // main block may serve as its own source.
  const StereoBlock* side = sideInput(context);
  const float* detectorLeft = side != nullptr ? side->left : left;
  const float* detectorRight = side != nullptr ? side->right : right;
  DiagnosticPlot* plot = context.plot;
  if (plot != nullptr) writeTraceHeader(*plot);
  const std::int32_t traced = std::min(n, DiagnosticPlot::kLength);

  const float cs = slow_.coefficient, cf = fast_.coefficient;
  const float eUp = transient_.attackCoefficient, eDown = transient_.releaseCoefficient;
  const float mUp = pump_.attackCoefficient, mDown = pump_.releaseCoefficient;
  const float attackPower = 3.0f * attackAmount, sustainPower = 3.0f * sustainAmount, pumpPower = 2.0f * pumpAmount;
  float slow = slow_.value, fast = fast_.value, e = transient_.value, m = pump_.value;
  for (std::int32_t i = 0; i < n; ++i) {
    const float p = detectorPower(detectorLeft[i], detectorRight[i]);
    slow += (p - slow) * cs;
    fast += (p - fast) * cf;
    // With both powers floored, near-silence gives a ratio of 1 and no transient, and the division
    // never meets a zero.
    const float ratio = std::max(fast, curve::kPowerFloor) / std::max(slow, curve::kPowerFloor);
    const float t = curve::transient(1.5f * std::sqrt(ratio) - 2.0f);
    const float eTarget = std::max(t, curve::kEnvelopeFloor);
    e += (eTarget - e) * (eTarget > e ? eUp : eDown);
    // The pump follows the e just computed. Taken before that update, m would lag a sample behind
    // at an onset and 1 - m + e could exceed 1, turning the duck into a boost.
    const float mTarget = std::max(std::fabs(e), curve::kEnvelopeFloor);
    m += (mTarget - m) * (mTarget > m ? mUp : mDown);
    // Ducks only while m is still above e, after the faster envelope has fallen: e = 0.5 and m =
    // 0.9 at full Pump give 0.6 squared, 0.36.
    const float h = std::pow(1.0f - m + e, pumpPower);
    // At a full peak e = m = 1, so the sustain factor is 1 and Attack 0.5 gives 2 to the power
    // 1.5, about 2.83. Near rest the attack factor is close to 1 and Sustain 1 gives 1.99 cubed,
    // about 7.9.
    const float g = std::pow(2.0f - m, sustainPower) * std::pow(1.0f + e, attackPower) * h;
    left[i] *= g;
    right[i] *= g;
    if (plot != nullptr && i < traced) {
      plot->traces[0][static_cast<std::size_t>(i)] = e;
      plot->traces[1][static_cast<std::size_t>(i)] = 1.0f - m;
      plot->traces[2][static_cast<std::size_t>(i)] = g;
      plot->traces[3][static_cast<std::size_t>(i)] = h;
    }
  }
  slow_.value = slow;
  fast_.value = fast;
  transient_.value = e;
  pump_.value = m;

  if (clipOn) {
    for (std::int32_t i = 0; i < n; ++i) {
      left[i] = curve::clip(left[i]);
      right[i] = curve::clip(right[i]);
    }
  }
  publishMeters(e, m);
}

void TransientShaperDsp::processSilent(ProcessContext& context) {
  const std::int32_t n = std::max(context.frames, 0);
  // Zero input only multiplies a follower by 1 - coefficient per sample, so a power replaces the
  // loop over n samples.
  slow_.value = static_cast<float>(slow_.value * std::pow(1.0 - static_cast<double>(slow_.coefficient), n));
  fast_.value = static_cast<float>(fast_.value * std::pow(1.0 - static_cast<double>(fast_.coefficient), n));
  // The value processAudio's formula gives for a ratio of 1, which the smoothstep turns into 0.
  float x = -0.5f;
  if (slow_.value > curve::kPowerFloor && fast_.value > curve::kPowerFloor)
    x = 1.5f * std::sqrt(fast_.value / slow_.value) - 2.0f;
  transient_.step(std::max(curve::transient(x), curve::kEnvelopeFloor));
  pump_.value = static_cast<float>(pump_.value * std::pow(1.0 - static_cast<double>(pump_.releaseCoefficient), n));
  publishMeters(transient_.value, pump_.value);
}

}  // namespace corvessa::transientshaper
