// Level followers shared by the dynamics effects' meters.
#pragma once

#include <cmath>

namespace corvessa::effects {

// Time constants are half-lives: a smoother of time t at rate fs moves by 1 - 2^(-1 / (t fs))
// of the distance per sample; a time of 0 or less follows at once.
inline float halfLifeCoefficient(float seconds, float rate) {
  return seconds > 0.0f ? 1.0f - std::exp2(-1.0f / (seconds * rate)) : 1.0f;
}

// A one-pole follower with separate rise (attack) and fall (release) times.
struct AttackReleaseFollower {
  AttackReleaseFollower(float attackTime, float releaseTime, float initialValue)
      : attackTime(attackTime), releaseTime(releaseTime), initialValue(initialValue), value(initialValue) {}

  // Coefficients follow the rate only when it really changed.
  void setRate(float rate) {
    if (!(std::fabs(rateSeen - rate) > 0x1p-20f)) return;
    rateSeen = rate;
    attackCoefficient = halfLifeCoefficient(attackTime, rate);
    releaseCoefficient = halfLifeCoefficient(releaseTime, rate);
  }
  float follow(float x) {
    value += (x - value) * (x > value ? attackCoefficient : releaseCoefficient);
    return value;
  }
  void reset() { value = initialValue; }

  float rateSeen = 0.0f;
  float attackTime;
  float releaseTime;
  float attackCoefficient = 1.0f;
  float releaseCoefficient = 1.0f;
  float initialValue;
  float value;
};

}  // namespace corvessa::effects
