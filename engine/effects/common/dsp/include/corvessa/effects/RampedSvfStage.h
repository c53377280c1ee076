// One second-order section run as a trapezoidal state-variable filter on a stereo pair, in double
// precision, whose five coefficients glide linearly from the previous block's values to the new
// ones across a block. Effects that redesign a section once per block (shelving EQ, phasers) use it
// to move without zipper noise; the first block after a reset takes its coefficients at once.
#pragma once

#include <corvessa/dsp/FilterDesign.h>

#include <cstdint>

namespace corvessa::effects {

// The order in which a stage adds its weighted outputs: the sums differ in their last bit, and
// each effect keeps the order its sound was defined with.
enum class SvfSum {
  HighBandLow,  // (high + band) + low: the shelving equalisers
  HighLowBand,  // (high + low) + band: the phaser's all-pass stages
};

template <SvfSum Sum>
class BasicRampedSvfStage {
 public:
  // States to zero; the next `prepare` loads its coefficients without a glide. The coefficients
  // themselves keep their values.
  void reset() {
    s1l_ = s1r_ = s2l_ = s2r_ = 0.0;
    pending_ = true;
  }

  // Sets the coefficients this stage reaches at the end of the next n frames, the same for both
  // channels. A pending stage loads them at once (also for n = 0); otherwise each frame moves 1/n
  // of the way.
  void prepare(const SvfCoefficients& target, std::int32_t n) { prepare(target, target, n); }

  // The same with a section of its own for each channel (a stereo sweep).
  void prepare(const SvfCoefficients& left, const SvfCoefficients& right, std::int32_t n) {
    const SvfCoefficients* targets[2] = {&left, &right};
    for (int ch = 0; ch < 2; ++ch) {
      const SvfCoefficients& t = *targets[ch];
      SvfCoefficients& c = c_[ch];
      SvfCoefficients& d = d_[ch];
      if (pending_) {
        c = t;
        d = SvfCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
      } else if (n <= 0) {
        d = SvfCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
      } else {
        // Each increment is the difference divided by n, so that n steps add up to the
        // difference itself up to rounding.
        const double steps = static_cast<double>(n);
        d.g = (t.g - c.g) / steps;
        d.r = (t.r - c.r) / steps;
        d.m0 = (t.m0 - c.m0) / steps;
        d.m1 = (t.m1 - c.m1) / steps;
        d.m2 = (t.m2 - c.m2) / steps;
      }
    }
    pending_ = false;
  }

  // One stereo frame in place; the coefficients then advance by one increment.
  void processFrame(float& left, float& right) {
    left = static_cast<float>(tick(static_cast<double>(left), c_[0], s1l_, s2l_));
    right = static_cast<float>(tick(static_cast<double>(right), c_[1], s1r_, s2r_));
    for (int ch = 0; ch < 2; ++ch) {
      c_[ch].g += d_[ch].g;
      c_[ch].r += d_[ch].r;
      c_[ch].m0 += d_[ch].m0;
      c_[ch].m1 += d_[ch].m1;
      c_[ch].m2 += d_[ch].m2;
    }
  }

  // n interleaved stereo frames in place.
  void process(float (*frames)[2], std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) processFrame(frames[i][0], frames[i][1]);
  }

  bool pending() const { return pending_; }
  // The coefficients in use (of the left channel, or of the channel given).
  const SvfCoefficients& coefficients(int channel = 0) const { return c_[channel]; }

  // One sample of the section in double precision, its two states advanced.
  static double tick(double x, const SvfCoefficients& c, double& s1, double& s2) {
    const double g = c.g, r2 = 2.0 * c.r;
    const double a = 1.0 / ((r2 + g) * g + 1.0);
    const double v = g * x + s1;
    const double lp = s2 + g * a * (v - g * s2);
    const double hp = x - ((r2 + g) * v + s2) * a;
    const double bp = g * hp + s1;
    s1 += 2.0 * g * (x - lp - r2 * bp);
    s2 += 2.0 * g * bp;
    if constexpr (Sum == SvfSum::HighLowBand)
      return c.m0 * hp + c.m2 * lp + c.m1 * bp;
    else
      return c.m0 * hp + c.m1 * bp + c.m2 * lp;
  }

 private:

  double s1l_ = 0.0, s1r_ = 0.0, s2l_ = 0.0, s2r_ = 0.0;
  SvfCoefficients c_[2]{};
  SvfCoefficients d_[2]{};
  bool pending_ = true;
};

using RampedSvfStage = BasicRampedSvfStage<SvfSum::HighBandLow>;
using PhaserSvfStage = BasicRampedSvfStage<SvfSum::HighLowBand>;

}  // namespace corvessa::effects
