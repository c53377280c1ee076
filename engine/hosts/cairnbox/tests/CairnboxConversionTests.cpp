/*
 * Loads crafted states of older versions and checks how their legacy LFOs, envelopes, MIDI sources
 * and routings turn into modulators. The Converted fixture writes a state as bytes, with values
 * and routings chosen by the test, and loads it through the controller, so parsing and conversion
 * run together. Tests then look at which modulators were taken, how they are set and where the
 * routing slots now point. New modulators are expected from index 0 up, in the order the
 * conversion makes them. One test skips loading and calls the conversion directly, to control how
 * many modulators are free.
 */
#include "CairnboxFixtures.h"

#include <corvessa/lanehost/LegacyModulationConversion.h>
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/state/UndoHandler.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::cairnbox;
using namespace corvessa::cairnbox::fixtures;

namespace {

using Type = ModulatorConstants::ModulatorType;

// Offsets from the first parameter of a legacy LFO, used as in kLfo1 + Shape; the next line holds
// those of a legacy envelope, from kEnv1 or kEnv2.
constexpr int Rate = 0, Numerator = 1, Denominator = 2, SyncMode = 3, Depth = 4, Shape = 5, Phase = 6, Threshold = 7, Retrigger = 8;
constexpr int Attack = 0, Decay = 1, Sustain = 2, Release = 3, EnvDepth = 4, EnvThreshold = 5, Linear = 6, Legato = 7, Mode = 8;
// Source ids: LFO 1 and 2 are 8 and 9, ENV 1 and 2 10 and 11, MIDI sources 15 to 23, modulators
// from 24 on, the MIDI inputs' mod wheel 56.
enum : std::uint16_t { kLfoSource1 = 8, kEnvSource1 = 10, kEnvSource2 = 11, kModulator1 = 24 };
// Input-source slots of the legacy sources: LFO 1, LFO 2, ENV 1, ENV 2, PITCH.
constexpr int kLfoInput1 = 0, kEnvInput1 = 2;

// Packs an index with owner 0xFFFF. load() writes sources as well as targets with it, though the
// type is named for targets.
std::uint32_t id(std::uint16_t index) { return ModulationTargetId{0xFFFF, index}.packed(); }

struct Routing { std::uint16_t source; std::uint16_t target; float amount; };

// The root context gets an undo handler of its own, which the undo test reads. Root, model and
// controller must stay in this order, as each later one is made from the earlier ones.
struct Converted {
  RootContext root{boost::make_shared<UndoHandler>()};
  boost::shared_ptr<CairnboxEditorModel> model =
      makeEditorModel<CairnboxEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<CairnboxController> controller =
      makeController<CairnboxController>(model, HostContext{HostVst2, &root, nullptr});

  CairnboxEditorModel& m() { return *model; }
  ModulationEditorModel& slot(int k) { return model->globalsModel.slot(k); }
  // Type 0 marks a free modulator, so any other type counts as taken.
  int inUse() {
    int n = 0;
    for (auto& x : model->modulators) n += x.type.getValue() != 0 ? 1 : 0;
    return n;
  }
  // Loads a whole state of `version` with these values and routings; `noteOn` lists the input
  // slots that select "Note On" (the others keep the main input).
  void load(std::map<int, std::uint32_t> values, const std::vector<Routing>& routings, std::vector<int> noteOn = {},
            int version = 1038) {
    // The map is a copy, so the routings can be added to it here. They overwrite values a test
    // gave for the same slots or for kActive.
    values[kActive] = static_cast<std::uint32_t>(routings.size());
    for (std::size_t k = 0; k < routings.size(); ++k) {
      // A slot takes three parameters in a row: source, target, amount. Routing 1 thus lands on
      // kSlotSource + 3, + 4 and + 5.
      values[kSlotSource + 3 * static_cast<int>(k)] = id(routings[k].source);
      values[kSlotSource + 1 + 3 * static_cast<int>(k)] = id(routings[k].target);
      values[kSlotSource + 2 + 3 * static_cast<int>(k)] = f(routings[k].amount);
    }
    std::string body;
    put(body, 0);  // preset-file record: empty name, no reference
    put(body, 0);
    body += '\0';  // not edited
    body += craft(version, 1, 6, true, values, [&](CairnboxEditorModel& fresh) {
      for (int i : noteOn) fresh.rawInputSourceSlot(i)->select(-1);
    });
    std::string names;
    // States up to 1036 carry the eight macro names in front of the body; a newer version must not
    // get them, or the reader would take them for the preset record.
    if (version <= 1036)
      for (int i = 0; i < 8; ++i) {
        std::ostringstream s;
        writeStringToStream(L"Name " + std::to_wstring(i + 1), s);
        names += s.str();
      }
    std::string bytes = chunk(6, version, 1, names + body);
    std::istringstream in(bytes);
    // A fatal failure here only leaves load(), not the calling test, whose own checks still run
    // afterwards.
    ASSERT_TRUE(controller->loadState(in, true));
  }
};

}  // namespace

TEST(CairnboxConversion, TriangleLfoBecomesAnLfoModulatorOnlyInOldStates) {
  // 1038 is converted and 1039 is not, so the pair pins the boundary. It is also why load()
  // defaults to 1038.
  for (int version : {1038, 1039}) {
    Converted p;
    p.load({{kLfo1 + Shape, 1u}}, {{kLfoSource1, kLane1Gain, 0.25f}}, {}, version);
    if (version == 1039) {
      EXPECT_EQ(p.inUse(), 0);
      // In the newer state the routing still names the legacy LFO and no modulator is taken.
      EXPECT_EQ(p.slot(0).source.getValue(), (ModulationSourceId{0xFFFF, kLfoSource1}));
      continue;
    }
    ASSERT_EQ(p.inUse(), 1);
    ModulatorEditorModel& m = p.m().modulators[0];
    EXPECT_EQ(m.type.getValue(), static_cast<int>(Type::Lfo));
    EXPECT_EQ(m.rangeMode.getValue(), 1);
    ASSERT_TRUE(m.lfo.curve.get());
    const auto& points = m.lfo.curve.get()->points();
    // Two points describe the triangle: its top of 1 at a quarter of the cycle and its bottom of
    // -1 at three quarters.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].position(), (std::pair<float, float>{0.25f, 1.0f}));
    EXPECT_EQ(points[1].position(), (std::pair<float, float>{0.75f, -1.0f}));
    EXPECT_EQ(points[1].flags(), 1);
    EXPECT_EQ(m.curveName().value(), L"Triangle");
    EXPECT_EQ(m.curvePath().value(), L"factory/Classic/Triangle.lfo");
    // The routing moves to the first modulator while its amount stays at 0.25.
    EXPECT_EQ(p.slot(0).source.getValue(), (ModulationSourceId{0xFFFF, kModulator1}));
    EXPECT_EQ(p.slot(0).amount.getValue(), 0.25f);
  }
}

TEST(CairnboxConversion, SteppedNoiseBecomesARandomModulatorAtTwiceTheRate) {
  Converted p;
  p.load({{kLfo1 + Shape, 5u}, {kLfo1 + SyncMode, 0u}, {kLfo1 + Rate, f(2.0f)}}, {{kLfoSource1, kLane1Gain, 0.5f}});
  ModulatorEditorModel& m = p.m().modulators[0];
  EXPECT_EQ(m.type.getValue(), static_cast<int>(Type::Random));
  EXPECT_EQ(m.random.smoothness.getValue(), 0.0f);
  // The legacy rate of 2 has to arrive as 4, with sync mode 0 in the state.
  EXPECT_FLOAT_EQ(m.rate.rate.getValue(), 4.0f);
}

// The LFO becomes modulator 0, an audio follower modulator 1 and the Sample & Hold modulator 2.
// The LFO feeds the input and the follower the trigger, and the old routing moves to the last of
// the three.
TEST(CairnboxConversion, SampleAndHoldTakesThreeModulators) {
  Converted p;
  p.load({{kLfo1 + Retrigger, 2u}}, {{kLfoSource1, kLane1Gain, 0.5f}});
  EXPECT_EQ(p.inUse(), 3);
  ModulatorEditorModel& follower = p.m().modulators[1];
  ModulatorEditorModel& hold = p.m().modulators[2];
  EXPECT_EQ(follower.type.getValue(), static_cast<int>(Type::AudioFollower));
  EXPECT_EQ(hold.type.getValue(), static_cast<int>(Type::SampleAndHold));
  EXPECT_EQ(p.slot(0).source.getValue(), (ModulationSourceId{0xFFFF, kModulator1 + 2}));
  const auto input = p.m().findModulation({0xFFFF, kModulator1}, hold.inputA.targetId);
  const auto trigger = p.m().findModulation({0xFFFF, kModulator1 + 1}, hold.trigger.trigger.targetId);
  // Both are pointers that are read below, so a missing link has to end the test here.
  ASSERT_TRUE(input);
  ASSERT_TRUE(trigger);
  EXPECT_EQ(input->amount.getValue(), 0.5f);
  EXPECT_EQ(trigger->amount.getValue(), 0.5f);
}

TEST(CairnboxConversion, EnvelopesInTheirModes) {
  {  // ADSR with depth 2 and Note On: an envelope, and a Scale that carries the routings.
    Converted p;
    p.load({{kEnv1 + Mode, 2u}, {kEnv1 + EnvDepth, f(2.0f)}}, {{kEnvSource1, kLane1Gain, 0.5f}}, {kEnvInput1});
    ModulatorEditorModel &env = p.m().modulators[0], &scale = p.m().modulators[1];
    EXPECT_EQ(p.inUse(), 2);
    EXPECT_EQ(env.type.getValue(), static_cast<int>(Type::Envelope));
    // The depth is split over two modulators. The factors give back the legacy value: 2/3 from the
    // envelope, then 0.3 times 10 from the Scale, makes 2.
    EXPECT_NEAR(env.depth.getNormalized(), 2.0f / 3.0f, 1e-6);
    EXPECT_EQ(scale.type.getValue(), static_cast<int>(Type::Scale));
    EXPECT_EQ(scale.inputB.getValue(), 0.3f);
    EXPECT_EQ(scale.multiply.multiplier.getValue(), 10.0f);
    // The routing has to leave from the Scale, the end of the chain; from the envelope it would
    // miss the factor of 3.
    EXPECT_EQ(p.slot(0).source.getValue(), (ModulationSourceId{0xFFFF, kModulator1 + 1}));
    EXPECT_TRUE(p.m().findModulation({0xFFFF, kModulator1}, scale.inputA.targetId));
  }
  {  // RMS: one follower with the RMS gain.
    Converted p;
    p.load({{kEnv2 + Mode, 1u}}, {{kEnvSource2, kLane1Gain, 0.5f}});
    // Although legacy envelope 2 is the source, the follower takes the first free modulator:
    // places go by need, not by the number of the legacy source.
    ModulatorEditorModel& follower = p.m().modulators[0];
    EXPECT_EQ(p.inUse(), 1);
    EXPECT_EQ(follower.type.getValue(), static_cast<int>(Type::AudioFollower));
    EXPECT_EQ(follower.gain.getValue(), 4.2426405f);
    EXPECT_EQ(follower.follower.mode.getValue(), 1);
  }
}

// The second routing aims at the legacy LFO's rate. It has to follow to the rate of the new LFO
// modulator, and its amount changes from 0.5 to about 0.448 on the way.
TEST(CairnboxConversion, RoutingsToTheOldRateAreRescaled) {
  Converted p;
  p.load({}, {{kLfoSource1, kLane1Gain, 0.5f}, {kEnvSource1, static_cast<std::uint16_t>(kLfo1 + Rate), 0.5f}});
  ModulatorEditorModel& lfo = p.m().modulators[0];
  EXPECT_EQ(p.slot(1).target.getValue(), lfo.rate.rate.targetId);
  EXPECT_NEAR(p.slot(1).amount.getValue(), 0.4482892f, 1e-7);
}

TEST(CairnboxConversion, MidiSourcesSevenToNineStay) {
  Converted p;
  // Source 13 moves to the mod wheel and 15, the first MIDI source, to a Note modulator. 21 and 23
  // are MIDI sources 7 and 9 (15 + 6 and 15 + 8) and keep their ids, so one modulator is taken.
  p.load({}, {{13, kLane1Gain, 0.5f}, {15, kLane1Gain, 0.5f}, {21, kLane1Gain, 0.5f}, {23, kLane1Gain, 0.5f}});
  EXPECT_EQ(p.slot(0).source.getValue(), (ModulationSourceId{0xFFFF, 56}));  // the MIDI inputs' mod wheel
  EXPECT_EQ(p.m().modulators[0].type.getValue(), static_cast<int>(Type::Note));
  EXPECT_EQ(p.slot(2).source.getValue(), (ModulationSourceId{0xFFFF, 21}));
  EXPECT_EQ(p.slot(3).source.getValue(), (ModulationSourceId{0xFFFF, 23}));
  EXPECT_EQ(p.inUse(), 1);
}

TEST(CairnboxConversion, EnvelopeTimesOfOlderStates) {
  // Modulator 1's envelope: Decay at 754 + 22, Decay Falloff + 23, Sustain + 24.
  for (int version : {1046, 1047}) {
    Converted p;
    p.load({{776, f(1.0f)}, {777, f(1.0f)}, {778, f(0.5f)}}, {}, {}, version);
    // The same decay of 1 is loaded twice: 1046 has it corrected to 0.995, 1047 keeps it.
    EXPECT_FLOAT_EQ(p.m().modulators[0].envelope.decay.getValue(), version == 1046 ? 0.995f : 1.0f) << version;
  }
}

TEST(CairnboxConversion, MacroNamesOfVeryOldStates) {
  Converted p;
  // 1036 is the newest version for which load() writes the names, so this covers the upper end of
  // that layout.
  p.load({}, {}, {}, 1036);
  EXPECT_EQ(p.m().macros[0].name.value(), L"Name 1");
  EXPECT_EQ(p.m().macros[7].name.value(), L"Name 8");
}

TEST(CairnboxConversion, ConvertsInsideTheLoadsUndoBlockWithoutMarkingThePresetEdited) {
  Converted p;
  p.root.setMainController(p.controller);
  UndoHandler& undo = *p.root.getUndoHandler();
  std::vector<std::int32_t> depths;
  auto token = boost::make_shared<int>(0);
  // Records the undo depth at the moment the type becomes something other than 0. The handler
  // watches modulator 0 only, so one entry is expected although three modulators are made.
  p.m().modulators[0].type.changedEvent.then(
      token, [&](const ParameterBase&, ParameterRawData, ParameterRawData now, std::uint32_t) {
        if (now.asInt() != 0) depths.push_back(undo.blockDepth());
      },
      ChangeFlags::All);
  p.load({{kLfo1 + Retrigger, 2u}}, {{kLfoSource1, kLane1Gain, 0.5f}});
  EXPECT_EQ(p.inUse(), 3);
  ASSERT_EQ(depths.size(), 1u);
  EXPECT_GT(depths[0], 0);  // the modulator was made while the load's block was open
  // Back at 0, the load has closed each block it opened.
  EXPECT_EQ(undo.blockDepth(), 0);
  EXPECT_FALSE(p.m().isInChangeBatch());
  EXPECT_FALSE(p.controller->isPresetEdited());
}

// 32 modulators exist, so taken = 31 leaves one free. The last case puts the LFO into that one,
// index 31, and the routing's source becomes 24 + 31 = 55.
TEST(CairnboxConversion, WithoutFreeModulatorsNothingPointsAtAMissingOne) {
  struct Case { int retrigger; int taken; int made; std::uint16_t source; };
  // S & H: with all taken nothing is made; with one or two free the LFO (and the follower) are
  // made but the Sample & Hold is missing, so the routing stays on the legacy LFO. Retrigger on
  // with one free: the follower is optional, the LFO takes the routing.
  for (const Case c : {Case{2, 32, 0, kLfoSource1}, Case{2, 31, 1, kLfoSource1}, Case{2, 30, 2, kLfoSource1},
                       Case{1, 31, 1, kModulator1 + 31}}) {
    Converted p;
    CairnboxEditorModel& m = p.m();
    m.lfos[0].retrigger.setValue(c.retrigger, ChangeFlags::Interactive);
    const auto routing = m.addModulation({0xFFFF, kLfoSource1}, {0xFFFF, kLane1Gain});
    ASSERT_TRUE(routing);
    ModulatorController& modulators = *p.controller->getModulatorController();
    // Velocity modulators fill the places from the front and leave just the last ones free.
    for (int i = 0; i < c.taken; ++i) ASSERT_TRUE(modulators.addModulator(Type::Velocity));
    braidline::convertLegacyModulation({m, m.lfos, m.envelopes, m.pitch, m.legacyMidi, m.midi, nullptr, true}, modulators);
    EXPECT_EQ(p.inUse(), c.taken + c.made) << c.taken;
    EXPECT_EQ(routing->source.getValue(), (ModulationSourceId{0xFFFF, c.source})) << c.taken;
    // Every routing's source is a legacy source or a modulator in use.
    for (int k = 0; k < GlobalsEditorModel::kSlots; ++k) {
      const ModulationSourceId s = m.globalsModel.slot(k).source.getValue();
      // Skips sources outside ids 24 to 55, such as the legacy ones and the mod wheel's 56; the
      // index below is then within 0 to 31.
      if (s.owner != 0xFFFF || s.index < kModulator1 || s.index >= kModulator1 + 32) continue;
      EXPECT_NE(m.modulators[static_cast<std::size_t>(s.index - kModulator1)].type.getValue(), 0) << k;
    }
  }
}

// The order of the writes is the layout under test: format, version, preset path, metadata, eight
// macro names, the edited flag, then the parameter body. The preset's name is the path without
// folder and extension.
TEST(CairnboxConversion, FormatOneCarriesThePresetRecordFirst) {
  Converted p;
  std::string bytes;
  put(bytes, 1);     // format 1: no kind word, a whole state
  put(bytes, 1030);
  std::ostringstream text;
  writeStringToStream(L"Presets/My Sound.preset", text);  // the preset record: its path
  writeStringToStream(L"Warm pads", text);                // the metadata text
  for (int i = 0; i < 8; ++i) writeStringToStream(L"M" + std::to_wstring(i + 1), text);  // macro names
  bytes += text.str();
  bytes += '\x01';  // edited
  // The third argument follows the format word at the start of the state: 1 here, 6 in load().
  bytes += craft(1030, 1, 1, true, {{kLane1 + 1, f(0.5f)}});
  std::istringstream in(bytes);
  ASSERT_TRUE(p.controller->loadState(in, true));
  EXPECT_EQ(p.controller->getPresetFile().name, L"My Sound");
  EXPECT_EQ(p.controller->getPresetMetadata().getDescription(), L"Warm pads");
  EXPECT_EQ(p.m().lanes[0].gain.getValue(), 0.5f);
  EXPECT_EQ(p.m().macros[7].name.value(), L"M8");
}
