/*
 * Renders the ring modulator's audio, one block of at most 64 frames at a time. Each block first
 * fills a buffer of modulator frames at twice the sample rate, from the sine, the filtered noise
 * or an upsampled signal, and then shapes it in place. The main input is upsampled frame by frame,
 * multiplied by that buffer, decimated and high-passed back into the same channels. Oscillator
 * phase, ramps, filter states and the last modulator sample carry over between blocks, and a
 * change of source clears them.
 */
#include "RingMod.h"

#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

namespace corvessa::ringmod {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kSqrtHalf = 0.70710677f;
constexpr float kRectifierThreshold = 5e-6f;  // below this step the rectifier takes the midpoint
constexpr double kDcBlockerHz = 15.0;

}  // namespace

// --- generator -----------------------------------------------------------------------------------

void RingModGenerator::reset() {
  for (effects::BlockRamp* r : {&bias_, &rectify_, &mix_, &spread_}) r->rearm();
  increment_.rearm();
  // Makes the next filterNoise() load its coefficients at once instead of gliding from the filter
  // used before the reset.
  coefficientsArmed_ = true;
  s1_[0] = s1_[1] = s2_[0] = s2_[1] = 0.0;
  previous_[0] = previous_[1] = 0.0f;
  // A fixed seed makes the noise repeat exactly after each reset.
  random_.setSeed(1);
  phase_ = 0.0;
}

// Phase is counted in cycles, with left ahead and right behind by a quarter of the spread. At
// spread 1 the channels are half a cycle apart and so opposite in sign. Frames are written in
// pairs and the phase moves on once per pair, so count must be even.
void RingModGenerator::generateSine(Frame4* out, int count, float frequency, float spread) {
  increment_.setTarget(static_cast<double>(frequency) / static_cast<double>(rate2_), count);  // cycles per doubled-rate sample
  spread_.setTarget(spread * 0.25f, count);
  for (int k = 0; k + 1 < count; k += 2) {
    const double inc1 = increment_.next();
    const float s1 = spread_.next();
    const float p1 = static_cast<float>(phase_);
    const float s2 = spread_.next();
    const float p2 = static_cast<float>(phase_ + inc1);
    out[k].v[0] = std::sin((p1 + s1) * kTwoPi);
    out[k].v[1] = std::sin((p1 - s1) * kTwoPi);
    out[k + 1].v[0] = std::sin((p2 + s2) * kTwoPi);
    out[k + 1].v[1] = std::sin((p2 - s2) * kTwoPi);
    const double inc2 = increment_.next();
    phase_ = phase_ + inc1 + inc2;
  }
  // Keeps the phase in one cycle, so the narrowing to float above does not lose precision as a
  // note runs on.
  phase_ -= std::floor(phase_);
}

// The estimates are the processor's own (their last bits differ between processor makers); one
// Newton step brings them to about single precision.
float RingModGenerator::noiseAmplitude(float frequency) {
  // Frequency must be above zero. Noise power behind the filter grows with its bandwidth, so an
  // amplitude falling with the square root keeps the level roughly even: 100 Hz gives about 15,
  // 400 Hz about 7.5.
  const float r0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(frequency)));
  return 150.0f * r0 * (3.0f - frequency * (r0 * r0)) / 2.0f;
}

// Divides the change of the antiderivative by the step. From p = -1 to x = 1 with slopes 1 and -1
// it rises from -0.5 to 0.5, and 1 / 2 gives 0.5, the mean of the absolute value over that span.
float RingModGenerator::rectifierMean(float x, float p, float kp, float kn) {
  const auto antiderivative = [kp, kn](float v) {
    const float hi = std::max(v, 0.0f), lo = std::min(v, 0.0f);
    return 0.5f * (kp * (hi * hi) + kn * (lo * lo));
  };
  const float d = x - p;
  // A tiny step would divide two nearly cancelled differences, and a zero step would divide by
  // zero, so those cases use the slope at the midpoint.
  if (std::fabs(d) >= kRectifierThreshold) {
    const float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d)));
    const float r1 = r0 * (2.0f - d * r0);
    return (antiderivative(x) - antiderivative(p)) * r1;
  }
  const float a = 0.5f * (x + p);
  return (a >= 0.0f ? kp : kn) * a;
}

void RingModGenerator::generateNoise(Frame4* out, int count, float spread, float frequency) {
  // Spread 0 gives a weight of 0.5, so both channels get the average of the two draws; spread 1
  // gives 1, so left takes a and right takes b, fully independent.
  spread_.setTarget(0.5f + 0.5f * spread, count);
  const float g = noiseAmplitude(frequency);
  for (int k = 0; k < count; ++k) {
    const float c = spread_.next();
    const float a = random_.nextFloat(-g, g);
    const float b = random_.nextFloat(-g, g);
    out[k].v[0] = b + c * (a - b);
    out[k].v[1] = a + c * (b - a);
  }
}

void RingModGenerator::filterNoise(Frame4* out, int count, float frequency, bool bandPass) {
  BiquadSection section;
  designBiquad(section, bandPass ? BiquadType::BandPass : BiquadType::LowPass, static_cast<double>(rate2_),
               static_cast<double>(frequency), bandPass ? 1.0 : static_cast<double>(kSqrtHalf), 0.0);
  SvfCoefficients svf;
  stageCoefficients(svf, section);
  const double target[5] = {svf.g, svf.r, svf.m0, svf.m1, svf.m2};
  double step[5]{};
  // The first block after a reset takes the target directly; later blocks glide to it in equal
  // steps, which avoids jumps when the frequency moves.
  if (coefficientsArmed_) {
    std::copy(target, target + 5, coefficients_);
    coefficientsArmed_ = false;
  } else {
    for (int i = 0; i < 5; ++i) step[i] = (target[i] - coefficients_[i]) / static_cast<double>(count);
  }
  double* c = coefficients_;
  for (int k = 0; k < count; ++k) {
    const double g = c[0], r = c[1];
    // Solves the filter's feedback loop for the current sample, so the high-pass output needs no
    // one-sample delay.
    const double denominator = 1.0 + 2.0 * r * g + g * g;
    for (int ch = 0; ch < 2; ++ch) {
      const double x = static_cast<double>(out[k].v[ch]);
      const double hp = (x - (2.0 * r + g) * s1_[ch] - s2_[ch]) / denominator;
      const double bp = g * hp + s1_[ch];
      const double lp = g * bp + s2_[ch];
      // Trapezoidal integrator update; it needs the old state, so it comes after bp and lp are
      // computed.
      s1_[ch] = 2.0 * bp - s1_[ch];
      s2_[ch] = 2.0 * lp - s2_[ch];
      out[k].v[ch] = static_cast<float>(c[2] * hp + c[3] * bp + c[4] * lp);
    }
    for (int i = 0; i < 5; ++i) c[i] += step[i];
  }
  // Lands exactly on the target, so rounding in the added steps cannot build up over blocks.
  std::copy(target, target + 5, coefficients_);
}

void RingModGenerator::shape(Frame4* m, int count, float bias, float rectify, float mix) {
  bias_.setTarget(bias, count);
  rectify_.setTarget(2.0f * rectify, count);
  mix_.setTarget(mix, count);
  for (int k = 0; k < count; ++k) {
    const float b = bias_.next();
    const float r = rectify_.next();
    const float w = mix_.next();
    // Rectify 0 leaves both slopes at 1. At 0.5 the negative slope is 0, a half-wave rectifier,
    // and at 1 it is -1, a full-wave one; negative settings act on the positive half instead.
    const float kp = std::min(1.0f + r, 1.0f);
    const float kn = std::min(1.0f - r, 1.0f);
    for (int ch = 0; ch < 2; ++ch) {
      const float x = m[k].v[ch];
      const float mean = rectifierMean(x, previous_[ch], kp, kn);
      // Mix 0 gives a constant 1, which leaves the input unmodulated. Mix 1 gives bias plus the
      // rectified modulator, so Bias 0 is plain ring modulation and Bias 1 adds the input back.
      m[k].v[ch] = 1.0f + w * (b - 1.0f + mean);
      // Stores the unshaped sample, because the next mean starts from the rectifier's input.
      previous_[ch] = x;
    }
  }
}

// --- voice ---------------------------------------------------------------------------------------

void RingModDsp::setSampleRate(float rate) {
  rate_ = rate;
  generator_.setRate(2.0f * rate);
  BiquadSection s;
  // Designed at the plain rate, since this filter runs after decimation, unlike the generator.
  designBiquad(s, BiquadType::HighPass, static_cast<double>(rate), kDcBlockerHz, static_cast<double>(kSqrtHalf), 0.0);
  dc_[0] = s.b0;
  dc_[1] = s.b1;
  dc_[2] = s.b2;
  dc_[3] = s.a1;
  dc_[4] = s.a2;
}

void RingModDsp::resetState() {
  generator_.reset();
  main_.reset();
  modulatorOversampler_.reset();
  for (auto& channel : dcState_) channel[0] = channel[1] = 0.0;
  // Matches no listed source, so the next block counts its source as new.
  lastSource_ = -100000;
}

std::int32_t RingModDsp::source() const {
  const RingModDspModel* m = model();
  return m != nullptr ? m->modulator.current.load(std::memory_order_relaxed) : SineOscillator;
}

const StereoBlock* RingModDsp::sideInput(const ProcessContext& context, std::int32_t src) const {
  return src >= 0 ? context.auxInput(src) : nullptr;
}

// With a built-in source, a silent main input is enough, as the product is then zero. With a side
// input, that must be absent or silent as well.
bool RingModDsp::isInputSilent(ProcessContext& context) {
  if (!context.main.silent) return false;
  const std::int32_t src = source();
  if (src < 0) return true;
  const StereoBlock* side = sideInput(context, src);
  return side == nullptr || side->silent;
}

void RingModDsp::upsampleModulator(const float* left, const float* right, int n) {
  for (int k = 0; k < n; ++k) {
    const float in[4] = {left[k], right[k], 0.0f, 0.0f};
    // Each call yields two frames of four lanes, filling entries 2k and 2k + 1 of the buffer.
    modulatorOversampler_.interpolate(in, modulator_[2 * k].v);
  }
}

void RingModDsp::processAudio(ProcessContext& context) {
  RingModDspModel* model = this->model();
  if (model == nullptr) return;
  // The modulator buffer holds 128 doubled-rate frames, hence the limit of 64 per call.
  const int n = std::clamp(context.frames, 0, RingModGenerator::kMaxFrames / 2);
  if (n == 0) return;
  const std::int32_t src = source();
  if (src != lastSource_) {
    // A new source starts from a fresh voice: zero phase, noise from its first state, clear filters.
    reset();
    // Stored after the reset, because resetState() puts the marker value back.
    lastSource_ = src;
  }
  const float frequency = model->ownFloat(Frequency);
  const float spread = model->ownFloat(Spread);
  const int count = 2 * n;
  float* left = context.main.left;
  float* right = context.main.right;

  if (src == SineOscillator) {
    generator_.generateSine(modulator_, count, frequency, spread);
  } else if (src == LowPassNoise || src == BandPassNoise) {
    generator_.generateNoise(modulator_, count, spread, frequency);
    if (src == LowPassNoise)
      generator_.lowPassNoise(modulator_, count, frequency);
    else
      generator_.bandPassNoise(modulator_, count, frequency);
  } else {
    // "Self", an unknown source and a side input the block does not carry all take the input.
    const StereoBlock* side = sideInput(context, src);
    if (side != nullptr && side->left != nullptr && side->right != nullptr)
      upsampleModulator(side->left, side->right, n);
    else
      upsampleModulator(left, right, n);
  }
  // The modulator is complete before the loop below starts overwriting left and right, which
  // matters when the input modulates itself.
  generator_.shape(modulator_, count, model->ownFloat(Bias), model->ownFloat(Rectify), model->ownFloat(Mix));

  alignas(16) float up[8];
  alignas(16) float product[8];
  alignas(16) float down[4];
  for (int k = 0; k < n; ++k) {
    const float in[4] = {left[k], right[k], 0.0f, 0.0f};
    main_.interpolate(in, up);
    const float* m0 = modulator_[2 * k].v;
    const float* m1 = modulator_[2 * k + 1].v;
    // The first four values are the earlier doubled-rate frame, the last four the later one. Lanes
    // 2 and 3 are fed with zeros.
    for (int l = 0; l < 4; ++l) {
      product[l] = up[l] * m0[l];
      product[4 + l] = up[4 + l] * m1[l];
    }
    main_.decimate(product, down);
    float* outs[2] = {left + k, right + k};
    for (int ch = 0; ch < 2; ++ch) {
      double* w = dcState_[ch];
      const double y = static_cast<double>(down[ch]);
      // Direct form II: both channels share the coefficients, but each keeps its own two past
      // values of v.
      const double v = y - dc_[3] * w[0] - dc_[4] * w[1];
      const double out = dc_[0] * v + dc_[1] * w[0] + dc_[2] * w[1];
      w[1] = w[0];
      w[0] = v;
      *outs[ch] = static_cast<float>(out);
    }
  }
}

}  // namespace corvessa::ringmod
