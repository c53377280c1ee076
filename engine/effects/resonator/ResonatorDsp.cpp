#include "Resonator.h"

#include <corvessa/dsp/Finite.h>
#include <corvessa/dsp/ProcessContext.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace corvessa::resonator {

namespace {

// The loop of one block's settings.
struct ResonatorBlockLoop {
  float delayTime;  // seconds: the period less the two samples the read lies behind it
  float gain;       // feedback, negative for the odd-harmonic loop
};

ResonatorBlockLoop resonatorLoopFor(float pitch, float decay, bool square, float rate) {
  const LoopTimes times = loopTimes(pitchFrequency(pitch) * (square ? 2.0f : 1.0f), rate);
  const float g = std::exp2(-times.period / decay);
  return {std::max(times.period - times.twoSamples, 0.0f), square ? -g : g};
}

// The Catmull-Rom weights of the four samples, oldest first, as rows of powers of t: row 0 + t row 1
// + t^2 (row 2 + t row 3).
constexpr float kRow0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
constexpr float kRow1[4] = {-0.5f, 0.0f, 0.5f, 0.0f};
constexpr float kRow2[4] = {1.0f, -2.5f, 2.0f, -0.5f};
constexpr float kRow3[4] = {-0.5f, 1.5f, -1.5f, 0.5f};

}  // namespace

LoopTimes loopTimes(float loopFrequency, float rate) {
  // Both reciprocals in two lanes of one vector: the processor's estimate (its last bits are the
  // processor maker's) refined by one Newton step, r0 x (2 - d x r0), then 1 and 2 over them.
  const __m128 d = _mm_setr_ps(loopFrequency, rate, 1.0f, 1.0f);
  const __m128 r0 = _mm_rcp_ps(d);
  const __m128 r1 = _mm_mul_ps(r0, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(d, r0)));
  float lanes[4];
  _mm_storeu_ps(lanes, _mm_mul_ps(_mm_setr_ps(1.0f, 2.0f, 1.0f, 1.0f), r1));
  return {lanes[0], lanes[1]};
}

void ResonatorDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  delayBuffer_.setSampleRate(rate);
}

std::int32_t ResonatorDsp::tailSamples(double) {
  const ResonatorDspModel* m = model();
  const float pitch = m != nullptr ? m->ownFloat(PitchParameter) : 69.0f;
  const bool square = m != nullptr && (m->ownInt(TimbreParameter) & 1) != 0;
  // One loop period: the rate divided by the loop's frequency (a product with its reciprocal
  // rounds otherwise at a few pitches, 4.493 among them).
  return static_cast<std::int32_t>(sampleRate_ / (pitchFrequency(pitch) * (square ? 2.0f : 1.0f))) + 64;
}

void ResonatorDsp::rearmRamps() {
  feedbackRamp_.rearm();
  feedforwardRamp_.rearm();
  delayRamp_.rearm();
  dryRamp_.rearm();
  wetRamp_.rearm();
}

void ResonatorDsp::resetState() {
  rearmRamps();
  // Same rate: the rings keep their storage and only the start of the history is cleared, so
  // nothing written before the reset is read again.
  if (!delayBuffer_.left.empty()) delayBuffer_.setSampleRate(delayBuffer_.sampleRate);
}

void ResonatorDsp::onWake() { rearmRamps(); }

void ResonatorDsp::writeFrame(float left, float right) {
  DelayBuffer& b = delayBuffer_;
  b.writeLeft = (b.writeLeft + 1) & b.mask;
  b.fill = std::min(b.fill + 1, b.length);
  const auto w = static_cast<std::size_t>(b.writeLeft);
  b.left[w] = left;
  b.right[w] = right;
  if (b.writeLeft < DelayBuffer::kGuard) {
    b.left[w + static_cast<std::size_t>(b.length)] = left;
    b.right[w + static_cast<std::size_t>(b.length)] = right;
  }
}

void ResonatorDsp::processSilent(ProcessContext& context) {
  if (delayBuffer_.left.empty()) return;
  for (std::int32_t i = 0; i < context.frames; ++i) writeFrame(0.0f, 0.0f);
}

void ResonatorDsp::processAudio(ProcessContext& context) {
  ResonatorDspModel* m = model();
  if (m == nullptr || delayBuffer_.left.empty()) return;
  const std::int32_t n = context.frames;

  const bool square = (m->ownInt(TimbreParameter) & 1) != 0;
  // The read lies two samples behind the delay time, so the whole loop lasts one period.
  const ResonatorBlockLoop loop =
      resonatorLoopFor(m->ownFloat(PitchParameter), m->ownFloat(DecayParameter), square, sampleRate_);
  const float mix = m->ownFloat(MixParameter);
  delayRamp_.setTarget(loop.delayTime, n);
  feedbackRamp_.setTarget(loop.gain, n);
  feedforwardRamp_.setTarget((m->ownFloat(IntensityParameter) - 1.0f) * loop.gain, n);
  dryRamp_.setTarget(1.0f - mix, n);
  wetRamp_.setTarget(square ? mix : -mix, n);

  DelayBuffer& b = delayBuffer_;
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    const float time = delayRamp_.next();
    const float g = feedbackRamp_.next();
    const float ff = feedforwardRamp_.next();
    const float dry = dryRamp_.next();
    const float wet = wetRamp_.next();

    const float d = time * b.sampleRate;
    const auto whole = static_cast<std::int32_t>(d);
    const float frac = d - static_cast<float>(whole);
    const std::int32_t back = std::min(b.fill, whole + 3);
    const auto base = static_cast<std::size_t>((b.writeLeft - back) & b.mask);

    // Catmull-Rom between the second and third of four samples, oldest first.
    const float t = 1.0f - frac;
    const float t2 = t * t;
    float w[4];
    for (int k = 0; k < 4; ++k) w[k] = kRow0[k] + t * kRow1[k] + t2 * (kRow2[k] + t * kRow3[k]);
    const float* pl = b.left.data() + base;
    const float* pr = b.right.data() + base;
    const float yl = w[0] * pl[0] + w[1] * pl[1] + w[2] * pl[2] + w[3] * pl[3];
    const float yr = w[0] * pr[0] + w[1] * pr[1] + w[2] * pr[2] + w[3] * pr[3];

    const float xl = finiteOrZero(left[i]);
    const float xr = finiteOrZero(right[i]);
    const float vl = xl + g * yl;
    const float vr = xr + g * yr;
    writeFrame(vl, vr);
    left[i] = wet * (ff * vl + yl) + dry * xl;
    right[i] = wet * (ff * vr + yr) + dry * xr;
  }
}

}  // namespace corvessa::resonator
