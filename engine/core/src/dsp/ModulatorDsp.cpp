/*
 * Turns settings, note events and audio into one control value per voice. Event handlers such as
 * setGate, noteOn and controller store targets or restart a voice; process then advances that
 * voice by one block, writes its value and returns it scaled by the amount. For the audio follower
 * and the pitch tracker, render analyses samples and leaves the result in the voice, where process
 * picks it up. A voice's firstBlock flag, set on reset and cleared by process, lets the first
 * inputs jump to their value instead of gliding.
 */
#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/modulation/LfoTables.h>
#include <corvessa/runtime/DspModel.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace corvessa {

namespace {

// Keeps a finished phase just below 1, because wrap01(1.0) is 0 and would read the start of the
// shape instead of its end.
constexpr float kMaxPhase = 0.9999999f;
// Lower bound for the end of a random segment. With segment starts at or below 0, it keeps the
// span that advanceRandom divides by above zero.
constexpr float kMinSegment = 0x1p-23f;
constexpr float kFollowerFloor = 0.0031622776f;  // 10^-2.5, -50 dB

// Linear interpolation in a table sampled evenly over [0, 1]; x is clamped.
float readTable(std::span<const float> table, float x) {
  if (table.empty()) return 0.0f;
  if (table.size() == 1) return table[0];
  const float pos = std::clamp(x, 0.0f, 1.0f) * static_cast<float>(table.size() - 1);
  // Stopping at the second to last entry keeps i + 1 in range. With 5 entries and x = 1, pos is 4,
  // i is 3 and t is 1, which gives table[4].
  const auto i = std::min(static_cast<std::size_t>(pos), table.size() - 2);
  const float t = pos - static_cast<float>(i);
  return table[i] + t * (table[i + 1] - table[i]);
}

// Negative input wraps upwards, so -0.25 becomes 0.75. A tiny negative value can round to exactly
// 1.0, so callers that need a result below 1 must clamp it.
float wrap01(float x) { return x - std::floor(x); }

// Multiplies the synced cycle length, so a smaller factor means a faster rate. At 2 beats per
// second and a length of 1 beat, index 1 gives 2 / (2/3) = 3 cycles per second. Unlisted indices
// leave the length unchanged.
float subdivisionFactor(std::int32_t index) {
  switch (index) {
    case 1: return 2.0f / 3.0f;
    case 2: return 1.0f / 2.0f;
    case 3: return 1.0f / 3.0f;
    case 4: return 1.0f / 4.0f;
    case 5: return 1.0f / 6.0f;
    case 6: return 1.0f / 8.0f;
    default: return 1.0f;
  }
}

// Fraction of a stage covered by one block. A time near zero yields a huge step instead of a
// division by zero, so the stage ends in a single block.
float incrementFor(double seconds, float time) {
  return time < 1e-10f ? 1e10f : static_cast<float>(seconds / time);
}

}  // namespace

ModulatorDsp::ModulatorDsp(ModulatorType type, std::int32_t voiceCount, std::int32_t sharedVoice, bool polyphonic,
                           float sampleRate)
    : type_(type),
      sharedVoice_(sharedVoice),
      polyphonic_(polyphonic),
      sampleRate_(sampleRate),
      voices_(static_cast<std::size_t>(std::max(voiceCount, 1))) {
  // Must come before resetAllVoices, since resetVoice can call polar, which reads the settings.
  settings_ = &defaults_;
  seedSource_.setSeed(static_cast<std::uint64_t>(std::rand()));
  for (ModulatorVoice& v : voices_) {
    v.random.setSeed(static_cast<std::uint64_t>(std::rand()));
    // The mean square closes half of its remaining distance every sampleRate / 1378.125 samples,
    // which is 32 samples at 44100 Hz.
    v.followerCoeff = 1.0f - std::exp2(-1378.125f / sampleRate);
    if (type == ModulatorType::PitchTracker) {
      v.tracker = std::make_unique<PitchTracker>();
      v.tracker->setSampleRate(sampleRate);
    }
  }
  resetAllVoices();
}

// Keeps the pointers without copying, so both objects must outlive this one. A null settings
// pointer leaves the defaults in place and the legato pointer unset, and a later call can still
// bind.
void ModulatorDsp::bind(const ModulatorSettings* settings, const bool* legato) {
  if (settings_ != &defaults_ || settings == nullptr) return;  // first call only
  settings_ = settings;
  legato_ = legato;
}

void ModulatorDsp::resetAllVoices() {
  for (std::int32_t v = 0; v < voiceCount(); ++v) resetVoice(v);
}

void ModulatorDsp::resetVoice(std::int32_t index) {
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  // Stage 4 is release. With the level at 0 it is also the idle state, from which updateActive may
  // start a new envelope.
  v.stage = 4;
  v.level = 0.0f;
  v.stagePos = 0.0f;
  v.randomPhase = 0.0f;
  v.segmentStart = 0.0f;
  v.segmentEnd = 1.0f;
  v.randomFrom = v.random.nextFloat(0.0f, 1.0f);
  v.randomTo = v.random.nextFloat(0.0f, 1.0f);
  v.backward = false;
  v.phase = 0.0f;
  v.elapsed = 1e30;
  v.firstBlock = true;
  const bool centred = type_ == ModulatorType::PitchWheel || type_ == ModulatorType::MpeTimbre;
  v.target = v.smoothed = centred ? 0.5f : 0.0f;
  v.value = centred ? polar(0.5f) : 0.0f;
}

// Tells whether gates and notes may restart the voice. Modes 1 and 2 say yes for every type; mode
// 3 needs a polyphonic modulator, an envelope or a curve, and free running switched off. The
// answer also decides whether a held gate makes the voice active and whether a synced LFO follows
// the song position.
bool ModulatorDsp::retriggers() const {
  switch (settings().triggerMode) {
    case 1:
    case 2: return true;
    case 3:
      return (polyphonic_ || type_ == ModulatorType::Envelope || type_ == ModulatorType::Curve) && !settings().freeRun;
    default: return false;
  }
}

// Acts on changes of the combined state, so repeated calls are harmless. Losing the last reason to
// be active sends the envelope to release from its current level. Becoming active starts it from
// stage 4 alone: when startVoice has just set stage 0, the restart is not done twice.
void ModulatorDsp::updateActive(ModulatorVoice& v) {
  const bool active = (v.gateHeld && retriggers()) || v.holdFlag || v.manualTrigger;
  if (active == v.active) return;
  v.active = active;
  if (!active) {
    v.stage = 4;
    v.stagePos = 0.0f;
  } else if (v.stage == 4) {
    v.stage = 0;
    v.stagePos = 0.0f;
    if (!settings().envRestartFromCurrent) v.level = 0.0f;
  }
}

// Draws the first segment as a start at or below 0 and an end above 0. Draws of 0.25 and 0.5 give
// a segment from -0.25 to 0.5; a spread of 0 gives exactly 0 to 1.
void ModulatorDsp::newSequenceSegment(ModulatorVoice& v) {
  const float spread = settings().randomSpread;
  const float u = v.random.nextFloat(0.0f, spread);
  const float u2 = v.random.nextFloat(0.0f, spread);
  v.segmentStart = std::max(1.0f - u, kMinSegment) - 1.0f;
  v.segmentEnd = std::max(1.0f - u2, kMinSegment);
}

// Brings one voice in line with the shared voice, copying the gate state and the fields its type
// works with. A negative shared index means there is nothing to copy from.
void ModulatorDsp::copyVoiceFrom(std::int32_t index) {
  if (sharedVoice_ < 0 || sharedVoice_ == index) return;
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  const ModulatorVoice& s = voices_[static_cast<std::size_t>(sharedVoice_)];
  v.gateHeld = s.gateHeld;
  v.holdFlag = s.holdFlag;
  v.manualTrigger = s.manualTrigger;
  v.active = s.active;
  switch (type_) {
    case ModulatorType::Envelope:
      v.stage = s.stage;
      v.stagePos = s.stagePos;
      v.level = s.level;
      break;
    case ModulatorType::Lfo:
    case ModulatorType::LfoTable:
      v.phase = s.phase;
      v.backward = s.backward;
      break;
    case ModulatorType::Random:
      if (settings().randomMode == 0) {
        // Copying the generator along with the segment makes both voices draw the same numbers
        // from here on. The other modes reseed it instead, so that each voice goes its own way.
        v.random = s.random;
        v.randomPhase = s.randomPhase;
        v.segmentStart = s.segmentStart;
        v.segmentEnd = s.segmentEnd;
        v.randomFrom = s.randomFrom;
        v.randomTo = s.randomTo;
      } else {
        const auto high = static_cast<std::uint32_t>(seedSource_.nextInt());
        const auto low = static_cast<std::uint32_t>(seedSource_.nextInt());
        v.random.setSeed((static_cast<std::uint64_t>(high) << 16) ^ low);
        v.randomPhase = 0.0f;
        v.randomFrom = v.random.nextFloat(0.0f, 1.0f);
        const float x = v.random.nextFloat(0.0f, 1.0f);
        // A change amount of 0 repeats the previous value, 1 takes the new draw as it is, and 0.5
        // moves halfway towards it.
        v.randomTo = v.randomFrom + (x - v.randomFrom) * settings().randomChange;
        newSequenceSegment(v);
      }
      break;
    case ModulatorType::MidiCc:
      v.target = s.target;
      v.smoothed = s.smoothed;
      break;
    case ModulatorType::Curve:
      v.phase = s.phase;
      v.curveActive = s.curveActive;
      break;
    default: break;
  }
}

// Restarts the generator of one voice from its beginning. It leaves the gate and active flags
// alone, so setGate and process call updateActive afterwards.
void ModulatorDsp::startVoice(std::int32_t index) {
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  v.elapsed = 0.0;
  switch (type_) {
    case ModulatorType::Envelope:
      v.stage = 0;
      v.stagePos = 0.0f;
      if (!settings().envRestartFromCurrent) v.level = 0.0f;
      break;
    case ModulatorType::Lfo:
    case ModulatorType::LfoTable:
      // Loop mode 4 runs backward, so it starts at the top of the phase range.
      v.backward = settings().loopMode == 4;
      v.phase = v.backward ? kMaxPhase : 0.0f;
      break;
    case ModulatorType::Random: {
      v.randomPhase = 0.0f;
      const float change = settings().randomChange;
      const float x1 = v.random.nextFloat(0.0f, 1.0f);
      v.randomFrom = v.randomTo + (x1 - v.randomTo) * change;
      const float x2 = v.random.nextFloat(0.0f, 1.0f);
      v.randomTo = v.randomFrom + (x2 - v.randomFrom) * change;
      newSequenceSegment(v);
      break;
    }
    // The input is captured here and process leaves it alone, so it holds until the next start or
    // reset.
    case ModulatorType::SampleAndHold: v.value = settings().sampleHoldInput; break;
    case ModulatorType::Curve:
      v.phase = 0.0f;
      v.backward = false;
      v.curveActive = 1.0f;
      break;
    default: break;
  }
}

void ModulatorDsp::setGate(std::int32_t index, bool held) {
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  const bool wasHeld = v.gateHeld;
  v.gateHeld = held;
  // Acts on the rising edge, so a repeated held gate starts nothing. Mode 1 always starts here.
  // Mode 3 starts here under legato, while noteOn covers it without legato, so notes joined under
  // one held gate do not restart the voice.
  if (held && !wasHeld) {
    const std::int32_t mode = settings().triggerMode;
    const bool legato = legato_ != nullptr && *legato_;
    if (mode == 1 || (mode == 3 && retriggers() && legato)) startVoice(index);
  }
  updateActive(v);
}

void ModulatorDsp::noteOn(std::int32_t index, const NoteOnPayload& p) {
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  // Velocity source 0 uses note-on velocity, 1 uses note-off velocity, and other values take both,
  // the latest one winning.
  if (type_ == ModulatorType::Velocity && settings().velocitySource != 1) v.value = polar(p.velocity);
  if (type_ == ModulatorType::MpeTimbre) {
    v.target = p.expression[static_cast<int>(NoteExpressionKind::Brightness)];
    if (v.firstBlock) v.smoothed = v.target;
  }
  // Remembered so that noteExpression can ignore brightness changes that belong to another note.
  v.noteId = p.noteId;
  const std::int32_t mode = settings().triggerMode;
  const bool legato = legato_ != nullptr && *legato_;
  if (mode == 2 || (mode == 3 && retriggers() && !legato)) startVoice(index);
}

void ModulatorDsp::noteOff(std::int32_t index, const NoteOffPayload& p) {
  if (type_ == ModulatorType::Velocity && settings().velocitySource != 0)
    voices_[static_cast<std::size_t>(index)].value = polar(p.velocity);
}

void ModulatorDsp::controller(std::int32_t index, const ControllerPayload& p) {
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  const bool follows = (type_ == ModulatorType::PitchWheel && p.number == kPitchBendController) ||
                       (type_ == ModulatorType::MidiCc && p.number == settings().midiController) ||
                       (type_ == ModulatorType::MpeTimbre && p.number == 74);
  if (!follows) return;
  v.target = p.value;
  // Before the first block there is no earlier output to glide from, so the smoothed value jumps
  // to the target.
  if (v.firstBlock) v.smoothed = p.value;
}

void ModulatorDsp::noteExpression(std::int32_t index, const NoteExpressionPayload& p) {
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  if (type_ != ModulatorType::MpeTimbre || p.kind != NoteExpressionKind::Brightness ||
      p.noteId != v.noteId)
    return;
  v.target = p.value;
  if (v.firstBlock) v.smoothed = p.value;
}

// Stores the target that process glides to; force skips the glide.
void ModulatorDsp::pressure(std::int32_t index, float value, bool force) {
  if (type_ != ModulatorType::Pressure && type_ != ModulatorType::Aftertouch) return;
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  v.target = value;
  if (force || v.firstBlock) v.smoothed = value;
}

void ModulatorDsp::clearPressure(std::int32_t index) {
  if (type_ != ModulatorType::Pressure && type_ != ModulatorType::Aftertouch) return;
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  v.target = v.smoothed = 0.0f;
  // Also rewrites the value, so scaledOutput is right even before the next process call.
  v.value = polar(0.0f);
}

void ModulatorDsp::pitch(std::int32_t index, float pitch) {
  if (type_ != ModulatorType::Note) return;
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  const float span = settings().noteHigh - settings().noteLow;
  v.pitch = pitch;
  // A span of zero would divide by zero, so it maps to 0. The value is stored here because process
  // does not compute one for this type.
  v.value = showLikeNote(span != 0.0f ? (pitch - settings().noteLow) / span : 0.0f);
}

// Maps a 0 to 1 value to the chosen polarity. An input of 0.25 gives -0.5 in mode 1, 0.75 in mode
// 2 and 0.25 otherwise.
float ModulatorDsp::polar(float v) const {
  switch (settings().polarity) {
    case 1: return 2.0f * v - 1.0f;
    case 2: return 1.0f - v;
    default: return v;
  }
}

// Counterpart of polar for sources that already run from -1 to 1. An input of -1 stays -1 in mode
// 1, becomes 1 in mode 2 and 0 otherwise.
float ModulatorDsp::showLikeNote(float v) const {
  switch (settings().polarity) {
    case 1: return v;
    case 2: return 0.5f - v / 2.0f;
    default: return 0.5f + v / 2.0f;
  }
}

float ModulatorDsp::rate(double beatsPerSecond) const {
  const ModulatorSettings& s = settings();
  if (type_ == ModulatorType::Curve)
    return s.curveCycleTime > 0.0f ? 1.0f / s.curveCycleTime : std::numeric_limits<float>::max();
  if (!s.tempoSync) return s.rateHz;
  return static_cast<float>(beatsPerSecond / (s.syncLengthBeats * subdivisionFactor(s.subdivision)));
}

void ModulatorDsp::advancePhase(ModulatorVoice& v, double seconds, double beatsPerSecond, double beats) {
  const ModulatorSettings& s = settings();
  if (s.tempoSync && type_ != ModulatorType::Curve && !retriggers()) {
    // A synced LFO that is never retriggered follows the song position.
    v.phase = static_cast<float>(beats / (s.syncLengthBeats * subdivisionFactor(s.subdivision)));
  } else {
    const float step = static_cast<float>(rate(beatsPerSecond) * seconds);
    v.phase += v.backward ? -step : step;
  }
  const std::int32_t mode = s.loopMode;
  // Mode 2 loops while the voice is active. After release the phase runs on to the end and stays
  // there, as it does in modes without a loop.
  const bool wrap = mode == 1 || (mode == 2 && v.active);
  if (wrap) {
    v.phase = wrap01(v.phase);
  } else if (mode == 3 || mode == 4) {
    // Reflects the overshoot instead of dropping it: a step that lands on 1.2 continues from 0.8,
    // moving backward.
    if (v.phase > 1.0f) {
      v.phase = 2.0f - v.phase;
      v.backward = true;
    }
    if (v.phase < 0.0f) {
      // At the lower end mode 3 turns round, so -0.1 becomes 0.1 going forward, while mode 4 jumps
      // to 0.9 and keeps running backward.
      if (mode == 3) {
        v.phase = -v.phase;
        v.backward = false;
      } else {
        v.phase = wrap01(v.phase);
      }
    }
    v.phase = std::clamp(v.phase, 0.0f, 1.0f);
  }
  v.phase = std::clamp(v.phase, 0.0f, kMaxPhase);
}

// The curve loops over its own region rather than over the whole phase. The part before the
// region is played once on the way in, so the lower end only acts while running backward.
void ModulatorDsp::advanceCurveLoop(ModulatorVoice& v, float start, float end) const {
  const float length = end - start;
  // An empty region would divide by zero, and wrapping an infinite phase would give NaN. The
  // caller clamps the phase afterwards.
  if (length <= 0.0f || !std::isfinite(v.phase)) return;
  const std::int32_t mode = settings().loopMode;
  const auto wrapInto = [&](float phase) { return start + wrap01((phase - start) / length) * length; };
  if (mode == 1 || (mode == 2 && v.active)) {
    // With a region from 0.25 to 0.75, a phase of 0.9 is 1.3 lengths past the start and lands on
    // 0.4. A forward phase below the start is left alone.
    if (v.phase >= end || (v.backward && v.phase < start)) v.phase = std::clamp(wrapInto(v.phase), start, end);
  } else if (mode == 3 || mode == 4) {
    bool turned = false;
    if (v.phase > end) {
      v.phase = 2.0f * end - v.phase;
      v.backward = true;
      turned = true;
    }
    if (v.backward && v.phase < start) {
      if (mode == 3) {
        v.phase = 2.0f * start - v.phase;
        v.backward = false;
      } else {
        v.phase = wrapInto(v.phase);
      }
      turned = true;
    }
    // Clamping without a turn would pull the phase to the region's start and skip the part before
    // it. After a turn it bounds an overshoot longer than the region.
    if (turned) v.phase = std::clamp(v.phase, start, end);
  }
}

void ModulatorDsp::advanceRandom(ModulatorVoice& v, double seconds, double beatsPerSecond) {
  const ModulatorSettings& s = settings();
  v.randomPhase += static_cast<float>(rate(beatsPerSecond) * seconds);
  // A block can pass several segments at high rates; each one is drawn in turn.
  for (int guard = 0; v.randomPhase >= v.segmentEnd && guard < 1024; ++guard) {
    // The boundary is moved back by the same 1 as the phase, so no time is lost. With an old end
    // of 0.5, a phase of 0.6 becomes -0.4 inside a segment that starts at -0.5. The guard bounds
    // the work per block at extreme rates.
    v.randomPhase -= 1.0f;
    const float oldEnd = v.segmentEnd;
    v.segmentStart = oldEnd - 1.0f;
    v.segmentEnd = std::max(1.0f - v.random.nextFloat(0.0f, s.randomSpread), kMinSegment);
    v.randomFrom = v.randomTo;
    const float x = v.random.nextFloat(0.0f, 1.0f);
    v.randomTo = std::clamp(v.randomFrom + (x - v.randomFrom) * s.randomChange, 0.0f, 1.0f);
  }
  // Returning here gives plain steps and keeps the division by smoothness below away from zero.
  if (s.randomSmoothness <= 0.0f) {
    v.value = v.randomTo;
    return;
  }
  const float span = v.segmentEnd - v.segmentStart;
  // The remaining part of the segment, stretched by the smoothness. With smoothness 0.5 the first
  // half holds randomFrom; with a quarter left, q is 0.5 and the value is midway to randomTo.
  const float q = std::clamp(((v.segmentStart - v.randomPhase) / span + 1.0f) / s.randomSmoothness, 0.0f, 1.0f);
  v.value = v.randomTo + q * q * (3.0f - 2.0f * q) * (v.randomFrom - v.randomTo);
}

void ModulatorDsp::updateEnvelopeRates(ModulatorVoice& v, double seconds) {
  const ModulatorSettings& s = settings();
  v.delayInc = incrementFor(seconds, s.envDelay);
  v.attackInc = incrementFor(seconds, s.envAttack);
  v.holdInc = incrementFor(seconds, s.envHold);
  // Builds one step of the form x * mul + add. A falloff of 0 gives mul 1 and add -e, a straight
  // line; when scale * falloff is 1, add is 0 and the fall is exponential, leaving about 5% after
  // the given time, since exp(-3) is 0.0498.
  const auto curveRates = [&](float time, float falloff, float scale, float& mul, float& add) {
    const float e = incrementFor(seconds, time);
    const float f = time < 1e-10f ? 0x1p-126f : static_cast<float>(std::exp(-3.0 * seconds / time));
    const float o = std::max(scale * falloff, 0.0f);
    mul = std::pow(f, o);
    add = (o - 1.0f) * e;
  };
  curveRates(s.envDecay, s.envDecayFalloff, 0.9801f, v.decayMul, v.decayAdd);
  curveRates(s.envRelease, s.envReleaseFalloff, 0.99f, v.releaseMul, v.releaseAdd);
  // One step per block: the shaping values take their targets at once.
  v.attackExp = std::exp(-s.envAttackCurve);
  // Stays 1 for falloffs of 0 and above. Negative falloffs raise it, which bends the straight line
  // so that the level stays high first and drops late.
  v.decayExp = std::exp(-std::min(0.99f * s.envDecayFalloff, 0.0f));
  v.releaseExp = std::exp(-std::min(s.envReleaseFalloff, 0.0f));
  v.sustain = std::clamp(s.envSustain, 0.0f, 1.0f);
}

// Steps the distance above the sustain level, scaled to 0 to 1, and adds the sustain back. The
// floor of 0.01 avoids a division by zero at full sustain, and the max keeps pow away from
// negative bases.
float ModulatorDsp::decayValue(const ModulatorVoice& v) const {
  const float m = std::max(1.0f - v.sustain, 0.01f);
  const float q = std::pow(std::max(v.level - v.sustain, 0.0f) / m, v.decayExp) * v.decayMul + v.decayAdd;
  return std::pow(std::max(q, 0.0f), 1.0f / v.decayExp) * m + v.sustain;
}

// Advances the envelope by one block: 0 delay, 1 attack, 2 hold, 3 decay and sustain, 4 release.
// Stage 3 does not end here; updateActive moves it to 4. The tests run once per block, so even a
// hold time of zero keeps the peak for one block.
void ModulatorDsp::stepEnvelope(ModulatorVoice& v) {
  const auto release = [&] {
    const float c = decayValue(v);
    const float m2 = std::max(v.sustain, 0.01f);
    const float r = std::pow(v.level / m2, v.releaseExp) * v.releaseMul + v.releaseAdd;
    // Taking the smaller of the two curves keeps the release from falling more slowly than the
    // decay would.
    v.level = std::min(std::pow(std::max(r, 0.0f), 1.0f / v.releaseExp) * m2, c);
  };
  const auto attack = [&] {
    v.stagePos += v.attackInc;
    if (v.stagePos > 1.0f) {
      v.stage = 2;
      v.stagePos = 0.0f;
      v.level = 1.0f;
    } else {
      v.level = std::pow(v.stagePos, v.attackExp);
    }
  };
  switch (v.stage) {
    case 0:
      v.stagePos += v.delayInc;
      if (v.stagePos <= 1.0f) {
        // A level left over from the previous note keeps releasing during the delay.
        release();
      } else {
        v.stage = 1;
        // Inverts the attack curve to avoid a jump: with attackExp 0.5, a level of 0.5 resumes at
        // position 0.25, and 0.25 to the power 0.5 is 0.5 again.
        v.stagePos = std::pow(v.level, 1.0f / v.attackExp);  // continue from the current level
        attack();
      }
      break;
    case 1: attack(); break;
    case 2:
      v.stagePos += v.holdInc;
      if (v.stagePos > 1.0f) {
        v.stage = 3;
        v.stagePos = 0.0f;
        v.level = decayValue(v);
      }
      break;
    case 3: v.level = decayValue(v); break;
    default: release(); break;
  }
}

// Changes of the manual trigger and hold are handled before the type's value is computed, so a
// start takes effect in the same block.
float ModulatorDsp::process(std::int32_t index, double seconds, double beatsPerSecond, double beats) {
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  const ModulatorSettings& s = settings();
  v.elapsed += seconds;

  const bool trigger = s.manualTrigger > s.manualTriggerThreshold;
  if (trigger != v.manualTrigger || s.hold != v.holdFlag) {
    const bool starts = trigger && !v.manualTrigger;
    v.manualTrigger = trigger;
    v.holdFlag = s.hold;
    if (starts) startVoice(index);
    updateActive(v);
  }
  if (v.active) v.elapsed = std::min(v.elapsed, 0.1);

  const auto glide = [&] {
    // Closes half of the distance about every 7.3 ms. The factor depends on elapsed seconds, so
    // the speed does not change with the block size.
    v.smoothed = v.target + (v.smoothed - v.target) * std::exp2(-137.8125f * static_cast<float>(seconds));
  };
  switch (type_) {
    case ModulatorType::None: v.value = 0.0f; break;
    case ModulatorType::Envelope:
      updateEnvelopeRates(v, seconds);
      stepEnvelope(v);
      v.value = polar(v.level);
      break;
    case ModulatorType::Lfo: {
      advancePhase(v, seconds, beatsPerSecond, beats);
      const float at = wrap01(v.phase + s.phaseOffset);
      const float c = s.shape != nullptr       ? s.shape->evaluatePeriodic(at, 1.0f)
                      : s.lfoCurve.empty() ? std::sin(2.0f * std::numbers::pi_v<float> * at)
                                           : readTable(s.lfoCurve, at);
      v.value = polar(0.5f + 0.5f * c);
      break;
    }
    case ModulatorType::LfoTable: {
      advancePhase(v, seconds, beatsPerSecond, beats);
      float sample = 0.0f;
      const std::int32_t size = s.wavetableFrameSize;
      if (s.table != nullptr) {
        float frame = std::round(s.tableFrame);
        frame = frame >= 0.0f ? std::min(frame, 255.0f) : 0.0f;  // NaN reads frame 0
        sample = s.table->sample(static_cast<int>(frame), wrap01(v.phase + s.phaseOffset), s.tableSmooth);
      } else if (size > 0 && s.wavetable.size() >= static_cast<std::size_t>(size)) {
        // Leftover samples that do not fill a frame are ignored: 10 samples with a frame size of 4
        // give 2 frames.
        const auto frames = static_cast<std::int32_t>(s.wavetable.size() / static_cast<std::size_t>(size));
        const auto frame = std::clamp(static_cast<std::int32_t>(std::lround(s.wavetablePosition * (frames - 1))), 0, frames - 1);
        sample = readTable(s.wavetable.subspan(static_cast<std::size_t>(frame) * size, static_cast<std::size_t>(size)),
                           wrap01(v.phase + s.phaseOffset));
      }
      v.value = showLikeNote(sample);
      break;
    }
    case ModulatorType::AudioFollower: v.value = polar(v.followerOutput); break;
    case ModulatorType::NoteGate: v.value = polar(v.gateHeld ? 1.0f : 0.0f); break;
    case ModulatorType::Pressure:
    case ModulatorType::Aftertouch:
      if (seconds != 0.0) glide();
      v.value = polar(v.smoothed);
      break;
    case ModulatorType::PitchWheel:
    case ModulatorType::MidiCc:
    case ModulatorType::MpeTimbre:
      glide();
      v.value = polar(v.smoothed);
      break;
    case ModulatorType::Scale: v.value = s.scaleInput * s.scaleAmount * s.scaleScale; break;
    case ModulatorType::Random:
      advanceRandom(v, seconds, beatsPerSecond);
      v.value = polar(v.value);
      break;
    case ModulatorType::LowerLimit: v.value = std::max(s.limitInputA, s.limitInputB); break;
    case ModulatorType::UpperLimit: v.value = std::min(s.limitInputA, s.limitInputB); break;
    case ModulatorType::PitchTracker: {
      const float period = v.tracker != nullptr ? v.tracker->currentPeriod() : 0.0f;
      v.value = showLikeNote((pitchFromPeriod(sampleRate_, period) - s.trackerBaseNote) / 120.0f);
      break;
    }
    case ModulatorType::Remap: {
      float in = s.remapInput;
      // Moves a 0 to 1 input to the -1 to 1 range the shape expects. Without a curve, 0.75 becomes
      // 0.5 and showLikeNote turns it back into 0.75.
      if (s.polarity == 0) in = std::max(2.0f * in - 1.0f, -1.0f);
      const float out = s.shape != nullptr      ? s.shape->evaluate(in)
                        : s.remapCurve.empty() ? in
                                               : readTable(s.remapCurve, (in + 1.0f) / 2.0f);
      v.value = showLikeNote(out);
      break;
    }
    case ModulatorType::Curve: {
      const float start = std::clamp(s.curveLoopStart, 0.0f, 1.0f);
      // Using start as the lower limit keeps the region from having a negative length.
      const float end = std::clamp(s.curveLoopEnd, start, 1.0f);
      const float step = static_cast<float>(rate(beatsPerSecond) * seconds);
      v.phase += v.backward ? -step : step;
      advanceCurveLoop(v, start, end);
      v.phase = std::clamp(v.phase, 0.0f, kMaxPhase);
      v.value = 0.5f + 0.5f * (s.shape != nullptr ? s.shape->evaluatePeriodic(v.phase, 1.0f) : readTable(s.curve, v.phase));
      break;
    }
    case ModulatorType::SlewLimiter: {
      const float input = s.slewInput;
      if (v.firstBlock) {
        v.value = input;
      } else {
        const float fall = s.slewLinked ? s.slewRise : s.slewFall;
        // Slew times are seconds per unit of change: 0.5 s and a 10 ms block allow a step of 0.02.
        // The first block takes the input directly, as there is no earlier value to limit against.
        const float up = static_cast<float>(seconds) / s.slewRise;
        const float down = static_cast<float>(seconds) / fall;
        v.value = input > v.value ? std::min(input, v.value + up) : std::max(input, v.value - down);
      }
      break;
    }
    // These keep the value stored earlier: by pitch, by the note handlers, by startVoice, or for
    // Group by the reset.
    case ModulatorType::Group:
    case ModulatorType::Note:
    case ModulatorType::Velocity:
    case ModulatorType::SampleAndHold: break;
  }
  v.firstBlock = false;
  return scaledOutput(index);
}

void ModulatorDsp::render(std::int32_t index, const float* left, const float* right, std::int32_t count) {
  ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  const ModulatorSettings& s = settings();
  if (type_ == ModulatorType::PitchTracker && v.tracker != nullptr) {
    PitchTracker& t = *v.tracker;
    t.setKeyRange(s.trackerLowKey, s.trackerHighKey);
    t.setSmoothing(s.trackerSmoothing);
    t.setThreshold(0.00001f);
    if (left == nullptr || right == nullptr) {
      // Without both channels there is nothing to analyse, so the tracker is told to decay for the
      // same number of samples.
      t.decay(count);
    } else {
      t.process(left, right, count);
      t.estimate();
    }
    return;
  }
  if (type_ != ModulatorType::AudioFollower) return;
  const auto coefficient = [&](float time) {
    // The half-life is a fifth of the given time, so about 3% of a level step remains after the
    // full time. The floor of 0.05 avoids a division by zero and makes very short times act almost
    // at once.
    return 1.0f - std::exp2(-1.0f / std::max(time * sampleRate_ * 0.2f, 0.05f));
  };
  const float attack = coefficient(s.followerAttack);
  const float release = coefficient(s.followerRelease);
  for (std::int32_t i = 0; i < count; ++i) {
    const float l = left != nullptr ? left[i] : 0.0f;
    const float r = right != nullptr ? right[i] : 0.0f;
    float db;
    if (s.followerMode == 0) {
      v.meanSquare += v.followerCoeff * ((l * l + r * r) / 2.0f - v.meanSquare);
      // The mean square is a power, so its floor is squared and its factor is 10; both modes then
      // bottom out at the same level.
      db = 10.0f * std::log10(std::max(kFollowerFloor * kFollowerFloor, v.meanSquare));
    } else {
      db = 20.0f * std::log10(std::max({std::fabs(l), std::fabs(r), kFollowerFloor}));
    }
    v.levelDb += (db > v.levelDb ? attack : release) * (db - v.levelDb);
  }
  v.followerOutput = std::pow(10.0f, v.levelDb / 20.0f) * s.followerGain;
}

float ModulatorDsp::scaledOutput(std::int32_t index) const {
  const ModulatorSettings& s = settings();
  return s.enabled ? s.amount * voices_[static_cast<std::size_t>(index)].value : 0.0f;
}

float ModulatorDsp::rateInfo(std::int32_t index) const {
  const ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  switch (type_) {
    case ModulatorType::Scale:
    case ModulatorType::LowerLimit:
    case ModulatorType::UpperLimit:
    case ModulatorType::SampleAndHold: return v.value;
    case ModulatorType::Note:
    case ModulatorType::AudioFollower: return v.pitch;
    case ModulatorType::PitchTracker: {
      const float period = v.tracker != nullptr ? v.tracker->currentPeriod() : 0.0f;
      return period > 0.0f ? sampleRate_ / period : 0.0f;
    }
    default: return std::numeric_limits<float>::quiet_NaN();
  }
}

float ModulatorDsp::currentValue(std::int32_t index) const {
  const ModulatorVoice& v = voices_[static_cast<std::size_t>(index)];
  switch (type_) {
    case ModulatorType::Envelope: {
      if (v.stage == 2 || (v.stage == 0 && v.level == 0.0f)) return static_cast<float>(v.stage) * 2.0f + v.stagePos;
      // Each stage gets its own range starting at twice its number, so one float carries both
      // stage and progress. Decay at level 0.6 reads 6.6, and a half finished hold reads 4.5.
      const int shown = v.stage == 0 ? 4 : v.stage;  // a delay above level 0 is still releasing
      return static_cast<float>(shown) * 2.0f + v.level;
    }
    case ModulatorType::Lfo:
    case ModulatorType::LfoTable: return settings().phaseOffset + v.phase;
    case ModulatorType::Random: return v.randomPhase;
    default: return v.phase;
  }
}

void ModulatorDsp::publishState(std::int32_t index, DspModel& model, const ModulatorPublishSlots& slots) const {
  const auto publish = [&](std::int32_t flat, float value) {
    // A negative or too large slot is skipped, so a modulator need not have every output.
    if (flat >= 0 && flat < model.flatParameterCount()) model.publishValue(flat, ParameterRawData::fromFloat(value));
  };
  publish(slots.rateInfo, rateInfo(index));
  publish(slots.output, scaledOutput(index));
  publish(slots.currentValue, currentValue(index));
  if (type_ == ModulatorType::PitchTracker) publish(slots.frequency, rateInfo(index));
}

}  // namespace corvessa
