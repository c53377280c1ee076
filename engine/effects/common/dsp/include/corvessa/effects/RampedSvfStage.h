// One second-order section run as a trapezoidal state-variable filter on a stereo pair, in double
// precision, whose five coefficients glide linearly from the previous block's values to the new
// ones across a block. Effects that redesign a section once per block (shelving EQ, phasers) use it
// to move without zipper noise; the first block after a reset takes its coefficients at once.
#pragma once

#include <corvessa/dsp/FilterDesign.h>

#include <cstdint>

namespace corvessa::effects {

class RampedSvfStage {
 public:
  // States to zero; the next `prepare` loads its coefficients without a glide. The coefficients
  // themselves keep their values.
  void reset() {
    s1l_ = s1r_ = s2l_ = s2r_ = 0.0;
    pending_ = true;
  }

  // Sets the coefficients this stage reaches at the end of the next n frames. A pending stage
  // loads them at once (also for n = 0); otherwise each frame moves 1/n of the way.
  void prepare(const SvfCoefficients& target, std::int32_t n) {
    if (pending_) {
      c_ = target;
      d_ = SvfCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
      pending_ = false;
      return;
    }
    if (n <= 0) {
      d_ = SvfCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
      return;
    }
    const double k = 1.0 / static_cast<double>(n);
    d_.g = (target.g - c_.g) * k;
    d_.r = (target.r - c_.r) * k;
    d_.m0 = (target.m0 - c_.m0) * k;
    d_.m1 = (target.m1 - c_.m1) * k;
    d_.m2 = (target.m2 - c_.m2) * k;
  }

  // One stereo frame in place; the coefficients then advance by one increment.
  void processFrame(float& left, float& right) {
    const double g = c_.g, r2 = 2.0 * c_.r;
    const double a = 1.0 / ((r2 + g) * g + 1.0);
    left = static_cast<float>(tick(static_cast<double>(left), g, r2, a, s1l_, s2l_));
    right = static_cast<float>(tick(static_cast<double>(right), g, r2, a, s1r_, s2r_));
    c_.g += d_.g;
    c_.r += d_.r;
    c_.m0 += d_.m0;
    c_.m1 += d_.m1;
    c_.m2 += d_.m2;
  }

  // n interleaved stereo frames in place.
  void process(float (*frames)[2], std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) processFrame(frames[i][0], frames[i][1]);
  }

  bool pending() const { return pending_; }
  const SvfCoefficients& coefficients() const { return c_; }

 private:
  double tick(double x, double g, double r2, double a, double& s1, double& s2) const {
    const double v = g * x + s1;
    const double lp = s2 + g * a * (v - g * s2);
    const double hp = x - ((r2 + g) * v + s2) * a;
    const double bp = g * hp + s1;
    s1 += 2.0 * g * (x - lp - r2 * bp);
    s2 += 2.0 * g * bp;
    return c_.m0 * hp + c_.m1 * bp + c_.m2 * lp;
  }

  double s1l_ = 0.0, s1r_ = 0.0, s2l_ = 0.0, s2r_ = 0.0;
  SvfCoefficients c_{};
  SvfCoefficients d_{};
  bool pending_ = true;
};

}  // namespace corvessa::effects
