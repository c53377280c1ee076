// Linear smoothing of a control value across one sub-block: a new target set at the start of a
// block is reached on the block's last step. Scalar, double and multi-lane forms, and a gliding
// form that always ramps. Effects differ in whether a frame reads the value before or after
// advancing; both orders are supported (see readAfterAdvance / readBeforeAdvance).
#pragma once

#include <array>
#include <cstddef>

namespace corvessa::effects {

// How a ramp decides that a new target equals the previous one.
enum class RampJumpTest {
  DoubleDifference,  // (double) t - (double) previous, strictly within +-1e-15
  FloatDifference,   // the float difference t - previous, widened, strictly within +-1e-15
};

template <typename T, std::size_t Lanes = 1, RampJumpTest Test = RampJumpTest::DoubleDifference, bool Gliding = false>
class BasicBlockRamp {
 public:
  using Values = std::array<T, Lanes>;

  // The next setTarget jumps (construction, reset, wake).
  void rearm() { rearm_ = true; }
  bool isArmed() const { return rearm_; }

  void setTarget(const Values& t, int steps) {
    counter_ = T(0);
    if (rearm_) {
      start_ = target_ = current_ = t;
      step_ = T(0);
      rearm_ = false;
      return;
    }
    if (!Gliding && equalsPrevious(t)) {
      start_ = target_ = current_ = t;
      step_ = T(0);
      return;
    }
    start_ = current_ = target_;
    target_ = t;
    step_ = static_cast<T>(1.0f / static_cast<float>(steps));  // a single-precision step in every form
  }

  // One step along the ramp; after `steps` advances the value is the target.
  void advance() {
    counter_ += T(1);
    if constexpr (Gliding) {
      const T w = counter_ * step_;
      for (std::size_t l = 0; l < Lanes; ++l) current_[l] = (T(1) - w) * start_[l] + w * target_[l];
    } else {
      for (std::size_t l = 0; l < Lanes; ++l) current_[l] = start_[l] + (target_[l] - start_[l]) * step_ * counter_;
    }
  }

  // The two read orders: the value a frame uses when it reads after advancing (the first frame
  // already moves, the last reaches the target) or before (the target is reached next block).
  const Values& readAfterAdvance() {
    advance();
    return current_;
  }
  Values readBeforeAdvance() {
    const Values v = current_;
    advance();
    return v;
  }

  const Values& current() const { return current_; }
  const Values& target() const { return target_; }
  const Values& start() const { return start_; }
  T step() const { return step_; }
  T counter() const { return counter_; }

 private:
  bool equalsPrevious(const Values& t) const {
    for (std::size_t l = 0; l < Lanes; ++l) {
      double d;
      if constexpr (Test == RampJumpTest::FloatDifference)
        d = static_cast<double>(static_cast<float>(t[l] - target_[l]));
      else
        d = static_cast<double>(t[l]) - static_cast<double>(target_[l]);
      if (!(d > -1e-15 && d < 1e-15)) return false;
    }
    return true;
  }

  T counter_ = T(0);
  T step_ = T(0);
  Values start_{};
  Values target_{};
  Values current_{};
  bool rearm_ = true;
};

// The one-value ramps most effects use, with scalar access.
template <typename T, RampJumpTest Test = RampJumpTest::DoubleDifference>
class ScalarBlockRamp : public BasicBlockRamp<T, 1, Test, false> {
  using Base = BasicBlockRamp<T, 1, Test, false>;

 public:
  void setTarget(T t, int steps) { Base::setTarget({t}, steps); }
  T value() const { return Base::current()[0]; }
  T next() { return Base::readAfterAdvance()[0]; }
  T nextBeforeAdvance() { return Base::readBeforeAdvance()[0]; }
};

using BlockRamp = ScalarBlockRamp<float>;
using DoubleBlockRamp = ScalarBlockRamp<double>;
// The ramps of the effects whose values jump on the float difference.
using ParameterBlockRamp = ScalarBlockRamp<float, RampJumpTest::FloatDifference>;
using StereoBlockRamp = BasicBlockRamp<float, 2>;
using QuadBlockRamp = BasicBlockRamp<float, 4>;
template <std::size_t Lanes>
using GlidingBlockRamp = BasicBlockRamp<float, Lanes, RampJumpTest::DoubleDifference, true>;

}  // namespace corvessa::effects
