/*
 * Runs the chorus: input goes into a delay ring and comes back through taps whose delays follow a
 * sine LFO. Delay and Depth are smoothed twice, first by a ChorusGlide step per block, then by a
 * BlockRamp that supplies a value per sample; Spread and Mix use the ramp alone. Each sample is
 * written before the taps are read. A reset clears the ring and the phase and rearms the
 * smoothing, a wake only rearms, and silent blocks just move the phase on.
 */
#include "Chorus.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

namespace corvessa::chorus {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kInverseTwoPi = 0.15915494f;
constexpr float kPi = 3.1415927f;
constexpr float kThirdTurn = 2.0943952f;

// Brings a phase into one turn from 0 to 2 pi. Rounding down also handles negatives: -1 becomes
// about 5.28.
float wrapPhase(float p) { return p - std::floor(p * kInverseTwoPi) * kTwoPi; }

}  // namespace

// Returns the value for the end of this block. A new target restarts the glide from wherever it
// stands, so a change halfway causes no step. With time at 0.05, 480 frames at 48000 Hz add 0.2 to
// progress, and the target is reached in five calls.
float ChorusGlide::next(float target, std::int32_t frames, float sampleRate) {
  if (std::fabs(target - previousTarget) >= 1.1920929e-7f) {
    start = current;
    progress = 0.0f;
  }
  previousTarget = target;
  // The first call after a rearm takes the target whole, with no glide from a stale value.
  if (first) {
    current = target;
    progress = 1.0f;
    first = false;
  } else if (progress < 1.0f) {
    progress += static_cast<float>(frames) / sampleRate / time;
    current = progress < 1.0f ? start + (target - start) * progress : target;
  }
  return current;
}

void ChorusDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  // The line learns its rate before the reset, because clearRings works from line_.length.
  line_.setSampleRate(rate);
  reset();
}

// The longest tap is Depth plus Delay, reached when the LFO peaks. At 0.004 s each and 48000 Hz
// that is 384 samples, and 64 more make 448.
std::int32_t ChorusDsp::tailSamples(double) {
  const ChorusDspModel* m = model();
  if (m == nullptr) return 64;
  // The records come back through the normalised curve a few ulps off; the small guard keeps a
  // whole number of samples (0.008 s at 48 kHz) from losing one to the truncation.
  return static_cast<std::int32_t>((m->ownFloat(Depth) + m->ownFloat(Delay)) * sampleRate_ + 0.001f) + 64;
}

void ChorusDsp::rearm() {
  delayGlide_.first = depthGlide_.first = true;
  for (effects::BlockRamp* r : {&delay_, &depth_, &spread_, &mix_}) r->rearm();
}

// Four zeros are enough, not the whole ring. Write position and fill both start at 3 and advance
// together, so during the first lap the clamp in read stops at index 0 and older contents stay out
// of reach.
void ChorusDsp::clearRings() {
  line_.writeLeft = line_.writeRight = 3;
  line_.fill = 3;
  if (line_.length <= 0) return;
  for (auto* ring : {&line_.left, &line_.right}) {
    std::fill_n(ring->begin(), 4, 0.0f);
    std::fill_n(ring->begin() + line_.length, DelayBuffer::kGuard, 0.0f);
  }
}

void ChorusDsp::resetState() {
  phase_ = 0.0f;
  rearm();
  clearRings();
}

void ChorusDsp::onWake() { rearm(); }

void ChorusDsp::processSilent(ProcessContext& context) {
  const ChorusDspModel* m = model();
  if (m == nullptr) return;
  // The LFO moves by the whole block at once, keeping its timing through silence.
  phase_ = wrapPhase(phase_ + static_cast<float>(context.frames) * kTwoPi * m->ownFloat(Rate) / sampleRate_);
}

void ChorusDsp::write(float left, float right) {
  // One write position for both channels: advance, store, mirror the first three samples.
  const std::int32_t p = (line_.writeLeft + 1) & line_.mask;
  line_.writeLeft = line_.writeRight = p;
  line_.fill = std::min(line_.length, line_.fill + 1);
  line_.left[static_cast<std::size_t>(p)] = left;
  line_.right[static_cast<std::size_t>(p)] = right;
  // The mirrored samples let read take four neighbours in a row across the ring's end without
  // masking each index.
  if (p < DelayBuffer::kGuard) {
    line_.left[static_cast<std::size_t>(p + line_.length)] = left;
    line_.right[static_cast<std::size_t>(p + line_.length)] = right;
  }
}

float ChorusDsp::read(const float* ring, float d) const {
  const float whole = std::trunc(d);
  // The clamp to fill keeps a long delay from reaching past the oldest sample written.
  const std::int32_t k = std::min(static_cast<std::int32_t>(whole) + 3, line_.fill);
  const float* y = ring + ((line_.writeLeft - k) & line_.mask);
  // The weights sum to 1. A fraction of 0.25 gives t = 0.75, three quarters of the way from y[1]
  // to y[2].
  const float t = 1.0f - (d - whole);
  const float t2 = t * t;
  const float w0 = t * -0.5f + t2 * (t * -0.5f + 1.0f);
  const float w1 = 1.0f + t2 * (t * 1.5f - 2.5f);
  const float w2 = t * 0.5f + t2 * (t * -1.5f + 2.0f);
  const float w3 = t2 * (t * 0.5f - 0.5f);
  return w0 * y[0] + w1 * y[1] + w2 * y[2] + w3 * y[3];
}

void ChorusDsp::processAudio(ProcessContext& context) {
  ChorusDspModel* m = model();
  const std::int32_t n = context.frames;
  // Without a ring the input passes unchanged.
  if (m == nullptr || line_.length <= 0 || n <= 0) return;
  const float fs = sampleRate_;

  const float glidedDelay = delayGlide_.next(m->ownFloat(Delay), n, fs);
  const float glidedDepth = depthGlide_.next(m->ownFloat(Depth), n, fs);
  const bool three = (m->ownInt(Taps) & 1) != 0;
  delay_.setTarget(glidedDelay, n);
  depth_.setTarget(glidedDepth, n);
  spread_.setTarget(m->ownFloat(Spread), n);
  mix_.setTarget(m->ownFloat(Mix), n);
  // Wrapping once per block keeps the phase small enough for sin to stay accurate.
  phase_ = wrapPhase(phase_);
  const float increment = m->ownFloat(Rate) * kTwoPi / fs;

  const float* ringL = line_.left.data();
  const float* ringR = line_.right.data();
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    phase_ += increment;
    const float D = delay_.next();
    const float W = depth_.next();
    const float S = spread_.next();
    const float M = mix_.next();
    const float inL = left[i];
    const float inR = right[i];
    write(inL, inR);
    if (!three) {
      const float a = 0.5f * std::sin(phase_) + 0.5f;
      const float b = 0.5f * std::sin(phase_ + S * kPi) + 0.5f;
      // The LFO term runs from 0 to 1, so with D and W at 0.004 s and 48000 Hz the tap moves
      // between 192 and 384 samples.
      const float tapL = read(ringL, (a * W + D) * fs);
      const float tapR = read(ringR, (b * W + D) * fs);
      // Full Mix is half input, half tap here, whereas the three-voice branch reaches the taps
      // alone.
      left[i] = inL + (tapL - inL) * 0.5f * M;
      right[i] = inR + (tapR - inR) * 0.5f * M;
    } else {
      const float s1 = 0.5f * std::sin(phase_) + 0.5f;
      const float s2 = 0.5f * std::sin(phase_ + kThirdTurn) + 0.5f;
      const float s3 = 0.5f * std::sin(phase_ - kThirdTurn) + 0.5f;
      const float d1 = s1 * W * fs;
      const float d2 = (s2 * W + 0.5f * D) * fs;
      const float d3 = (s3 * W + D) * fs;
      const float L1 = read(ringL, d1), L2 = read(ringL, d2), L3 = read(ringL, d3);
      const float R1 = read(ringR, d1), R2 = read(ringR, d2), R3 = read(ringR, d3);
      // Spread at 1 removes the third tap of each sum; at 0 both sides use three.
      const float wetL = 0.6f * (L2 + R1 + (1.0f - S) * L3);
      const float wetR = 0.6f * (R3 + L1 + (1.0f - S) * R2);
      left[i] = inL + (wetL - inL) * M;
      right[i] = inR + (wetR - inR) * M;
    }
  }
}

}  // namespace corvessa::chorus
