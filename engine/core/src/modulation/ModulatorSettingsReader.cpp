#include <corvessa/modulation/ModulatorSettingsReader.h>

#include <limits>

namespace corvessa {

namespace {
float f(DspModelComponent& c, int i) { return c.getParameter(i).value.asFloat(); }
std::int32_t n(DspModelComponent& c, int i) { return c.getParameter(i).value.asInt(); }
}  // namespace

void readModulatorSettings(ModulatorDspModel& m, ModulatorSettings& s) {
  // Modulator: Type, Index, Enabled, Minimized, Input A, Input B, Depth, Retrigger, Range Mode,
  // Gain, Input Level, Parent Group Modulator, Fully Enabled, Preset Edited.
  const float inputA = f(m, 4), inputB = f(m, 5);
  s.polarity = n(m, 8);
  s.enabled = n(m, 12) != 0;
  s.amount = f(m, 6);

  TriggerDspModel& trigger = m.trigger;
  s.triggerMode = n(trigger, 5);
  s.freeRun = n(trigger, 4) != 0;
  // "Manual Trigger" holds the trigger input above any threshold while it is on.
  s.manualTrigger = n(trigger, 1) != 0 ? std::numeric_limits<float>::max() : f(trigger, 0);
  s.manualTriggerThreshold = f(trigger, 2);

  RateDspModel& rate = m.rate;
  s.rateHz = f(rate, 0);
  s.syncLengthBeats = static_cast<float>(n(rate, 2));
  s.subdivision = n(rate, 3);
  s.tempoSync = n(rate, 4) == 1;

  CurveLoopDspModel& loop = m.curveModulator.loop;
  s.loopMode = n(loop, 0);
  s.curveLoopStart = f(loop, 1);
  s.curveLoopEnd = f(loop, 1) + f(loop, 2);
  const float speed = f(m.curveModulator, 0);
  const float length = f(rate, 1);
  s.curveCycleTime = speed > 0.0f ? length / speed : std::numeric_limits<float>::infinity();

  LfoDspModel& lfo = m.lfo;
  s.phaseOffset = f(lfo, 0);
  s.wavetablePosition = f(lfo, 3) * (1.0f / 255.0f);
  s.tableFrame = f(lfo, 3);
  s.tableSmooth = f(lfo, 2);
  s.shape = lfo.curve.get();
  s.table = lfo.table.get();

  RandomDspModel& random = m.random;
  s.randomSmoothness = f(random, 0);
  s.randomSpread = f(random, 1);
  s.randomChange = f(random, 2);
  s.randomMode = n(random, 4);

  EnvelopeDspModel& env = m.envelope;
  s.envDelay = f(env, 0);
  s.envAttack = f(env, 1);
  s.envAttackCurve = f(env, 2);
  s.envHold = f(env, 3);
  s.envDecay = f(env, 4);
  s.envDecayFalloff = f(env, 5);
  s.envSustain = f(env, 6);
  s.envRelease = f(env, 7);
  s.envReleaseFalloff = f(env, 8);
  s.envRestartFromCurrent = n(env, 9) != 0;

  // The follower's "Mode" is on for RMS; it rises and falls at the envelope's attack and release.
  s.followerMode = n(m.follower, 0) != 0 ? 0 : 1;
  s.followerAttack = s.envAttack;
  s.followerRelease = s.envRelease;
  s.followerGain = f(m, 9);

  PitchTrackerDspModel& tracker = m.pitchTracker;
  s.trackerLowKey = n(tracker, 0);
  s.trackerHighKey = n(tracker, 1);
  s.trackerSmoothing = f(tracker, 2);
  s.trackerBaseNote = static_cast<float>(n(tracker, 3));

  // A note n gives (n - Center) / Range.
  s.noteLow = static_cast<float>(n(m.note, 0));
  s.noteHigh = s.noteLow + static_cast<float>(n(m.note, 1));
  s.velocitySource = n(m.velocity, 0);
  s.midiController = n(m.midiCc, 0);

  s.remapInput = inputA;
  s.slewRise = f(m.slew, 0);
  s.slewFall = f(m.slew, 1);
  s.slewLinked = n(m.slew, 2) != 0;
  s.slewInput = inputA;
  s.scaleInput = inputA;
  s.scaleAmount = inputB;
  s.scaleScale = f(m.multiply, 0);
  s.limitInputA = inputA;
  s.limitInputB = inputB;
  s.sampleHoldInput = inputA;
}

}  // namespace corvessa
