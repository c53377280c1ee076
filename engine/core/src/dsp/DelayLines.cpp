/*
 * Stereo delay rings sized to powers of two, so a bit mask replaces the modulo. The unison line
 * turns each input sample into two ring entries, the sample itself and an interpolated half-step,
 * and reads fractional times from that doubled grid. It writes backwards, so a positive offset
 * from writePos_ reaches older audio. setSampleRate must run before any write or read, because it
 * sizes the rings and sets the mask.
 */
#include <corvessa/dsp/DelayLines.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvessa {

// The result is strictly greater than n, so 7 gives 8 but 8 gives 16.
std::int32_t nextPowerOfTwoAbove(std::int64_t n) {
  std::int64_t p = 1;
  while (p <= n) p <<= 1;
  return static_cast<std::int32_t>(p);
}

namespace {
double sincPi(double x) {
  if (x == 0.0) return 1.0;
  return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}
}  // namespace

UnisonDelayLine::UnisonDelayLine(float maxTime) : maxTime_(maxTime) {
  for (int k = 0; k < kTaps; ++k) {
    // Using k + 1 over 33 keeps the window above zero at k = 0. Taps 15 and 16 sit half a sample
    // either side of the sinc centre.
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (k + 1) / 33.0);
    taps_[k] = static_cast<float>(sincPi(k - 15.5) * window);
  }
}

void UnisonDelayLine::setSampleRate(float rate) {
  sampleRate_ = rate;
  const std::int64_t a = 2 * static_cast<std::int64_t>(std::ceil(rate * maxTime_)) + 31;
  const std::int32_t length = nextPowerOfTwoAbove(a);
  // An unchanged length keeps the stored audio and the write position.
  if (length != length_) {
    length_ = length;
    mask_ = length - 1;
    ringLeft_.assign(static_cast<std::size_t>(length) + 16, 0.0f);
    ringRight_.assign(static_cast<std::size_t>(length) + 16, 0.0f);
    writePos_ = 0;
  }
}

void UnisonDelayLine::clear() {
  writePos_ = 0;
  std::fill_n(ringLeft_.begin(), length_, 0.0f);
  std::fill_n(ringRight_.begin(), length_, 0.0f);
  historyPos_ = 0;
  history_.fill(0.0f);
}

void UnisonDelayLine::write(float left, float right) {
  historyPos_ = (historyPos_ + 31) & 31;
  // Each sample is stored twice, 32 apart, so hl[0] to hl[31] is one contiguous run, newest first,
  // with no wrap.
  history_[historyPos_] = history_[historyPos_ + 32] = left;
  history_[64 + historyPos_] = history_[64 + historyPos_ + 32] = right;
  const float* hl = history_.data() + historyPos_;
  const float* hr = history_.data() + 64 + historyPos_;

  writePos_ = (writePos_ - 1) & mask_;
  ringLeft_[writePos_] = hl[16];
  ringRight_[writePos_] = hr[16];

  float sl = 0.0f, sr = 0.0f;
  for (int k = 0; k < kTaps; ++k) {
    sl += taps_[k] * hl[k];
    sr += taps_[k] * hr[k];
  }
  // The midpoint lies 15.5 samples back, newer than hl[16], so it has to be written second.
  writePos_ = (writePos_ - 1) & mask_;
  ringLeft_[writePos_] = sl;
  ringRight_[writePos_] = sr;
}

std::pair<float, float> UnisonDelayLine::readNearest(float time, float offset) const {
  const float x = (time * sampleRate_ + offset) * 2.0f + 1.0f;
  const auto i = static_cast<std::int32_t>(std::round(x));  // halves away from zero
  const std::int32_t pos = (writePos_ + i) & mask_;
  return {ringLeft_[pos], ringRight_[pos]};
}

std::pair<float, float> UnisonDelayLine::readCubic(float time, float offset) {
  // base can reach length_ - 1, and the four-point read then touches length_ + 2. These copies
  // make that read wrap to the start.
  for (int k = 0; k < 4; ++k) {
    ringLeft_[length_ + k] = ringLeft_[k];
    ringRight_[length_ + k] = ringRight_[k];
  }
  const float x = (time * sampleRate_ + offset) * 2.0f;
  const float fi = std::floor(x);
  const float t = x - fi;
  const std::int32_t base = (writePos_ + static_cast<std::int32_t>(fi)) & mask_;
  const float t2 = t * t, t3 = t2 * t;
  const float w0 = -0.5f * t + t2 - 0.5f * t3;
  const float w1 = 1.0f - 2.5f * t2 + 1.5f * t3;
  const float w2 = 0.5f * t + 2.0f * t2 - 1.5f * t3;
  const float w3 = -0.5f * t2 + 0.5f * t3;
  const float* l = ringLeft_.data() + base;
  const float* r = ringRight_.data() + base;
  return {w0 * l[0] + w1 * l[1] + w2 * l[2] + w3 * l[3], w0 * r[0] + w1 * r[1] + w2 * r[2] + w3 * r[3]};
}

void DelayBuffer::setSampleRate(float rate) {
  sampleRate = rate;
  length = nextPowerOfTwoAbove(static_cast<std::int64_t>(std::ceil(maxTime * rate)) + 3);
  mask = length - 1;
  // length + 3 guard samples + one spare, so a four-point read from the last sample stays inside.
  const auto storage = static_cast<std::size_t>(length) + kGuard + 1;
  if (lengthLeft != length) {
    left.assign(storage, 0.0f);
    lengthLeft = length;
  }
  if (lengthRight != length) {
    right.assign(storage, 0.0f);
    lengthRight = length;
  }
  for (auto* ring : {&left, &right}) {
    std::fill_n(ring->begin(), 4, 0.0f);
    std::fill(ring->begin() + length, ring->end(), 0.0f);
  }
  writeLeft = writeRight = 3;
  fill = 3;
}

}  // namespace corvessa
