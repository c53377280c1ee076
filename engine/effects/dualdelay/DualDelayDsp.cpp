// The Dual Delay's processing: two lines with feedback rotated between them, a tone tilt on each
// pass, spread, ducking and mix; a new time cross-fades the taps over 50 ms. The master turns the
// voices' signals into display records 60 times a second.
#include "DualDelay.h"

#include "Delay.h"  // displayFrameSamples

#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/effects/SyncSteps.h>

#include <algorithm>
#include <cmath>

namespace corvessa::dualdelay {

namespace {

// Serves two ends: the floor of the mean square that the ducking follower divides by its level,
// and the wet peak above which a block no longer counts as silent.
constexpr float kQuiet = 1.0f / 1048576.0f;  // 2^-20

// Halves away from zero, on a single-precision value held to the int range.
std::int32_t roundHalfAway(float v) {
  // Casting a float outside the int range is undefined, so the clamp comes first; 2147483520 is
  // the largest float below 2^31.
  return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483520.0f, 2147483520.0f));
}

}  // namespace

void delayTimes(std::int32_t mode, float seconds, std::int32_t steps, std::int32_t denominator, float ratio,
                float tempo, float& t1, float& t2) {
  float t = seconds;
  // The synced time in single precision: the steps times the step's length in beats (as a float),
  // divided by the tempo.
  if (mode != 0) {
    const float beats = static_cast<float>(steps) * static_cast<float>(effects::syncStepBeats(denominator));
    t = beats / tempo;
  }
  // Steps of 0 at a tempo of 0 give 0 / 0, which ends as no delay, while positive steps at tempo 0
  // give infinity and end at the limit. The second time follows from the held first one: 4 s with
  // ratio 1.5 gives 2.56 s and 3.84 s.
  t1 = std::isnan(t) ? 0.0f : std::min(std::max(t, 0.0f), kMaxFirst);
  const float second = ratio * t1;
  t2 = std::isnan(second) ? 0.0f : std::min(std::max(second, 0.0f), kMaxSecond);
}

// Called once per sub-block, before at() is read for its frames. The first call after a reset
// jumps to the value; later ones start from the previous target. From 0 to 1 over 4 frames, at()
// gives 0.25, 0.5, 0.75 and 1. A step of 0 marks a held value.
void Ramp::next(float v, std::int32_t n) {
  if (first) {
    start = target = current = v;
    step = 0.0f;
    first = false;
    return;
  }
  const double d = static_cast<double>(v) - static_cast<double>(target);
  if (d > -1e-15 && d < 1e-15) {
    start = target = current = v;
    step = 0.0f;
  } else {
    start = current = target;
    target = v;
    step = 1.0f / static_cast<float>(n);
  }
}

void DualdelayDsp::setSampleRate(float rate) {
  rate_ = rate;
  line1_.setSampleRate(rate);
  line2_.setSampleRate(rate);
  // At least 1, because the fade position is divided by it; 44.1 kHz gives 2205 frames.
  fadeLength_ = std::max(1, roundHalfAway(0.05f * rate));
  // Half of a one-pole coefficient, because near its resting point the follower's step closes
  // twice the coefficient times the error. The error therefore halves about every 50 ms.
  duckCoefficient_ = 0.5f - 0.5f * std::exp2(-1.0f / (0.05f * rate));
  reset();
}

std::int32_t DualdelayDsp::tailSamples(double beatsPerSecond) {
  const DualdelayDspModel* m = model();
  if (m == nullptr) return 64;
  float t1, t2;
  delayTimes(m->ownInt(SyncModeParameter), m->ownFloat(TimeSeconds), m->ownInt(TimeSteps), m->ownInt(Denominator),
             m->ownFloat(Ratio), static_cast<float>(beatsPerSecond), t1, t2);
  // The longer tap plus 64 samples: 0.5 s with ratio 2 at 44.1 kHz gives 44100 + 64.
  return std::max(roundHalfAway(t1 * rate_), roundHalfAway(t2 * rate_)) + 64;
}

void DualdelayDsp::resetState() {
  // Same rate: only the head of each ring and its guard samples are zeroed.
  line1_.setSampleRate(rate_);
  line2_.setSampleRate(rate_);
  // A negative tap means none was chosen yet, so the next block takes its times at once instead of
  // fading from a tap that does not exist.
  cur1_ = cur2_ = prev1_ = prev2_ = -1;
  countdown_ = 0;
  for (Ramp* r : {&direct_, &cross_, &dry_, &wet_, &duckAmount_}) r->first = true;
  spreadFirst_ = true;
  for (int l = 0; l < 2; ++l)
    for (int c = 0; c < 2; ++c) s1_[l][c] = s2_[l][c] = 0.0;
  // Must stay above zero, since the follower divides by it.
  duckLevel_ = 0.005f;
}

void DualdelayDsp::processAudio(ProcessContext& context) {
  DualdelayDspModel* m = model();
  if (m == nullptr || line1_.length == 0) return;
  const std::int32_t n = context.frames;
  const float tempo = static_cast<float>(context.beatsPerSecond);

  // Times are read only between fades. A change made during a fade waits until the countdown has
  // run out, so no more than two taps per line are ever mixed. Without a change, old and new taps
  // are equal.
  if (countdown_ <= 0) {
    prev1_ = cur1_;
    prev2_ = cur2_;
    float t1, t2;
    delayTimes(m->ownInt(SyncModeParameter), m->ownFloat(TimeSeconds), m->ownInt(TimeSteps), m->ownInt(Denominator),
               m->ownFloat(Ratio), tempo, t1, t2);
    const std::int32_t new1 = roundHalfAway(t1 * rate_), new2 = roundHalfAway(t2 * rate_);
    if (new1 != cur1_ || new2 != cur2_) {
      const bool unset = cur1_ < 0;
      cur1_ = new1;
      cur2_ = new2;
      if (unset) {
        prev1_ = new1;
        prev2_ = new2;
      } else {
        countdown_ = fadeLength_;
      }
    }
  }
  m->publishOwn(Bps, tempo);

  const float feedback = m->ownFloat(Feedback);
  // The angle runs from 0 to a quarter of pi. At Crosstalk 0 each line feeds only itself; at 1
  // both paths get 0.707 times the feedback. The squares of the two gains sum to the feedback
  // squared at any angle.
  const float angle = m->ownFloat(Crosstalk) * 0.7853982f;
  direct_.next(feedback * std::cos(angle), n);
  cross_.next(feedback * std::sin(angle), n);
  const float mix = m->ownFloat(Mix);
  dry_.next(1.0f - mix, n);
  wet_.next(mix, n);
  const float duck = m->ownFloat(Duck);
  duckAmount_.next(10.0f * (duck * duck), n);  // ten times the square, formed in that order
  // Spread 0 gives both gains 1. Spread 1 gives 1.414 and 0, so the left output hears only line
  // one and the right only line two.
  const float theta = 0.7853982f * m->ownFloat(Spread) + 0.7853982f;
  const float gains[2] = {1.4142135f * std::sin(theta), 1.4142135f * std::cos(theta)};
  if (spreadFirst_) {
    spreadStart_[0] = spreadTarget_[0] = gains[0];
    spreadStart_[1] = spreadTarget_[1] = gains[1];
    spreadStep_ = 0.0f;
    spreadFirst_ = false;
  } else {
    spreadStart_[0] = spreadTarget_[0];
    spreadStart_[1] = spreadTarget_[1];
    spreadTarget_[0] = gains[0];
    spreadTarget_[1] = gains[1];
    spreadStep_ = 1.0f / static_cast<float>(n);
  }
  const bool spreadMoving = spreadStart_[0] != spreadTarget_[0] || spreadStart_[1] != spreadTarget_[1];

  // The tone tilt for the mean delay where the cross-fade will stand at the sub-block's end: in
  // single precision, but for the filter's own g and its arithmetic.
  const float pos = std::clamp(static_cast<float>(countdown_ - n) / static_cast<float>(fadeLength_), 0.0f, 1.0f);
  const float tNew = static_cast<float>(cur1_ + cur2_) / 2.0f / rate_;
  const float tOld = static_cast<float>(prev1_ + prev2_) / 2.0f / rate_;
  const float tAvg = tNew + (tOld - tNew) * (pos * pos) * (3.0f - 2.0f * pos);
  // The tilt grows with the delay time, so the loss per second stays the same whatever the time:
  // Tone 1 with a mean delay of 0.5 s gives 24 dB per pass. Positive values cut the lows, negative
  // ones the highs.
  const float decibels = 48.0f * m->ownFloat(Tone) * tAvg;
  const float cut = std::pow(10.0f, -std::fabs(decibels) / 20.0f);
  const double highGain = decibels >= 0.0f ? 1.0f : cut;
  const double lowGain = decibels >= 0.0f ? cut : 1.0f;
  // With no cut this is 2, and the high, low and doubled band outputs then add up to exactly the
  // filter's input, so a neutral tone leaves the signal unchanged.
  const double bandGain = 1.4142135f + 0.58578646f * cut;
  // Kept below half the sample rate, where the tangent would run off to infinity.
  const float fc = std::min(0.4999f * rate_, 800.0f);
  const double g = std::tan(3.141592653589793 * static_cast<double>(fc) / static_cast<double>(rate_));
  const double denominator = 1.0 + 2.0 * g + g * g;

  float* left = context.main.left;
  float* right = context.main.right;
  float peak[2] = {0.0f, 0.0f};
  for (std::int32_t i = 0; i < n; ++i) {
    const float direct = direct_.at(i), cross = cross_.at(i);
    const float dry = dry_.at(i), wet = wet_.at(i), amount = duckAmount_.at(i);
    float gs = spreadTarget_[0], gc = spreadTarget_[1];
    if (spreadMoving) {
      // The same product order as the scalar ramps: the difference times the count, then the step,
      // on the last frame too.
      const auto count = static_cast<float>(i + 1);
      gs = spreadStart_[0] + (spreadTarget_[0] - spreadStart_[0]) * count * spreadStep_;
      gc = spreadStart_[1] + (spreadTarget_[1] - spreadStart_[1]) * count * spreadStep_;
    }
    const float in[2] = {left[i], right[i]};

    // A tap of n samples is read before this frame's write: an echo n + 1 samples later.
    float tap1[2] = {line1_.readLeft(cur1_ + 1), line1_.readRight(cur1_ + 1)};
    float tap2[2] = {line2_.readLeft(cur2_ + 1), line2_.readRight(cur2_ + 1)};
    if (countdown_ > 0) {
      // Counting down before use makes the old tap's weight exactly 0 on the last fade frame, so
      // dropping it afterwards causes no jump.
      --countdown_;
      const float p = std::clamp(static_cast<float>(countdown_) / static_cast<float>(fadeLength_), 0.0f, 1.0f);
      const float s = p * p * (3.0f - 2.0f * p);
      const float old1[2] = {line1_.readLeft(prev1_ + 1), line1_.readRight(prev1_ + 1)};
      const float old2[2] = {line2_.readLeft(prev2_ + 1), line2_.readRight(prev2_ + 1)};
      for (int c = 0; c < 2; ++c) {
        tap1[c] += (old1[c] - tap1[c]) * s;
        tap2[c] += (old2[c] - tap2[c]) * s;
      }
    }

    float y[2][2];
    for (int c = 0; c < 2; ++c) {
      // The minus sign on one cross path makes this a rotation: the energy fed back is that of
      // both taps times the feedback squared, whatever the crosstalk.
      const float u[2] = {in[c] + direct * tap1[c] - cross * tap2[c], in[c] + cross * tap1[c] + direct * tap2[c]};
      for (int l = 0; l < 2; ++l) {
        double& a = s1_[l][c];
        double& b = s2_[l][c];
        const double hp = (u[l] - (2.0 + g) * a - b) / denominator;
        const double bp = g * hp + a;
        const double lp = g * bp + b;
        // The two integrator states, held per line and channel, carry over to the next frame and
        // must be updated after all three outputs are formed.
        a = 2.0 * bp - a;
        b = 2.0 * lp - b;
        y[l][c] = static_cast<float>(highGain * hp + lowGain * lp + bandGain * bp);
      }
    }
    line1_.write(y[0][0], y[0][1]);
    line2_.write(y[1][0], y[1][1]);

    const float wetL = gs * tap1[0] + gc * tap2[0];
    const float wetR = gc * tap1[1] + gs * tap2[1];
    peak[0] = std::max(peak[0], std::fabs(wetL));
    peak[1] = std::max(peak[1], std::fabs(wetR));

    // A damped Newton step: the level follows the input's RMS.
    const float ms = std::max((in[0] * in[0] + in[1] * in[1]) * 0.5f, kQuiet);
    duckLevel_ += duckCoefficient_ * (ms / duckLevel_ - duckLevel_);
    // Duck 0.5 makes the amount 2.5: a level of 0.2 halves the wet signal, and 0.4 or more mutes
    // it.
    const float duckGain = std::clamp(1.0f - duckLevel_ * amount, 0.0f, 1.0f);
    left[i] = duckGain * wet * wetL + dry * in[0];
    right[i] = duckGain * wet * wetR + dry * in[1];

    if (master_ != nullptr) {
      // Taken after the spread but before ducking and mix, so the display shows the lines even at
      // Mix 0.
      const float one[2] = {gs * tap1[0], gc * tap1[1]};
      const float two[2] = {gc * tap2[0], gs * tap2[1]};
      master_->addDisplayFrame(i, in, one, two);
    }
  }
  if (std::max(peak[0], peak[1]) > kQuiet) context.main.silent = false;
}

void DualdelayMasterDsp::setSampleRate(float rate) {
  rate_ = rate;
  coefficient_ = 1.0f - std::exp2(-1.0f / (0.01f * rate));
}

void DualdelayMasterDsp::beginBlock(ProcessContext& context) {
  KnotletMasterDsp::beginBlock(context);
  // The frame buffers hold 64 entries. They are cleared here because voices add into them during
  // the block.
  const std::int32_t n = std::clamp(context.frames, 0, 64);
  for (auto& source : frames_)
    for (std::int32_t i = 0; i < n; ++i) source[i][0] = source[i][1] = 0.0f;
}

void DualdelayMasterDsp::endBlock(ProcessContext& context) {
  const std::int32_t n = std::clamp(context.frames, 0, 64);
  const std::int32_t period = delay::displayFrameSamples(rate_);
  DisplayStream* stream = typedModel() != nullptr ? typedModel()->display.get() : nullptr;
  for (std::int32_t i = 0; i < n; ++i) {
    // Runs for every frame, even without a stream, so the smoothed squares stay current. The
    // counter carries over between blocks, which keeps the record spacing independent of block
    // size.
    for (int s = 0; s < 3; ++s)
      for (int c = 0; c < 2; ++c) states_[s][c] += coefficient_ * (frames_[s][i][c] * frames_[s][i][c] - states_[s][c]);
    if (counter_ == 0 && stream != nullptr) {
      DisplayRecord record = {{states_[0][0], states_[0][1]}, {states_[1][0], states_[1][1]}, {states_[2][0], states_[2][1]}};
      stream->push(record);
    }
    counter_ = (counter_ + 1) % period;
  }
  KnotletMasterDsp::endBlock(context);
}

}  // namespace corvessa::dualdelay
