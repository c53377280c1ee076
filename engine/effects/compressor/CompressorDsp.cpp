#include "Compressor.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace corvessa::compressor {

namespace {

constexpr float kRmsTime = 0.05f;
constexpr float kMeanSquareFloor = 0x1p-20f;
// The RMS estimate's floor while audio runs: the root of the mean square's floor.
constexpr float kRmsFloor = 0x1p-10f;
constexpr float kPeakFloor = 0.01f;
constexpr float kPeakHold = 0.5f;
constexpr float kSettled = 0.9999f;

// A sample that is not a finite number counts as silence in the detector: one NaN would
// otherwise hold the level estimate, and so the gain of every later sample, at NaN.
inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// (1 - c)^n in double precision, rounded to single.
inline float decay(float coefficient, std::int32_t n) {
  return static_cast<float>(std::pow(1.0 - static_cast<double>(coefficient), static_cast<double>(n)));
}

}  // namespace

void CompressorDsp::setSampleRate(float rate) {
  rate_ = rate;
  rmsCoefficient_ = 0.5f - 0.5f * std::exp2(-1.0f / (kRmsTime * rate));
  peak_.setRate(rate);
  peakMeter_.setRate(rate);
}

void CompressorDsp::resetState() {
  gain_ = 1.0f;
  hold_ = FLT_MAX;  // a sleeping meter falls at once after a reset
  makeup_.rearm();
  rms_ = 0.005f;
  peak_.value = kPeakFloor;
  peakMeter_.reset();
  if (CompressorDspModel* m = model()) {
    m->publishOwn(CurrentGain, 0.0f);
    m->publishOwn(CurrentPeak, 0.0f);
    m->publishOwn(CurrentAttenuation, 1.0f);
  }
}

bool CompressorDsp::isInputSilent(ProcessContext& context) {
  if (!context.main.silent || !(gain_ >= kSettled)) return false;
  const CompressorDspModel* m = model();
  const StereoBlock* side = m != nullptr ? effects::selectedSideInput(context, m->sidechainIndex()) : nullptr;
  return side == nullptr || side->silent;
}

void CompressorDsp::processAudio(ProcessContext& context) {
  CompressorDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames;
  const float attack = m->ownFloat(Attack);
  const float release = m->ownFloat(Release);
  const std::int32_t mode = m->ownInt(ModeParameter);
  const float position = m->own(Ratio).normalized;
  const float threshold = m->ownFloat(Threshold);
  const float makeupAmount = m->ownFloat(Makeup);
  const float ratio = ratioMapper().fromNormalized(position);

  // "Fast" maps the attack range 1 ms .. 0.5 s onto 0 .. 0.5 s.
  const float attackTime = mode == CompressorConstants::Fast ? std::max(attack * 1.002004f - 0.001002004f, 0x1p-23f)
                                                              : attack;
  if (mode == CompressorConstants::Rms) {
    peak_.value = kPeakFloor;
  } else {
    rms_ = 0.005f;
    const float a = mode == CompressorConstants::Peak ? 0.002f : 0.0f;
    if (std::fabs(a - peak_.attackTime) > 0x1p-20f) {
      peak_.attackTime = a;
      peak_.attackCoefficient = effects::halfLifeCoefficient(a, peak_.rateSeen);
    }
  }

  // The static curve: gain (v / T)^e above the threshold, e = -1 for the infinite ratio at the
  // top of the range (the level is held at the threshold). B is its gain at full scale.
  const float e = position < 1.0f && ratio < 30.0f ? 1.0f / ratio - 1.0f : -1.0f;
  const float fullScaleGain = std::pow(threshold, -e);
  makeup_.setTarget(std::pow(1.0f / fullScaleGain, makeupAmount), n);
  if (n <= 0) return;

  const StereoBlock* side = effects::selectedSideInput(context, m->sidechainIndex());
  const float* detectLeft = side != nullptr ? side->left : context.main.left;
  const float* detectRight = side != nullptr ? side->right : context.main.right;
  float* left = context.main.left;
  float* right = context.main.right;

  // The smoother moves by one of two coefficients; both are fixed for the block.
  const float attackCoefficient = 1.0f - std::exp2(-1.0f / (attackTime * rate_));
  const float releaseCoefficient = 1.0f - std::exp2(-1.0f / (release * rate_));
  const float tick = 1.0f / rate_;
  float y = rms_;
  float g = gain_;
  float h = hold_;
  float shown = m->ownFloat(CurrentPeak);
  float v = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const float makeup = makeup_.next();
    const float xl = finiteOrZero(detectLeft[i]);
    const float xr = finiteOrZero(detectRight[i]);
    if (mode == CompressorConstants::Rms) {
      const float q = std::max((xl * xl + xr * xr) * 0.5f, kMeanSquareFloor);
      y = y + rmsCoefficient_ * (q / y - y);  // a damped Newton step toward sqrt(q)
      v = y;
    } else {
      v = peak_.follow(std::max(std::max(std::fabs(xl), std::fabs(xr)), kPeakFloor));
    }
    const float target = v <= threshold ? 1.0f : std::pow(v, e) * fullScaleGain;
    g = g + (target < g ? attackCoefficient : releaseCoefficient) * (target - g);
    left[i] = left[i] * g * makeup;
    right[i] = right[i] * g * makeup;

    // The peak meter jumps to each new peak, holds it for 0.5 s, then falls toward the level.
    float meterTarget;
    if (v > shown) {
      h = 0.0f;
      meterTarget = v;
    } else {
      meterTarget = h < kPeakHold ? shown : v;
    }
    h += tick;
    shown = peakMeter_.follow(meterTarget);
  }
  rms_ = y;
  gain_ = g;
  hold_ = h;
  m->publishOwn(CurrentPeak, shown);
  m->publishOwn(CurrentGain, v);
  m->publishOwn(CurrentAttenuation, g);
}

void CompressorDsp::processSilent(ProcessContext& context) {
  CompressorDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames;
  hold_ += static_cast<float>(n) / rate_;
  if (hold_ > kPeakHold) {
    peakMeter_.value *= decay(peakMeter_.releaseCoefficient, n);
    m->publishOwn(CurrentPeak, peakMeter_.value);
  }
  if (m->ownInt(ModeParameter) == CompressorConstants::Rms) {
    // Toward the floor the estimate keeps while running: from a lower value the first loud
    // frame after waking would lift it far above the input's level for about a second.
    rms_ = (rms_ - kRmsFloor) * decay(rmsCoefficient_, n) + kRmsFloor;
    m->publishOwn(CurrentGain, rms_);
  } else {
    peak_.value *= decay(peak_.releaseCoefficient, n);
    m->publishOwn(CurrentGain, peak_.value);
  }
  m->publishOwn(CurrentAttenuation, 1.0f);
}

}  // namespace corvessa::compressor
