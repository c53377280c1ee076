/*
 * Checks the DSP-side model on its own and against the editor model it mirrors. Both sides number
 * components and parameters the same way, so many tests work by flat index: tables and defaults
 * first, then a ModelSynchronizer that carries values between the two by index. Later tests drive
 * the per-block work: reading modulation from per-voice rings, queueing written values for
 * publication, taking input-source requests and filling display buffers. The last one covers the
 * table that names the source owning each parameter. Each fixture test gets a new model, so none
 * depends on another's changes.
 */
#include "StateFixtures.h"
#include "DspModelHelpers.h"
#include "TestKnotlets.h"

#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/lanehost/ParameterOwnerTable.h>
#include <corvessa/model/TreeWalks.h>
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/state/ModelSynchronizer.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace corvessa;
using namespace corvessa::braidline;

namespace {

struct DspModelFixture : ::testing::Test {
  std::unique_ptr<BraidlineDspModel> model = std::make_unique<BraidlineDspModel>();
};

float floatOf(const DspParameter& p) { return p.value.asFloat(); }
std::int32_t intOf(const DspParameter& p) { return p.value.asInt(); }

}  // namespace

// --- structure -------------------------------------------------------------------------------------

TEST_F(DspModelFixture, AFreshModelHasItsTablesAndDefaults) {
  BraidlineDspModel& m = *model;
  EXPECT_EQ(m.getParameterCount(), 9);
  EXPECT_EQ(m.getComponentCount(), 154);
  EXPECT_EQ(m.getKnotletListCount(), 7);
  EXPECT_EQ(m.getDataSlotCount(), 258);
  EXPECT_EQ(m.getInputSourceCount(), 37);
  EXPECT_EQ(m.flatParameterCount(), 5103);
  EXPECT_EQ(m.flatComponentCount(), 2862);
  EXPECT_NEAR(m.splitFrequency(0), 169.0f, 0.01f);
  EXPECT_NEAR(m.splitFrequency(1), 488.0f, 0.01f);
  EXPECT_NEAR(m.splitFrequency(2), 1400.0f, 0.1f);
  EXPECT_NEAR(m.splitFrequency(3), 4040.0f, 0.1f);
  EXPECT_NEAR(m.speed(), 8.0f, 1e-4f);
  EXPECT_EQ(m.outputMode(), 0);

  // Positions of the component tree named by the layout.
  EXPECT_EQ(&m.flatComponent(0), &m);
  EXPECT_EQ(&m.flatComponent(layout::kGlobals), &m.globals);
  EXPECT_EQ(&m.flatComponent(layout::kLane1 + 1), &m.lanes[1]);
  // Addresses are compared, not values, so a layout constant that points at a neighbour of the
  // same type fails. In repeated parts the position is first + n * stride + offset: the third
  // modulator's rate uses n = 2. Histories start at offset 1 of a voice info, so offset 5 is
  // histories[4].
  EXPECT_EQ(&m.flatComponent(layout::kModulator1 + 2 * layout::kModulatorStride + layout::kRate), &m.modulators[2].rate);
  EXPECT_EQ(&m.flatComponent(layout::kLegacyMidi), &m.legacyMidi);
  EXPECT_EQ(&m.flatComponent(layout::kLegacyOutput1 + 2), &m.legacyMidi.outputs[2]);
  EXPECT_EQ(&m.flatComponent(layout::kVoiceInfo1 + 3 * layout::kVoiceInfoStride + 5), &m.voiceInfo[3].histories[4]);
  EXPECT_EQ(&m.flatComponent(layout::kAutomationSlot1 + 63), &m.automation.slot(63));
  EXPECT_EQ(&m.flatComponent(layout::kMaster), &m.master);
  for (int c = 0; c < m.flatComponentCount(); ++c) ASSERT_EQ(m.flatComponent(c).getModel(), &m) << c;

  // Tables by index.
  EXPECT_EQ(&m.getDataSlot(0), &m.defaults.automationSlot());
  // Each modulator has two slots here, 1 + 2n and 2 + 2n, so for n = 31 the run ends at 64 and the
  // automation paths begin at 65. The paths are not one run, though: slot 63 sits at 224, not at
  // 65 + 63 = 128, so a path's index can't be computed by adding the slot number to 65.
  EXPECT_EQ(&m.getDataSlot(1 + 2 * 4), &m.modulators[4].lfo.curve);
  EXPECT_EQ(&m.getDataSlot(2 + 2 * 4), &m.modulators[4].random.curve);
  EXPECT_EQ(&m.getDataSlot(65), &m.automation.slot(0).path);
  EXPECT_EQ(&m.getDataSlot(103 + 3 * 31), &m.modulators[31].lfo.table);
  EXPECT_EQ(&m.getDataSlot(224), &m.automation.slot(63).path);
  EXPECT_EQ(&m.getDataSlot(225), &m.defaults.masterDspSlot());
  EXPECT_EQ(&m.getDataSlot(257), &m.modulators[31].dsp);
  // Five sources come ahead of those of the 32 modulators, which makes 37; the audio source of
  // modulator n is at 5 + n.
  EXPECT_EQ(&m.getInputSource(0), &m.lfos[0].inputSource);
  EXPECT_EQ(&m.getInputSource(4), &m.pitch.inputSource);
  EXPECT_EQ(&m.getInputSource(5), &m.modulatorAudioSources[0]);
  EXPECT_EQ(&m.getKnotletList(6), &m.lanes[6].knotlets);
  EXPECT_THROW(m.getDataSlot(258), std::out_of_range);
  EXPECT_THROW(m.getInputSource(-1), std::out_of_range);
  EXPECT_THROW(m.getKnotletList(7), std::out_of_range);
  EXPECT_THROW(m.getComponent(154), std::out_of_range);
}

// Which records ramp and which carry modulation, as the DSP reads them.
TEST_F(DspModelFixture, RecordsCarryTheirRampAndModulationFlags) {
  BraidlineDspModel& m = *model;
  // The two flags are independent. Output Mode takes modulation but jumps, PITCH Sensitivity ramps
  // but takes none, and values the DSP writes itself, such as the meters, have neither. The
  // records are held by pointer, so the flags are read from the live model.
  struct Case {
    const char* name;
    DspParameter* record;
    bool smoothed, modulatable;
  };
  LaneDspModel& lane = m.lanes[2];
  LfoModulationSourceDspModel& lfo = m.lfos[0];
  const Case cases[] = {
      {"Focused Voice", &m.getParameter(BraidlineDspModel::FocusedVoice), false, false},
      {"Split 2 Frequency", &m.getParameter(BraidlineDspModel::Split2Frequency), true, true},
      {"DSP Latency", &m.getParameter(BraidlineDspModel::DspLatency), false, false},
      {"Speed", &m.getParameter(BraidlineDspModel::Speed), true, true},
      {"Output Mode", &m.getParameter(BraidlineDspModel::OutputMode), false, true},
      {"GTO", &m.getParameter(BraidlineDspModel::Gto), false, false},
      {"Lane Enabled", &lane.getParameter(LaneDspModel::Enabled), false, false},
      {"Lane Gain", &lane.getParameter(LaneDspModel::Gain), true, true},
      {"Lane Post", &lane.getParameter(LaneDspModel::Post), true, true},
      {"Lane Solo", &lane.getParameter(LaneDspModel::Solo), false, false},
      {"Lane VU Level", &lane.getParameter(LaneDspModel::VuLevel), false, false},
      {"Main Gain", &m.master.getParameter(MasterDspModel::MainGain), true, true},
      {"Peak Left", &m.master.getParameter(MasterDspModel::PeakLeft), false, false},
      {"Main Mix", &m.master.getParameter(MasterDspModel::MainMix), true, true},
      {"LFO Rate", &lfo.getParameter(LfoModulationSourceDspModel::Rate), true, true},
      {"LFO Shape", &lfo.getParameter(LfoModulationSourceDspModel::Shape), false, true},
      {"LFO Input Level", &lfo.getParameter(LfoModulationSourceDspModel::InputLevel), false, false},
      {"ENV Linear", &m.envelopes[1].getParameter(EnvelopeModulationSourceDspModel::Linear), false, false},
      {"PITCH Sensitivity", &m.pitch.getParameter(PitchModulationSourceDspModel::Sensitivity), true, false},
      {"PITCH Root", &m.pitch.getParameter(PitchModulationSourceDspModel::Root), false, false},
      {"legacy Pitch Wheel", &m.legacyMidi.pitchWheel.getParameter(0), true, false},
      {"legacy output", &m.legacyMidi.outputs[1].getParameter(0), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record->smoothed, c.smoothed) << c.name;
    EXPECT_EQ(c.record->modulatable, c.modulatable) << c.name;
  }
  EXPECT_EQ(lane.getParameter(LaneDspModel::LatencyCompensationDelay).mapper, nullptr);
  EXPECT_EQ(m.pitch.getParameter(PitchModulationSourceDspModel::Visible).mapper, nullptr);
  // Only the configuration version changes the routing.
  DspParameter& version = m.globals.getParameter(GlobalsDspModel::ModulationConfigurationVersion);
  EXPECT_EQ(version.index, 426);
  for (int i = 0; i < m.flatParameterCount(); ++i) ASSERT_EQ(m.flatParameter(i).changesRouting, i == 426) << i;
  // Updating first clears the flag, so the dirty state at the end can only come from the write to
  // parameter 426.
  m.updateModulationRouting();
  EXPECT_FALSE(m.isRoutingDirty());
  m.setParameterValue(426, ParameterRawData::fromInt(1));
  EXPECT_TRUE(m.isRoutingDirty());
}

TEST_F(DspModelFixture, LegacySourcesStartAtTheirDefaults) {
  BraidlineDspModel& m = *model;
  for (auto& lfo : m.lfos) {
    EXPECT_NEAR(floatOf(lfo.getParameter(LfoModulationSourceDspModel::Rate)), 1.0f, 1e-5f);
    EXPECT_EQ(intOf(lfo.getParameter(LfoModulationSourceDspModel::RateNumerator)), 4);
    EXPECT_EQ(intOf(lfo.getParameter(LfoModulationSourceDspModel::RateDenominator)), 4);
    EXPECT_NEAR(floatOf(lfo.getParameter(LfoModulationSourceDspModel::Threshold)), 0.1f, 1e-6f);
    EXPECT_EQ(lfo.getParameterCount(), 10);
    EXPECT_EQ(lfo.inputSource.current.load(), -1);
    EXPECT_EQ(lfo.inputSource.requested.load(), -1);
  }
  for (auto& env : m.envelopes) {
    for (int i : {EnvelopeModulationSourceDspModel::Attack, EnvelopeModulationSourceDspModel::Decay,
                  EnvelopeModulationSourceDspModel::Release}) {
      EXPECT_NEAR(floatOf(env.getParameter(i)), 0.1f, 1e-6f) << i;
      // A power curve of exponent 4 over 0..10 s: 0.1 s sits at (0.01)^(1/4).
      EXPECT_NEAR(env.getParameter(i).normalized, std::pow(0.01f, 0.25f), 1e-5f) << i;
    }
    EXPECT_EQ(intOf(env.getParameter(EnvelopeModulationSourceDspModel::Linear)), 1);
    EXPECT_EQ(intOf(env.getParameter(EnvelopeModulationSourceDspModel::Legato)), 1);
  }
  EXPECT_EQ(intOf(m.pitch.getParameter(PitchModulationSourceDspModel::LowestNote)), 36);
  EXPECT_EQ(intOf(m.pitch.getParameter(PitchModulationSourceDspModel::HighestNote)), 84);
  EXPECT_EQ(intOf(m.pitch.getParameter(PitchModulationSourceDspModel::Root)), 69);
  EXPECT_EQ(m.pitch.getParameterCount(), 7);
  EXPECT_EQ(m.legacyMidi.getParameterCount(), 0);
  EXPECT_EQ(m.legacyMidi.getComponentCount(), 14);
  EXPECT_EQ(&m.legacyMidi.getComponent(1), &m.legacyMidi.pitchWheel);
  EXPECT_EQ(&m.legacyMidi.getComponent(10), &m.legacyMidi.sources[8]);
  EXPECT_EQ(&m.legacyMidi.getComponent(11), &m.legacyMidi.outputs[0]);
  EXPECT_THROW(m.legacyMidi.getComponent(14), std::out_of_range);
}

TEST_F(DspModelFixture, RingIndicesEqualTheEditorSourceIds) {
  BraidlineDspModel& m = *model;
  const ScheduledSources& s = m.scheduledSources();
  // A source's id doubles as its index into a voice's rings, which is why it must agree with the
  // editor's. The ids run without a gap: macros 0 to 7, LFOs 8 and 9, envelopes 10 and 11, PITCH
  // 12, legacy MIDI sources 13 to 23, modulators 24 to 55 and midi.modWheel 56. Renumbering one
  // side alone would make a routing read another source's ring. The legacy outputs are not sources
  // and carry -1.
  EXPECT_EQ(s.macroIds[0], 0);
  EXPECT_EQ(s.macroIds[7], 7);
  EXPECT_EQ(m.lfos[0].ringIndex, 8);
  EXPECT_EQ(m.lfos[1].ringIndex, 9);
  EXPECT_EQ(m.envelopes[0].ringIndex, 10);
  EXPECT_EQ(m.envelopes[1].ringIndex, 11);
  EXPECT_EQ(m.pitch.ringIndex, 12);
  EXPECT_EQ(m.legacyMidi.modWheel.ringIndex, 13);
  EXPECT_EQ(m.legacyMidi.pitchWheel.ringIndex, 14);
  EXPECT_EQ(m.legacyMidi.sources[0].ringIndex, 15);
  EXPECT_EQ(m.legacyMidi.sources[8].ringIndex, 23);
  EXPECT_EQ(m.legacyMidi.outputs[0].ringIndex, -1);
  EXPECT_EQ(s.modulatorIds[0], 24);
  EXPECT_EQ(s.modulatorIds[31], 55);
  EXPECT_EQ(s.modWheelId, 56);

  // The same numbers as the editor model's modulation-source table.
  RootContext root;
  auto editor = makeEditorModel<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostVst2, &root, nullptr});
  EXPECT_EQ(editor->macros[0].source.id(), s.macroIds[0]);
  EXPECT_EQ(editor->lfos[1].source.id(), m.lfos[1].ringIndex);
  EXPECT_EQ(editor->pitch.source.id(), m.pitch.ringIndex);
  EXPECT_EQ(editor->legacyMidi.sources[8].source.id(), m.legacyMidi.sources[8].ringIndex);
  EXPECT_EQ(editor->modulators[31].source.id(), s.modulatorIds[31]);
  EXPECT_EQ(editor->midi.modWheel.source.id(), s.modWheelId);
}

// Flat index i names the same component position and local parameter on both sides, with the same
// range and initial value, so that the synchroniser's index-by-index copy lands where it should.
TEST_F(DspModelFixture, FlatIndicesMatchTheEditorModel) {
  BraidlineDspModel& m = *model;
  RootContext root;
  auto editor = makeEditorModel<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostVst2, &root, nullptr});
  ASSERT_EQ(editor->componentListCount(), m.flatComponentCount());
  // Both trees must have the same shape before parameters are compared. One extra child or
  // parameter shifts the flat indices behind it, so the assertions stop at the first component
  // that differs instead of reporting thousands of follow-up mismatches.
  for (int c = 0; c < m.flatComponentCount(); ++c) {
    EditorModelComponent* e = editor->componentAt(c);
    ASSERT_EQ(e->parameterCount(), m.flatComponent(c).getParameterCount()) << "component " << c;
    ASSERT_EQ(e->componentCount(), m.flatComponent(c).getComponentCount()) << "component " << c;
  }
  const std::vector<TableEntry>& table = parameterSlotTable();
  int compared = 0;
  for (int i = 0; i < m.flatParameterCount(); ++i) {
    // The table entry gives the component position and local parameter for i. Resolving it on each
    // side must reach the very object that the flat index reaches, so the table and both models
    // are checked against each other.
    const TableEntry& t = table[static_cast<std::size_t>(i)];
    DspParameter& d = m.flatParameter(i);
    ParameterBase& e = editor->flatParameterRef(i);
    ASSERT_EQ(d.index, i);
    ASSERT_EQ(&d, &m.flatComponent(t.component).getParameter(t.parameter)) << i;
    ASSERT_EQ(&e, editor->componentAt(t.component)->rawParameter(t.parameter)) << i;
    if (auto* twin = dynamic_cast<TableDspModel*>(&m.flatComponent(t.component))) {
      EXPECT_EQ(twin->nameOf(t.parameter), e.getName()) << i;
    }
    const RawParameterMapper* em = e.getRawMapper();
    ASSERT_EQ(em != nullptr, d.mapper != nullptr) << i << " " << std::string(e.getName().begin(), e.getName().end());
    // Without a mapper there is no range to compare, so the raw integers are checked and the
    // parameter isn't counted. The assertion above has already made sure that both sides lack one.
    if (em == nullptr) {
      EXPECT_EQ(d.value.asInt(), e.getRawData().asInt()) << i;
      continue;
    }
    EXPECT_EQ(em->getValueType() == typeid(float), d.mapper->getValueType() == typeid(float)) << i;
    EXPECT_NEAR(em->getMinimum(), d.mapper->getMinimum(), 1e-4) << i;
    EXPECT_NEAR(em->getMaximum(), d.mapper->getMaximum(), 1e-3) << i;
    // Same initial value, as the normalised position both sides derive from it.
    EXPECT_NEAR(em->rawToNormalized(e.getRawData()), d.mapper->rawToNormalized(d.value), 1e-5) << i;
    ++compared;
  }
  // Guards against a run that passes because nearly everything was skipped: more than 4000 of the
  // 5103 parameters must have gone through the mapper checks.
  EXPECT_GT(compared, 4000);
}

TEST_F(DspModelFixture, ParametersAreTimedByTheirTimeOffsetParameter) {
  BraidlineDspModel& m = *model;
  for (int i = 0; i < m.flatParameterCount(); ++i) {
    const TableEntry& t = parameterSlotTable()[static_cast<std::size_t>(i)];
    // A record's delay points at the value of a time-offset parameter, so changing that parameter
    // retimes its whole group without touching the other records. The model's own offset is the
    // default; the seven lanes and the 64 automation slots each use their own.
    const ParameterRawData* want = &m.getParameter(BraidlineDspModel::Gto).value;
    if (t.component >= layout::kLane1 && t.component < layout::kLane1 + 7)
      want = &m.lanes[static_cast<std::size_t>(t.component - layout::kLane1)].getParameter(LaneDspModel::Gto).value;
    else if (t.component >= layout::kAutomationSlot1 && t.component < layout::kAutomationSlot1 + 64)
      want = &m.automation.slot(t.component - layout::kAutomationSlot1).getParameter(1).value;
    ASSERT_EQ(m.flatParameter(i).delay, want) << i;
  }

  // A change queued for Lane 2's "Gain" waits for that lane's time offset, one for Speed for the model's.
  m.setParameterValue(static_cast<std::uint32_t>(m.lanes[1].getParameter(LaneDspModel::Gto).index), ParameterRawData::fromInt(100));
  // Both offsets are set before anything is queued. The changes are queued for time 0, so speed
  // falls due at 10 and gain at 100. The first call covers samples 0 to 63 and applies speed only;
  // the second ends at 99, one short of the gain change; a single further sample reaches 100 and
  // applies it.
  m.setParameterValue(static_cast<std::uint32_t>(m.getParameter(BraidlineDspModel::Gto).index), ParameterRawData::fromInt(10));
  const auto gain = static_cast<std::uint32_t>(m.lanes[1].getParameter(LaneDspModel::Gain).index);
  const auto speed = static_cast<std::uint32_t>(m.getParameter(BraidlineDspModel::Speed).index);
  m.queueParameterChange(gain, ParameterRawData::fromFloat(2.0f), 0, 0);
  m.queueParameterChange(speed, ParameterRawData::fromFloat(12.0f), 0, 0);
  m.processParameterChanges(64);
  EXPECT_NEAR(m.lanes[1].gain(), 1.0f, 1e-5f);
  EXPECT_NEAR(m.speed(), 12.0f, 1e-3f);  // due at 10
  m.processParameterChanges(36);        // up to 100: not yet
  EXPECT_NEAR(m.lanes[1].gain(), 1.0f, 1e-5f);
  m.processParameterChanges(1);
  EXPECT_NEAR(m.lanes[1].gain(), 2.0f, 1e-4f);
}

// The model synchroniser joins the two sides by index: editor values reach the records and the
// data slots they name, and values the DSP writes reach the editor's meters.
TEST(BraidlineModels, TheSynchroniserJoinsEditorAndDspByIndex) {
  RootContext root;
  auto editor = makeEditorModel<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostVst2, &root, nullptr});
  editor->connectChildren();
  auto dsp = boost::make_shared<BraidlineDspModel>();
  ModelSynchronizer sync;
  sync.init(editor, dsp);
  // Stands for one audio block. The batch is marked as processed, then the queues move the
  // editor's changes to the DSP model, and only then does that model apply what is due within the
  // 64 samples. With the last two steps swapped, changes would wait for the next block.
  auto block = [&] {
    sync.getChangeBatch()->markProcessed();
    sync.processQueues(64);
    dsp->processParameterChanges(64);
  };
  block();
  // Editor values travel by flat index, as the plug-in adapter hands them on; the DSP side takes
  // whole batches.
  editor->beginChangeBatch();
  auto push = [&](ParameterBase& p, float v) { sync.pushParameterToDsp(p.index, ParameterRawData::fromFloat(v).bits, 0); };
  push(editor->lanes[1].gain, 2.0f);
  push(editor->splitFrequency[0], 300.0f);
  push(editor->macros[2].value, 0.4f);
  push(editor->master.mainMix, 0.5f);
  push(editor->automation.slot(40).value, 0.7f);
  push(editor->lfos[1].rate, 3.0f);
  // The two curves are separate objects although their content is equal: the checks compare
  // addresses, so a curve that lands in the wrong slot can't pass for the right one.
  const auto curve = boost::make_shared<const SegmentedCurve>();
  const auto randomCurve = boost::make_shared<const SegmentedCurve>();
  const auto path = boost::make_shared<const ParameterPath>(u"Braidline", 12);
  const auto laterPath = boost::make_shared<const ParameterPath>(u"Braidline", 13);
  editor->modulators[5].lfo.curve.setValue(curve, ChangeFlags::Interactive);
  editor->modulators[6].random.curve.setValue(randomCurve, ChangeFlags::Interactive);
  editor->automation.slot(3).path.setValue(path, ChangeFlags::Interactive);
  editor->automation.slot(40).path.setValue(laterPath, ChangeFlags::Interactive);
  editor->endChangeBatch();
  block();
  EXPECT_NEAR(dsp->lanes[1].gain(), 2.0f, 1e-5f);
  EXPECT_NEAR(dsp->splitFrequency(0), 300.0f, 0.01f);
  EXPECT_NEAR(dsp->macros[2].getParameter(0).valueAsFloat(), 0.4f, 1e-6f);
  EXPECT_NEAR(dsp->master.mainMix(), 0.5f, 1e-6f);
  EXPECT_NEAR(dsp->automation.slot(40).getParameter(0).valueAsFloat(), 0.7f, 1e-6f);
  EXPECT_NEAR(dsp->lfos[1].getParameter(LfoModulationSourceDspModel::Rate).valueAsFloat(), 3.0f, 1e-4f);
  EXPECT_EQ(dsp->modulators[5].lfo.curve.get(), curve.get());
  EXPECT_EQ(dsp->modulators[6].random.curve.get(), randomCurve.get());
  EXPECT_EQ(dsp->automation.slot(3).path.get(), path.get());
  EXPECT_EQ(dsp->automation.slot(40).path.get(), laterPath.get());
  EXPECT_EQ(dsp->modulators[5].random.curve.get(), nullptr);

  // The way back takes three steps: the publish calls store values and note their indices,
  // publishDspChanges hands them over and empties the list, and poll writes them to the editor's
  // parameters. Without poll the editor would still show the old values.
  dsp->lanes[3].publishVuLevel(0.5f);
  dsp->master.publishMeters(1.0f, 2.0f, 3.0f, 4.0f);
  dsp->publishFocusedVoice(9);
  sync.publishDspChanges();
  sync.poll();
  EXPECT_FLOAT_EQ(editor->lanes[3].vuLevel.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(editor->master.vuRight.getValue(), 2.0f);
  EXPECT_FLOAT_EQ(editor->master.peakRight.getValue(), 4.0f);
  EXPECT_EQ(editor->focusedVoice.getValue(), 9);
  EXPECT_TRUE(dsp->publishList().empty());

  editor->beginChangeBatch();
  // Null pointers travel through the same batch and queues as real ones, so the DSP model lets go
  // of its curves and paths only in the block that follows.
  for (auto& m : editor->modulators) m.lfo.curve.setValue({}, ChangeFlags::Interactive);
  for (auto& m : editor->modulators) m.random.curve.setValue({}, ChangeFlags::Interactive);
  for (int i = 0; i < 64; ++i) editor->automation.slot(i).path.setValue({}, ChangeFlags::Interactive);
  editor->endChangeBatch();
  block();
  EXPECT_EQ(dsp->automation.slot(40).path.get(), nullptr);
  sync.poll();
}

// --- rings and modulation ----------------------------------------------------------------------------

TEST_F(DspModelFixture, AResetVoiceSlotReadsZeroAtAnyTime) {
  BraidlineDspModel& m = *model;
  // The ends of the 64-bit range are included because arithmetic on times could overflow there.
  // Voices 0 and 64 are the first and last the store holds.
  const std::int64_t times[] = {std::numeric_limits<std::int64_t>::min(), -1, 0, 1, 64, 1 << 30,
                                std::numeric_limits<std::int64_t>::max()};
  for (int v : {0, 64}) {
    ModulatorOutputRing* rings = m.voiceRings(v);
    for (int s = 0; s < BraidlineDspModel::kRingSources; ++s)
      for (std::int64_t t : times) ASSERT_EQ(rings[s].valueAt(t), 0.0f) << v << " " << s << " " << t;
  }
  // Written, then reset again.
  ModulatorOutputRing& r = m.voiceRings(3)[24];
  // 200 pushes of 64 samples move the ring's time far past 0. The reset works in place, so the
  // reference stays good, and it must rewind now to 0 and head to 1 as well as clear the values.
  for (int b = 0; b < 200; ++b) r.push(0.75f, 64);
  EXPECT_EQ(r.valueAt(r.now), 0.75f);
  m.resetVoiceRings(3);
  for (std::int64_t t : times) EXPECT_EQ(r.valueAt(t), 0.0f) << t;
  EXPECT_EQ(r.head, 1);
  EXPECT_EQ(r.now, 0);
  m.resetVoiceRings(65);  // outside the store: nothing happens
  m.resetVoiceRings(-1);
}

TEST_F(DspModelFixture, AResetRingHoldsItsFirstValueBeforeThatValuesTime) {
  ModulatorOutputRing& r = model->voiceRings(5)[0];
  for (int b = 0; b < 10; ++b) r.push(0.25f, 64);
  model->resetVoiceRings(5);
  // The first value after a reset is stamped 64 and also holds for earlier times, so a voice
  // starts at its value and doesn't ramp up from the reset's zero; at 32 that ramp would have
  // given 0.25. Between two pushed values the ring interpolates: 0.5 at 64 and 1.0 at 128 give
  // 0.75 at 96.
  r.push(0.5f, 64);
  for (std::int64_t t : {std::numeric_limits<std::int64_t>::min() + 1, std::int64_t(-1), std::int64_t(0),
                         std::int64_t(32), std::int64_t(64)})
    EXPECT_EQ(r.valueAt(t), 0.5f) << t;
  r.push(1.0f, 64);
  EXPECT_EQ(r.valueAt(96), 0.75f);
  EXPECT_EQ(r.valueAt(32), 0.5f);
}

using braidline::test::blockOf;
using braidline::test::route;

TEST_F(DspModelFixture, VoiceModulationReadsThatVoicesRings) {
  BraidlineDspModel& m = *model;
  LaneDspModel& lane2 = m.lanes[1];
  const float base = lane2.getParameter(LaneDspModel::Pan).normalized;
  // Empty routing: nothing changes.
  m.applyVoiceModulation(blockOf(64), 0);
  EXPECT_EQ(m.routingEntries()[0].targetKind, 0);
  EXPECT_EQ(lane2.getParameter(LaneDspModel::Pan).normalized, base);

  route(m, 0, 0, lane2.getParameter(LaneDspModel::Pan).index, 0.5f);  // macro 1 -> Lane 2 Pan
  // Amount times ring value is added to the normalised pan. Voice 1 reads 0 and adds nothing;
  // voice 2 reads 0.5, so 0.5 * 0.5 = 0.25 is added, which is 0.5 on the pan scale. Voice 4 later
  // reads 1.0, adds 0.5 and reaches 1.0.
  m.voiceRings(2)[0].push(0.5f, 64);
  m.applyVoiceModulation(blockOf(64), 1);  // voice 1's macro ring still reads 0
  EXPECT_NEAR(lane2.getParameter(LaneDspModel::Pan).normalized, base, 1e-6f);
  m.applyVoiceModulation(blockOf(64), 2);
  EXPECT_NEAR(lane2.getParameter(LaneDspModel::Pan).normalized, base + 0.25f, 1e-6f);
  EXPECT_NEAR(lane2.pan(), 0.5f, 1e-5f);
  // The range form applies one group.
  m.voiceRings(4)[0].push(1.0f, 64);
  // The range is half open: [first, first + 1) applies the one routing, while [first, first)
  // applies nothing and leaves the earlier result standing instead of going back to the base
  // value.
  const ModulationRoutingEntry* first = m.routingEntries().data();
  m.applyModulationRange(blockOf(64), 4, first, first + 1);
  EXPECT_NEAR(lane2.pan(), 1.0f, 1e-5f);
  m.applyModulationRange(blockOf(64), 4, first, first);
  EXPECT_NEAR(lane2.pan(), 1.0f, 1e-5f);
}

TEST_F(DspModelFixture, FindKnotletTakesTheLowestLaneFirst) {
  ASSERT_TRUE(braidline::test::registerTestKnotlets());
  RootContext root;
  BraidlineDspModel& m = *model;
  auto make = [&](const char16_t* name) { return boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId, name, &root); };
  auto inLane5 = make(u"Delayq");
  auto inLane3 = make(u"Delayq");
  auto other = make(u"Delayr");
  // Lane 5 is filled first, yet 'q' must find the knotlet in lane 3, so the lane number decides
  // and not the order of adding. Within lane 3 the search must also pass over "Delayr", which sits
  // ahead of the match.
  m.lanes[4].knotlets.add(inLane5);
  m.lanes[2].knotlets.add(other);
  m.lanes[2].knotlets.add(inLane3);
  EXPECT_EQ(m.findKnotlet(u'q'), boost::shared_ptr<KnotletModulationTarget>(inLane3));
  EXPECT_EQ(m.findKnotlet(u'r'), boost::shared_ptr<KnotletModulationTarget>(other));
  EXPECT_FALSE(m.findKnotlet(u's'));
}

// --- values the DSP writes and the editor's requests ------------------------------------------------

TEST_F(DspModelFixture, WrittenValuesAreQueuedOncePerPublication) {
  BraidlineDspModel& m = *model;
  // The second write to the same meter replaces the value but doesn't add its index again, so 0.5
  // is what gets published and the list holds six entries for seven writes. Entries keep the order
  // of their first write.
  m.lanes[3].publishVuLevel(0.25f);
  m.lanes[3].publishVuLevel(0.5f);
  m.master.publishMeters(1.0f, 2.0f, 3.0f, 4.0f);
  m.publishFocusedVoice(7);
  const std::vector<std::int32_t> want = {m.lanes[3].getParameter(LaneDspModel::VuLevel).index,
                                          m.master.getParameter(MasterDspModel::VuLeft).index,
                                          m.master.getParameter(MasterDspModel::VuRight).index,
                                          m.master.getParameter(MasterDspModel::PeakLeft).index,
                                          m.master.getParameter(MasterDspModel::PeakRight).index,
                                          m.getParameter(BraidlineDspModel::FocusedVoice).index};
  EXPECT_EQ(m.publishList(), want);
  EXPECT_EQ(floatOf(m.lanes[3].getParameter(LaneDspModel::VuLevel)), 0.5f);
  EXPECT_EQ(floatOf(m.master.getParameter(MasterDspModel::PeakRight)), 4.0f);
  EXPECT_EQ(intOf(m.getParameter(BraidlineDspModel::FocusedVoice)), 7);
  EXPECT_GE(m.publishList().capacity(), static_cast<std::size_t>(BraidlineDspModel::kPublishReserve));
}

TEST_F(DspModelFixture, InputSourceRequestsAreTakenAtTheBlockStart) {
  BraidlineDspModel& m = *model;
  // Setting requested must not change current right away; the switch waits for
  // takeInputSourceChanges, so the source stays fixed while a block runs. Index 7 is 5 + 2, the
  // third modulator's audio source.
  m.modulatorAudioSources[2].requested = 3;
  m.lfos[1].inputSource.requested = 1;
  EXPECT_EQ(m.getInputSource(7).current.load(), -1);
  m.takeInputSourceChanges();
  EXPECT_EQ(m.getInputSource(7).current.load(), 3);
  EXPECT_EQ(m.getInputSource(1).current.load(), 1);
}

TEST_F(DspModelFixture, AFullDisplayStreamDropsEntries) {
  BraidlineDspModel& m = *model;
  auto entry = std::make_unique<DspGraphStreamEntry>();
  *entry = DspGraphStreamEntry{};
  EXPECT_FALSE(m.publishGraphEntry(*entry));  // no stream yet
  m.graphStream = DspGraphStream::create();
  int taken = 0;
  // The loop counter in voiceCount tells which entries survive. Entries 0 to 98 fit, and 99 to 149
  // are refused without overwriting older ones. Popping one frees a slot, so the next push
  // succeeds.
  for (int i = 0; i < 150; ++i) {
    entry->voiceCount = i;
    taken += m.publishGraphEntry(*entry) ? 1 : 0;
  }
  EXPECT_EQ(taken, 99);  // one slot of the ring stays free
  auto out = std::make_unique<DspGraphStreamEntry>();
  ASSERT_EQ(m.graphStream->pop(out.get(), 1), 1);
  EXPECT_EQ(out->voiceCount, 0);  // the oldest kept; the newest were dropped
  EXPECT_TRUE(m.publishGraphEntry(*entry));
}

TEST_F(DspModelFixture, SpectrumBlockStoresWhatFitsBeforeItIsFull) {
  BraidlineDspModel& m = *model;
  std::vector<float> values(2048, 1.0f);
  EXPECT_EQ(m.fillSpectrum(values.data(), 64), 0);  // no block yet
  m.spectrumBlock = boost::make_shared<SpectrumBlock>();
  // The block holds 2048 values. After 2020 only 28 of the next 64 fit, and the return value
  // reports that shorter count. A full block is ready and takes nothing more until release() opens
  // it again, so a reader's values don't change under it.
  EXPECT_EQ(m.fillSpectrum(values.data(), 2020), 2020);
  EXPECT_EQ(m.fillSpectrum(values.data(), 64), 28);
  EXPECT_TRUE(m.spectrumBlock->isReady());
  EXPECT_EQ(m.fillSpectrum(values.data(), 64), 0);
  m.spectrumBlock->release();
  EXPECT_EQ(m.fillSpectrum(values.data(), 64), 64);
}

// --- the parameter-owner table ----------------------------------------------------------------------

TEST(BraidlineOwnerTable, MacrosAndModulatorsOwnTheirParameters) {
  RootContext root;
  auto editor = makeEditorModel<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostVst2, &root, nullptr});
  // The span is a view, and a call with another editor returns the same storage, so the table does
  // not belong to one instance.
  const std::span<const std::int32_t> owners = buildParameterOwnerTable(*editor);
  ASSERT_EQ(owners.size(), 5103u);
  auto ownerOf = [&](ParameterBase& p) { return owners[static_cast<std::size_t>(p.index)]; };
  // An owner is a source id: n for a macro and 24 + n for a modulator, so modulators[2] gives 26
  // and modulators[31] gives 55. Parameters of nested parts, such as the grid of a modulator's
  // LFO, belong to the modulator.
  EXPECT_EQ(ownerOf(editor->macros[1].value), 1);
  EXPECT_EQ(ownerOf(editor->macros[7].rangeMode), 7);
  EXPECT_EQ(ownerOf(*editor->modulators[2].rate.parameter(0)), 26);
  EXPECT_EQ(ownerOf(*editor->modulators[2].parameter(6)), 26);  // "Depth"
  EXPECT_EQ(editor->modulators[2].parameter(6)->getName(), L"Depth");
  EXPECT_EQ(ownerOf(*editor->modulators[31].lfo.grid.parameter(0)), 55);
  EXPECT_EQ(ownerOf(*editor->modulators[0].curveModulator.loop.parameter(0)), 24);
  // Parameters outside the macros and modulators have owner -1, even those of the LFOs and mod
  // wheels, which are modulation sources themselves. Test for -1 before using an owner as an
  // index.
  for (ParameterBase* p : std::initializer_list<ParameterBase*>{&editor->splitFrequency[0], &editor->lanes[1].gain,
                           &editor->lfos[0].rate, &editor->voiceInfo[5].positions[3].modulatorPosition,
                           &editor->histories[2].modulatorPosition, &editor->master.mainGain,
                           &editor->legacyMidi.modWheel.value, &editor->midi.modWheel.modWheel})
    EXPECT_EQ(ownerOf(*p), -1) << std::string(p->getName().begin(), p->getName().end());
  // Counting covers what the samples above leave out. A parameter elsewhere that wrongly got an
  // owner would push owned above expected, and one missed inside a macro or modulator would push
  // it below.
  int owned = 0;
  for (std::int32_t o : owners) owned += o >= 0 ? 1 : 0;
  int expected = 0;
  for (auto& m : editor->macros) expected += static_cast<int>(collectAllParameters(m).size());
  for (auto& m : editor->modulators) expected += static_cast<int>(collectAllParameters(m).size());
  EXPECT_EQ(owned, expected);

  // A later instance gets the same table.
  auto second = makeEditorModel<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostVst2, &root, nullptr});
  EXPECT_EQ(buildParameterOwnerTable(*second).data(), owners.data());
}
