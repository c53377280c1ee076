// The Tape Stop's processing: a 2 s ring, a direct path 7 samples late, and a stop head and a start
// head that read the ring at a growing lag through a windowed sinc while the motor slows down or
// speeds up. 5 ms smoothstep gains hand the sound from path to path; each head has a DC blocker
// whose corner rises as the tape slows.
#include "TapeStop.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvessa::tapestop {

namespace {

constexpr std::int32_t kMirror = 15;

double smoothstep(double x) { return x * x * (3.0 - 2.0 * x); }

double towards(double value, double target, double step) {
  if (value < target) value += step;
  else if (value > target) value -= step;
  return std::clamp(value, 0.0, 1.0);
}

}  // namespace

// The sinc first, then times the window: the product in that order decides the last bit.
float detail::tapWeight(float x) {
  constexpr float pi = std::numbers::pi_v<float>;
  const float w = 0.5f + 0.5f * std::cos(std::clamp(x * pi / 8.0f, -pi, pi));
  const float sinc = x == 0.0f ? 1.0f : std::sin(pi * x) / (pi * x);
  return sinc * w;
}

void TapeStopDsp::setSampleRate(float rate) {
  rate_ = rate;
  const std::int64_t need = static_cast<std::int64_t>(std::ceil(2.0 * static_cast<double>(rate))) + 16;
  std::int32_t n = 16;
  while (n < need) n *= 2;
  if (n != length_) {
    for (auto& channel : ring_) channel.reset(new float[static_cast<std::size_t>(n + kMirror)]());
    length_ = n;
    mask_ = n - 1;
  }
  emptyRing();
}

void TapeStopDsp::emptyRing() {
  if (length_ == 0) return;
  for (auto& channel : ring_) {
    float* p = channel.get();
    std::fill(p, p + 16, 0.0f);
    std::fill(p + length_, p + length_ + kMirror, 0.0f);
  }
  write_ = held_ = kMirror;
}

std::int32_t TapeStopDsp::tailSamples(double) {
  const TapeStopDspModel* m = model();
  if (m == nullptr) return 64;
  const float longest = std::max(m->ownFloat(StopTime), m->ownFloat(StartTime));
  // The single-precision product, truncated (the times are at most a few seconds, so it fits).
  return static_cast<std::int32_t>(longest * rate_) + 64;
}

void TapeStopDsp::resetState() {
  emptyRing();
  stopHeld_[0] = stopHeld_[1] = 0.0f;
  stop_ = Head{};
  start_ = Head{};
  direct_ = 0.0;
  firstBlock_ = true;
}

TapeStopDsp::BlockSetup TapeStopDsp::beginBlock() {
  const TapeStopDspModel* m = model();
  BlockSetup b{};
  b.play = (m->ownInt(Play) & 1) != 0;
  if (firstBlock_) {
    motor_ = b.play ? 1.0 : 0.0;
    firstBlock_ = false;
  }
  const double dt = static_cast<double>(1.0f / rate_);
  if (b.play) {
    b.stopTarget = 0.0;
    b.startTarget = motor_ != 1.0 ? 1.0 : 0.0;
    b.directTarget = motor_ == 1.0 ? 1.0 : 0.0;
    b.slope = dt / static_cast<double>(m->ownFloat(StartTime));
  } else {
    b.stopTarget = motor_ != 0.0 ? 1.0 : 0.0;
    b.startTarget = 0.0;
    b.directTarget = 0.0;
    b.slope = -dt / static_cast<double>(m->ownFloat(StopTime));
    // From full speed the stop head takes over from the direct path at once, at lag 0.
    if (motor_ == 1.0 && stop_.gain == 0.0) {
      stop_.lag = 0.0;
      stop_.gain = 1.0;
    }
  }
  if (stop_.gain == 0.0) stop_.lag = 0.0;
  if (start_.gain == 0.0) start_.lag = 0.0;
  b.a = std::exp(-44.125f * (1.0f / rate_));
  b.b = std::exp(-443.22f * (1.0f / rate_));
  return b;
}

void TapeStopDsp::endBlock(double lagSum) {
  stop_.lag += lagSum;
  start_.lag += lagSum;
  TapeStopDspModel* m = model();
  const double speed = 1.0 - std::pow(1.0 - motor_, static_cast<double>(m->ownFloat(Curve)));
  m->publishOwn(CurrentSpeed, static_cast<float>(speed));
}

void TapeStopDsp::processSilent(ProcessContext& context) {
  if (model() == nullptr || length_ == 0) return;
  const BlockSetup b = beginBlock();
  stop_.gain = b.stopTarget;
  start_.gain = b.startTarget;
  direct_ = b.directTarget;
  stop_.state[0] = stop_.state[1] = start_.state[0] = start_.state[1] = 0.0f;
  motor_ = std::clamp(motor_ + b.slope * context.frames, 0.0, 1.0);
  endBlock(0.0);
}

void TapeStopDsp::interpolate(double lag, float& left, float& right) const {
  // A lag beyond the ring is read at the oldest sample the ring holds; the bound also keeps the
  // integer conversion in range whatever the lag has grown to.
  const float p = std::min(std::max(static_cast<float>(lag) * rate_, 0.0f) + 7.0f, static_cast<float>(length_));
  const float whole = std::trunc(p);
  const float f = p - whole;
  const std::int32_t start = (write_ - std::min(static_cast<std::int32_t>(whole) + 8, held_)) & mask_;
  const float* l = ring_[0].get() + start;
  const float* r = ring_[1].get() + start;
  float sl = 0.0f, sr = 0.0f;
  for (int k = 0; k < 16; ++k) {
    const float w = detail::tapWeight(f - 8.0f + static_cast<float>(k));
    sl += w * l[k];
    sr += w * r[k];
  }
  left = sl;
  right = sr;
}

void TapeStopDsp::processAudio(ProcessContext& context) {
  TapeStopDspModel* model = this->model();
  if (model == nullptr || length_ == 0) return;
  const std::int32_t n = context.frames;
  const BlockSetup b = beginBlock();
  const double dt = static_cast<double>(1.0f / rate_);
  const double step = 200.0 * dt;
  const double curve = static_cast<double>(model->ownFloat(Curve));
  float* left = context.main.left;
  float* right = context.main.right;
  float* ring[2] = {ring_[0].get(), ring_[1].get()};
  double lagSum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    write_ = (write_ + 1) & mask_;
    held_ = std::min(held_ + 1, length_);
    ring[0][write_] = left[i];
    ring[1][write_] = right[i];
    if (write_ < kMirror) {
      ring[0][length_ + write_] = left[i];
      ring[1][length_ + write_] = right[i];
    }

    stop_.gain = towards(stop_.gain, b.stopTarget, step);
    start_.gain = towards(start_.gain, b.startTarget, step);
    direct_ = towards(direct_, b.directTarget, step);
    const double wStop = (1.0 - start_.gain) * stop_.gain;
    const double m = motor_;
    const float j = static_cast<float>(1.0 - m) * (b.a - b.b) + (1.0f - b.a);

    double out[2] = {0.0, 0.0};
    if (stop_.gain > 0.0) {
      float v[2];
      if (m > 0.0) {
        interpolate(stop_.lag + lagSum, v[0], v[1]);
        stopHeld_[0] = v[0];
        stopHeld_[1] = v[1];
      } else {
        v[0] = stopHeld_[0];
        v[1] = stopHeld_[1];
      }
      const double g = smoothstep(std::clamp(wStop, 0.0, 1.0));
      if (stop_.fresh) {
        stop_.state[0] = stop_.state[1] = 0.0f;
        stop_.fresh = false;
      }
      for (int c = 0; c < 2; ++c) {
        stop_.state[c] = (1.0f - j) * stop_.state[c] + j * v[c];
        out[c] += g * static_cast<double>(v[c] - stop_.state[c]);
      }
    } else {
      stop_.fresh = true;
    }

    if (start_.gain > 0.0 && m > 0.0) {
      float v[2];
      interpolate(start_.lag + lagSum, v[0], v[1]);
      const double g = smoothstep(std::clamp(start_.gain, 0.0, 1.0));
      if (start_.fresh) {
        start_.state[0] = v[0];
        start_.state[1] = v[1];
        start_.fresh = false;
      }
      for (int c = 0; c < 2; ++c) {
        start_.state[c] = (1.0f - j) * start_.state[c] + j * v[c];
        out[c] += g * static_cast<double>(v[c] - start_.state[c]);
      }
    } else {
      start_.fresh = true;
    }

    if (direct_ > 0.0) {
      const double g = smoothstep(std::clamp((1.0 - (wStop + start_.gain)) * direct_, 0.0, 1.0));
      const std::int32_t at = (write_ - std::min(held_, kLatency)) & mask_;
      out[0] += g * static_cast<double>(ring[0][at]);
      out[1] += g * static_cast<double>(ring[1][at]);
    }

    left[i] = static_cast<float>(out[0]);
    right[i] = static_cast<float>(out[1]);
    lagSum += std::pow(1.0 - m, curve) * dt;
    motor_ = std::clamp(m + b.slope, 0.0, 1.0);
  }
  endBlock(lagSum);
}

}  // namespace corvessa::tapestop
