// Bitcrush's signal path, one host frame at a time at the oversampled rate.
#include "Bitcrush.h"

#include <corvessa/dsp/Finite.h>
#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

namespace corvessa::bitcrush {

namespace {

// Each block turns the parameters into a hold step, quantiser levels, filter cutoffs and ramp
// targets, then oversamples, crushes, decimates and mixes frame by frame. The countdown, held
// values and previous inputs persist between calls, so a hold can span blocks. The ramp targets
// must be set before the loop, which draws from both ramps. After a reset the first block sets the
// cutoffs directly; later ones glide.
constexpr double kLn22000 = 9.998797732340453;
constexpr float kTiny = 0x1p-20f;

}  // namespace

// Inside a constructor the virtual call runs this class's own resetState.
BitcrushDsp::BitcrushDsp() : oversampler_(150000.0f, 20000.0, 20000.0, 45.0f) { resetState(); }

void BitcrushDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  oversampler_.setSampleRate(rate);
  reset();
}

void BitcrushDsp::resetState() {
  oversampler_.reset();
  quantizeRamp_.rearm();
  mixRamp_.rearm();
  // The fixed seed makes dithered output repeat after a reset.
  random_.setSeed(1);
  heldValue_[0] = heldValue_[1] = 0.0f;
  previousInput_[0] = previousInput_[1] = 0.0f;
  holdCountdown_ = 0.0;
  cutoffsPending_ = true;
}

// Filters, random sequence, held values and countdown are left as they were.
void BitcrushDsp::onWake() {
  quantizeRamp_.rearm();
  mixRamp_.rearm();
}

void BitcrushDsp::processAudio(ProcessContext& context) {
  const BitcrushDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  const float rate = m->ownFloat(Rate);
  const float bits = m->ownFloat(Bits);
  const float adc = m->ownFloat(AdcQuality);
  const float dac = m->ownFloat(DacQuality);
  const float dither = m->ownFloat(Dither);

  const std::int32_t factor = oversampler_.factor();
  // The share of a hold period in one oversampled frame: 11025 Hz at 176400 Hz gives 0.0625, a new
  // value every 16 frames.
  const double t = static_cast<double>(rate) / static_cast<double>(oversampler_.oversampledRate());
  const bool hold = rate < 44100.0f && t < 1.0;
  const float levels = std::exp2(bits - 1.0f);
  const double cmax = std::min(0.499 * static_cast<double>(sampleRate_), 22000.0);

  double adcCutoff = cmax, dacCutoff = cmax;
  if (hold) {
    // Quality moves the cutoff geometrically from 22000 Hz at 0 to half the Rate at 1: Rate 2000
    // at quality 0.5 gives about 4690 Hz.
    const double a = std::log(static_cast<double>(rate) * 0.5) - kLn22000;
    adcCutoff = std::min(std::exp(static_cast<double>(adc) * a + kLn22000), cmax);
    dacCutoff = std::min(cmax, std::exp(static_cast<double>(dac) * a + kLn22000));
  } else {
    heldValue_[0] = heldValue_[1] = 0.0f;
    previousInput_[0] = previousInput_[1] = 0.0f;
    holdCountdown_ = 0.0;
  }
  if (cutoffsPending_)
    oversampler_.setCutoffs(adcCutoff, dacCutoff);
  else
    oversampler_.glideCutoffs(n, adcCutoff, dacCutoff);

  mixRamp_.setTarget(m->ownFloat(Mix), n);
  // This ramp advances once per oversampled frame, the mix ramp once per host frame.
  quantizeRamp_.setTarget(m->ownFloat(Quantize), n * factor);
  // The step is read after setTarget, so a Quantize still fading to zero keeps the quantiser
  // running.
  const bool bypassQuantizer = (m->ownFloat(Quantize) < kTiny && quantizeRamp_.step() == 0.0f) || bits >= 16.0f - 0x1p-20f;
  const float lo = 0.5f - dither * 0.5f, hi = 0.5f + dither * 0.5f;
  const double inverseT = 1.0 / t;

  float* left = context.main.left;
  float* right = context.main.right;
  float in[Oversampler::kFrameWidth];
  float work[Oversampler::kMaxFactor * Oversampler::kFrameWidth];
  float out[Oversampler::kFrameWidth];
  for (std::int32_t i = 0; i < n; ++i) {
    const float mix = mixRamp_.next();
    const float r = random_.nextFloat(lo, hi);
    // A NaN or infinity would otherwise linger in the held values.
    const float d[2] = {finiteOrZero(left[i]), finiteOrZero(right[i])};
    in[0] = d[0];
    in[1] = d[1];
    in[2] = in[3] = 0.0f;
    oversampler_.upsample(work, in, 1);
    for (std::int32_t j = 0; j < factor; ++j) {
      const float q = quantizeRamp_.next();
      float* x = work + j * Oversampler::kFrameWidth;
      auto crush = [&](float y) {
        return bypassQuantizer ? y : quantise(y, q, levels, r);
      };
      if (hold) {
        holdCountdown_ -= t;
        if (holdCountdown_ > 0.0) {
          const float xl = x[0], xr = x[1];
          x[0] = heldValue_[0];
          x[1] = heldValue_[1];
          previousInput_[0] = xl;
          previousInput_[1] = xr;
        } else {
          // The hold instant falls inside this frame: u is the part of the frame after it.
          const float u = static_cast<float>(-holdCountdown_ * inverseT);
          for (int c = 0; c < 2; ++c) {
            const float xc = x[c];
            // With t = 0.125 and a countdown of -0.025, u is 0.2: the sample taken is 20% previous
            // and 80% current input, and the output is 80% old and 20% new held value.
            const float s = crush(xc + u * (previousInput_[c] - xc));
            x[c] = heldValue_[c] + u * (s - heldValue_[c]);
            heldValue_[c] = s;
            previousInput_[c] = xc;
          }
          // As t is below 1, this makes the countdown positive again, so a frame has at most one
          // hold instant.
          holdCountdown_ += 1.0;
        }
      } else {
        x[0] = crush(x[0]);
        x[1] = crush(x[1]);
      }
    }
    oversampler_.downsample(out, work, 1);
    left[i] = d[0] + mix * (out[0] - d[0]);
    right[i] = d[1] + mix * (out[1] - d[1]);
  }
  cutoffsPending_ = false;
}

}  // namespace corvessa::bitcrush
