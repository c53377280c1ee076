// States written before the general modulators existed route their modulation from fixed sources
// (two LFOs, two envelopes, a pitch tracker and the MIDI sources). After such a state is read,
// each source in use is replaced by modulators with the same settings and its routings are moved
// onto them. The legacy sources keep their values; nothing routes from them afterwards.
#include <corvessa/lanehost/LegacyModulationConversion.h>

#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <algorithm>

namespace corvessa::braidline {

namespace {

using Type = ModulatorConstants::ModulatorType;
using ModulatorPtr = ModulatorController::ModulatorPtr;

constexpr std::uint32_t kFromState = ChangeFlags::FromState;
constexpr std::uint32_t kHost = ChangeFlags::Interactive;
// ln 500 / (10 ln 2): the old LFO rate spanned 500:1 over the modulation range, the new one 2^10.
constexpr float kRateAmountFactor = 0.89657843f;
// Amount given to the routings that the conversion adds itself through route; moved routings keep
// their own, scaled where a factor applies.
constexpr float kAddedAmount = 0.5f;

// A source could not be given the modulators it needs (every modulator already in use): the
// conversion of that source stops and its routings stay on the legacy source.
struct NoFreeModulator {};

// Turns a null result into an exception, so a converter can stop at any depth. The guarded calls
// in convertLegacyModulation catch it and go on with the next source.
ModulatorPtr take(ModulatorController& modulators, Type type) {
  ModulatorPtr m = modulators.addModulator(type);
  if (!m) throw NoFreeModulator{};
  return m;
}

ModulationSourceId idOf(std::int32_t sourceId) {
  return {EditorModel::kOwnOwner, static_cast<std::uint16_t>(sourceId)};
}

// Tells transferParameter how to read the raw value and which parameter class to write to. The
// sync rules also replace values that the new parameter does not take over.
enum class Rule { Float, Int, SyncDenominator, SyncMode, Bool };

// Copies one setting, then moves the routings that modulate it to the new parameter. With
// byNormalized the position within the range is copied instead of the value, and the rule is
// ignored. The factor scales the amounts of the moved routings, never the setting itself.
void transferParameter(EditorModel& root, ParameterBase& to, ParameterBase& from, bool byNormalized = false,
                       float factor = 1.0f, Rule rule = Rule::Float) {
  if (byNormalized) {
    to.setNormalized(from.getNormalized(), kFromState);
  } else {
    const ParameterRawData raw = from.getRawData();
    // The casts are unchecked, so the rule must fit the class of the target: Float needs a
    // FloatParameter, the other rules an IntParameter.
    switch (rule) {
      case Rule::Float:
        static_cast<FloatParameter&>(to).setValue(raw.asFloat(), kFromState);
        break;
      case Rule::Int:
        static_cast<IntParameter&>(to).setValue(raw.asInt(), kFromState);
        break;
      case Rule::SyncDenominator:
        // Values 1 to 6 are kept, anything else becomes 0: 4 stays 4, while 7 turns into 0.
        static_cast<IntParameter&>(to).setValue(raw.asInt() >= 1 && raw.asInt() <= 6 ? raw.asInt() : 0, kFromState);
        break;
      case Rule::SyncMode:
        static_cast<IntParameter&>(to).setValue(raw.asInt() == 1 ? 1 : 0, kFromState);
        break;
      case Rule::Bool:
        static_cast<IntParameter&>(to).setValue(raw.asInt() != 0 ? 1 : 0, kFromState);
        break;
    }
  }
  if (!from.modulatable) return;
  for (const auto& routing : root.getModulationsForTarget(from.targetId, true)) {
    routing->target.setValue(to.targetId, kFromState);
    // With kRateAmountFactor, an amount of 0.5 becomes about 0.448, which spans the same frequency
    // ratio on the wider new range.
    if (factor != 1.0f) routing->amount.setValue(routing->amount.getValue() * factor, kHost);
  }
}

// Adds a routing from a new modulator to a parameter. If no slot is returned, the conversion goes
// on without that connection.
void route(EditorModel& root, const ModulatorPtr& from, ParameterBase& to) {
  if (const auto slot = root.addModulation(idOf(from->source.id()), to.targetId))
    slot->amount.setValue(kAddedAmount, kFromState);
}

// The converters call this as their last step, with routings they collected at the start. An
// exception in between therefore leaves those routings on the legacy source.
void repoint(const std::vector<boost::shared_ptr<ModulationEditorModel>>& routings, std::int32_t sourceId) {
  for (const auto& r : routings) r->source.setValue(idOf(sourceId), kFromState);
}

// Exchanges only the index values; settings, ids and routings stay with their modulators. The
// callers use it to give the trigger follower the index of the modulator taken before it.
void swapIndexes(ModulatorEditorModel& a, ModulatorEditorModel& b) {
  const std::int32_t ia = a.index.getValue(), ib = b.index.getValue();
  a.index.setValue(ib, kFromState);
  b.index.setValue(ia, kFromState);
}

// Sets up an audio follower on the given source to serve as a trigger. When optional, a lack of
// free modulators yields null and the caller does without the trigger; otherwise it ends the
// conversion of that source.
ModulatorPtr triggerFollower(ModulatorController& modulators, std::int32_t source, bool optional) {
  ModulatorPtr f = optional ? modulators.addModulator(Type::AudioFollower) : take(modulators, Type::AudioFollower);
  if (!f) return f;
  f->envelope.attack.setValue(0.0f, kFromState);
  f->envelope.release.setValue(0.05f, kFromState);
  f->follower.mode.setValue(0, kFromState);
  f->audioSource.select(source);
  return f;
}

// Appends a point at the end of the curve, indexed by its position; shape values 1 and 1 make the
// segment that starts at it a straight line, 0 and 0 an ease-in-and-out.
void appendLegacyCurvePoint(SegmentedCurve& curve, float x, float y, float shapeValue, std::int32_t flags) {
  CurvePoint p(static_cast<std::int32_t>(curve.points().size()), x, y, shapeValue, shapeValue);
  p.setFlags(flags);
  curve.insertPoint(static_cast<int>(curve.points().size()), p);
}

// Two points are enough: a straight fall from the peak at 0.25 to the trough at 0.75. The ends of
// the cycle get no points of their own.
void buildTriangleCurve(SegmentedCurve& curve) {
  appendLegacyCurvePoint(curve, 0.25f, 1.0f, 1.0f, 1);
  appendLegacyCurvePoint(curve, 0.75f, -1.0f, 1.0f, 1);
}

// The two points at 0.5 form the vertical edge. They share their x, so the order of the calls
// decides that the curve falls from 1 to -1 there.
void buildSquareCurve(SegmentedCurve& curve) {
  appendLegacyCurvePoint(curve, 0.0f, 1.0f, 1.0f, 1);
  appendLegacyCurvePoint(curve, 0.5f, 1.0f, 1.0f, 1);
  appendLegacyCurvePoint(curve, 0.5f, -1.0f, 1.0f, 1);
  appendLegacyCurvePoint(curve, 1.0f, -1.0f, 1.0f, 1);
}

void buildRampUpCurve(SegmentedCurve& curve) {
  appendLegacyCurvePoint(curve, 0.0f, -1.0f, 1.0f, 1);
  appendLegacyCurvePoint(curve, 1.0f, 1.0f, 1.0f, 1);
}

// Replaces a legacy LFO by a Random modulator for shapes 4 and 5 and by an Lfo for the rest, with
// a follower and a sample-and-hold added where retriggering needs them. A source without routings
// returns early and uses up no modulator.
void convertLegacyLfo(EditorModel& root, LfoModulationSourceEditorModel& s, ModulatorController& modulators,
                      bool followerOptional) {
  const auto routings = root.getModulationsForSource(idOf(s.source.id()), true);
  if (routings.empty()) return;
  const int shape = s.shape.getValue();
  const bool noise = shape == 4 || shape == 5;
  ModulatorPtr m;
  if (noise) {
    m = take(modulators, Type::Random);
    m->random.smoothness.setValue(shape == 4 ? 1.0f : 0.0f, kFromState);
  } else {
    m = take(modulators, Type::Lfo);
    transferParameter(root, m->lfo.phaseOffset, s.phase);
    // A shape outside 0 to 5 also ends up on an Lfo, which then keeps the curve it already has.
    if (shape >= 0 && shape <= 3) {
      static const wchar_t* const names[4] = {L"Sine", L"Triangle", L"Square", L"Ramp Up"};
      static const wchar_t* const paths[4] = {L"factory/Classic/Sine.lfo", L"factory/Classic/Triangle.lfo",
                                              L"factory/Classic/Square.lfo", L"factory/Classic/Ramp Up.lfo"};
      auto curve = boost::make_shared<SegmentedCurve>();
      switch (shape) {
        case 0:  // the sine: two eased points
          appendLegacyCurvePoint(*curve, 0.25f, 1.0f, 0.0f, 0);
          appendLegacyCurvePoint(*curve, 0.75f, -1.0f, 0.0f, 0);
          break;
        case 1: buildTriangleCurve(*curve); break;
        case 2: buildSquareCurve(*curve); break;
        // The range check above leaves only shape 3 for this branch.
        default: buildRampUpCurve(*curve); break;
      }
      m->lfo.curve.setValue(boost::shared_ptr<const SegmentedCurve>(curve), kFromState);
      m->curveName().setValue(names[shape], kFromState);
      m->curvePath().setValue(paths[shape], kFromState);
    }
  }
  m->rangeMode.setValue(1, kFromState);
  transferParameter(root, m->depth, s.depth);
  // The rate value is copied unchanged; the factor touches only the amounts of the routings that
  // modulate it.
  transferParameter(root, m->rate.rate, s.rate, false, kRateAmountFactor);
  transferParameter(root, m->rate.rateNumerator, s.rateNumerator, false, 1.0f, Rule::Int);
  transferParameter(root, m->rate.rateDenominator, s.rateDenominator, false, 1.0f, Rule::SyncDenominator);
  transferParameter(root, m->rate.syncMode, s.syncMode, false, 1.0f, Rule::SyncMode);

  const int retrigger = s.retrigger.getValue();
  const std::int32_t input = s.inputSource.selectedSourceId();
  ModulatorPtr follower, hold;
  // A trigger needs both a retrigger mode and a selected input, as -1 means none. The follower can
  // still be null when it is optional.
  if ((retrigger == 1 || retrigger == 2) && input != -1) follower = triggerFollower(modulators, input, followerOptional);
  if (retrigger == 1 && follower) {
    swapIndexes(*m, *follower);
    route(root, follower, m->trigger.trigger);
    transferParameter(root, m->trigger.threshold, s.threshold);
  } else if (retrigger == 2) {
    // In mode 2 the LFO is not restarted: its output feeds a sample-and-hold, which the follower
    // triggers and which takes over the routings at the end.
    hold = take(modulators, Type::SampleAndHold);
    route(root, m, hold->inputA);
    if (follower) {
      route(root, follower, hold->trigger.trigger);
      transferParameter(root, hold->trigger.threshold, s.threshold);
    }
  }
  if (noise) {
    // Random modulators run at a raised rate. A free rate is doubled; a synced one moves its
    // denominator up two steps, so 4 becomes 6, while 5 and 6 stay because the step would pass 6.
    // A modulated denominator is left alone, and this test also sees the routings moved above.
    if (m->rate.syncMode.getValue() == 1) {
      if (root.getModulationsForTarget(m->rate.rateDenominator.targetId, true).empty()) {
        const int d = m->rate.rateDenominator.getValue();
        if (d < 5) m->rate.rateDenominator.setValue(d + 2, kFromState);
      }
    } else {
      m->rate.rate.setValue(m->rate.rate.getValue() * 2.0f, kFromState);
    }
  }
  repoint(routings, (hold ? hold : m)->source.id());
}

// Mode 2 was a triggered envelope and becomes an Envelope modulator; the other modes follow the
// input level and become an AudioFollower.
void convertLegacyEnvelope(EditorModel& root, EnvelopeModulationSourceEditorModel& s, ModulatorController& modulators,
                           bool followerOptional) {
  const auto routings = root.getModulationsForSource(idOf(s.source.id()), true);
  if (routings.empty()) return;
  const std::int32_t input = s.inputSource.selectedSourceId();
  ModulatorPtr replacement;
  if (s.mode.getValue() == 2) {
    const float depth = s.depth.getValue();
    ModulatorPtr m = take(modulators, Type::Envelope);
    // A depth above 1 is copied by its position in the range: on a range of 0 to 3, 1.5 becomes
    // 0.5. The Scale modulator added below makes up for it with 0.3 times 10, which is 3.
    transferParameter(root, m->depth, s.depth, depth > 1.0f);
    transferParameter(root, m->envelope.attack, s.attack);
    transferParameter(root, m->envelope.sustain, s.sustain);
    transferParameter(root, m->envelope.decay, s.decay);
    transferParameter(root, m->envelope.release, s.release);
    transferParameter(root, m->envelope.seamless, s.legato, false, 1.0f, Rule::Bool);
    m->envelope.decayFalloff.setValue(s.linear.getValue() != 0 ? 0.0f : 1.0f, kFromState);
    if (input != -1) {
      ModulatorPtr f = triggerFollower(modulators, input, followerOptional);
      transferParameter(root, m->trigger.threshold, s.threshold);
      if (f) {
        swapIndexes(*m, *f);
        route(root, f, m->trigger.trigger);
      }
    }
    // The routings go to the last modulator in the chain, so a Scale modulator, when there is one,
    // replaces the envelope as their source.
    replacement = m;
    if (depth > 1.0f) {
      ModulatorPtr c = take(modulators, Type::Scale);
      c->inputB.setValue(0.3f, kFromState);
      c->multiply.multiplier.setValue(10.0f, kFromState);
      route(root, m, c->inputA);
      replacement = c;
    }
  } else {
    ModulatorPtr f = take(modulators, Type::AudioFollower);
    transferParameter(root, f->depth, s.depth, true);
    transferParameter(root, f->envelope.attack, s.attack);
    transferParameter(root, f->envelope.release, s.release);
    f->audioSource.select(input);
    const bool rms = s.mode.getValue() == 1;
    // The depth was copied by position, so the gain restores its top value of 3. RMS mode needs a
    // further factor of the square root of 2, since a sine's RMS lies that much below its peak: 3
    // times 1.41421 is 4.24264.
    f->gain.setValue(rms ? 4.2426405f : 3.0f, kFromState);
    f->follower.mode.setValue(rms ? 1 : 0, kFromState);
    replacement = f;
  }
  repoint(routings, replacement->source.id());
}

void convertLegacyPitch(EditorModel& root, PitchModulationSourceEditorModel& s, ModulatorController& modulators) {
  const auto routings = root.getModulationsForSource(idOf(s.source.id()), true);
  if (routings.empty()) return;
  ModulatorPtr m = take(modulators, Type::PitchTracker);
  transferParameter(root, m->pitchTracker.root, s.root, false, 1.0f, Rule::Int);
  transferParameter(root, m->pitchTracker.sensitivity, s.sensitivity);
  transferParameter(root, m->pitchTracker.lowestNote, s.lowestNote, false, 1.0f, Rule::Int);
  transferParameter(root, m->pitchTracker.highestNote, s.highestNote, false, 1.0f, Rule::Int);
  transferParameter(root, m->trigger.threshold, s.threshold);
  m->audioSource.select(s.inputSource.selectedSourceId());
  repoint(routings, m->source.id());
}

// ccPosition counts from 0 within the controller sources, which start at index 3. It is read only
// for MidiCc, so the negative values passed for the first three sources do no harm.
void convertLegacyMidiSource(const LegacySourceSet& set, ModulationSourceEditorModel& source, ModulatorController& modulators,
                             Type type, int ccPosition) {
  const auto routings = set.model.getModulationsForSource(idOf(source.id()), true);
  if (routings.empty()) return;
  ModulatorPtr m = take(modulators, type);
  if (type == Type::MidiCc) {
    // Stays -1 when there are no bindings to look the controller up in.
    std::int32_t cc = -1;
    if (set.bindings != nullptr)
      cc = set.bindings->getControllerForParameter(set.legacyMidi.sources[static_cast<std::size_t>(3 + ccPosition)].value.index);
    m->midiCc.cc.setValue(cc, kFromState);
  }
  repoint(routings, m->source.id());
}

// The new mod wheel already exists as a source, so this takes no modulator and needs no guard.
void redirectLegacyModWheel(const LegacySourceSet& set) {
  repoint(set.model.getModulationsForSource(idOf(set.legacyMidi.modWheel.source.id()), true),
          set.midi.modWheel.source.id());
}

void convertLegacyPitchWheel(const LegacySourceSet& set, ModulatorController& modulators) {
  const auto routings = set.model.getModulationsForSource(idOf(set.legacyMidi.pitchWheel.source.id()), true);
  if (routings.empty()) return;
  // take runs before repoint is entered, so a failure leaves the routings untouched.
  repoint(routings, take(modulators, Type::PitchWheel)->source.id());
}

}  // namespace

// Converts the sources in a fixed order that also sets their priority: LFOs take free modulators
// first, then envelopes, pitch and the MIDI sources. When none are left, later sources stay as
// they were, each with a warning.
void convertLegacyModulation(const LegacySourceSet& set, ModulatorController& modulators) {
  EditorModel& model = set.model;
  auto guarded = [](const char* what, auto&& convert) {
    try {
      convert();
    } catch (const NoFreeModulator&) {
      logWarningMessageAndString("Legacy modulation left unconverted, no free modulator:", fromUtf8(what));
    }
  };
  for (auto& lfo : set.lfos)
    guarded("LFO", [&] { convertLegacyLfo(model, lfo, modulators, set.followerOptional); });
  for (auto& env : set.envelopes)
    guarded("ENV", [&] { convertLegacyEnvelope(model, env, modulators, set.followerOptional); });
  guarded("PITCH", [&] { convertLegacyPitch(model, set.pitch, modulators); });
  redirectLegacyModWheel(set);
  guarded("Pitch Wheel", [&] { convertLegacyPitchWheel(set, modulators); });
  // Has the same order as legacyMidi.sources; the last three entries get controller positions 0 to
  // 2.
  const Type midiTypes[6] = {Type::Note, Type::Velocity, Type::Pressure, Type::MidiCc, Type::MidiCc, Type::MidiCc};
  for (int i = 0; i < 6; ++i)
    guarded("MIDI", [&] {
      convertLegacyMidiSource(set, set.legacyMidi.sources[static_cast<std::size_t>(i)].source, modulators, midiTypes[i],
                              i - 3);
    });
  // ModulationSchedule::refresh compares this counter with its stamp, so raising it makes the
  // schedule rebuild.
  IntParameter& version = model.globals().modulationConfigurationVersion;
  version.setValue(version.getValue() + 1, kHost);
}

// Rescales the decay and release times of all 32 modulators, whatever their type, by the distance
// the segment covers and by its falloff.
void convertModulatorEnvelopes(EditorModel& model, std::array<ModulatorEditorModel, 32>& modulators) {
  for (auto& modulator : modulators) {
    EnvelopeEditorModel& e = modulator.envelope;
    for (FloatParameter* falloff : {&e.decayFalloff, &e.releaseFalloff})
      for (const auto& slot : model.getModulationsForTarget(falloff->targetId, true))
        slot->amount.setValue(slot->amount.getValue() * 0.5f, kHost);
    const float sustain = e.sustain.getValue(), decay = e.decay.getValue(), release = e.release.getValue();
    // Time for a segment with no falloff: with sustain 0.75, a decay of 2 becomes 0.25 * 2 = 0.5
    // and a release of 2 becomes 1.5. The floor of 0.01 keeps a sustain of 1 or 0 from reducing a
    // time to zero.
    const float d = std::max(1.0f - sustain, 0.01f) * decay;
    const float g = std::max(sustain, 0.01f) * release;
    // Blends from the shortened time towards the old one as the falloff grows. In the example,
    // falloff 0 or below gives 0.5 and falloff 1 gives 1.5 * 0.99 + 0.5 = 1.985.
    e.decay.setValue((decay - d) * std::max(0.99f * e.decayFalloff.getValue(), 0.0f) + d, kHost);
    e.release.setValue((release - g) * std::max(0.99f * e.releaseFalloff.getValue(), 0.0f) + g, kHost);
  }
}

}  // namespace corvessa::braidline
