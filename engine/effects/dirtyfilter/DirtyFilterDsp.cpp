// The Nonlinear Filter's signal path: the half-band and cubic interpolation up to eight times the
// rate, the filter with its coefficients ramped per oversampled sample, the anti-alias low-pass,
// decimation and the half-band back down, then the DC blocker; and the display sum.
#include "DirtyFilter.h"

#include <corvessa/dsp/Finite.h>
#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

namespace corvessa::dirtyfilter {

namespace {

using Constants = DirtyFilterConstants;

// Distorts stereo audio with a two-integrator filter run at eight times the rate. processAudio has
// computeFilterCoefficients turn the parameters into a target, then makes three passes over the
// block: up to twice the rate into oversampled_, the filter in place in that buffer, and back down
// into the caller's channels. Recursive state carries over from block to block until resetState
// clears it. The master runs beginBlock before the voices and endBlock after them, because they
// add their output to its display sum in between.
constexpr float kPathA[4] = {0.0457281f, 0.332501f, 0.663202f, 0.933856f};
constexpr float kPathB[3] = {0.168088f, 0.504486f, 0.803781f};

// Catmull-Rom weights of (p0, p1, p2, p3) at a quarter, a half, three quarters and all the way
// from p1 to p2.
constexpr float kInterpolation[4][4] = {{-0.0703125f, 0.8671875f, 0.2265625f, -0.0234375f},
                                        {-0.0625f, 0.5625f, 0.5625f, -0.0625f},
                                        {-0.0234375f, 0.2265625f, 0.8671875f, -0.0703125f},
                                        {0.0f, 0.0f, 1.0f, 0.0f}};

// The odd series of artanh to the fifth power, continued by its tangents of slope 3.
double saturate(double v) {
  // The line meets the series without a step: at v = 1 the series gives 1 + 1/3 + 1/5 = 1.5333,
  // and so does 3 - 1.4667. The slope there is 1 + 1 + 1 = 3.
  if (v > 1.0) return 3.0 * v - 1.4666666666666666;
  if (v < -1.0) return 3.0 * v + 1.4666666666666666;
  const double v2 = v * v;
  return v + v * v2 / 3.0 + 0.2 * v * v2 * v2;
}

// A rational approximation of tanh.
double tanhApprox(double u) {
  const double u2 = u * u;
  // The denominator has the higher degree, so the quotient falls back towards zero for large u.
  // Warm therefore clamps u to 4.373 first, where the value is about 0.9993.
  return u * (10395.0 + 1260.0 * u2 + 21.0 * u2 * u2) / (10395.0 + 4725.0 * u2 + 210.0 * u2 * u2 + u2 * u2 * u2);
}

// The exponential continued by its tangents outside [-1, 1].
double expContinued(double v) {
  if (v > 1.0) return 2.718281828459045 * v;
  if (v < -1.0) return 0.36787944117144233 * v + 0.7357588823428847;
  return std::exp(v);
}

// The mean of floor(u) + 1/2 over u within 0.05 of y: unit steps at the half-integers joined by
// ramps 0.1 wide.
double staircase(double y) {
  const double a = y + 0.05, b = y - 0.05;
  const double fa = std::floor(a), fb = std::floor(b);
  // With n = floor(u), n (2u - 1 - n) is twice the integral of floor; dividing by the width 0.1
  // leaves the factor 5. For y = 0.96, a = 1.01 contributes 0.02 and b = 0.91 contributes 0, so
  // the result is 0.1 + 0.5 = 0.6.
  return 5.0 * (fa * (2.0 * a - 1.0 - fa) - fb * (2.0 * b - 1.0 - fb)) + 0.5;
}

// Direct form I: st holds the last two inputs, then the last two outputs, newest first. The older
// slot is filled before the newer one is overwritten.
double runSection(const BiquadSection& s, double* st, double x) {
  const double y = s.b0 * x + s.b1 * st[0] + s.b2 * st[1] - s.a1 * st[2] - s.a2 * st[3];
  st[1] = st[0];
  st[0] = x;
  st[3] = st[2];
  st[2] = y;
  return y;
}

}  // namespace

// Sets the mix weights for the type first, since the modes then multiply them, so a weight of zero
// stays zero. The rate, cutoff and q must be above zero: f and q are divisors.
FilterCoefficients computeFilterCoefficients(double oversampledRate, double cutoff, double q, double drive,
                                             std::int32_t mode, std::int32_t filterType) {
  FilterCoefficients c;
  switch (filterType) {
    case Constants::BandPass: c.bandMix = 1.0; break;
    case Constants::HighPass: c.highMix = 1.0; break;
    case Constants::Notch:
      // In the linear case low plus high is x + rho b, a notch. These two modes build that sum
      // from the input and the band, with -1/q in place of rho, which rho approaches when f is
      // small.
      if (mode == Constants::Fuzzy || mode == Constants::Digital) {
        c.bandMix = -1.0 / q;
        c.inputMix = 1.0;
      } else {
        c.lowMix = 1.0;
        c.highMix = 1.0;
      }
      break;
    default: c.lowMix = 1.0; break;
  }
  const double d = drive, d2 = drive * drive;
  double bottom = 0.0, top = 0.0, k = 1.0;
  switch (mode) {
    case Constants::Saturated:
      bottom = -12.0, top = 24.0;
      // k shifts the tuning with the square of the drive: at full drive it is 0.66 here, 1.5 for
      // Warm and 1.2 for Metallic.
      k = std::exp2(d2 * -0.5994620704162712);
      c.lowMix *= std::pow(10.0, 0.35000000000000003 * d2);
      break;
    case Constants::Tubular: bottom = -12.0, top = 16.0; break;
    case Constants::Clipped: bottom = 3.0, top = -16.0; break;
    case Constants::Warm:
      bottom = 24.0, top = 0.0;
      k = std::exp2(d2 * 0.5849625007211562);
      c.bandMix *= std::pow(10.0, 0.5 * d);
      c.highMix *= std::pow(10.0, 0.75 * d + 0.1);
      break;
    case Constants::Biased: bottom = -16.0, top = 24.0; break;
    case Constants::Fuzzy:
      bottom = 0.0, top = 36.0;
      c.bandMix *= std::pow(10.0, d2);
      break;
    case Constants::Metallic:
      bottom = -12.0, top = 24.0;
      k = std::exp2(d2 * 0.2630344058337938);
      c.bandMix *= std::pow(10.0, 0.25 * d2);
      c.highMix *= std::pow(10.0, 0.35000000000000003 * (d2 * d2));  // d^4 first, then the factor
      break;
    case Constants::Digital: bottom = 24.0, top = 0.0; break;
    default: break;  // Clean
  }
  // bottom and top are the decibels at zero and full drive. Saturated at drive 0.25 gives 0.25 *
  // 36 - 12 = -3 dB, a gain of about 0.708.
  c.driveGain = std::pow(10.0, 0.05 * (d * (top - bottom) + bottom));
  const double e = k * 6.283185307179586 * cutoff / oversampledRate;
  // The real root of f + f^3 / 24 = e.
  const double t = std::cbrt(-3.0 * e + std::sqrt(9.0 * e * e + 32.0));
  // Cardano's formula for f^3 + 24 f - 24 e = 0, whose two cube roots multiply to -8, hence the
  // division by t in the second term.
  const double f = -1.58740105197 * t + 5.03968419958 / t;
  c.frequencyCoefficient = f;
  c.dampingCoefficient = (1.0 - std::exp(f / q)) / f;
  return c;
}

// Advances both channels by one oversampled sample. The order matters: h first, the new band from
// h, the new low from the new band. The output mixes h with the low and band values from before
// the update. rho is negative, so rho * b damps the loop.
void processFilterSample(FilterState& state, const FilterCoefficients& c, std::int32_t mode, const float in[2],
                         float out[2]) {
  const double f = c.frequencyCoefficient, rho = c.dampingCoefficient, g = c.driveGain;
  const float inputMix = static_cast<float>(c.inputMix), highMix = static_cast<float>(c.highMix);
  for (int ch = 0; ch < 2; ++ch) {
    const double x = static_cast<double>(in[ch]);
    const double l = state.low[ch], b = state.band[ch];
    double h, nb, nl, shown;
    switch (mode) {
      case Constants::Saturated:
        h = x - saturate(g * l) / g + rho * b;
        nb = b + f * h;
        nl = l + f * nb;
        break;
      case Constants::Tubular: {
        h = x - l + rho * b;
        nb = b + f * h;
        nl = l + f * nb;
        // The state vector's length is held to 1 / G.
        const double r = g * std::sqrt(nl * nl + nb * nb);
        if (r >= 1.0) {
          const double scale = 1.0 / r;
          nb *= scale;
          nl *= scale;
        }
        break;
      }
      case Constants::Clipped:
        h = x - l + rho * b;
        // Here g is itself the clip level, not a gain ahead of a curve: more drive lowers it from
        // 3 dB to -16 dB.
        nb = std::clamp(b + f * h, -g, g);
        nl = std::clamp(l + f * nb, -g, g);
        break;
      case Constants::Warm: {
        const double drop = x - l;
        const double u = std::clamp(g * drop, -4.373000144958496, 4.373000144958496);
        // Near zero the slope is about 1 - 0.9 = 0.1, and past the clamp it is 1, so small
        // differences drive the loop weakly and large ones almost fully.
        h = (g * drop - 0.9 * tanhApprox(u)) / g + rho * b;
        nb = b + f * h;
        nl = l + f * nb;
        break;
      }
      case Constants::Biased:
        h = x + (expContinued(-g * l) - 1.0) / g + rho * b;
        nb = b + f * h;
        nl = l + f * nb;
        break;
      case Constants::Fuzzy:
        h = x - l + rho * b;
        nb = std::clamp(g * (b + f * h), -1.0, 1.0) / g;
        nl = l + f * nb;
        break;
      case Constants::Metallic: {
        const double drop = g * (x - l);
        h = (0.75 * std::sin(drop) + 0.25 * drop) / g + rho * b;
        nb = b + f * h;
        nl = l + f * nb;
        break;
      }
      case Constants::Digital:
        h = staircase(g * (x - l)) / g + rho * b;
        nb = b + f * h;
        nl = l + f * nb;
        break;
      default:  // Clean
        h = x - l + rho * b;
        nb = b + f * h;
        nl = l + f * nb;
        break;
    }
    // Digital puts out the staircase without the damping term, so the high-pass output keeps its
    // fixed levels; the loop itself still runs on h.
    shown = mode == Constants::Digital ? staircase(g * (x - l)) / g : h;
    const float lowBand = static_cast<float>(c.lowMix * l) + static_cast<float>(c.bandMix * b);
    out[ch] = (inputMix * in[ch] + lowBand) + highMix * static_cast<float>(shown);
    state.low[ch] = nl;
    state.band[ch] = nb;
  }
}

void HalfbandAllPass::reset() {
  a_ = {};
  b_ = {};
  previousB_[0] = previousB_[1] = 0.0f;
}

// Averages path A with the result path B gave on the previous call, which adds the one-sample
// delay between the paths. A call is one sample at the doubled rate, so callers feed two per
// frame: a value and a zero going up, two values going down.
void HalfbandAllPass::feed(const float in[2], float out[2]) {
  // Each stage: y[m] = c (u[m] - y[m-2]) + u[m-2], a first-order all-pass in z^-2.
  auto run = [](auto& stages, const float* coefficients, const float* x, float* y) {
    float v[2] = {x[0], x[1]};
    for (std::size_t s = 0; s < stages.size(); ++s) {
      auto& st = stages[s];
      for (int ch = 0; ch < 2; ++ch) {
        const float r = coefficients[s] * (v[ch] - st.y2[ch]) + st.u2[ch];
        st.u2[ch] = st.u1[ch];
        st.u1[ch] = v[ch];
        st.y2[ch] = st.y1[ch];
        st.y1[ch] = r;
        v[ch] = r;
      }
    }
    y[0] = v[0];
    y[1] = v[1];
  };
  float a[2], b[2];
  run(a_, kPathA, in, a);
  run(b_, kPathB, in, b);
  out[0] = 0.5f * (a[0] + previousB_[0]);
  out[1] = 0.5f * (a[1] + previousB_[1]);
  previousB_[0] = b[0];
  previousB_[1] = b[1];
}

// masterDsp is kept and used by processAudio, so it has to outlive the voice. Like the 9 that
// resetState writes, -1 matches none of the modes 0 to 8.
DirtyFilterDsp::DirtyFilterDsp(DirtyFilterMasterDsp* masterDsp) : masterDsp_(masterDsp) {
  resetState();
  lastMode_ = -1;
}

void DirtyFilterDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  const double r = static_cast<double>(rate);
  // Decimating from eight to two times the rate folds 1.5r onto 0.5r. At 44.1 kHz the stopband
  // starts at 66150 Hz, which would land on 22050 Hz; what folds in above that is left to the
  // half-band.
  designInverseChebyshevLowpass(kSections, antiAlias_, 8.0 * r, 1.5 * r, 85.0);
  designBiquad(dcBlocker_, BiquadType::HighPass, r, 17.0, 0.7071067811865476, 0.0);
}

void DirtyFilterDsp::resetState() {
  filter_ = FilterState{};
  upsampler_.reset();
  downsampler_.reset();
  for (auto& f : history_) f[0] = f[1] = 0.0f;
  for (auto& c : dcState_)
    for (double& v : c) v = 0.0;
  for (auto& s : antiAliasState_)
    for (auto& c : s)
      for (double& v : c) v = 0.0;
  // Matches no mode, so the next block takes its target at once and does not ramp from
  // coefficients_, which is not cleared here.
  lastMode_ = 9;
}

void DirtyFilterDsp::processSilent(ProcessContext& context) {
  // Asleep, the voice still hands the editor its share of the excerpt, silence, in the blocks
  // that feed the display.
  if (!context.publish) return;
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  if (n <= 0) return;
  if (DirtyFilterDspModel* m = model()) {
    const boost::shared_ptr<DisplayStream> stream = m->displayStream;
    static constexpr float kZeros[64] = {};
    if (stream) stream->push(kZeros, n);
  }
}

void DirtyFilterDsp::processAudio(ProcessContext& context) {
  const DirtyFilterDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  if (n <= 0) return;
  const std::int32_t filterType = m->ownInt(FilterTypeParameter);
  const std::int32_t mode = m->ownInt(ModeParameter);
  const FilterCoefficients target =
      computeFilterCoefficients(8.0 * static_cast<double>(sampleRate_), static_cast<double>(m->ownFloat(Cutoff)),
                                static_cast<double>(m->ownFloat(Q)), static_cast<double>(m->ownFloat(Drive)), mode,
                                filterType);
  FilterCoefficients step{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // no ramp unless the mode stays
  // The differences start from the values actually reached, so rounding in one ramp is not carried
  // into the next. A block of 64 frames has 512 steps. A new filter type within the same mode
  // fades between the mix weights this way.
  if (mode == lastMode_) {
    const double steps = 8.0 * static_cast<double>(n);  // oversampled samples in the block
    step.frequencyCoefficient = (target.frequencyCoefficient - coefficients_.frequencyCoefficient) / steps;
    step.dampingCoefficient = (target.dampingCoefficient - coefficients_.dampingCoefficient) / steps;
    step.driveGain = (target.driveGain - coefficients_.driveGain) / steps;
    step.lowMix = (target.lowMix - coefficients_.lowMix) / steps;
    step.bandMix = (target.bandMix - coefficients_.bandMix) / steps;
    step.highMix = (target.highMix - coefficients_.highMix) / steps;
    step.inputMix = (target.inputMix - coefficients_.inputMix) / steps;
  } else {
    coefficients_ = target;  // a mode change switches at the block start
    lastMode_ = mode;
  }

  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    // The zero stuffed after each sample halves the mean level, hence the factor 2. The input
    // passes finiteOrZero because a NaN in the recursive state would stay there.
    const float x[2] = {2.0f * finiteOrZero(left[i]), 2.0f * finiteOrZero(right[i])};
    const float zero[2] = {0.0f, 0.0f};
    upsampler_.feed(x, oversampled_[2 * i]);
    upsampler_.feed(zero, oversampled_[2 * i + 1]);
  }

  // Input and output share the buffer: a frame enters history_ before the fourth sub-sample
  // overwrites it.
  for (std::int32_t k = 0; k < 2 * n; ++k) {
    float* frame = oversampled_[k];
    for (int h = 0; h < 3; ++h) {
      history_[h][0] = history_[h + 1][0];
      history_[h][1] = history_[h + 1][1];
    }
    history_[3][0] = frame[0];
    history_[3][1] = frame[1];
    for (int j = 0; j < 4; ++j) {
      // Stepping ahead of the sample lets the last of the 8n samples run on the target.
      coefficients_.frequencyCoefficient += step.frequencyCoefficient;
      coefficients_.dampingCoefficient += step.dampingCoefficient;
      coefficients_.driveGain += step.driveGain;
      coefficients_.lowMix += step.lowMix;
      coefficients_.bandMix += step.bandMix;
      coefficients_.highMix += step.highMix;
      coefficients_.inputMix += step.inputMix;
      const float* w = kInterpolation[j];
      float in[2], out[2];
      for (int ch = 0; ch < 2; ++ch)
        in[ch] = w[0] * history_[0][ch] + w[1] * history_[1][ch] + w[2] * history_[2][ch] + w[3] * history_[3][ch];
      processFilterSample(filter_, coefficients_, mode, in, out);
      for (int ch = 0; ch < 2; ++ch) {
        double y = static_cast<double>(out[ch]);
        // The sections run on all four sub-samples although one is kept, because their recursion
        // needs the unbroken sequence.
        for (int s = 0; s < kSections; ++s)
          y = runSection(antiAlias_[static_cast<std::size_t>(s)], antiAliasState_[s][ch],
                         static_cast<double>(static_cast<float>(y)));
        if (j == 3) frame[ch] = static_cast<float>(y);
      }
    }
  }

  for (std::int32_t i = 0; i < n; ++i) {
    float y[2], dropped[2];
    downsampler_.feed(oversampled_[2 * i], y);
    // This output is dropped by the decimation, but the call still has to advance the filter
    // state.
    downsampler_.feed(oversampled_[2 * i + 1], dropped);
    left[i] = static_cast<float>(runSection(dcBlocker_, dcState_[0], static_cast<double>(y[0])));
    right[i] = static_cast<float>(runSection(dcBlocker_, dcState_[1], static_cast<double>(y[1])));
    masterDsp_->addToDisplaySum(i, (left[i] + right[i]) * 0.5f);
  }
}

void DirtyFilterMasterDsp::beginBlock(ProcessContext& context) {
  // The unit holds no nested knotlets and its DSP model has no per-block work: the sub-block
  // starts with an empty display sum and nothing else.
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  // The voices add to these entries, so values left from the previous block would be displayed
  // again.
  for (std::int32_t k = 0; k < n; ++k) displaySum_[static_cast<std::size_t>(k)] = 0.0f;
}

void DirtyFilterMasterDsp::endBlock(ProcessContext& context) {
  // The awake voices have added their output while they ran; sleeping or bypassed ones left 0.
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  if (n > 0)
    if (DirtyFilterDspModel* m = typedModel()) {
      // Held for the push, so the ring outlives a model released meanwhile.
      const boost::shared_ptr<DisplayStream> stream = m->displayStream;
      if (stream) stream->push(displaySum_.data(), n);
    }
}

}  // namespace corvessa::dirtyfilter
