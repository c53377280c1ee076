#include "CombFilter.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvessa::combfilter {

namespace {

constexpr int kTaps = 16;
constexpr float kPi = std::numbers::pi_v<float>;

// Hann-windowed sinc at distance x from the wanted position; 0 from |x| = 8 on. The sinc's
// division is an exact division in place of a reciprocal estimate refined by one Newton step: the estimate's
// bits are the processor's own (they differ between makers), and the refined value only comes
// within an ulp or two of this quotient: the exact one gives the same result on every processor.
float tapWeight(float x) {
  const float u = std::clamp(x * (kPi / 8.0f), -kPi, kPi);
  const float window = 0.5f + 0.5f * std::cos(u);
  const float px = kPi * x;
  const float sinc = px == 0.0f ? 1.0f : std::sin(px) / px;
  return window * sinc;
}

}  // namespace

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
    float wetL = 0.0f;
    float wetR = 0.0f;
    for (int t = 0; t < kTaps; ++t) {
      const float w = tapWeight(fraction - 8.0f + static_cast<float>(t));
      wetL += wl[t] * w;
      wetR += wr[t] * w;
    }
    left[s] = directL + gains[0] * wetL;
    right[s] = directR + gains[1] * wetR;
  }
}

}  // namespace corvessa::combfilter
