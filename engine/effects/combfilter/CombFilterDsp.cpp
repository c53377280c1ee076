#include "CombFilter.h"

#include <corvessa/dsp/ProcessContext.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvessa::combfilter {

namespace {

constexpr int kTaps = 16;
constexpr float kPi = std::numbers::pi_v<float>;

}  // namespace

void tapWeights(float fraction, float weights[16]) {
  for (int group = 0; group < kTaps; group += 4) {
    float x[4];
    for (int k = 0; k < 4; ++k) x[k] = fraction - 8.0f + static_cast<float>(group + k);
    const __m128 px = _mm_mul_ps(_mm_set1_ps(kPi), _mm_loadu_ps(x));
    // The sinc's division, four taps at once: the processor's reciprocal estimate r0 of d = pi x
    // (its last bits are the processor maker's) refined by one Newton step, r0 (2 - d r0).
    const __m128 r0 = _mm_rcp_ps(px);
    const __m128 r1 = _mm_mul_ps(r0, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(px, r0)));
    float pxs[4], reciprocal[4];
    _mm_storeu_ps(pxs, px);
    _mm_storeu_ps(reciprocal, r1);
    for (int k = 0; k < 4; ++k) {
      // The Hann window, 0 from |x| = 8 on, times the sinc, 1 where pi x is 0. The sine and
      // cosine are the math library's single-precision ones, lane by lane: the four-lane vector
      // sine and cosine of the system math library the weights were first drawn with are not
      // part of Linux's, and these give the same single-precision accuracy.
      const float u = std::clamp(x[k] * (kPi / 8.0f), -kPi, kPi);
      const float window = 0.5f + 0.5f * std::cos(u);
      const float sinc = pxs[k] == 0.0f ? 1.0f : std::sin(pxs[k]) * reciprocal[k];
      weights[group + k] = window * sinc;
    }
  }
}

void CombDelayLine::resize(float sampleRate) {
  rate = sampleRate;
  // Room for the longest delay (rate / 20) plus the window and the look-ahead: the mask is the
  // smallest all-ones value not below that, so a need of exactly 2^k entries gets 2^(k+1).
  auto v = static_cast<std::uint32_t>(std::ceil(sampleRate * 0.051f)) + kGuard;
  for (int shift = 1; shift < 32; shift <<= 1) v |= v >> shift;
  mask = static_cast<std::int32_t>(v);
  size = mask + 1;
  if (leftLength != size) {
    left.reset(new float[static_cast<std::size_t>(size + kGuard)]);
    leftLength = size;
  }
  if (rightLength != size) {
    right.reset(new float[static_cast<std::size_t>(size + kGuard)]);
    rightLength = size;
  }
  clearHistory();
}

void CombDelayLine::clearHistory() {
  writeIndex = kGuard;
  filled = kGuard;
  for (float* ring : {left.get(), right.get()}) {
    if (ring == nullptr) continue;
    std::fill(ring, ring + kGuard + 1, 0.0f);
    std::fill(ring + size, ring + size + kGuard, 0.0f);
  }
}

void CombFilterDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  line_.resize(rate);
}

std::int32_t CombFilterDsp::tailSamples(double) { return static_cast<std::int32_t>(sampleRate_ * 0.05f) + 64; }

void CombFilterDsp::resetState() {
  gainRamp_.rearm();
  delayRamp_.rearm();
  glideJump_ = true;
  line_.clearHistory();
}

// The delay for this block: long delays move in whole samples, and a new target is reached
// linearly within the glide time, in steps of one block.
float CombFilterDsp::nextDelay(std::int32_t frames) {
  float d = sampleRate_ / model()->ownFloat(CutoffParameter);
  if (d > 1000.0f) d = std::floor(d + 0.5f);
  if (std::fabs(d - glideLastTarget_) >= 1.1920929e-7f) {
    glideStart_ = glidedDelay_;
    glideProgress_ = 0.0f;
  }
  glideLastTarget_ = d;
  if (glideJump_) {
    glideProgress_ = 1.0f;
    glideJump_ = false;
  } else if (glideProgress_ < 1.0f) {
    glideProgress_ += static_cast<float>(frames) / (sampleRate_ * glideTime_);
    if (glideProgress_ < 1.0f) d = glideStart_ + (d - glideStart_) * glideProgress_;
  }
  glidedDelay_ = d;
  return d;
}

void CombFilterDsp::processAudio(ProcessContext& context) {
  CombFilterDspModel* m = model();
  if (m == nullptr || line_.left == nullptr) return;
  const std::int32_t n = context.frames;

  float g = m->ownFloat(MixParameter);
  if ((m->ownInt(PolarityParameter) & 1) != 0) g = -g;
  const float gr = (m->ownInt(StereoParameter) & 1) != 0 ? -g : g;
  gainRamp_.setTarget({g, gr}, n);
  delayRamp_.setTarget(nextDelay(n), n);

  CombDelayLine& line = line_;
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t s = 0; s < n; ++s) {
    const float delay = delayRamp_.next();
    const auto& gains = gainRamp_.readAfterAdvance();

    line.writeIndex = (line.writeIndex + 1) & line.mask;
    line.filled = std::min(line.size, line.filled + 1);
    line.left[static_cast<std::size_t>(line.writeIndex)] = left[s];
    line.right[static_cast<std::size_t>(line.writeIndex)] = right[s];
    if (line.writeIndex < CombDelayLine::kGuard) {
      line.left[static_cast<std::size_t>(line.writeIndex + line.size)] = left[s];
      line.right[static_cast<std::size_t>(line.writeIndex + line.size)] = right[s];
    }

    const auto direct = static_cast<std::size_t>((line.writeIndex - std::min(line.filled, kLatency)) & line.mask);
    const float directL = line.left[direct];
    const float directR = line.right[direct];

    const float position = std::max(delay, 0.0f) + static_cast<float>(kLatency);
    const auto whole = static_cast<std::int32_t>(position);
    const float fraction = position - static_cast<float>(whole);
    // Until enough history is filled the window rests on the zeroed entries: silence.
    const auto start = static_cast<std::size_t>((line.writeIndex - std::min(line.filled, whole + 8)) & line.mask);
    const float* wl = line.left.get() + start;
    const float* wr = line.right.get() + start;
    float w[kTaps];
    tapWeights(fraction, w);
    float wetL = 0.0f;
    float wetR = 0.0f;
    for (int t = 0; t < kTaps; ++t) {
      wetL += wl[t] * w[t];
      wetR += wr[t] * w[t];
    }
    left[s] = directL + gains[0] * wetL;
    right[s] = directR + gains[1] * wetR;
  }
}

}  // namespace corvessa::combfilter
