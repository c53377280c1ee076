// Haas's signal path: two whole-sample delay lines, a 50 ms glide of the delay time and a
// per-block crossfade of the delayed side.
#include "Haas.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

namespace corvessa::haas {

void MonoDelayLine::setSampleRate(float rate) {
  sampleRate_ = rate;
  const float c = std::ceil(maxTime_ * rate);
  // The smallest power of two above c + 3; a line never holds more than a second at 1 MHz.
  std::uint32_t v = static_cast<std::uint32_t>(std::clamp(c, 0.0f, 1048576.0f)) + 3u;
  // Each shift copies the top set bit further down until every lower bit is set. At 44100 Hz, 4410
  // + 3 = 4413 becomes 8191, and adding 1 gives 8192.
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  const std::int32_t size = static_cast<std::int32_t>(v + 1u);
  if (size != size_) {
    std::vector<float>(static_cast<std::size_t>(size) + 3u, 0.0f).swap(buffer_);
    size_ = size;
    mask_ = size - 1;
  }
  clear();
}

void MonoDelayLine::clear() {
  if (size_ == 0) return;
  // Slots 0 to 3 are zeroed and read() limits the delay to filled_, so older samples left in the
  // ring stay out of reach. After 100 writes a read at 4410 is cut to 103 and lands on slot 0.
  writeIndex_ = filled_ = 3;
  for (int i = 0; i <= 3; ++i) buffer_[static_cast<std::size_t>(i)] = 0.0f;
  for (int i = 0; i < 3; ++i) buffer_[static_cast<std::size_t>(size_ + i)] = 0.0f;
}

HaasDsp::HaasDsp() {
  delayRamp_.rearm();
  channelRamp_.rearm();
}

void HaasDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  leftLine_.setSampleRate(rate);
  rightLine_.setSampleRate(rate);
}

std::int32_t HaasDsp::tailSamples(double) {
  const HaasDspModel* m = model();
  const float delay = m != nullptr ? m->ownFloat(Delay) : 0.005f;
  return static_cast<std::int32_t>(sampleRate_ * delay) + 64;
}

void HaasDsp::resetState() {
  glideJump_ = true;
  delayRamp_.rearm();
  channelRamp_.rearm();
  leftLine_.clear();
  rightLine_.clear();
}

// Unlike resetState(), this keeps the lines, because processSilent() has been feeding them zeros.
void HaasDsp::onWake() {
  glideJump_ = true;
  delayRamp_.rearm();
  channelRamp_.rearm();
}

void HaasDsp::processSilent(ProcessContext& context) {
  // The lines stay in step with time while the effect sleeps.
  if (leftLine_.size() == 0) return;
  for (std::int32_t i = 0; i < context.frames; ++i) {
    leftLine_.write(0.0f);
    rightLine_.write(0.0f);
  }
}

void HaasDsp::processAudio(ProcessContext& context) {
  const HaasDspModel* m = model();
  if (m == nullptr || leftLine_.size() == 0) return;
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  const float sel = (m->ownInt(Channel) & 1) != 0 ? 1.0f : 0.0f;
  const float target = m->ownFloat(Delay);

  // A new target restarts the glide from the delay reached so far, so a change in mid-glide does
  // not jump.
  if (std::fabs(target - glideLastTarget_) >= 0x1p-23f) {
    glideStart_ = glidedDelay_;
    glideProgress_ = 0.0f;
  }
  glideLastTarget_ = target;
  if (glideJump_) {
    glidedDelay_ = target;
    glideProgress_ = 1.0f;
    glideJump_ = false;
  } else if (glideProgress_ < 1.0f) {
    // At 44100 Hz a block of 64 adds 64 / 2205, about 0.029, so a glide ends in its 35th block.
    glideProgress_ += static_cast<float>(n) / (sampleRate_ * glideTime_);
    glidedDelay_ = glideProgress_ < 1.0f ? glideStart_ + (target - glideStart_) * glideProgress_ : target;
  } else {
    glidedDelay_ = target;
  }

  delayRamp_.setTarget(glidedDelay_, n);
  channelRamp_.setTarget(sel, n);
  float* left = context.main.left;
  float* right = context.main.right;
  const float rateL = leftLine_.sampleRate(), rateR = rightLine_.sampleRate();
  for (std::int32_t i = 0; i < n; ++i) {
    const float d = delayRamp_.next();
    const float s = channelRamp_.next();
    const float xl = left[i], xr = right[i];
    // Writing comes before reading, so a delay of 0 returns the current sample.
    leftLine_.write(xl);
    rightLine_.write(xr);
    const float yl = leftLine_.read(static_cast<std::int32_t>(d * rateL + 0.5f));
    const float yr = rightLine_.read(static_cast<std::int32_t>(d * rateR + 0.5f));
    // With s at 0 the left side is fully delayed and the right is dry; at 1 it is the reverse.
    // Both lines run either way.
    left[i] = xl + (1.0f - s) * (yl - xl);
    right[i] = xr + s * (yr - xr);
  }
}

}  // namespace corvessa::haas
