#include "Dynamics.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace corvessa::dynamics {

namespace {

// The detector's half-life: 32 samples at 44.1 kHz.
constexpr float kDetectorTime = 0.00072562357f;
// 2^-16 / 100: the mean square never reads below -68.1648 dB.
constexpr float kFloor = 1.5258789e-7f;
constexpr float kFloorDb = -68.1648f;

// A sample that is not a finite number counts as silence: one NaN or infinity would otherwise
// hold the detector, and so the gain of every later sample, at NaN.
float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void DynamicsDsp::setSampleRate(float rate) {
  rate_ = rate;
  detector_ = 1.0f - std::exp2(-1.0f / (kDetectorTime * rate));
  // The rings hold the look-ahead plus two sub-blocks, so that the delay always equals the
  // latency the controller reports, at any rate. Sized here, on the thread that builds the Dsp.
  const std::int32_t delay = std::max(lookAheadLength(rate), 0);
  const std::int32_t capacity =
      static_cast<std::int32_t>(std::bit_ceil(static_cast<std::uint32_t>(delay + 2 * LatencyBuffer::kMaxBlock)));
  for (LatencyBuffer* ring : {&ringLeft_, &ringRight_}) {
    ring->capacity = std::max(capacity, 1024);
    ring->buffer.assign(static_cast<std::size_t>(ring->capacity), 0.0f);
    ring->delay = delay;
    ring->writePos = ring->filled = ring->tail = 0;
  }
}

void DynamicsDsp::resetState() {
  meanSquare_ = 0.0f;
  for (LatencyBuffer* ring : {&ringLeft_, &ringRight_}) {
    ring->filled = ring->tail = 0;
    std::fill(ring->buffer.begin(), ring->buffer.end(), 0.0f);
  }
  DynamicsDspModel* m = model();
  float tl = -30.0f, rl = 1.0f, th = -20.0f, rh = 1.0f, k = 2.5f;
  if (m != nullptr) {
    tl = m->ownFloat(LowThreshold);
    rl = m->ownFloat(LowRatio);
    th = m->ownFloat(HighThreshold);
    rh = m->ownFloat(HighRatio);
    k = m->ownFloat(Knee);
  }
  lowThreshold_ = tl;
  highThreshold_ = th;
  slopes_[0] = 1.0f - rl;
  slopes_[1] = rh - 1.0f;
  slopes_[2] = k / (rl + 1.0f);
  slopes_[3] = k / (rh + 1.0f);
  envelope_ = kFloorDb;
  gain_ = slopes_[0] * knee(tl - envelope_, slopes_[2]) + slopes_[1] * knee(envelope_ - th, slopes_[3]);
  inRamp_.rearm();
  outRamp_.rearm();
  mixRamp_.rearm();
}

void DynamicsDsp::processAudio(ProcessContext& context) {
  DynamicsDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames;
  const float tl = m->ownFloat(LowThreshold);
  const float th = m->ownFloat(HighThreshold);
  const float rl = m->ownFloat(LowRatio);
  const float rh = m->ownFloat(HighRatio);
  const float attack = m->ownFloat(Attack);
  const float release = m->ownFloat(Release);
  const float k = m->ownFloat(Knee);
  inRamp_.setTarget(std::pow(10.0f, m->ownFloat(InGain) * 0.05f), n);
  outRamp_.setTarget(std::pow(10.0f, m->ownFloat(OutGain) * 0.05f), n);
  mixRamp_.setTarget(m->ownFloat(Mix), n);

  float* left = context.main.left;
  float* right = context.main.right;
  // The channel buffers keep the undelayed input for the detector; the rings feed the output.
  // The driver never hands over more than 64 samples.
  float delayedLeft[LatencyBuffer::kMaxBlock];
  float delayedRight[LatencyBuffer::kMaxBlock];
  ringLeft_.process(delayedLeft, left, n, false);
  ringRight_.process(delayedRight, right, n, false);

  if (n > 0) {
    // Each distance is divided by the block length (not multiplied by its reciprocal, which
    // differs in the last bit for lengths that are not powers of two).
    const auto frames = static_cast<float>(n);
    const float wanted[4] = {1.0f - rl, rh - 1.0f, k / (rl + 1.0f), k / (rh + 1.0f)};
    float slopeStep[4];
    for (int j = 0; j < 4; ++j) slopeStep[j] = (wanted[j] - slopes_[j]) / frames;
    const float lowStep = (tl - lowThreshold_) / frames;
    const float highStep = (th - highThreshold_) / frames;
    const float c = 1.0f / (attack * rate_);
    const float fastAttack = -1999.9999f * c;
    const float slowAttack = -999.99994f * c;
    const float releaseExponent = -1.0f / (release * 0.02f * rate_);
    float e = envelope_;
    float g = gain_;
    for (std::int32_t i = 0; i < n; ++i) {
      const float gi = inRamp_.next();
      const float go = outRamp_.next();
      const float mx = mixRamp_.next();
      for (int j = 0; j < 4; ++j) slopes_[j] += slopeStep[j];
      lowThreshold_ += lowStep;
      highThreshold_ += highStep;

      const float a = finiteOrZero(left[i]);
      const float b = finiteOrZero(right[i]);
      const float p = 0.5f * gi * gi * (a * a + b * b);
      meanSquare_ += (p - meanSquare_) * detector_;
      const float level = 10.0f * std::log10(std::max(meanSquare_, kFloor));
      float exponent;
      if (level > e)
        exponent = e < highThreshold_ ? fastAttack : slowAttack;
      else
        exponent = releaseExponent;
      e = e + (level - e) * (1.0f - std::exp2(exponent));

      g = slopes_[0] * knee(lowThreshold_ - e, slopes_[2]) + slopes_[1] * knee(e - highThreshold_, slopes_[3]);
      const float z = 1.0f + mx * (std::pow(10.0f, g * 0.05f) * gi * go - 1.0f);
      left[i] = finiteOrZero(delayedLeft[i]) * z;
      right[i] = finiteOrZero(delayedRight[i]) * z;
    }
    envelope_ = e;
    gain_ = g;
  }
  m->publishOwn(InVu, envelope_);
  m->publishOwn(Gain, gain_);
}

}  // namespace corvessa::dynamics
