/*
 * Checks editor model components from four sides: against the hand-written tables, for the
 * identity and order of nested members, for mappers and formatters shared between instances, and
 * against the matching DSP models. One loop runs over the tables, so a further Manifest entry is
 * enough to cover another component. Parameters and sub-components are matched by index, which
 * makes their order part of what is pinned. The parity walk recurses through sub-components and
 * reports a mismatch with its path. The last test builds a whole host model, because a detached
 * component hands out empty owning pointers.
 */
#include "TestHostModel.h"

#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/model/ModulationDspModels.h>
#include <corvessa/modulation/ModulatorModels.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Every modulation component against a table written from the component descriptions: names,
// counts, value types, ranges, defaults and their texts, levels, flags, own-units marks and
// description texts byte for byte; then each against its DSP twin.
namespace corvessa {
namespace {

// Flag letters: M modulation target, H hidden, O output (written back), U undoable, W own units.
struct Row {
  // Also used as the trace label. The names in the tables are plain ASCII, and the narrowing to
  // std::string in the test loop relies on that.
  const wchar_t* name;
  char type;  // f float, i int32 (int, bool, enumeration)
  // Held as double so that float and integer rows share the same fields. The test narrows both
  // sides to float, which stays exact for the integer limits: the largest, 1048576, is well below
  // 2^24.
  double minimum, maximum, defaultValue;
  const wchar_t* defaultText;
  int level;
  // A letter left out is a check too: the matching property must then be off. An empty string
  // therefore asserts that all of them are off, not that flags are ignored.
  const char* flags;
  // Rows may leave this out, but the test still compares it, so leaving it out asserts an empty
  // description.
  const wchar_t* description = L"";
};

// One component type with its expected shape. The rows stand in parameter index order, because row
// i is compared with rawParameter(i).
struct Manifest {
  const char* component;
  // A factory rather than an instance, so building the tables constructs no component and the test
  // gets a fresh one that still holds its defaults.
  std::function<std::unique_ptr<EditorModelComponent>()> make;
  // Direct children only: the Modulator entry says 13, although some of those children have
  // sub-components of their own.
  int sources, subComponents, dataSlots;
  std::vector<Row> rows;
};

// Erases the concrete type so that unrelated components fit in one vector. Each call makes a new
// object owned by the caller, and it is destroyed through EditorModelComponent, which therefore
// needs a virtual destructor.
template <typename T>
std::function<std::unique_ptr<EditorModelComponent>()> maker() {
  return [] { return std::unique_ptr<EditorModelComponent>(new T()); };
}

const std::wstring m = L"\u2212";  // minus sign
const std::wstring sp = L"\u202F";  // narrow no-break space

// Default texts are what the formatter shows, not the raw number: an Attack of 0.01 reads 10.0 ms,
// a Frame of 0 reads 1, and a Rate Denominator of 4 reads 16. When a default changes, its text
// usually has to change in the same row.
std::vector<Manifest> manifests() {
  return {
      {"Rate", maker<RateEditorModel>(), 0, 0, 0,
       {{L"Rate", 'f', 0, 100, 1, L"1.00\u202FHz", 2, "MU", L"The rate in Hz."},
        {L"Length", 'f', 0, 100, 1, L"1.00\u202Fs", 2, "MU", L"The length in seconds."},
        {L"Rate Numerator", 'i', 1, 64, 4, L"4", 2, "MUW"},
        {L"Rate Denominator", 'i', 0, 6, 4, L"16", 2, "MU"},
        {L"Sync Mode", 'i', 0, 1, 0, L"Free", 2, "MU",
         L"Free - Set the rate in Hz. | Sync - Set the rate as a fraction of song tempo."}}},
      {"Envelope", maker<EnvelopeEditorModel>(), 0, 0, 0,
       {{L"Delay", 'f', 0, 1, 0, L"0.00\u202Fms", 2, "MU", L"Pre-delay before attack phase starts"},
        {L"Attack", 'f', 0, 10, 0.01, L"10.0\u202Fms", 2, "MU", L"Length of the attack phase"},
        {L"Attack Curve", 'f', -1, 1, 0, L"0\u202F%", 2, "MUW", L"Attack curve shape"},
        {L"Hold", 'f', 0, 1, 0, L"0.00\u202Fms", 2, "MU", L"Hold time between attack and decay phases"},
        {L"Decay", 'f', 0, 10, 0.1, L"100\u202Fms", 2, "MU", L"Length of the decay phase"},
        {L"Decay Falloff", 'f', -1, 1, 0, L"0\u202F%", 2, "MUW", L"Decay curve shape"},
        {L"Sustain", 'f', 0, 1, 1, L"100\u202F%", 2, "MUW", L"Sustain level"},
        {L"Release", 'f', 0, 10, 0.1, L"100\u202Fms", 2, "MU", L"Length of the release phase"},
        {L"Release Falloff", 'f', -1, 1, 0, L"0\u202F%", 2, "MUW", L"Release curve shape"},
        {L"Seamless", 'i', 0, 1, 0, L"Off", 2, "U", L"Restart envelope from zero or from current value when triggered."}}},
      {"LFO", maker<LfoEditorModel>(), 0, 1, 4,
       {{L"Phase Offset", 'f', -0.5, 0.5, 0, L"0\u00B0", 2, "MUW",
         L"The phase offset shifts the entire LFO waveform up to half a cycle left or right. "},
        {L"1-Shot", 'i', 0, 1, 0, L"Off", 2, "U", L"With one shot enabled, the LFO plays once and then stops."},
        {L"Smooth", 'f', 0.0005, 0.2, 0.002, L"0.20\u202F%", 2, "MU", L"Table smoothing"},
        {L"Frame", 'f', 0, 255, 0, L"1", 2, "MUW",
         L"Selects current LFO table frame. Route modulations to this to scan across the LFO table."}}},
      {"Grid", maker<GridSettingsEditorModel>(), 0, 0, 0,
       {{L"X Divisions", 'i', 1, 128, 8, L"8", 2, "UW"},
        {L"Y Divisions", 'i', 1, 128, 4, L"4", 2, "UW"},
        {L"Snap", 'i', 0, 1, 0, L"false", 2, "U"}}},
      {"Multiply", maker<UtilityMultiplyEditorModel>(), 0, 0, 0,
       {{L"Multiplier", 'f', 0, 1000, 1, L"1.00", 2, "UW", L"Static multiplier. Output will be scaled by this value."}}},
      {"Random", maker<RandomEditorModel>(), 0, 0, 1,
       {{L"Smoothness", 'f', 0, 1, 0, L"0\u202F%", 2, "MUW", L"Smooths the step between random values."},
        {L"Jitter", 'f', 0, 1, 0, L"0\u202F%", 2, "MUW", L"Adds jitter to the timing so the value is updated less regularly."},
        {L"Chaos", 'f', 0, 1, 1, L"100\u202F%", 2, "MUW", L"Adjust how much each random value depends on the one before it."},
        {L"Depth", 'f', 0, 1, 1, L"100\u202F%", 2, "MUW"},
        {L"Voice Mode", 'i', 0, 1, 0, L"Unison", 2, "U",
         L"Selects if voices triggered together will follow the same random sequence."}}},
      {"Note", maker<NoteModulatorEditorModel>(), 0, 0, 0,
       {{L"Center", 'i', 12, 120, 69, L"A\u22124", 2, "UW"}, {L"Range", 'i', 12, 120, 120, L"120\u202Fnotes", 2, "UW"}}},
      {"Trigger", maker<TriggerEditorModel>(), 0, 0, 0,
       {{L"Trigger", 'f', -1, 1, 0, L"0.00", 0, "MW"},
        {L"Manual Trigger", 'i', 0, 1, 0, L"Off", 0, ""},
        {L"Threshold", 'f', -1, 1, 0.5, L"0.50", 2, "MUW"},
        {L"Time Since Trigger", 'f', 0, 10, 0, L"0.000", 0, "OW"},
        {L"Has Connection", 'i', 0, 1, 0, L"Off", 0, ""},
        {L"Note Trigger", 'i', 0, 3, 3, L"Auto", 2, "U"},
        {L"Unused Voice Mode", 'i', 0, 1, 0, L"Zero Phase", 2, "U"}}},
      {"Follower", maker<AudioFollowerEditorModel>(), 0, 0, 0,
       {{L"Mode", 'i', 0, 1, 1, L"RMS", 2, "U",
         L"\u00B7 PEAK: The envelope follows the peak value of the Source level. \u00B7 RMS: The envelope follows the root "
         L"mean square value of the Source level."}}},
      {"Pitch Tracker", maker<PitchTrackerEditorModel>(), 0, 0, 0,
       {{L"Lowest Note", 'i', 24, 108, 36, L"C\u22122", 2, "UW", L"Lower note limit to use in pitch detection."},
        {L"Highest Note", 'i', 24, 108, 84, L"C\u22126", 2, "UW", L"Upper note limit to use in pitch detection."},
        {L"Sensitivity", 'f', 0, 1, 0.5, L"50\u202F%", 2, "UW",
         L"Adjusts how sensitive the pitch tracking algorithm should be to pitch changes. A higher value yields faster "
         L"tracking, but is more prone to glitching."},
        {L"Root", 'i', 24, 108, 69, L"A\u22124", 2, "UW",
         L"The root note for modulation. Higher tracked notes will yield positive modulation and lower tracked notes "
         L"will yield negative modulation."}}},
      {"MIDI CC", maker<MidiCcEditorModel>(), 0, 0, 0, {{L"CC", 'i', -1, 127, -1, L"\u22121", 2, "UW"}}},
      {"Velocity", maker<VelocityEditorModel>(), 0, 0, 0, {{L"Velocity Mode", 'i', 0, 2, 0, L"Strike", 2, "U"}}},
      {"Curve", maker<CurveModulatorEditorModel>(), 0, 1, 0, {{L"Speed", 'f', 0, 100, 1, L"\u00D7 1.0", 2, "MU"}}},
      {"Curve Loop", maker<CurveLoopEditorModel>(), 0, 0, 0,
       {{L"Mode", 'i', 0, 4, 0, L"Off", 2, "U", L"Curve loop mode"},
        {L"Start", 'f', 0, 1, 0, L"0\u202F%", 2, "MUW", L"Loop start position"},
        {L"Length", 'f', 0, 1, 1, L"100.00\u202F%", 2, "MUW", L"Loop length"},
        {L"Lock", 'i', 0, 1, 0, L"Off", 2, "U", L"Lock the loop settings to the current values when loading curves."}}},
      {"Slew Limiter", maker<SlewLimiterEditorModel>(), 0, 0, 0,
       {{L"Attack", 'f', 0, 10, 0.1, L"100\u202Fms", 2, "MU", L"Length of the attack phase"},
        {L"Decay", 'f', 0, 10, 0.1, L"100\u202Fms", 2, "MU", L"Length of the decay phase"},
        {L"Link", 'i', 0, 1, 1, L"On", 2, "U", L"Link attack and decay times"}}},
      {"Modulator", maker<ModulatorEditorModel>(), 1, 13, 1,
       {{L"Type", 'i', 0, 22, 0, L"None", 2, "U"},
        {L"Index", 'i', 0, 1000, 0, L"0", 2, "UW"},
        {L"Enabled", 'i', 0, 1, 1, L"On", 2, "U", L"Enable or disable this modulator."},
        {L"Minimized", 'i', 0, 1, 0, L"Off", 2, "U"},
        {L"Input A", 'f', -1, 1, 0, L"0.00", 2, "MUW", L"Route another modulation to this knob, or set it manually."},
        {L"Input B", 'f', -1, 1, 0, L"0.00", 2, "MUW", L"Route another modulation to this knob, or set it manually."},
        {L"Depth", 'f', 0, 1, 1, L"100\u202F%", 2, "MUW", L"Scale the output of this modulator."},
        {L"Retrigger", 'i', 0, 1, 1, L"On", 2, "U", L"Retrigger this modulator for each new note."},
        {L"Range Mode", 'i', 0, 2, 0, L"Unipolar", 2, "U", L"Select output range."},
        {L"Gain", 'f', 0.031622775, 31.622776, 1, L"+0.00\u202FdB", 2, "MU",
         L"Set how much to increase or decrease the volume, in decibels."},
        {L"Input Level", 'f', 0, 1, 0, L"\u2212Inf dB", 0, "OW"},
        {L"Parent Group Modulator", 'i', -1, 100000, -1, L"\u22121", 2, "UW"},
        {L"Fully Enabled", 'i', 0, 1, 1, L"On", 0, ""},
        {L"Preset Edited", 'i', 0, 1, 0, L"Off", 2, "U"}}},
      {"Macro", maker<MacroModulatorEditorModel>(), 1, 0, 0,
       {{L"Value", 'f', 0, 1, 0, L"0\u202F%", 2, "MHUW"},
        {L"Range Mode", 'i', 0, 2, 0, L"Unipolar", 2, "U", L"Select output range."}}},
      {"Mod Wheel", maker<MidiModWheelEditorModel>(), 1, 0, 0,
       {{L"Mod Wheel", 'f', 0, 1, 0, L"0\u202F%", 2, "HUW",
         L"The Mod Wheel is always bound to MIDI CC #1. You can use it as a modulation source."}}},
      {"MIDI", maker<MidiEditorModel>(), 0, 1, 0, {{L"Pitch Wheel", 'f', -1, 1, 0, L"0\u202F%", 0, "HW"}}},
      {"History", maker<ModulatorHistoryEditorModel>(), 0, 0, 0,
       {{L"Modulator Position", 'f', -1, 200, 0, L"0.000", 0, "OW"}}},
      {"Reference", maker<ReferenceEditorModel>(), 0, 0, 0,
       {{L"Mode", 'i', 0, 2, 1, L"Sidechain", 1, "U"},
        {L"Stereo", 'i', 0, 1, 0, L"Off", 1, "U", L"Controls whether stereo channels are referenced independently or in mono."}}},
      {"Automation Slot", maker<AutomationSlotEditorModel>(), 0, 0, 1,
       {{L"Value", 'f', 0, 1, 0, L"0\u202F%", 1, "W"}, {L"GTO", 'i', 0, 1048576, 0, L"0", 0, "W"}}},
  };
}

// Case-sensitive search for one letter. It gives false for an empty flag string.
bool has(const char* flags, char f) { return std::string(flags).find(f) != std::string::npos; }

// Builds each component once and reads it without changing anything, so the values and texts
// compared are those set by construction.
TEST(ModulationManifest, EveryComponentMatchesItsTable) {
  for (const Manifest& mf : manifests()) {
    // Puts the component name into each failure message of this pass. Without it, a failing line
    // in the shared loop would not tell which table is meant.
    SCOPED_TRACE(mf.component);
    const auto c = mf.make();
    // Has to be an ASSERT: the loop below indexes rows with the component's own count and would
    // run past the vector if the component had more parameters. A mismatch leaves the whole test,
    // so later manifests are not compared in that run.
    ASSERT_EQ(c->parameterCount(), static_cast<int>(mf.rows.size()));
    EXPECT_EQ(c->modulationSourceCount(), mf.sources);
    EXPECT_EQ(c->componentCount(), mf.subComponents);
    EXPECT_EQ(c->dataSlotCount(), mf.dataSlots);
    for (int i = 0; i < c->parameterCount(); ++i) {
      const Row& r = mf.rows[static_cast<std::size_t>(i)];
      ParameterBase& p = *c->rawParameter(i);
      // Converts each wchar_t to char by itself, which loses nothing for ASCII names.
      SCOPED_TRACE(std::string(r.name, r.name + std::wcslen(r.name)));
      EXPECT_EQ(p.getName(), r.name);
      EXPECT_EQ(p.getDescription(), r.description);
      const RawParameterMapper& mapper = *p.getRawMapper();
      // Compares two booleans, so an 'i' row accepts any value type other than float. That is how
      // int, bool and enumeration parameters share one letter.
      EXPECT_EQ(mapper.getValueType() == typeid(float), r.type == 'f');
      // The table has double literals while float parameters hold float limits. 0.0005 differs
      // between the two types, so both sides are narrowed before the comparison, which tolerates a
      // few units in the last place.
      EXPECT_FLOAT_EQ(static_cast<float>(mapper.getMinimum()), static_cast<float>(r.minimum));
      EXPECT_FLOAT_EQ(static_cast<float>(mapper.getMaximum()), static_cast<float>(r.maximum));
      // Raw data doesn't say which type it holds, so the mapper has to turn it into a number. The
      // default checked here is the value a new component holds.
      EXPECT_FLOAT_EQ(static_cast<float>(mapper.rawToDouble(p.getRawData())), static_cast<float>(r.defaultValue));
      EXPECT_EQ(p.getText(), r.defaultText);
      EXPECT_EQ(p.level, r.level);
      EXPECT_EQ(p.modulatable, has(r.flags, 'M'));
      EXPECT_EQ(p.hidden, has(r.flags, 'H'));
      // Two directions are expected: 2 for rows marked O, such as Time Since Trigger, and 1 for
      // the rest.
      EXPECT_EQ(p.syncDirection, has(r.flags, 'O') ? 2 : 1);
      // The U letter is checked through showInEditor.
      EXPECT_EQ(p.showInEditor, has(r.flags, 'U'));
      // Expected of every row, so it has no flag letter. A parameter kept out of the menus would
      // need one.
      EXPECT_TRUE(p.showInMenus);
      EXPECT_EQ(p.ownUnitsModulation, has(r.flags, 'W'));
      EXPECT_TRUE(p.versionRanges->empty());
    }
  }
}

// Pins the child order by address. Other code reaches children by index, including the parity walk
// below, so moving a member in the list changes what each index means. The modulator is a plain
// local that was never attached to a root model, so the values read here are its starting state.
TEST(ModulationManifest, ModulatorMembersAndSubComponentOrder) {
  ModulatorEditorModel mod;
  // Holds addresses of members, so the comparison proves that each child is the member itself and
  // not an equal copy.
  const std::vector<EditorModelComponent*> expected{&mod.rate,   &mod.envelope, &mod.lfo,          &mod.multiply, &mod.random,
                                                    &mod.note,   &mod.trigger,  &mod.follower,     &mod.pitchTracker,
                                                    &mod.midiCc, &mod.velocity, &mod.curveModulator, &mod.slew};
  // The streamed index tells which position failed.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(mod.rawComponent(i), expected[static_cast<std::size_t>(i)]) << i;
  // The index just past the last child gives null instead of reading out of bounds.
  EXPECT_EQ(mod.rawComponent(13), nullptr);
  EXPECT_EQ(mod.curveName().value(), L"");
  EXPECT_EQ(mod.curvePath().value(), L"");
  EXPECT_EQ(mod.curveName().index(), -1);
  EXPECT_EQ(mod.audioSource.name(), L"Audio Source");
  EXPECT_EQ(mod.audioSource.getPersistenceLevel(), 2);
  // A source is already selected at the start: the id made from the four characters "main".
  EXPECT_EQ(mod.audioSource.selectedSourceId(), fourCharId("main"));
  EXPECT_EQ(mod.source.id(), -1);
  EXPECT_EQ(mod.source.category(), 14);
  EXPECT_EQ(mod.source.name(), L"");
  EXPECT_FALSE(mod.dspSlot.get());
  EXPECT_EQ(mod.dspSlot.index, -1);
  EXPECT_EQ(mod.dspSlot.getPersistenceLevel(), 0);
  // The range runs from about 10^-1.5 to 10^1.5, that is -30 dB to +30 dB, so a gain of 1 lies in
  // the middle of an exponential scale. On a linear scale it would normalize to about 0.03, so
  // this also guards the kind of mapping.
  EXPECT_NEAR(mod.gain.getNormalized(), 0.5f, 1e-6f);
  // The LFO's curve and chosen table are persisted slots, the loaded table and its LFO table not.
  EXPECT_EQ(mod.lfo.curve.persisted, 1);
  EXPECT_EQ(mod.lfo.persistedReference.persisted, 1);
  EXPECT_EQ(mod.lfo.loadedReference.persisted, 0);
  EXPECT_EQ(mod.lfo.table.persisted, 0);
  EXPECT_EQ(mod.random.curve.persisted, 1);
  EXPECT_EQ(mod.lfo.rawComponent(0), &mod.lfo.grid);
  EXPECT_EQ(mod.curveModulator.rawComponent(0), &mod.curveModulator.loop);
  MidiEditorModel midi;
  EXPECT_EQ(midi.rawComponent(0), &midi.modWheel);
  EXPECT_FALSE(midi.first);
  EXPECT_FALSE(midi.second);
  ReferenceEditorModel reference;
  EXPECT_FALSE(reference.storedReference);
  EXPECT_EQ(reference.text.persistenceLevel(), 0);
  EXPECT_EQ(reference.text.index(), -1);
  EXPECT_EQ(reference.text.value(), L"");
  EXPECT_EQ(mod.note.text.index(), -1);
  EXPECT_EQ(mod.note.text.persistenceLevel(), 0);
  EXPECT_EQ(mod.note.text.value(), L"");
  AutomationEditorModel automation;
  // The automation model has no parameters of its own. Its content sits in its 64 children, so the
  // parity walk compares values only one level down.
  EXPECT_EQ(automation.componentCount(), 64);
  EXPECT_EQ(automation.parameterCount(), 0);
}

// The mappers and formatters of the input, MIDI, history and reference sub-models are made once
// for the process: a second modulator's parameters hold the very same ones.
TEST(ModulationManifest, SubModelMappersAndFormattersAreSharedByAllInstances) {
  // Both instances of each type are alive at the same time, so equal addresses below mean real
  // sharing and cannot come from memory being reused.
  ModulatorEditorModel a, b;
  MidiEditorModel midiA, midiB;
  ModulatorHistoryEditorModel historyA, historyB;
  ReferenceEditorModel referenceA, referenceB;
  // Base pointers let parameters of different value types stand in one array. Both sides of a pair
  // must name the same member.
  const std::pair<ParameterBase*, ParameterBase*> pairs[] = {
      {&a.trigger.trigger, &b.trigger.trigger},
      {&a.trigger.threshold, &b.trigger.threshold},
      {&a.trigger.timeSinceTrigger, &b.trigger.timeSinceTrigger},
      {&a.trigger.noteTrigger, &b.trigger.noteTrigger},
      {&a.trigger.unusedVoiceMode, &b.trigger.unusedVoiceMode},
      {&a.note.center, &b.note.center},
      {&a.note.range, &b.note.range},
      {&a.velocity.velocityMode, &b.velocity.velocityMode},
      {&a.midiCc.cc, &b.midiCc.cc},
      {&midiA.pitchWheel, &midiB.pitchWheel},
      {&historyA.modulatorPosition, &historyB.modulatorPosition},
      {&referenceA.mode, &referenceB.mode},
      {&referenceA.stereo, &referenceB.stereo},
  };
  for (const auto& [x, y] : pairs) {
    const std::string name(x->getName().begin(), x->getName().end());
    // Compares addresses, not contents: two separate mappers with equal ranges would fail.
    EXPECT_EQ(x->getRawMapper(), y->getRawMapper()) << name;
    EXPECT_EQ(x->getRawFormatter(), y->getRawFormatter()) << name;
  }
}

// --- parity with the DSP twins --------------------------------------------------------------------

enum class Kind { None, Lin, Int, Exp, LinExp };

// Sorts a mapper by its dynamic type, so that editor and DSP mappers can be compared without being
// the same object. The LinExp and Exp tests come before the linear one, so a mapper that also
// passed as linear would still get its more specific kind. Null and unrecognized types both give
// None, so the caller checks for null separately.
Kind kindOf(const RawParameterMapper* m) {
  if (m == nullptr) return Kind::None;
  if (dynamic_cast<const LinExpMapper<float>*>(m)) return Kind::LinExp;
  if (dynamic_cast<const ExponentialMapper<float>*>(m)) return Kind::Exp;
  if (dynamic_cast<const LinearMapper<std::int32_t>*>(m)) return Kind::Int;
  if (dynamic_cast<const LinearMapper<float>*>(m)) return Kind::Lin;
  return Kind::None;
}

// Compares two trees node by node. A failing ASSERT returns from the current call only: the
// subtree below is skipped, while the callers go on with its siblings. The count checks come first
// because both loops index the DSP side with the editor's counts.
void expectParity(EditorModelComponent& editor, DspModelComponent& dsp, const std::string& path) {
  SCOPED_TRACE(path);
  ASSERT_EQ(editor.parameterCount(), dsp.getParameterCount());
  ASSERT_EQ(editor.componentCount(), dsp.getComponentCount());
  for (int i = 0; i < editor.parameterCount(); ++i) {
    const ParameterBase& p = *editor.rawParameter(i);
    const DspParameter& d = dsp.getParameter(i);
    SCOPED_TRACE(i);
    // Names are compared only where the DSP model is a TableDspModel. For other models the cast
    // gives null and the remaining checks still run.
    if (auto* table = dynamic_cast<TableDspModel*>(&dsp)) {
      EXPECT_EQ(table->nameOf(i), p.getName());
    }
    EXPECT_EQ(kindOf(p.getRawMapper()), kindOf(d.mapper));
    // The limits below are read through this pointer. The kind check above may run first because
    // kindOf accepts null.
    ASSERT_NE(d.mapper, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(p.getRawMapper()->getMinimum()), static_cast<float>(d.mapper->getMinimum()));
    EXPECT_FLOAT_EQ(static_cast<float>(p.getRawMapper()->getMaximum()), static_cast<float>(d.mapper->getMaximum()));
    // The stored bits must agree exactly, with no float tolerance, so both twins have to start
    // from the very same raw value.
    EXPECT_EQ(p.getRawData().bits, d.value.bits);
  }
  // The path grows by one index per level. The LFO is child 2 of the modulator and the grid is
  // child 0 of the LFO, so a failure in the grid is traced as modulator/2/0.
  for (int j = 0; j < editor.componentCount(); ++j)
    expectParity(*editor.rawComponent(j), dsp.getComponent(j), path + "/" + std::to_string(j));
}

// Both twins are newly built in each block, so defaults are compared. Components without a block
// of their own are reached by recursion, such as the envelope through the modulator and the mod
// wheel through the MIDI model.
TEST(ModulationManifest, EveryComponentMatchesItsDspTwin) {
  { ModulatorEditorModel e; ModulatorDspModel d; expectParity(e, d, "modulator"); }
  { MacroModulatorEditorModel e; MacroModulatorDspModel d; expectParity(e, d, "macro"); }
  { MidiEditorModel e; MidiDspModel d; expectParity(e, d, "midi"); }
  { ModulatorHistoryEditorModel e; ModulatorHistoryDspModel d; expectParity(e, d, "history"); }
  { ReferenceEditorModel e; ReferenceDspModel d; expectParity(e, d, "reference"); }
  { AutomationEditorModel e; AutomationDspModel d; expectParity(e, d, "automation"); }
}

}  // namespace
}  // namespace corvessa

namespace corvessa {
namespace {

// Covers the pointers handed out by an attached model: each must point at the real member, share
// ownership of the whole model, and be empty where there is nothing to return.
TEST(ModulationStructure, AttachedElementsShareTheRootModelsOwnership) {
  // Declared first so that it is destroyed last. The host context carries its address, and the
  // model may live on until the parameter pointer below is gone.
  RootContext root;
  auto model = makeEditorModel<test::TestHostModel>(test::hostDescriptor(), HostContext{HostVst2, &root, nullptr});
  auto& slot = model->automation.slot(5);
  EXPECT_EQ(model->automation.component(5).get(), &slot);
  // The slot answers with its own gto member. The modulator and the MIDI model below have no such
  // parameter and answer with an empty pointer.
  EXPECT_EQ(slot.globalTimeOffsetParameter().get(), &slot.gto);
  EXPECT_FALSE(model->modulators[0].globalTimeOffsetParameter());
  EXPECT_FALSE(model->midi.globalTimeOffsetParameter());
  EXPECT_EQ(model->midi.modWheel.modulationSource(0).get(), &model->midi.modWheel.source);
  // A modulator has one source, at index 0, so index 1 is already past the end and gives an empty
  // pointer.
  EXPECT_FALSE(model->modulators[0].modulationSource(1));
  EXPECT_EQ(model->modulators[0].component(12).get(), &model->modulators[0].slew);

  // A parameter pointer keeps the whole model alive; one taken before attaching keeps nothing.
  const boost::weak_ptr<test::TestHostModel> weak = model;
  // Points at a parameter inside the model but shares the model's reference count. No separate
  // object is owned here.
  const boost::shared_ptr<ParameterBase> type = model->modulators[7].parameter(0);
  // Drops the test's direct owner. If the weak pointer has not expired after this, the parameter
  // pointer must be what holds the model.
  model.reset();
  // An ASSERT, because the next line reads a parameter that lives inside the model and would be
  // gone with it.
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(type->getName(), L"Type");
  ModulatorEditorModel detached;
  // The parameter exists, and rawParameter reaches it on such plain locals in the tests above. The
  // owning form has no root to share with, so it comes back empty.
  EXPECT_FALSE(detached.parameter(0));
}

}  // namespace
}  // namespace corvessa
