// Linear smoothing of a control value across one sub-block: a new target set at the start of a
// block is reached on the block's last step. Scalar, double and multi-lane forms, and a gliding
// form that always ramps. Effects differ in whether a frame reads the value before or after
// advancing; both orders are supported (see readAfterAdvance / readBeforeAdvance). They also
// differ in the order in which a step's product is formed, which decides the last bit of every
// ramped value: each effect names its own (RampForm).
#pragma once

#include <array>
#include <cstddef>

namespace corvessa::effects {

// How a ramp decides that a new target equals the previous one.
enum class RampJumpTest {
  DoubleDifference,  // (double) t - (double) previous, strictly within +-1e-15
  FloatDifference,   // the float difference t - previous, widened, strictly within +-1e-15
};

// How a step forms the ramped value from start s, target t, the step and the step counter.
enum class RampForm {
  StepThenCounter,  // s + (t - s) * step * counter, left to right
  CounterThenStep,  // s + (t - s) * counter * step, left to right
  FractionFirst,    // s + (t - s) * (counter * step)
  Gliding,          // (1 - w) * s + w * t with w = counter * step; ramps even when t equals s
  StepThenCounterAlways,  // as StepThenCounter, but ramps even when t equals s
};

template <typename T, std::size_t Lanes = 1, RampJumpTest Test = RampJumpTest::DoubleDifference,
          RampForm Form = RampForm::StepThenCounter>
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
    if (Form != RampForm::Gliding && Form != RampForm::StepThenCounterAlways && equalsPrevious(t)) {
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
    if constexpr (Form == RampForm::Gliding) {
      const T w = counter_ * step_;
      for (std::size_t l = 0; l < Lanes; ++l) current_[l] = (T(1) - w) * start_[l] + w * target_[l];
    } else if constexpr (Form == RampForm::FractionFirst) {
      const T w = counter_ * step_;
      for (std::size_t l = 0; l < Lanes; ++l) current_[l] = start_[l] + (target_[l] - start_[l]) * w;
    } else if constexpr (Form == RampForm::CounterThenStep) {
      for (std::size_t l = 0; l < Lanes; ++l) current_[l] = start_[l] + (target_[l] - start_[l]) * counter_ * step_;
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
template <typename T, RampJumpTest Test = RampJumpTest::DoubleDifference, RampForm Form = RampForm::StepThenCounter>
class ScalarBlockRamp : public BasicBlockRamp<T, 1, Test, Form> {
  using Base = BasicBlockRamp<T, 1, Test, Form>;

 public:
  void setTarget(T t, int steps) { Base::setTarget({t}, steps); }
  T value() const { return Base::current()[0]; }
  T next() { return Base::readAfterAdvance()[0]; }
  T nextBeforeAdvance() { return Base::readBeforeAdvance()[0]; }
};

using BlockRamp = ScalarBlockRamp<float>;
// The float ramps whose step forms (t - s) * (counter * step), and those that form
// (t - s) * counter * step.
using FractionBlockRamp = ScalarBlockRamp<float, RampJumpTest::DoubleDifference, RampForm::FractionFirst>;
using CounterStepBlockRamp = ScalarBlockRamp<float, RampJumpTest::DoubleDifference, RampForm::CounterThenStep>;
using DoubleBlockRamp = ScalarBlockRamp<double>;
using DoubleCounterStepBlockRamp = ScalarBlockRamp<double, RampJumpTest::DoubleDifference, RampForm::CounterThenStep>;
// The ramps of the effects whose values jump on the float difference.
using ParameterBlockRamp = ScalarBlockRamp<float, RampJumpTest::FloatDifference>;
using StereoBlockRamp = BasicBlockRamp<float, 2>;
using QuadBlockRamp = BasicBlockRamp<float, 4>;
template <std::size_t Lanes>
using GlidingBlockRamp = BasicBlockRamp<float, Lanes, RampJumpTest::DoubleDifference, RampForm::Gliding>;

}  // namespace corvessa::effects
