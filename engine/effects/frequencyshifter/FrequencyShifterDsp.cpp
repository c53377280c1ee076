/*
 * Shifts stereo audio in place, one block at a time. processAudio turns the model's shift into a
 * phase increment and a high-pass edge, redesigns the sections only when the rate or the edge has
 * changed, then runs highPass and the oscillator over a copy of the block. Both channels share one
 * phase but keep separate filter states. resetState clears all that carries over between blocks.
 */
#include "FrequencyShifter.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

namespace corvessa::frequencyshifter {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr float kMinimumCutoff = 20.0f;
constexpr float kMaximumCutoff = 0.49f;  // of the sample rate
}  // namespace

// A shift of -1000 gives 950 Hz; 300 gives -285, so the 20 Hz floor holds.
float cutoffFor(float shift) { return std::max(-0.95f * shift, kMinimumCutoff); }

FrequencyShifterDsp::FrequencyShifterDsp() {
  for (GlidingSvfStage& s : stages_) s.clear();
}

void FrequencyShifterDsp::setSampleRate(float rate) { rate_ = rate; }

void FrequencyShifterDsp::resetState() {
  for (GlidingSvfStage& s : stages_) s.clear();
  pair_.clear();
  phase_ = 0.0;
  // No real rate or edge is negative, so the next block must design afresh.
  designedRate_ = cutoff_ = -1.0f;
  increment_.rearm();
}

void FrequencyShifterDsp::onWake() {
  // A wake redesigns and jumps to the current shift, but keeps the phase and the filter states.
  designedRate_ = cutoff_ = -1.0f;
  increment_.rearm();
}

// Each stage filters the whole block in place before the next one starts. n must be above zero,
// since the glide divides by it.
void FrequencyShifterDsp::highPass(float (*frames)[4], int n) {
  for (int i = 0; i < kHighPassSections; ++i) {
    GlidingSvfStage& stage = stages_[static_cast<std::size_t>(i)];
    SvfCoefficients svf;
    stageCoefficients(svf, sections_[static_cast<std::size_t>(i)]);
    const std::array<double, 5> target = {svf.g, svf.r, svf.m0, svf.m1, svf.m2};
    std::array<double, 5> step{};
    // An armed stage takes the new design at once with a zero step; otherwise each coefficient
    // moves by 1/n of its distance per frame.
    if (stage.armed) {
      stage.coefficients = target;
      stage.armed = false;
    } else {
      for (std::size_t c = 0; c < 5; ++c) step[c] = (target[c] - stage.coefficients[c]) / static_cast<double>(n);
    }
    std::array<double, 5>& c = stage.coefficients;
    for (int k = 0; k < n; ++k) {
      const double g = c[0], r = c[1];
      // Solves the feedback loop within the frame; recomputed each time because g and r may be
      // gliding.
      const double denominator = 1.0 + 2.0 * r * g + g * g;
      for (int ch = 0; ch < 2; ++ch) {
        const double x = static_cast<double>(frames[k][ch]);
        const double hp = (x - (2.0 * r + g) * stage.s1[ch] - stage.s2[ch]) / denominator;
        const double bp = g * hp + stage.s1[ch];
        const double lp = g * bp + stage.s2[ch];
        stage.s1[ch] = 2.0 * bp - stage.s1[ch];
        stage.s2[ch] = 2.0 * lp - stage.s2[ch];
        frames[k][ch] = static_cast<float>(c[2] * hp + c[3] * bp + c[4] * lp);
      }
      for (std::size_t j = 0; j < 5; ++j) c[j] += step[j];
    }
    // Landing exactly on the target drops the rounding error of n additions.
    stage.coefficients = target;
  }
}

void FrequencyShifterDsp::processAudio(ProcessContext& context) {
  FrequencyShifterDspModel* model = this->model();
  if (model == nullptr) return;
  // The frames buffer has 64 rows, so n must not exceed that.
  const int n = std::clamp(context.frames, 0, kMaxFrames);
  if (n == 0) return;
  const float shift = model->ownFloat(Shift);
  // In cycles per frame: 441 Hz at 44100 is 0.01. A negative shift turns the oscillator backwards.
  increment_.setTarget(static_cast<double>(shift / rate_), n);
  // At low rates a large downward shift would put the edge beyond the band, where the design is
  // unstable: held just below Nyquist, it removes the whole band that would fold.
  const float cutoff = std::min(cutoffFor(shift), kMaximumCutoff * rate_);
  // Dropping whole turns leaves the angle unchanged and stops the phase from growing without
  // limit; -0.25 becomes 0.75.
  phase_ -= std::floor(phase_);
  // Moving the shift from 100 to 300 Hz keeps the edge at 20 Hz and needs no redesign.
  if (rate_ != designedRate_ || cutoff != cutoff_) {
    designInverseChebyshevHighpass(kHighPassSections, sections_, static_cast<double>(rate_),
                                   static_cast<double>(cutoff), kStopbandDb);
    designedRate_ = rate_;
    cutoff_ = cutoff;
  }

  float* left = context.main.left;
  float* right = context.main.right;
  alignas(16) float frames[kMaxFrames][4];
  for (int k = 0; k < n; ++k) {
    frames[k][0] = left[k];
    frames[k][1] = right[k];
    frames[k][2] = frames[k][3] = 0.0f;
  }
  highPass(frames, n);

  for (int k = 0; k < n; ++k) {
    // Advances once per frame, outside the channel loop, so left and right get the same angle.
    phase_ += increment_.next();
    const double phi = kTwoPi * phase_;
    const double c = std::cos(phi), s = std::sin(phi);
    float* outs[2] = {left + k, right + k};
    for (int ch = 0; ch < 2; ++ch) {
      const QuadratureAllPassPair::Output p = pair_.process(ch, static_cast<double>(frames[k][ch]));
      *outs[ch] = static_cast<float>(p.inPhase * c - p.quadrature * s);
    }
  }
}

}  // namespace corvessa::frequencyshifter
