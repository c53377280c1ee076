#include <corvessa/modulation/ModulatorModels.h>

#include <corvessa/modulation/ModulationFormatters.h>
#include <corvessa/runtime/Registry.h>

namespace corvessa {

namespace {

// Set-up flags of a parameter row.
enum : unsigned {
  Mod = 1u,      // a modulation target (offered to host automation)
  Hidden = 2u,   // left out of parameter lists unless hidden ones are asked for
  Output = 4u,   // written back by the signal path
  Undo = 8u,     // edits open undo steps
  Own = 16u,     // modulation amounts aimed at it are shown in its own units
};

template <typename P, typename V, typename M, typename F>
void setup(P& p, const wchar_t* name, V defaultValue, const M& mapper, const F& formatter, PersistenceLevel level,
           unsigned flags, const wchar_t* description = L"") {
  p.init(name, defaultValue, mapper, formatter, (flags & Mod) != 0, description, (flags & Hidden) != 0,
         (flags & Output) != 0 ? 2 : 1, level, (flags & Undo) != 0, true);
  p.ownUnitsModulation = (flags & Own) != 0;
}

template <typename T, typename... A>
boost::shared_ptr<const T> make(A&&... args) {
  return boost::shared_ptr<const T>(new T(std::forward<A>(args)...));
}

using FloatFormatterPtr = boost::shared_ptr<const ParameterFormatter<float>>;

FloatFormatterPtr secondsFormatter() { return make<MsFormatter<float>>(); }
FloatFormatterPtr decibelFormatter() { return make<DbFormatter<float>>(2, true); }

const boost::shared_ptr<const BoolMapper>& boolMapper() { return mappers::boolMapper(); }
const boost::shared_ptr<const BoolFormatter>& onOff() { return formatters::onOff(); }

template <typename E>
const boost::shared_ptr<const EnumMapper<E>>& enumMapper() {
  static const boost::shared_ptr<const EnumMapper<E>> m(new EnumMapper<E>());
  return m;
}


}  // namespace

RateEditorModel::RateEditorModel() {
  static const auto rateMapper = make<LinExpMapper<float>>(0.0f, 100.0f);
  static const auto lengthMapper = make<LinExpMapper<float>>(0.0f, 100.0f);
  static const auto rateText = make<HzFormatter<float>>(false);
  static const auto lengthText = secondsFormatter();
  static const auto numeratorMapper = make<LinearMapper<std::int32_t>>(1, 64);
  static const auto numeratorText = make<RawFormatter<std::int32_t>>(false, false, 3, L"");
  setup(rate, L"Rate", 1.0f, rateMapper, rateText, 2, Mod | Undo, L"The rate in Hz.");
  setup(length, L"Length", 1.0f, lengthMapper, lengthText, 2, Mod | Undo, L"The length in seconds.");
  setup(rateNumerator, L"Rate Numerator", 4, numeratorMapper, numeratorText, 2, Mod | Undo | Own);
  setup(rateDenominator, L"Rate Denominator", 4, enumMapper<RateConstants::SyncDenominator>(),
        formatters::syncDenominator(), 2, Mod | Undo);
  setup(syncMode, L"Sync Mode", 0, enumMapper<RateConstants::SyncMode>(), formatters::syncMode(), 2, Mod | Undo,
        L"Free - Set the rate in Hz. | Sync - Set the rate as a fraction of song tempo.");
  parameters_ = {&rate, &length, &rateNumerator, &rateDenominator, &syncMode};
}

EnvelopeEditorModel::EnvelopeEditorModel() {
  static const auto delayMapper = make<ExponentialMapper<float>>(0.0f, 1.0f, 0.005f);
  static const auto attackMapper = make<ExponentialMapper<float>>(0.0f, 10.0f, 0.005f);
  static const auto attackCurveMapper = make<LinearMapper<float>>(-1.0f, 1.0f);
  static const auto holdMapper = make<ExponentialMapper<float>>(0.0f, 1.0f, 0.005f);
  static const auto decayMapper = make<ExponentialMapper<float>>(0.0f, 10.0f, 0.005f);
  static const auto decayFalloffMapper = make<LinearMapper<float>>(-1.0f, 1.0f);
  static const auto sustainMapper = make<LinearMapper<float>>(0.0f, 1.0f);
  static const auto releaseMapper = make<ExponentialMapper<float>>(0.0f, 10.0f, 0.005f);
  static const auto releaseFalloffMapper = make<LinearMapper<float>>(-1.0f, 1.0f);
  static const FloatFormatterPtr t[4] = {secondsFormatter(), secondsFormatter(), secondsFormatter(), secondsFormatter()};
  static const FloatFormatterPtr pc[4] = {make<PercentFormatter<float>>(0, true), make<PercentFormatter<float>>(0, true),
                                          make<PercentFormatter<float>>(0, true), make<PercentFormatter<float>>(0, true)};
  const unsigned f = Mod | Undo;
  setup(delay, L"Delay", 0.0f, delayMapper, t[0], 2, f, L"Pre-delay before attack phase starts");
  setup(attack, L"Attack", 0.01f, attackMapper, t[1], 2, f, L"Length of the attack phase");
  setup(attackCurve, L"Attack Curve", 0.0f, attackCurveMapper, pc[0], 2, f | Own, L"Attack curve shape");
  setup(hold, L"Hold", 0.0f, holdMapper, t[2], 2, f, L"Hold time between attack and decay phases");
  setup(decay, L"Decay", 0.1f, decayMapper, t[3], 2, f, L"Length of the decay phase");
  setup(decayFalloff, L"Decay Falloff", 0.0f, decayFalloffMapper, pc[1], 2, f | Own, L"Decay curve shape");
  setup(sustain, L"Sustain", 1.0f, sustainMapper, pc[2], 2, f | Own, L"Sustain level");
  static const FloatFormatterPtr releaseText = secondsFormatter();
  setup(release, L"Release", 0.1f, releaseMapper, releaseText, 2, f, L"Length of the release phase");
  setup(releaseFalloff, L"Release Falloff", 0.0f, releaseFalloffMapper, pc[3], 2, f | Own, L"Release curve shape");
  setup(seamless, L"Seamless", 0, boolMapper(), onOff(), 2, Undo,
        L"Restart envelope from zero or from current value when triggered.");
  parameters_ = {&delay, &attack, &attackCurve, &hold, &decay, &decayFalloff, &sustain, &release, &releaseFalloff,
                 &seamless};
}

GridSettingsEditorModel::GridSettingsEditorModel() {
  static const auto xMapper = make<LinearMapper<std::int32_t>>(1, 128);
  static const auto yMapper = make<LinearMapper<std::int32_t>>(1, 128);
  static const auto snapText = make<RawFormatter<bool>>();
  setup(xDivisions, L"X Divisions", 8, xMapper, formatters::plainInt(), 2, Undo | Own);
  setup(yDivisions, L"Y Divisions", 4, yMapper, formatters::plainInt(), 2, Undo | Own);
  setup(snap, L"Snap", 0, boolMapper(), snapText, 2, Undo);
  parameters_ = {&xDivisions, &yDivisions, &snap};
}

LfoEditorModel::LfoEditorModel() {
  static const auto phaseMapper = make<LinearMapper<float>>(-0.5f, 0.5f);
  static const auto phaseText = make<PhaseFormatter<float>>();
  static const auto smoothMapper = make<ExponentialMapper<float>>(0.0005f, 0.2f, 0.0f);
  static const auto smoothText = make<PercentFormatter<float>>(2, true);
  static const auto frameMapper = make<LinearMapper<float>>(0.0f, 255.0f);
  static const auto frameText = make<WavetableFrameFormatter<float>>();
  setup(phaseOffset, L"Phase Offset", 0.0f, phaseMapper, phaseText, 2, Mod | Undo | Own,
        L"The phase offset shifts the entire LFO waveform up to half a cycle left or right. ");
  setup(oneShot, L"1-Shot", 0, boolMapper(), onOff(), 2, Undo, L"With one shot enabled, the LFO plays once and then stops.");
  setup(smooth, L"Smooth", 0.002f, smoothMapper, smoothText, 2, Mod | Undo, L"Table smoothing");
  setup(frame, L"Frame", 0.0f, frameMapper, frameText, 2, Mod | Undo | Own,
        L"Selects current LFO table frame. Route modulations to this to scan across the LFO table.");
  curve.persisted = 1;
  persistedReference.persisted = 1;
  parameters_ = {&phaseOffset, &oneShot, &smooth, &frame};
  components_ = {&grid};
  dataSlots_ = {&curve, &persistedReference, &loadedReference, &table};
}

UtilityMultiplyEditorModel::UtilityMultiplyEditorModel() {
  static const auto mapper = make<LinearMapper<float>>(0.0f, 1000.0f);
  static const auto text = make<RawFormatter<float>>(false, false, 2, L"");
  setup(multiplier, L"Multiplier", 1.0f, mapper, text, 2, Undo | Own,
        L"Static multiplier. Output will be scaled by this value.");
  parameters_ = {&multiplier};
}

RandomEditorModel::RandomEditorModel() {
  static const auto unit = make<LinearMapper<float>>(0.0f, 1.0f);
  static const auto pc = make<PercentFormatter<float>>(0, true);
  const unsigned f = Mod | Undo | Own;
  setup(smoothness, L"Smoothness", 0.0f, unit, pc, 2, f, L"Smooths the step between random values.");
  setup(jitter, L"Jitter", 0.0f, unit, pc, 2, f, L"Adds jitter to the timing so the value is updated less regularly.");
  setup(chaos, L"Chaos", 1.0f, unit, pc, 2, f, L"Adjust how much each random value depends on the one before it.");
  setup(depth, L"Depth", 1.0f, unit, pc, 2, f);
  setup(voiceMode, L"Voice Mode", 0, enumMapper<RandomConstants::VoiceMode>(), formatters::randomVoiceMode(), 2, Undo,
        L"Selects if voices triggered together will follow the same random sequence.");
  curve.persisted = 1;
  parameters_ = {&smoothness, &jitter, &chaos, &depth, &voiceMode};
  dataSlots_ = {&curve};
}

NoteModulatorEditorModel::NoteModulatorEditorModel() {
  static const auto centerMapper = make<LinearMapper<std::int32_t>>(12, 120);
  static const auto rangeMapper = make<LinearMapper<std::int32_t>>(12, 120);
  static const auto centerText = make<NoteFormatter<std::int32_t>>();
  static const auto rangeText = make<RawFormatter<std::int32_t>>(false, false, 3, L"notes");
  setup(center, L"Center", 69, centerMapper, centerText, 2, Undo | Own);
  setup(range, L"Range", 120, rangeMapper, rangeText, 2, Undo | Own);
  parameters_ = {&center, &range};
}

TriggerEditorModel::TriggerEditorModel() {
  static const auto bipolar = make<LinearMapper<float>>(-1.0f, 1.0f);
  static const auto seconds = make<LinearMapper<float>>(0.0f, 10.0f);
  static const auto twoDecimals = make<RawFormatter<float>>(false, false, 2, L"");
  static const auto threeDecimals = make<RawFormatter<float>>(false, false, 3, L"");
  setup(trigger, L"Trigger", 0.0f, bipolar, twoDecimals, 0, Mod | Own);
  setup(manualTrigger, L"Manual Trigger", 0, boolMapper(), onOff(), 0, 0);
  setup(threshold, L"Threshold", 0.5f, bipolar, twoDecimals, 2, Mod | Undo | Own);
  setup(timeSinceTrigger, L"Time Since Trigger", 0.0f, seconds, threeDecimals, 0, Output | Own);
  setup(hasConnection, L"Has Connection", 0, boolMapper(), onOff(), 0, 0);
  setup(noteTrigger, L"Note Trigger", 3, enumMapper<TriggerConstants::TriggerMode>(), formatters::triggerMode(), 2, Undo);
  setup(unusedVoiceMode, L"Unused Voice Mode", 0, enumMapper<TriggerConstants::VoiceMode>(),
        formatters::triggerVoiceMode(), 2, Undo);
  parameters_ = {&trigger, &manualTrigger, &threshold, &timeSinceTrigger, &hasConnection, &noteTrigger,
                 &unusedVoiceMode};
}

AudioFollowerEditorModel::AudioFollowerEditorModel() {
  static const auto text = make<BoolFormatter>(L"RMS", L"Peak");
  setup(mode, L"Mode", 1, boolMapper(), text, 2, Undo,
        L"\u00B7 PEAK: The envelope follows the peak value of the Source level. \u00B7 RMS: The envelope follows the "
        L"root mean square value of the Source level.");
  parameters_ = {&mode};
}

PitchTrackerEditorModel::PitchTrackerEditorModel() {
  static const auto lowMapper = make<LinearMapper<std::int32_t>>(24, 108);
  static const auto highMapper = make<LinearMapper<std::int32_t>>(24, 108);
  static const auto rootMapper = make<LinearMapper<std::int32_t>>(24, 108);
  static const auto sensitivityMapper = make<LinearMapper<float>>(0.0f, 1.0f);
  static const auto lowText = make<NoteFormatter<std::int32_t>>();
  static const auto highText = make<NoteFormatter<std::int32_t>>();
  static const auto rootText = make<NoteFormatter<std::int32_t>>();
  static const auto sensitivityText = make<PercentFormatter<float>>(0, true);
  setup(lowestNote, L"Lowest Note", 36, lowMapper, lowText, 2, Undo | Own, L"Lower note limit to use in pitch detection.");
  setup(highestNote, L"Highest Note", 84, highMapper, highText, 2, Undo | Own,
        L"Upper note limit to use in pitch detection.");
  setup(sensitivity, L"Sensitivity", 0.5f, sensitivityMapper, sensitivityText, 2, Undo | Own,
        L"Adjusts how sensitive the pitch tracking algorithm should be to pitch changes. A higher value yields "
        L"faster tracking, but is more prone to glitching.");
  setup(root, L"Root", 69, rootMapper, rootText, 2, Undo | Own,
        L"The root note for modulation. Higher tracked notes will yield positive modulation and lower tracked notes "
        L"will yield negative modulation.");
  parameters_ = {&lowestNote, &highestNote, &sensitivity, &root};
}

MidiCcEditorModel::MidiCcEditorModel() {
  static const auto mapper = make<LinearMapper<std::int32_t>>(-1, 127);
  setup(cc, L"CC", -1, mapper, formatters::plainInt(), 2, Undo | Own);
  parameters_ = {&cc};
}

VelocityEditorModel::VelocityEditorModel() {
  setup(velocityMode, L"Velocity Mode", 0, enumMapper<VelocityConstants::VelocityMode>(), formatters::velocityMode(), 2,
        Undo);
  parameters_ = {&velocityMode};
}

CurveLoopEditorModel::CurveLoopEditorModel() {
  static const auto unit = make<LinearMapper<float>>(0.0f, 1.0f);
  static const auto startText = make<PercentFormatter<float>>(0, true);
  static const auto lengthText = make<PercentFormatter<float>>(2, true);
  setup(mode, L"Mode", 0, enumMapper<CurveLoopConstants::Mode>(), formatters::curveLoopMode(), 2, Undo, L"Curve loop mode");
  setup(start, L"Start", 0.0f, unit, startText, 2, Mod | Undo | Own, L"Loop start position");
  setup(length, L"Length", 1.0f, unit, lengthText, 2, Mod | Undo | Own, L"Loop length");
  setup(lock, L"Lock", 0, boolMapper(), onOff(), 2, Undo,
        L"Lock the loop settings to the current values when loading curves.");
  parameters_ = {&mode, &start, &length, &lock};
}

CurveModulatorEditorModel::CurveModulatorEditorModel() {
  static const auto mapper = make<LinExpMapper<float>>(0.0f, 100.0f);
  static const auto text = make<MultiplierFormatter<float>>(1);
  setup(speed, L"Speed", 1.0f, mapper, text, 2, Mod | Undo);
  parameters_ = {&speed};
  components_ = {&loop};
}

SlewLimiterEditorModel::SlewLimiterEditorModel() {
  static const auto attackMapper = make<ExponentialMapper<float>>(0.0f, 10.0f, 0.005f);
  static const auto decayMapper = make<ExponentialMapper<float>>(0.0f, 10.0f, 0.005f);
  static const FloatFormatterPtr text = secondsFormatter();
  setup(attack, L"Attack", 0.1f, attackMapper, text, 2, Mod | Undo, L"Length of the attack phase");
  setup(decay, L"Decay", 0.1f, decayMapper, text, 2, Mod | Undo, L"Length of the decay phase");
  setup(link, L"Link", 1, boolMapper(), onOff(), 2, Undo, L"Link attack and decay times");
  parameters_ = {&attack, &decay, &link};
}

ModulatorEditorModel::ModulatorEditorModel() {
  static const auto indexMapper = make<LinearMapper<std::int32_t>>(0, 1000);
  static const auto bipolar = make<LinearMapper<float>>(-1.0f, 1.0f);
  static const auto unit = make<LinearMapper<float>>(0.0f, 1.0f);
  static const auto gainMapper = make<ExponentialMapper<float>>(0.031622775f, 31.622776f, 0.0f);
  static const auto groupMapper = make<LinearMapper<std::int32_t>>(-1, 100000);
  static const auto inputText = make<RawFormatter<float>>(false, false, 2, L"");
  static const auto depthText = make<PercentFormatter<float>>(0, true);
  static const FloatFormatterPtr gainText = decibelFormatter();
  static const FloatFormatterPtr levelText = decibelFormatter();
  const wchar_t* const inputDescription = L"Route another modulation to this knob, or set it manually.";
  setup(type, L"Type", 0, enumMapper<ModulatorConstants::ModulatorType>(), formatters::modulatorType(), 2, Undo);
  setup(index, L"Index", 0, indexMapper, formatters::plainInt(), 2, Undo | Own);
  setup(enabled, L"Enabled", 1, boolMapper(), onOff(), 2, Undo, L"Enable or disable this modulator.");
  setup(minimized, L"Minimized", 0, boolMapper(), onOff(), 2, Undo);
  setup(inputA, L"Input A", 0.0f, bipolar, inputText, 2, Mod | Undo | Own, inputDescription);
  setup(inputB, L"Input B", 0.0f, bipolar, inputText, 2, Mod | Undo | Own, inputDescription);
  setup(depth, L"Depth", 1.0f, unit, depthText, 2, Mod | Undo | Own, L"Scale the output of this modulator.");
  setup(retrigger, L"Retrigger", 1, boolMapper(), onOff(), 2, Undo, L"Retrigger this modulator for each new note.");
  setup(rangeMode, L"Range Mode", 0, enumMapper<GlobalsConstants::RangeMode>(), formatters::rangeMode(), 2, Undo,
        L"Select output range.");
  setup(gain, L"Gain", 1.0f, gainMapper, gainText, 2, Mod | Undo,
        L"Set how much to increase or decrease the volume, in decibels.");
  setup(inputLevel, L"Input Level", 0.0f, unit, levelText, 0, Output | Own);
  setup(parentGroupModulator, L"Parent Group Modulator", -1, groupMapper, formatters::plainInt(), 2, Undo | Own);
  setup(fullyEnabled, L"Fully Enabled", 1, boolMapper(), onOff(), 0, 0);
  setup(presetEdited, L"Preset Edited", 0, boolMapper(), onOff(), 2, Undo);

  audioSource.setup(L"Audio Source", {}, 2);
  audioSource.select(fourCharId("main"));

  parameters_ = {&type,      &index, &enabled,    &minimized,    &inputA,       &inputB,       &depth,
                 &retrigger, &rangeMode, &gain, &inputLevel, &parentGroupModulator, &fullyEnabled, &presetEdited};
  components_ = {&rate,  &envelope,     &lfo,    &multiply, &random,         &note, &trigger,
                 &follower, &pitchTracker, &midiCc, &velocity, &curveModulator, &slew};
  dataSlots_ = {&dspSlot};
  source_ = &source;
}

MacroModulatorEditorModel::MacroModulatorEditorModel() {
  static const auto unit = make<LinearMapper<float>>(0.0f, 1.0f);
  static const auto pc = make<PercentFormatter<float>>(0, true);
  setup(value, L"Value", 0.0f, unit, pc, 2, Mod | Hidden | Undo | Own);
  setup(rangeMode, L"Range Mode", 0, enumMapper<GlobalsConstants::RangeMode>(), formatters::rangeMode(), 2, Undo,
        L"Select output range.");
  parameters_ = {&value, &rangeMode};
  source_ = &source;
}

MidiModWheelEditorModel::MidiModWheelEditorModel() {
  static const auto unit = make<LinearMapper<float>>(0.0f, 1.0f);
  static const auto pc = make<PercentFormatter<float>>(0, true);
  setup(modWheel, L"Mod Wheel", 0.0f, unit, pc, 2, Hidden | Undo | Own,
        L"The Mod Wheel is always bound to MIDI CC #1. You can use it as a modulation source.");
  parameters_ = {&modWheel};
  source_ = &source;
}

MidiEditorModel::MidiEditorModel() {
  static const auto bipolar = make<LinearMapper<float>>(-1.0f, 1.0f);
  static const auto pc = make<PercentFormatter<float>>(0, true);
  setup(pitchWheel, L"Pitch Wheel", 0.0f, bipolar, pc, 0, Hidden | Own);
  parameters_ = {&pitchWheel};
  components_ = {&modWheel};
}

ModulatorHistoryEditorModel::ModulatorHistoryEditorModel() {
  static const auto mapper = make<LinearMapper<float>>(-1.0f, 200.0f);
  static const auto text = make<RawFormatter<float>>(false, false, 3, L"");
  setup(modulatorPosition, L"Modulator Position", 0.0f, mapper, text, 0, Output | Own);
  parameters_ = {&modulatorPosition};
}

ReferenceEditorModel::ReferenceEditorModel() {
  setup(mode, L"Mode", 1, enumMapper<ReferenceConstants::Mode>(), formatters::referenceMode(), 1, Undo);
  setup(stereo, L"Stereo", 0, boolMapper(), onOff(), 1, Undo,
        L"Controls whether stereo channels are referenced independently or in mono.");
  parameters_ = {&mode, &stereo};
}

}  // namespace corvessa
