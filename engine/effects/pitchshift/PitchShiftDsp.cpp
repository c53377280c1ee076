/*
 * Turns a block of up to 64 stereo frames into a pitch-shifted wet signal and mixes it with a
 * delayed dry one. processAudio hands the block to one of two shifters, which share one input ring
 * and read it at a delay that changes by 1 minus the pitch ratio per sample; an octave up
 * therefore shortens the delay by one sample per sample. The correlated shifter also feeds a lag
 * correlator that tells it how far to jump at the ends of its range. The sample rate has to be set
 * first, because that allocates the rings.
 */
#include "PitchShift.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace corvessa::pitchshift {

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kWindowStep = 0.897597969f;  // 2 pi / 7
constexpr float kTapWindow = 0.3926991f;     // pi / 8
constexpr float kPi = 3.1415927f;

// Catmull-Rom through four consecutive samples at fraction x from the second toward the third.
float cubic(const float* y, float x) {
  const float x2 = x * x, x3 = x2 * x;
  return (-0.5f * x + x2 - 0.5f * x3) * y[0] + (1.0f - 2.5f * x2 + 1.5f * x3) * y[1] +
         (0.5f * x + 2.0f * x2 - 1.5f * x3) * y[2] + (-0.5f * x2 + 0.5f * x3) * y[3];
}

// The square root of the correlator's energy product: the processor's reciprocal-root estimate,
// refined by one Newton step, times the value.
float correlatorSquareRoot(float e) {
#if defined(__SSE__)
  const float y0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(e)));
  // An e of zero would make y0 infinite and e * y not a number, so bestLag keeps values below the
  // smallest normal float away from here.
  const float y = y0 * (1.5f - 0.5f * e * y0 * y0);
  return e * y;
#else
  return std::sqrt(e);
#endif
}

// Clears what a restart may read: the write position and fill count 3, samples 0..3 and the guard.
void clearLine(DelayBuffer& line) {
  line.writeLeft = line.writeRight = 3;
  line.fill = 3;
  if (line.length <= 0) return;
  for (auto* ring : {&line.left, &line.right}) {
    std::fill_n(ring->begin(), 4, 0.0f);
    std::fill_n(ring->begin() + line.length, DelayBuffer::kGuard, 0.0f);
  }
}

// One frame into a line with one write position: advance, store, mirror samples 0..2.
void writeLine(DelayBuffer& line, float l, float r) {
  const std::int32_t p = (line.writeLeft + 1) & line.mask;
  line.writeLeft = line.writeRight = p;
  line.fill = std::min(line.fill + 1, line.length);
  line.left[static_cast<std::size_t>(p)] = l;
  line.right[static_cast<std::size_t>(p)] = r;
  if (p < DelayBuffer::kGuard) {
    line.left[static_cast<std::size_t>(p + line.length)] = l;
    line.right[static_cast<std::size_t>(p + line.length)] = r;
  }
}

}  // namespace

// --- input ring -----------------------------------------------------------------------------------

void InputRing::setSampleRate(float rate) {
  sampleRate = rate;
  const std::int32_t n = nextPowerOfTwoAbove(static_cast<std::int64_t>(std::ceil(rate)) + kGuard);
  if (n != length) {
    length = n;
    left.assign(static_cast<std::size_t>(n + kGuard), 0.0f);
    right.assign(static_cast<std::size_t>(n + kGuard), 0.0f);
  }
  mask = length - 1;
  maxFill = length;
  clear();
}

void InputRing::clear() {
  // With both at 15, start() can fall back to index 0 before anything is written. Older contents
  // past index 15 stay out of reach until overwritten, because start() limits the distance to
  // fill.
  writeIndex = fill = kGuard;
  if (length <= 0) return;
  for (auto* b : {&left, &right}) {
    std::fill_n(b->begin(), kGuard + 1, 0.0f);
    std::fill_n(b->begin() + length, kGuard, 0.0f);
  }
}

void InputRing::write(float l, float r) {
  writeIndex = (writeIndex + 1) & mask;
  fill = std::min(fill + 1, maxFill);
  left[static_cast<std::size_t>(writeIndex)] = l;
  right[static_cast<std::size_t>(writeIndex)] = r;
  if (writeIndex < kGuard) {
    left[static_cast<std::size_t>(length + writeIndex)] = l;
    right[static_cast<std::size_t>(length + writeIndex)] = r;
  }
}

// --- grains ---------------------------------------------------------------------------------------

void GrainShifter::setSampleRate(float rate) {
  sampleRate_ = rate;
  reset();
}

void GrainShifter::reset() {
  random_.setSeed(1);
  phase_ = 0.0f;
  current_ = -1;
  for (Filter& f : filter_) f = Filter{};
  delay_.fill(0.0f);
  rate_.fill(0.0f);
  startGrains_ = true;
}

// An upward shift starts the grain far enough back for its whole length. With 3840 samples, +12
// semitones and no jitter, ratio is 2, rate is -1, and the delay starts 3840 samples plus the
// random spread back and falls to about the spread. At -12 semitones rate is 0.5, the first term
// is 0 and the delay grows by 1920.
void GrainShifter::newGrain(int k, float pitch, float jitter, float length, float base, float range) {
  const float u = random_.nextFloat(-jitter / 12.0f, jitter / 12.0f);
  const float ratio = std::exp2(pitch / 12.0f - u);
  const float rate = 1.0f - ratio;
  const float spread = random_.nextFloat(range);
  delay_[static_cast<std::size_t>(k)] =
      std::max(-length * rate, 0.0f) + spread + std::max(base - 0.5f * length * std::fabs(rate), 0.0f);
  rate_[static_cast<std::size_t>(k)] = rate;
}

void GrainShifter::process(const float* inLeft, const float* inRight, float* wetLeft, float* wetRight, std::int32_t n,
                           float pitch, float jitter, float baseTime, float randomTime, float grainSize,
                           float feedback) {
  const float fs = sampleRate_;
  // Anti-aliasing ahead of the grains: the fastest grain must not fold the top of the band.
  const float highest = std::exp2((pitch + jitter) / 12.0f);
  const float cutoff = std::min(20000.0f / highest, 20000.0f);
  BiquadSection section;
  designBiquad(section, BiquadType::LowPass, fs, cutoff, 0.707106769085f, 0.0);
  SvfCoefficients svf;
  stageCoefficients(svf, section);
  const double target[5] = {svf.g, svf.r, svf.m0, svf.m1, svf.m2};
  const float* in[2] = {inLeft, inRight};
  float* wet[2] = {wetLeft, wetRight};
  for (int ch = 0; ch < 2; ++ch) {
    Filter& f = filter_[ch];
    double step[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    // The first block after a reset takes the coefficients at once; later blocks reach them in n
    // equal steps, so a moving pitch does not switch the filter abruptly.
    if (f.first) {
      std::copy(target, target + 5, f.c);
      f.first = false;
    } else {
      for (int c = 0; c < 5; ++c) step[c] = (target[c] - f.c[c]) / static_cast<double>(n);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      for (int c = 0; c < 5; ++c) f.c[c] += step[c];
      const double g = f.c[0], r = f.c[1];
      const double x = in[ch][i];
      const double high = (x - (g + 2.0 * r) * f.s1 - f.s2) / (1.0 + g * (g + 2.0 * r));
      const double band = f.s1 + g * high;
      const double low = f.s2 + g * band;
      // The wet buffers hold the filtered input for now; the grain loop below reads sample i from
      // them before overwriting it with output.
      wet[ch][i] = static_cast<float>(f.c[2] * high + f.c[3] * band + f.c[4] * low);
      f.s1 += 2.0 * g * high;
      f.s2 += 2.0 * g * band;
    }
    // The summed steps are kept as they are: the next block glides on from where this one ended.
  }

  const float length = grainSize * fs;
  // The phase crosses seven slots in one grain length. The cap of 0.99 keeps it from skipping a
  // slot in one sample and lets a single subtraction of 7 bring it back into range.
  const float phaseStep = std::min(7.0f / length, 0.99f);
  const float base = (baseTime - randomTime) * fs;
  const float range = 2.0f * randomTime * fs;
  // Without this draw, grains 1 to 6 would play at delay 0 and the original pitch until the phase
  // reached their slots.
  if (startGrains_) {
    for (int k = 0; k < kGrains; ++k) newGrain(k, pitch, jitter, length, base, range);
    startGrains_ = false;
  }
  InputRing& ring = *ring_;
  for (std::int32_t i = 0; i < n; ++i) {
    phase_ += phaseStep;
    if (phase_ >= 7.0f) phase_ -= 7.0f;
    const int slot = std::min(static_cast<int>(phase_), kGrains - 1);
    // A grain is replaced as the phase enters its slot, where its window has just passed zero, so
    // the jump in delay is hidden.
    if (slot != current_) {
      newGrain(slot, pitch, jitter, length, base, range);
      current_ = slot;
    }
    float sumL = 0.0f, sumR = 0.0f;
    for (int k = 0; k < kGrains; ++k) {
      float& delay = delay_[static_cast<std::size_t>(k)];
      float& rate = rate_[static_cast<std::size_t>(k)];
      // The read lies p samples behind the newest. With a delay of 2.25, p is 9.25, the four
      // samples start 11 behind, and x = 0.75 moves from the sample 10 behind toward the one 9
      // behind.
      const float p = delay + 7.0f;
      const float whole = std::trunc(p);
      const std::int32_t start = ring.start(static_cast<std::int32_t>(whole) + 2);
      const float x = whole - p + 1.0f;
      // The seven windows add up to 1/2 at any phase because their cosines cancel; the factor 4
      // below makes that 2.
      const float window = (1.0f - std::cos((phase_ - static_cast<float>(k)) * kWindowStep)) / 14.0f;
      sumL += window * cubic(ring.left.data() + start, x);
      sumR += window * cubic(ring.right.data() + start, x);
      delay += rate;
      // A grain that reaches the shortest delay turns round and plays backwards at the same speed:
      // a rate of -1 (ratio 2) becomes 3, and the read position then moves by 1 - 3 = -2 per
      // sample.
      if (delay < 0.0f) {
        delay = 0.0f;
        rate = 2.0f - rate;
      }
    }
    const float outL = 4.0f * sumL, outR = 4.0f * sumR;
    ring.write(wetLeft[i] + feedback * outL, wetRight[i] + feedback * outR);
    wetLeft[i] = outL;
    wetRight[i] = outR;
  }
}

// --- correlator -----------------------------------------------------------------------------------

void LagCorrelator::setSampleRate(float rate) {
  sampleRate_ = rate;
  ring_.setSampleRate(rate);
  reset();
}

void LagCorrelator::reset() {
  g_ = 1.0f - std::exp2(-200.0f / sampleRate_);
  energy_ = 0.0f;
  computeLags();
  lagEnergy_.fill(0.0f);
  correlation_.fill(0.0f);
  normalized_.fill(0.0f);
  clearLine(ring_);
}

void LagCorrelator::setBaseFrequency(float hz) {
  base_ = hz;
  computeLags();
}

// Lags grow by a factor of 2^(1/96) per index. At 48000 Hz and a base of 50 Hz, lag 0 is 960
// samples, lag 96 is twice that, 1920, and lag 99 is 1962.
void LagCorrelator::computeLags() {
  const float period = 1.0f / base_;
  for (int i = 0; i < kLags; ++i)
    lags_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(
        std::floor(std::exp2(static_cast<float>(i) * 0.010416667f) * sampleRate_ * period + 0.5f));
}

void LagCorrelator::push(float l, float r) {
  writeLine(ring_, l, r);
  // Settles at half the summed power of both channels: a steady l = r = 1 gives 1. The sums per
  // lag below have the same form, so their ratio is a normalized correlation.
  energy_ += g_ * (l * l + r * r - 2.0f * energy_);
  const float* left = ring_.left.data();
  const float* right = ring_.right.data();
  for (int i = 0; i < kLags; ++i) {
    const std::int32_t d = std::min(ring_.fill, lags_[static_cast<std::size_t>(i)]);
    const std::int32_t at = (ring_.writeLeft - d) & ring_.mask;
    const float dl = left[at], dr = right[at];
    float& e = lagEnergy_[static_cast<std::size_t>(i)];
    float& c = correlation_[static_cast<std::size_t>(i)];
    e += g_ * (dl * dl + dr * dr - 2.0f * e);
    c += g_ * (dl * l + dr * r - 2.0f * c);
  }
}

// After silence all normalized values are 0: index 0 wins, is replaced by 96, and the parabola is
// flat, so lag 96 is returned unrefined.
float LagCorrelator::bestLag() {
  int best = -1;
  float top = -2.0f;
  for (int i = 0; i < kLags; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const float e = lagEnergy_[k] * energy_;
    const float root = std::fabs(e) < 1.17549435e-38f ? 0.0f : correlatorSquareRoot(e);
    normalized_[k] = correlation_[k] / (root + 1e-12f);
    if (normalized_[k] > top) {
      top = normalized_[k];
      best = i;
    }
  }
  if (best < 0) best = 1;
  if (best == 0) best = 96;  // twice the shortest lag fits the same period
  if (best == kLags - 1) return static_cast<float>(lags_[kLags - 1]);
  const auto x = [&](int i) { return static_cast<float>(lags_[static_cast<std::size_t>(i)]); };
  const auto y = [&](int i) { return normalized_[static_cast<std::size_t>(i)]; };
  const float x0 = x(best - 1), x1 = x(best), x2 = x(best + 1);
  const float y0 = y(best - 1), y1 = y(best), y2 = y(best + 1);
  // A peak found by the scan is not below its neighbours, so this matters when the index was
  // replaced above.
  if (y0 > y1 || y2 > y1) return y2 < y0 ? x0 : x2;
  const float a0 = y0 / ((x0 - x1) * (x0 - x2));
  const float a1 = y1 / ((x1 - x0) * (x1 - x2));
  const float a2 = y2 / ((x2 - x0) * (x2 - x1));
  // Vertex of the parabola through three unevenly spaced points. Lags 10, 11, 12 with values 0.8,
  // 0.9, 0.8 give a0 = 0.4, a1 = -0.9, a2 = 0.4, d = -0.2 and -2.2 / -0.2 = 11.
  const float d = 2.0f * (a0 + a1 + a2);
  if (std::fabs(d) > 1e-12f) return (a0 * (x1 + x2) + a1 * (x0 + x2) + a2 * (x0 + x1)) / d;
  return x1;
}

// --- correlated -----------------------------------------------------------------------------------

void CorrelatedShifter::setSampleRate(float rate) {
  sampleRate_ = rate;
  correlator_.setSampleRate(rate);
  reset();
}

// The range is as wide as the longest lag, so a jump from either end lands inside it. The lower
// end leaves room for the old position to drift during a crossfade: at 48000 Hz and +24 semitones
// it starts near 1536 and falls by 3 per sample for 384 samples, 1152 in all.
void CorrelatedShifter::setBounds() {
  minDelay_ = 4.0 * crossfadeLength_;
  maxDelay_ = static_cast<double>(static_cast<float>(minDelay_) + static_cast<float>(correlator_.lag(LagCorrelator::kLags - 1)));
}

void CorrelatedShifter::reset() {
  correlator_.reset();
  crossfadeLength_ = static_cast<std::int32_t>(0.008f * sampleRate_);
  setBounds();
  readDelay_ = oldReadDelay_ = (minDelay_ + maxDelay_) / 2.0;
  speed_.rearm();
  cutoff_.rearm();
  countdown_ = 0;
}

// A 16-tap windowed sinc that also low-passes at cutoff, a fraction of half the sample rate. The
// offset of 7 keeps the taps from running past the newest sample: at delay 0 the first tap is 15
// behind and the last is the newest itself.
void CorrelatedShifter::read(float delay, float cutoff, float& left, float& right) const {
  const float t = std::max(delay, 0.0f) + 7.0f;
  const float whole = std::trunc(t);
  const float f = t - whole;
  const std::int32_t start = ring_->start(static_cast<std::int32_t>(whole) + 8);
  const float* l = ring_->left.data() + start;
  const float* r = ring_->right.data() + start;
  // The taps depend only on the position and the cutoff: one set for both channels.
  float sumL = 0.0f, sumR = 0.0f;
  for (int k = 0; k < 16; ++k) {
    const float x = f - 8.0f + static_cast<float>(k);
    const float window = 0.5f + 0.5f * std::cos(std::clamp(x * kTapWindow, -kPi, kPi));
    const float arg = kPi * cutoff * x;
    const float sinc = arg == 0.0f ? 1.0f : std::sin(arg) / arg;
    const float w = window * cutoff * sinc;
    sumL += w * l[k];
    sumR += w * r[k];
  }
  left = sumL;
  right = sumR;
}

void CorrelatedShifter::process(const float* inLeft, const float* inRight, float* wetLeft, float* wetRight,
                                std::int32_t n, float pitch, float grainSize) {
  const float base = 4.0f / grainSize;
  // The shortest lag is a quarter of the grain size: 0.08 s gives a base of 50 Hz. The bounds
  // depend on the longest lag and must follow.
  if (base != correlator_.baseFrequency()) {
    correlator_.setBaseFrequency(base);
    setBounds();
  }
  const double q = std::exp2(static_cast<double>(pitch) * 0.0833333333333);
  cutoff_.setTarget(std::min(1.0f / static_cast<float>(q), 1.0f), n);
  speed_.setTarget(1.0 - q, n);
  InputRing& ring = *ring_;
  for (std::int32_t i = 0; i < n; ++i) {
    const double speed = speed_.next();
    const float cutoff = cutoff_.next();
    readDelay_ += speed;
    oldReadDelay_ += speed;
    // The old position carries on from where the read left the range, while the new one starts a
    // best lag away, where the waveform matches.
    if (readDelay_ < minDelay_) {
      oldReadDelay_ = readDelay_;
      readDelay_ += correlator_.bestLag();
      countdown_ = crossfadeLength_ - 1;
    } else if (readDelay_ > maxDelay_) {
      oldReadDelay_ = readDelay_;
      readDelay_ -= correlator_.bestLag();
      countdown_ = crossfadeLength_ - 1;
    }
    correlator_.push(inLeft[i], inRight[i]);
    ring.write(inLeft[i], inRight[i]);
    float l, r;
    read(static_cast<float>(readDelay_), cutoff, l, r);
    if (countdown_ >= 1) {
      float oldL, oldR;
      read(static_cast<float>(oldReadDelay_), cutoff, oldL, oldR);
      const float w = static_cast<float>(countdown_) / static_cast<float>(crossfadeLength_);
      l += w * (oldL - l);
      r += w * (oldR - r);
      --countdown_;
    }
    wetLeft[i] = l;
    wetRight[i] = r;
  }
}

// --- voice ----------------------------------------------------------------------------------------

PitchShiftDsp::PitchShiftDsp() {
  grains_.init(&ring_);
  correlated_.init(&ring_);
}

std::int32_t PitchShiftDsp::latencyFor(std::int32_t mode, float rate) {
  if (mode == PitchShiftConstants::High) return static_cast<std::int32_t>(0.04f * rate);
  if (mode == PitchShiftConstants::Low) return static_cast<std::int32_t>(0.02f * rate);
  return 0;
}

void PitchShiftDsp::setSampleRate(float rate) {
  sampleRate_ = rate;
  ring_.setSampleRate(rate);
  grains_.setSampleRate(rate);
  dry_.setSampleRate(rate);
  correlated_.setSampleRate(rate);
  reset();
}

std::int32_t PitchShiftDsp::tailSamples(double) { return static_cast<std::int32_t>(correlated_.maxDelay()) + 64; }

void PitchShiftDsp::clearDry() { clearLine(dry_); }

void PitchShiftDsp::resetState() {
  ring_.clear();
  dryGain_.rearm();
  wetGain_.rearm();
  grains_.reset();
  clearDry();
  correlated_.reset();
}

// Leaves the input history, the grains, the correlator and the dry line as they were, unlike
// resetState.
void PitchShiftDsp::onWake() {
  dryGain_.rearm();
  wetGain_.rearm();
}

void PitchShiftDsp::processAudio(ProcessContext& context) {
  PitchShiftDspModel* m = model();
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  if (m == nullptr || ring_.length <= 0 || dry_.length <= 0 || n <= 0) return;
  const float pitch = m->ownFloat(Pitch);
  const float grainSize = m->ownFloat(GrainSize);
  const float mix = m->ownFloat(Mix);
  const std::int32_t latency = std::max(Traits::latency(*m), 0);
  float* left = context.main.left;
  float* right = context.main.right;

  // Has to run before the dry loop, which overwrites left and right. One shifter runs per block,
  // because each advances the shared ring.
  if (m->ownInt(Algorithm) != PitchShiftConstants::Grains)
    correlated_.process(left, right, wetLeft_, wetRight_, n, pitch, grainSize);
  else
    grains_.process(left, right, wetLeft_, wetRight_, n, pitch, m->ownFloat(Jitter), 0.02f, 0.01f, grainSize, 0.0f);

  for (std::int32_t i = 0; i < n; ++i) {
    writeLine(dry_, left[i], right[i]);
    // The current frame is already in the line, so a latency of 0 returns the input undelayed.
    const std::int32_t at = (dry_.writeLeft - std::min(dry_.fill, latency)) & dry_.mask;
    left[i] = dry_.left[static_cast<std::size_t>(at)];
    right[i] = dry_.right[static_cast<std::size_t>(at)];
  }

  // The squares of the two gains add up to 1: a mix of 0.5 gives about 0.707 for each.
  dryGain_.setTarget(std::cos(mix * kHalfPi), n);
  wetGain_.setTarget(std::sin(mix * kHalfPi), n);
  for (std::int32_t i = 0; i < n; ++i) {
    const float dry = dryGain_.next();
    const float wet = wetGain_.next();
    left[i] = dry * left[i] + wet * wetLeft_[i];
    right[i] = dry * right[i] + wet * wetRight_[i];
  }
}

}  // namespace corvessa::pitchshift
