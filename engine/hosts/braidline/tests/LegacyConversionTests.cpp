/*
 * Builds small presets in the 1044 chunk layout, loads them through a controller and checks the
 * modulators and routing rows that the load leaves in the editor model. load() turns a sparse map
 * of slot values and a list of routings into a chunk and hands it to the controller of a Loaded,
 * whose model the tests then read. Where a modulator replaces a legacy source, the row's source
 * becomes 24 plus that modulator's position in the modulators array. MIDI bindings are read during
 * the load, so they must be in place before load() runs.
 */
#include "StateFixtures.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::braidline;
using namespace corvessa::braidline::statefixtures;

namespace {

using Type = ModulatorConstants::ModulatorType;

// Packs a plain index with 0xFFFF in the form the chunk stores. load() uses it for the Source
// slots as well as the Target slots.
std::uint32_t id(std::uint16_t index) { return ModulationTargetId{0xFFFF, index}.packed(); }

// Slots of a 1044 chunk: LFO 1 from 70, ENV 1 from 90, ENV 2 from 100, PITCH from 529, legacy
// MIDI sources from 110; routing k at 125 + 3k (Source, Target, Amount); "Active modulations" 121.
constexpr int kLfo1 = 70, kLfo2 = 80, kEnv1 = 90, kEnv2 = 100, kPitch = 529, kActive = 121;
// Offsets from kLfo1 or kLfo2, so LFO 1's Retrigger is slot 70 + 8 = 78. The same sum is the
// target index when a routing points at the parameter.
constexpr int Rate = 0, Numerator = 1, Denominator = 2, SyncMode = 3, Depth = 4, Shape = 5, Phase = 6, Threshold = 7, Retrigger = 8;
// Offsets from kEnv1 or kEnv2, so ENV 1's Mode is slot 90 + 8 = 98.
constexpr int Attack = 0, Decay = 1, Sustain = 2, Release = 3, EnvDepth = 4, EnvThreshold = 5, Linear = 6, Legato = 7, Mode = 8;
constexpr std::uint16_t kLane1Gain = 7;

// Holds bare indices, which load() packs. In these tests source 8 is LFO 1, 10 is ENV 1 and 11 is
// ENV 2.
struct Routing { std::uint16_t source; std::uint16_t target; float amount; };

// The instance must stay declared ahead of the controller: members are initialised in declaration
// order, and the controller's initialiser uses the instance's model and root.
struct Loaded {
  Instance instance;
  boost::shared_ptr<BraidlineController> controller = makeController<BraidlineController>(
      instance.model, HostContext{HostVst2, &instance.root, nullptr});
  BraidlineEditorModel& model() { return *instance.model; }
  // A modulator whose type value is 0 counts as free, so this is the number of modulators the
  // conversion took.
  int inUse() {
    int n = 0;
    for (auto& m : model().modulators) n += m.type.getValue() != 0 ? 1 : 0;
    return n;
  }
  ModulationEditorModel& slot(int k) { return model().globalsModel.slot(k); }
};

// Loads a 1044 preset with these values and routings; `noteOn` lists the legacy sources whose
// "Source" selects "Note On" (the others keep the main input).
void load(Loaded& p, std::map<int, std::uint32_t> values, const std::vector<Routing>& routings,
          std::vector<int> noteOn = {}, int version = 1044) {
  // Written after the caller's values are copied in, so the routing list wins over entries the
  // caller put at 121 or in the routing slots it covers.
  values[kActive] = static_cast<std::uint32_t>(routings.size());
  for (std::size_t k = 0; k < routings.size(); ++k) {
    // Routing 1, for example, fills slots 128, 129 and 130.
    values[125 + 3 * static_cast<int>(k)] = id(routings[k].source);
    values[126 + 3 * static_cast<int>(k)] = id(routings[k].target);
    values[127 + 3 * static_cast<int>(k)] = f(routings[k].amount);
  }
  std::string chunk;
  put(chunk, 6);
  // The version goes into the header here and again into craft() below; both come from the same
  // argument, so they agree.
  put(chunk, static_cast<std::uint32_t>(version));
  put(chunk, 2);
  std::ostringstream meta;
  writeStringToStream(L"", meta);
  chunk += meta.str();
  chunk += craft(version, 2, 6, true, values, [&](BraidlineEditorModel& m) {
    // The list holds input slots, not source numbers: 0 goes with LFO 1 (source 8) and 2 with ENV
    // 1 (source 10).
    for (int i : noteOn) m.rawInputSourceSlot(i)->select(-1);
  });
  std::istringstream in(chunk);
  // A fatal assertion needs a function returning void and leaves just this helper. The calling
  // test still goes on to its own checks after a failed load.
  ASSERT_TRUE(p.controller->loadPreset(in, true));
}

}  // namespace

TEST(LegacyConversion, SineLfoBecomesAnLfoModulator) {
  Loaded p;
  // Two routings share one legacy source, so a single modulator has to serve both rows.
  load(p, {}, {{8, kLane1Gain, 0.25f}, {8, 8, 0.75f}});
  EXPECT_EQ(p.inUse(), 1);
  ModulatorEditorModel& m = p.model().modulators[0];
  EXPECT_EQ(m.type.getValue(), static_cast<int>(Type::Lfo));
  EXPECT_EQ(m.index.getValue(), 0);
  EXPECT_EQ(m.rangeMode.getValue(), 1);
  ASSERT_TRUE(m.lfo.curve.get());
  ASSERT_EQ(m.lfo.curve.get()->points().size(), 2u);
  // A sine's peak at a quarter of the cycle and, on the next line, its trough at three quarters.
  EXPECT_EQ(m.lfo.curve.get()->points()[0].position(), (std::pair<float, float>{0.25f, 1.0f}));
  EXPECT_EQ(m.lfo.curve.get()->points()[1].position(), (std::pair<float, float>{0.75f, -1.0f}));
  EXPECT_EQ(m.curveName().value(), L"Sine");
  EXPECT_EQ(m.curvePath().value(), L"factory/Classic/Sine.lfo");
  for (int k = 0; k < 2; ++k) EXPECT_EQ(p.slot(k).source.getValue(), (ModulationSourceId{0xFFFF, 24})) << k;
  EXPECT_EQ(p.slot(0).target.getValue(), (ModulationTargetId{0xFFFF, kLane1Gain}));
  EXPECT_EQ(p.slot(0).amount.getValue(), 0.25f);
}

TEST(LegacyConversion, CurvesOfTheClassicShapes) {
  struct Case { int shape; const wchar_t* name; std::size_t points; };
  for (const Case& c : {Case{1, L"Triangle", 2}, Case{2, L"Square", 4}, Case{3, L"Ramp Up", 2}}) {
    Loaded p;
    load(p, {{kLfo1 + Shape, static_cast<std::uint32_t>(c.shape)}}, {{8, kLane1Gain, 0.5f}});
    ModulatorEditorModel& m = p.model().modulators[0];
    EXPECT_EQ(m.curveName().value(), c.name);
    EXPECT_EQ(m.curvePath().value(), std::wstring(L"factory/Classic/") + c.name + L".lfo");
    ASSERT_TRUE(m.lfo.curve.get());
    EXPECT_EQ(m.lfo.curve.get()->points().size(), c.points);
    EXPECT_EQ(m.lfo.curve.get()->points().back().flags(), 1);
  }
}

TEST(LegacyConversion, RoutingsToTheRateAreRescaled) {
  Loaded p;
  // Slot 2 on "Note On" keeps ENV 1 from taking a follower as well. The second routing targets
  // index 70, a legacy parameter that the conversion itself replaces, so its target has to move to
  // the new modulator's rate.
  load(p, {}, {{8, kLane1Gain, 0.5f}, {10, kLfo1 + Rate, 0.5f}}, {2});
  // ENV 1 (routing 0's target's modulator is LFO 1 = modulator 1; ENV 1 becomes modulator 2).
  ModulatorEditorModel& lfo = p.model().modulators[0];
  EXPECT_EQ(p.slot(1).target.getValue(), lfo.rate.rate.targetId);
  // The amount drops from 0.5 to about 0.448, unlike the routing to ENV 1's Attack in
  // EnvelopesInTheirModes, which keeps its amount.
  EXPECT_NEAR(p.slot(1).amount.getValue(), 0.44828922f, 1e-7);
}

TEST(LegacyConversion, NoiseShapesBecomeRandomModulators) {
  struct Case { int shape; int sync; int denominator; float smoothness; float rate; int expectedDenominator; };
  // With shape 5 and sync 0 the rate of 2 doubles to 4 and the denominator stays. With shape 4 and
  // sync 1 the rate stays at 2, and denominator 4 becomes 6 while 5 and 6 are kept.
  for (const Case& c : {Case{5, 0, 4, 0.0f, 4.0f, 4}, Case{4, 1, 4, 1.0f, 2.0f, 6}, Case{4, 1, 5, 1.0f, 2.0f, 5},
                        Case{4, 1, 6, 1.0f, 2.0f, 6}}) {
    Loaded p;
    load(p, {{kLfo1 + Shape, static_cast<std::uint32_t>(c.shape)}, {kLfo1 + SyncMode, static_cast<std::uint32_t>(c.sync)},
             {kLfo1 + Denominator, static_cast<std::uint32_t>(c.denominator)}, {kLfo1 + Rate, f(2.0f)}},
         {{8, kLane1Gain, 0.5f}});
    ModulatorEditorModel& m = p.model().modulators[0];
    EXPECT_EQ(m.type.getValue(), static_cast<int>(Type::Random));
    EXPECT_EQ(m.random.smoothness.getValue(), c.smoothness);
    EXPECT_FLOAT_EQ(m.rate.rate.getValue(), c.rate);
    EXPECT_EQ(m.rate.rateDenominator.getValue(), c.expectedDenominator) << c.shape << "/" << c.denominator;
  }
}

TEST(LegacyConversion, RetriggerTakesAFollowerAndSampleAndHold) {
  {  // On, audio source: follower 0, LFO 1, trigger routing.
    Loaded p;
    load(p, {{kLfo1 + Retrigger, 1u}, {kLfo1 + Threshold, f(0.2f)}}, {{8, kLane1Gain, 0.5f}});
    // Array position and index differ here: the LFO sits at position 0 with index 1, the follower
    // at position 1 with index 0.
    ModulatorEditorModel &lfo = p.model().modulators[0], &follower = p.model().modulators[1];
    EXPECT_EQ(p.inUse(), 2);
    EXPECT_EQ(follower.type.getValue(), static_cast<int>(Type::AudioFollower));
    EXPECT_EQ(follower.index.getValue(), 0);
    EXPECT_EQ(lfo.index.getValue(), 1);
    EXPECT_EQ(lfo.trigger.threshold.getValue(), 0.2f);
    // Source ids follow the array position, not the index: the follower at position 1 is 24 + 1 =
    // 25.
    const auto t = p.model().findModulation(ModulationSourceId{0xFFFF, 25}, lfo.trigger.trigger.targetId);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->amount.getValue(), 0.5f);
  }
  {  // On, Note On: the LFO alone.
    Loaded p;
    load(p, {{kLfo1 + Retrigger, 1u}}, {{8, kLane1Gain, 0.5f}}, {0});
    EXPECT_EQ(p.inUse(), 1);
  }
  {  // S & H, audio source: LFO 0, follower 1, S & H 2.
    Loaded p;
    load(p, {{kLfo1 + Retrigger, 2u}}, {{8, kLane1Gain, 0.5f}});
    ModulatorEditorModel& hold = p.model().modulators[2];
    EXPECT_EQ(p.inUse(), 3);
    EXPECT_EQ(hold.type.getValue(), static_cast<int>(Type::SampleAndHold));
    EXPECT_EQ(hold.index.getValue(), 2);
    // The lane now listens to the hold at position 2, hence 24 + 2 = 26. The LFO (24) feeds the
    // hold's input A and the follower (25) its trigger, so the user's row no longer names the LFO.
    EXPECT_EQ(p.slot(0).source.getValue(), (ModulationSourceId{0xFFFF, 26}));
    ASSERT_TRUE(p.model().findModulation({0xFFFF, 24}, hold.inputA.targetId));
    EXPECT_EQ(p.model().findModulation({0xFFFF, 24}, hold.inputA.targetId)->amount.getValue(), 0.5f);
    ASSERT_TRUE(p.model().findModulation({0xFFFF, 25}, hold.trigger.trigger.targetId));
  }
  {  // S & H, Note On: LFO and S & H.
    Loaded p;
    load(p, {{kLfo1 + Retrigger, 2u}}, {{8, kLane1Gain, 0.5f}}, {0});
    // Without an audio source no follower is needed, so the hold moves up to position 1.
    EXPECT_EQ(p.inUse(), 2);
    EXPECT_EQ(p.model().modulators[1].type.getValue(), static_cast<int>(Type::SampleAndHold));
  }
}

TEST(LegacyConversion, EnvelopesInTheirModes) {
  {  // ADSR, depth 2, Note On: envelope, then Scale carrying the routings.
    Loaded p;
    load(p, {{kEnv1 + Mode, 2u}, {kEnv1 + EnvDepth, f(2.0f)}, {kEnv1 + Linear, 0u}, {kEnv1 + Legato, 1u}},
         {{10, kLane1Gain, 0.5f}, {0, kEnv1 + Attack, 0.3f}}, {2});
    ModulatorEditorModel &env = p.model().modulators[0], &scale = p.model().modulators[1];
    EXPECT_EQ(env.type.getValue(), static_cast<int>(Type::Envelope));
    // The numbers fit together with the Scale's below: 2/3 * (0.3 * 10) = 2, the depth that was
    // loaded.
    EXPECT_NEAR(env.depth.getNormalized(), 2.0f / 3.0f, 1e-6);
    EXPECT_EQ(env.envelope.decayFalloff.getValue(), 1.0f);
    EXPECT_EQ(env.envelope.seamless.getValue(), 1);
    EXPECT_EQ(scale.type.getValue(), static_cast<int>(Type::Scale));
    EXPECT_EQ(scale.inputB.getValue(), 0.3f);
    EXPECT_EQ(scale.multiply.multiplier.getValue(), 10.0f);
    EXPECT_EQ(p.slot(0).source.getValue(), (ModulationSourceId{0xFFFF, 25}));
    // A routing into the envelope follows it to the new Attack parameter, while the routing out of
    // it, checked above, moves on to the Scale.
    EXPECT_EQ(p.slot(1).target.getValue(), env.envelope.attack.targetId);
    EXPECT_EQ(p.slot(1).amount.getValue(), 0.3f);
    ASSERT_TRUE(p.model().findModulation({0xFFFF, 24}, scale.inputA.targetId));
  }
  struct Case { int mode; float gain; int followerMode; };
  // Modes 1 and 0 give an audio follower instead of an envelope. The gain for mode 1 is 3 times
  // the square root of 2, about 4.2426; mode 0 has plain 3.
  for (const Case& c : {Case{1, 4.2426405f, 1}, Case{0, 3.0f, 0}}) {
    Loaded p;
    load(p, {{kEnv2 + Mode, static_cast<std::uint32_t>(c.mode)}}, {{11, kLane1Gain, 0.5f}});
    ModulatorEditorModel& follower = p.model().modulators[0];
    EXPECT_EQ(follower.type.getValue(), static_cast<int>(Type::AudioFollower));
    EXPECT_EQ(follower.gain.getValue(), c.gain);
    EXPECT_EQ(follower.follower.mode.getValue(), c.followerMode);
  }
}

TEST(LegacyConversion, MidiSourcesAndNothingToConvert) {
  {
    Loaded p;
    // Source 13 maps straight to source 56 without a modulator. Source 15 gives the Note modulator
    // at position 0, ahead of source 18's MidiCc, although its routing comes last: positions do
    // not follow the order of the rows.
    load(p, {}, {{13, kLane1Gain, 0.5f}, {18, kLane1Gain, 0.5f}, {21, kLane1Gain, 0.5f}, {15, kLane1Gain, 0.5f}});
    EXPECT_EQ(p.slot(0).source.getValue(), (ModulationSourceId{0xFFFF, 56}));
    EXPECT_EQ(p.model().modulators[0].type.getValue(), static_cast<int>(Type::Note));
    EXPECT_EQ(p.model().modulators[1].type.getValue(), static_cast<int>(Type::MidiCc));
    EXPECT_EQ(p.model().modulators[1].midiCc.cc.getValue(), -1);  // no bindings
    EXPECT_EQ(p.slot(2).source.getValue(), (ModulationSourceId{0xFFFF, 21}));  // source 7 stays
  }
  // Nothing in use: no modulator, and the configuration version still rises by one more than a
  // 1045 chunk's read raises it.
  int versions[2];
  int i = 0;
  for (int version : {1044, 1045}) {
    Loaded p;
    // Taking the difference removes whatever value a new model starts with.
    const int before = p.model().globalsModel.modulationConfigurationVersion.getValue();
    // Source 0 is not a legacy source, so its routing gives the conversion nothing to replace.
    load(p, {}, {{0, kLane1Gain, 0.5f}}, {}, version);
    EXPECT_EQ(p.inUse(), 0);
    versions[i++] = p.model().globalsModel.modulationConfigurationVersion.getValue() - before;
  }
  // Entry 0 is the 1044 load and entry 1 the 1045 load.
  EXPECT_EQ(versions[0], versions[1] + 1);
}

TEST(LegacyConversion, EveryLegacySourceTakesTwentyModulators) {
  Loaded p;
  std::map<int, std::uint32_t> v;
  for (int lfo : {kLfo1, kLfo2}) v[lfo + Retrigger] = 2;
  // The comma keeps both assignments inside the loop body, which has no braces. The depth of 2
  // brings in the Scale, as in EnvelopesInTheirModes.
  for (int env : {kEnv1, kEnv2}) v[env + Mode] = 2, v[env + EnvDepth] = f(2.0f);
  std::vector<Routing> routings;
  // Sixteen routings fill slots 125 to 172.
  for (std::uint16_t s = 8; s <= 23; ++s) routings.push_back({s, kLane1Gain, 0.5f});
  load(p, v, routings);
  // Both LFOs take 3 modulators (LFO, follower, hold) and both envelopes 3 (envelope, follower,
  // Scale), which makes 12. The MIDI sources account for the other 8.
  EXPECT_EQ(p.inUse(), 20);
  // ENV 1 takes 6 to 8: the follower swapped before the envelope, then the Scale.
  EXPECT_EQ(p.model().modulators[6].type.getValue(), static_cast<int>(Type::Envelope));
  EXPECT_EQ(p.model().modulators[6].index.getValue(), 7);
  EXPECT_EQ(p.model().modulators[7].index.getValue(), 6);
  EXPECT_EQ(p.model().modulators[19].type.getValue(), static_cast<int>(Type::MidiCc));
}

TEST(LegacyConversion, MidiCcTakesTheBoundController) {
  Loaded p;
  ModelSynchronizer sync;
  MidiBindings bindings(L"BraidlineConversionTest");
  // Source 18 reads legacyMidi.sources[3], so it receives controller 74. Source 19 has no binding
  // and ends at -1.
  bindings.bind(74, p.model().legacyMidi.sources[3].value.index);
  sync.setMidiBindings(&bindings);
  p.model().setSynchronizer(&sync);
  load(p, {}, {{18, kLane1Gain, 0.5f}, {19, kLane1Gain, 0.5f}});
  EXPECT_EQ(p.model().modulators[0].midiCc.cc.getValue(), 74);
  EXPECT_EQ(p.model().modulators[1].midiCc.cc.getValue(), -1);
  // The synchroniser and the bindings are declared after p and so destroyed before it; detaching
  // keeps the model from holding a pointer to a dead object.
  p.model().setSynchronizer(nullptr);
}

// The bindings the instance itself holds are read, so a chunk loaded before any synchroniser is
// connected keeps its bound controller.
TEST(LegacyConversion, MidiCcTakesTheModelsOwnBindingWithoutASynchroniser) {
  Loaded p;
  p.model().midiBindings = boost::make_shared<MidiBindings>(L"BraidlineConversionTest");
  p.model().midiBindings->bind(74, p.model().legacyMidi.sources[3].value.index);
  // Guards the premise of the test: with a synchroniser present, the 74 below could have come from
  // there.
  ASSERT_EQ(p.model().getSynchronizer(), nullptr);
  load(p, {}, {{18, kLane1Gain, 0.5f}, {19, kLane1Gain, 0.5f}});
  EXPECT_EQ(p.model().modulators[0].midiCc.cc.getValue(), 74);
  EXPECT_EQ(p.model().modulators[1].midiCc.cc.getValue(), -1);
}
