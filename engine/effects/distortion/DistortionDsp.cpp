// The Distortion's signal path: per host frame, the oversampled frames through the follower, the
// drive, the curve and the mix, back to the base rate, then the optional DC high-pass.
#include "Distortion.h"

#include <corvessa/dsp/Finite.h>
#include <corvessa/dsp/ProcessContext.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvessa::distortion {

namespace {

constexpr double kNarrow = 0x1p-21;  // half the width of the pair around a point
constexpr double kWide = 0x1p-20;    // pairs at least this wide are used as they are
constexpr float kHalfPi = 1.5707963705062866f;

// The antiderivatives of the curves evaluated as means.
double antiderivative(std::int32_t type, double x) {
  switch (type) {
    case DistortionConstants::Sine: return -std::cos(static_cast<double>(kHalfPi) * x) * 0.6366197546520227;
    case DistortionConstants::HardClip: return (x > -1.0 && x < 1.0) ? x * x * 0.5 : std::fabs(x) - 0.5;
    case DistortionConstants::Quantize: {
      const double j = std::floor(x);
      return (j * j + ((j + 1.0) * (j + 1.0) - j * j) * (x - j)) * 0.5;
    }
    default: return 0.0;
  }
}

float smoothStep(float v) {
  const float l = std::clamp(v, -1.0f, 1.0f) * 0.5f + 0.5f;
  return 2.0f * (l * l * l * (10.0f + l * (6.0f * l - 15.0f))) - 1.0f;
}

// The reciprocals of up to four lanes: the processor's estimate refined by one Newton step,
// r0 x (2 - d x r0), about single precision without a division.
__m128 refinedReciprocalLanes(__m128 d) {
  const __m128 r0 = _mm_rcp_ps(d);
  return _mm_mul_ps(r0, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(d, r0)));
}

// 2v / (1 + v^2) for both channels' lanes. A v whose square overflows takes the largest finite
// denominator instead of infinity, whose estimate 0 would turn the Newton step into 0 x infinity
// (not a number); its reciprocal is 0, as a division by infinity gives.
__m128 foldbackLanes(__m128 v) {
  const __m128 denominator = _mm_min_ps(_mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(v, v)),
                                        _mm_set1_ps(std::numeric_limits<float>::max()));
  return _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), v), refinedReciprocalLanes(denominator));
}

// The curve's output at the bias point b, which the wet path takes off again.
float offsetFor(std::int32_t type, float b, bool dcFilter) {
  const double bd = static_cast<double>(b);
  switch (type) {
    case DistortionConstants::Overdrive: return -std::tanh(b);
    case DistortionConstants::Saturate: return -smoothStep(b);
    case DistortionConstants::Foldback: return -foldbackCurve(b);
    case DistortionConstants::Quantize:
      if (dcFilter) return -b;
      [[fallthrough]];
    case DistortionConstants::Sine:
    case DistortionConstants::HardClip: return -curveMean(type, bd - kNarrow, bd + kNarrow);
    default: return 0.0f;
  }
}

}  // namespace

float foldbackCurve(float v) { return _mm_cvtss_f32(foldbackLanes(_mm_set1_ps(v))); }

float curveMean(std::int32_t type, double p, double q) {
  double a = p, z = q;
  if (!(std::fabs(q - p) >= kWide)) {
    const double h = (p + q) * 0.5;
    a = h - kNarrow;
    z = h + kNarrow;
  }
  return static_cast<float>((antiderivative(type, a) - antiderivative(type, z)) / (a - z));
}

float transferCurve(std::int32_t type, float x, float drive, float bias, float mix) {
  const float v = drive * x + bias;
  float y = v;
  switch (type) {
    case DistortionConstants::Overdrive: y = std::tanh(v); break;
    case DistortionConstants::Saturate: y = smoothStep(v); break;
    case DistortionConstants::Foldback: y = foldbackCurve(v); break;
    case DistortionConstants::Sine:
    case DistortionConstants::HardClip:
      y = curveMean(type, static_cast<double>(v) - kNarrow, static_cast<double>(v) + kNarrow);
      break;
    case DistortionConstants::Quantize: {
      const float b = bias * 0.5f, d = 8.0f / drive;
      const double u = static_cast<double>(d * x + b);
      y = (curveMean(type, u - kNarrow, u + kNarrow) - b) / d;
      break;
    }
    default: break;
  }
  return x + (y - x) * mix;
}

DistortionDsp::DistortionDsp() : oversampler_(150000.0f, 25000.0, 25000.0, 55.0f) { resetState(); }

void DistortionDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  if (std::fabs(rate - coefficientRate_) > 0x1p-20f) {
    coefficientRate_ = rate;
    auto coefficient = [rate](float halfLife) {
      return halfLife > 0.0f ? 1.0f - std::exp2(-1.0f / (halfLife * rate)) : 1.0f;
    };
    attackCoefficient_ = coefficient(kAttackHalfLife);
    releaseCoefficient_ = coefficient(kReleaseHalfLife);
  }
  oversampler_.setSampleRate(rate);
  designBiquad(dcFilter_, BiquadType::HighPass, static_cast<double>(rate), 30.0, static_cast<double>(0.70710677f), 0.0);
  reset();
}

void DistortionDsp::rearmRamps() {
  driveRamp_.rearm();
  biasRamp_.rearm();
  offsetRamp_.rearm();
  dynamicsRamp_.rearm();
  mixRamp_.rearm();
}

void DistortionDsp::resetState() {
  oversampler_.reset();
  clearDcState();
  rearmRamps();
  envelope_[0] = envelope_[1] = kFollowerFloor;
  previousInput_[0] = previousInput_[1] = 0.0f;
  dcStale_ = false;
}

void DistortionDsp::onWake() {
  rearmRamps();
  previousInput_[0] = previousInput_[1] = 0.0f;
}

void DistortionDsp::shapeFrame(float* x, std::int32_t type, float mix, float drive, const float* bias,
                               const float* offset, float dynamics) {
  float g[2];
  for (int c = 0; c < 2; ++c) {
    const float a = std::max(kFollowerFloor, std::fabs(x[c]));
    const float k = a <= envelope_[c] ? releaseCoefficient_ : attackCoefficient_;
    envelope_[c] += (a - envelope_[c]) * k;
    g[c] = 1.0f + dynamics * (envelope_[c] - 1.0f);
  }
  // Both channels side by side in the lower two lanes; the upper two carry 1 and are not used.
  const __m128 xv = _mm_setr_ps(x[0], x[1], 1.0f, 1.0f);
  const __m128 gv = _mm_setr_ps(g[0], g[1], 1.0f, 1.0f);
  const __m128 biasv = _mm_setr_ps(bias[0], bias[1], 0.0f, 0.0f);
  const __m128 u = _mm_mul_ps(_mm_mul_ps(xv, _mm_set1_ps(drive)), refinedReciprocalLanes(gv));
  const __m128 previous = _mm_add_ps(_mm_setr_ps(previousInput_[0], previousInput_[1], 0.0f, 0.0f), biasv);
  const __m128 v = _mm_add_ps(u, biasv);
  float uc[4], pc[4], vc[4], y0[4];
  _mm_storeu_ps(uc, u);
  _mm_storeu_ps(pc, previous);
  _mm_storeu_ps(vc, v);
  previousInput_[0] = uc[0];
  previousInput_[1] = uc[1];
  switch (type) {
    case DistortionConstants::Overdrive:
      for (int c = 0; c < 2; ++c) y0[c] = std::tanh(vc[c]);
      break;
    case DistortionConstants::Saturate:
      for (int c = 0; c < 2; ++c) y0[c] = smoothStep(vc[c]);
      break;
    case DistortionConstants::Foldback: _mm_storeu_ps(y0, foldbackLanes(v)); break;
    case DistortionConstants::Sine:
    case DistortionConstants::HardClip:
    case DistortionConstants::Quantize:
      for (int c = 0; c < 2; ++c) y0[c] = curveMean(type, static_cast<double>(pc[c]), static_cast<double>(vc[c]));
      break;
    default:
      for (int c = 0; c < 2; ++c) y0[c] = vc[c];
      break;
  }
  const __m128 shifted = _mm_add_ps(_mm_setr_ps(y0[0], y0[1], 0.0f, 0.0f), _mm_setr_ps(offset[0], offset[1], 0.0f, 0.0f));
  __m128 y = _mm_mul_ps(shifted, gv);
  if (type == DistortionConstants::Quantize) y = _mm_mul_ps(y, refinedReciprocalLanes(_mm_set1_ps(drive)));
  const __m128 out = _mm_add_ps(xv, _mm_mul_ps(_mm_sub_ps(y, xv), _mm_set1_ps(mix)));
  float oc[4];
  _mm_storeu_ps(oc, out);
  x[0] = oc[0];
  x[1] = oc[1];
}

void DistortionDsp::processAudio(ProcessContext& context) {
  const DistortionDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  if (n <= 0) return;
  const std::int32_t type = m->ownInt(Type);
  const bool dcOn = (m->ownInt(DcFilter) & 1) != 0;
  const bool quantize = type == DistortionConstants::Quantize;
  const std::int32_t factor = oversampler_.factor();

  const float spread = quantize ? m->ownFloat(Spread) * 0.5f : m->ownFloat(Spread);
  float biasPair[2] = {m->ownFloat(Bias) + spread, m->ownFloat(Bias) - spread};
  float drive = m->ownFloat(Drive);
  if (quantize) {
    drive = 8.0f / drive;
    biasPair[0] *= 0.5f;
    biasPair[1] *= 0.5f;
  }
  const float offsetPair[2] = {offsetFor(type, biasPair[0], dcOn), offsetFor(type, biasPair[1], dcOn)};

  const std::int32_t steps = n * factor;
  mixRamp_.setTarget(m->ownFloat(Mix), steps);
  driveRamp_.setTarget(drive, steps);
  dynamicsRamp_.setTarget(m->ownFloat(Dynamics), steps);
  biasRamp_.setTarget({biasPair[0], biasPair[1]}, steps);
  offsetRamp_.setTarget({offsetPair[0], offsetPair[1]}, steps);

  if (!dcOn && dcStale_) {
    clearDcState();
    dcStale_ = false;
  }

  float* left = context.main.left;
  float* right = context.main.right;
  float in[Oversampler::kFrameWidth] = {};
  float work[Oversampler::kMaxFactor * Oversampler::kFrameWidth];
  float out[Oversampler::kFrameWidth];
  for (std::int32_t i = 0; i < n; ++i) {
    in[0] = finiteOrZero(left[i]);
    in[1] = finiteOrZero(right[i]);
    oversampler_.upsample(work, in, 1);
    for (std::int32_t j = 0; j < factor; ++j) {
      const float mix = mixRamp_.next();
      const float d = driveRamp_.next();
      const auto& bias = biasRamp_.readAfterAdvance();
      const auto& offset = offsetRamp_.readAfterAdvance();
      const float dynamics = dynamicsRamp_.next();
      shapeFrame(work + j * Oversampler::kFrameWidth, type, mix, d, bias.data(), offset.data(), dynamics);
    }
    oversampler_.downsample(out, work, 1);
    if (dcOn) {
      for (int c = 0; c < 2; ++c) {
        double* w = dcState_[c];
        const double w0 = static_cast<double>(out[c]) - dcFilter_.a1 * w[0] - dcFilter_.a2 * w[1];
        out[c] = static_cast<float>(dcFilter_.b0 * w0 + dcFilter_.b1 * w[0] + dcFilter_.b2 * w[1]);
        w[1] = w[0];
        w[0] = w0;
      }
    }
    left[i] = out[0];
    right[i] = out[1];
  }
  if (dcOn) dcStale_ = true;
}

}  // namespace corvessa::distortion
