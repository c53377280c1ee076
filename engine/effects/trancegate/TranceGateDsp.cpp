// The Trance Gate's sequencer, envelope and gain.
#include "TranceGate.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

namespace corvessa::trancegate {

namespace {

// About 9.5e-7, or -120 dB: an exponential release never reaches zero by itself, so below this it
// is cut to silence.
constexpr float kIdleLevel = 0x1p-20f;

// floor(position) floor-mod length, in 0 .. length - 1 also for negative positions.
std::int32_t stepAt(double position, std::int32_t length) {
  // fmod keeps the sign of its dividend, hence the added length: position -1.5 with 5 steps gives
  // floor -2, fmod -2, step 3.
  double r = std::fmod(std::floor(position), static_cast<double>(length));
  if (r < 0.0) r += static_cast<double>(length);
  return static_cast<std::int32_t>(r);
}

// After the full time exp(-3), about 5 %, of the distance is left. A time of 0 jumps straight to
// the target instead of dividing by zero.
float decayFactor(float t, float time) { return time == 0.0f ? 0.0f : std::exp(-3.0f * t / time); }

}  // namespace

std::int32_t stepsPerBeat(std::int32_t resolution) {
  // Indexed by Rate, so the entries must keep the order of that enum.
  static constexpr std::int32_t kSteps[] = {2, 3, 4, 6, 8, 12, 16};
  return resolution >= 0 && resolution < TranceGateConstants::Count ? kSteps[resolution] : 1;
}

// The cases fall through on purpose: a stage that no longer applies hands the same sample on to
// the next one, so a closed gate reaches the release at once from any earlier stage.
float AdsrEnvelope::next(float t, float attack, float decay, float sustain, float release) {
  switch (stage) {
    case AttackStage:
      if (gate) {
        const float u = std::fabs(static_cast<double>(attack)) < 1e-10 ? 1.0f : t / attack;
        if (std::fabs(static_cast<double>(u)) < 1e-10) return level;
        // Fraction of this sample's rise that fits below 1: at level 0.9 with u 0.25, f is 0.4 and
        // the remaining 60 % of the sample goes to the decay.
        const float f = std::min((1.0f - level) / u, 1.0f);
        level += u * f;
        if (f == 1.0f) return level;
        t -= f * t;  // the level reached 1 inside this step: the rest of it decays
      }
      stage = DecayStage;
      [[fallthrough]];
    case DecayStage:
      if (sustain < 1.0f && gate) {
        level = sustain + (level - sustain) * decayFactor(t, decay);
        return level;
      }
      stage = SustainStage;
      [[fallthrough]];
    case SustainStage:
      if (gate) {
        level = sustain;
        return level;
      }
      stage = ReleaseStage;
      [[fallthrough]];
    case ReleaseStage: {
      const float r = decayFactor(t, release);
      if (sustain >= level)
        level *= r;
      else
        level = std::min(sustain + (level - sustain) * decayFactor(t, decay), level * r);
      if (level > kIdleLevel) return level;
      stage = Idle;
      [[fallthrough]];
    }
    default:
      stage = Idle;
      level = 0.0f;
      return 0.0f;
  }
}

void TranceGateDsp::noteOn(const NoteOnPayload& note, const DspTiming&) {
  const bool wasEmpty = notes_.noteOn(note);
  bool legato = false;
  if (TranceGateDspModel* m = model())
    legato = m->getGlobals().getParameter(GlobalsDspModel::MonoLegato).value.asInt() != 0;
  // Matters to free-running voices only; otherwise processAudio overwrites the position from the
  // song.
  if (!legato || wasEmpty) position_ = 0.0;
}

void TranceGateDsp::noteOff(const NoteOffPayload& note, const DspTiming&) { notes_.noteOff(note); }

void TranceGateDsp::resetState() {
  envelope_ = AdsrEnvelope{};
  // No step is -1, so the next sample counts as a step change and no tie can carry over.
  currentStep_ = -1;
  position_ = 0.0;
  publishPosition(-1);
}

void TranceGateDsp::publishPosition(std::int32_t step) {
  TranceGateDspModel* m = model();
  if (m == nullptr) return;
  m->publishValue(m->own(Position).index, ParameterRawData::fromInt(step));
}

void TranceGateDsp::processAudio(ProcessContext& context) {
  TranceGateDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  // Values a state could carry outside their ranges are held inside them here: the step index
  // must stay within the 64 steps of a slot.
  const std::int32_t slot = std::clamp<std::int32_t>(m->ownInt(Pattern) - 1, 0, kPatterns - 1);
  const TranceGatePatternDspModel& pattern = m->patterns[static_cast<std::size_t>(slot)];
  const std::int32_t length = std::clamp<std::int32_t>(pattern.length.value.asInt(), 2, kSteps);
  const double k = static_cast<double>(stepsPerBeat(m->ownInt(Resolution)));
  const float attack = m->ownFloat(Attack), decay = m->ownFloat(Decay), sustain = m->ownFloat(Sustain);
  const float release = m->ownFloat(Release), mix = m->ownFloat(Mix);

  // Reading the song position anew for each block makes the steps follow jumps: beat 2.6 at 4
  // steps per beat is 10.4, step 10.
  const double q0 = freeRunning_ ? position_ : context.beats * k;
  position_ = q0;
  const double perSample = k * context.beatsPerSecond / static_cast<double>(sampleRate_);
  const float t = 1.0f / sampleRate_;
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t s = stepAt(position_, length);
    position_ = q0 + static_cast<double>(i + 1) * perSample;  // from q0 each time: no running sum
    // Steps act only on the sample where the index changes. The minimum length of 2 ensures that
    // neighbouring steps differ in index.
    if (s != currentStep_) {
      const bool open = envelope_.gate;
      // The tie belongs to the step being left, and counts only while the gate is open.
      const bool tied =
          open && currentStep_ >= 0 && pattern.steps[static_cast<std::size_t>(currentStep_)].tie.value.asInt() != 0;
      const bool on = pattern.steps[static_cast<std::size_t>(s)].on.value.asInt() != 0;
      currentStep_ = s;
      if (on && !tied) {
        envelope_.gate = true;
        envelope_.stage = AdsrEnvelope::AttackStage;  // from the current level
      } else if (!on) {
        envelope_.gate = false;
      }
    }
    const float e = envelope_.next(t, attack, decay, sustain, release);
    // Mix 0 gives a gain of exactly 1; a closed envelope at Mix 0.25 gives 0.75.
    const float g = (e - 1.0f) * mix + 1.0f;
    left[i] *= g;
    right[i] *= g;
  }
  publishPosition(stepAt(position_, length));
}

}  // namespace corvessa::trancegate
