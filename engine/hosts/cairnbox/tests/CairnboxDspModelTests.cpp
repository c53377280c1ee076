/*
 * Pins down the index tables, start values and run-time behaviour of CairnboxDspModel and holds
 * them against the editor's model. Values enter by flat parameter index, either at once or through
 * a queue that is drained block by block. A modulation row takes effect once the configuration
 * version is written after it; the next apply call then rebuilds the routing entries and carries a
 * voice's ring values along them into the lane's parameter. Fixture tests each start from a fresh
 * model, while the block tests build their own to control which memory it lands in and what that
 * memory held before.
 */
#include "CairnboxFixtures.h"
#include "TestKnotlets.h"

#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/cairnbox/CairnboxDspModel.h>
#include <corvessa/knotlets/KnotletInstance.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace corvessa;
using namespace corvessa::cairnbox;

namespace {

struct CairnboxDspModelTest : ::testing::Test {
  // The voice rings alone take more than 7000 kB inside the model's own block, so it lives on the
  // heap; a local variable of this type could exhaust a thread's stack.
  std::unique_ptr<CairnboxDspModel> model = std::make_unique<CairnboxDspModel>();
};

// Goes through the model by flat index instead of assigning to the record, so side effects of a
// write, such as marking the routing dirty, happen as well.
void setRaw(DspModel& m, const DspParameter& p, ParameterRawData raw) {
  m.setParameterValue(static_cast<std::uint32_t>(p.index), raw);
}

// Row `row`: source id -> own flat parameter, then a new configuration version.
void route(CairnboxDspModel& m, int row, int sourceId, int target, float amount) {
  // A row is three parameters of the globals component, and all three are written before the
  // version so that a rebuild sees a complete row.
  ModulationDspModel& r = m.globals.row(row);
  // The low half is 0xFFFF and the source id sits in the high half: source 2 becomes 0x0002FFFF.
  // The shift is done unsigned and cast afterwards, so a large id cannot overflow a signed
  // integer.
  setRaw(m, r.source(), ParameterRawData::fromInt(static_cast<std::int32_t>(0xFFFFu | static_cast<std::uint32_t>(sourceId) << 16)));
  setRaw(m, r.target(),
         ParameterRawData::fromInt(static_cast<std::int32_t>(DspModel::kOwnParameter | static_cast<std::uint32_t>(target) << 16)));
  setRaw(m, r.amount(), ParameterRawData::fromFloat(amount));
  // None of the row's own parameters marks the routing dirty. Without this last step the next
  // apply call would go on using the old routing entries.
  DspParameter& version = m.globals.getParameter(GlobalsDspModel::ModulationConfigurationVersion);
  setRaw(m, version, ParameterRawData::fromInt(version.value.asInt() + 1));
}

ProcessContext blockOf(int frames) {
  ProcessContext c;
  c.frames = frames;
  return c;
}

}  // namespace

TEST_F(CairnboxDspModelTest, AFreshModelHasItsTablesAndDefaults) {
  CairnboxDspModel& m = *model;
  EXPECT_EQ(m.getParameterCount(), 10);
  // Direct children and flat components are counted apart: 154 components hang from the model
  // itself, while the flat count of 2862 also takes in the nested ones and the model, which is
  // flat component 0.
  EXPECT_EQ(m.getComponentCount(), 154);
  EXPECT_EQ(m.getKnotletListCount(), 7);
  EXPECT_EQ(m.getDataSlotCount(), 258);
  EXPECT_EQ(m.getInputSourceCount(), 37);
  EXPECT_EQ(m.flatParameterCount(), 5105);
  EXPECT_EQ(m.flatComponentCount(), 2862);
  EXPECT_EQ(m.master.getParameterCount(), 7);
  for (int k = 0; k < CairnboxDspModel::kRoutings; ++k) EXPECT_FALSE(m.routing(k)) << k;
  EXPECT_EQ(m.beatPhase(), 0.0f);

  EXPECT_EQ(&m.flatComponent(0), &m);
  EXPECT_EQ(&m.flatComponent(layout::kLane1 + 6), &m.lanes[6]);
  // Each voice info is followed by its histories, so offset 0 is the info itself and offset 32 is
  // history 31. With 63 strides in front, this is the last history of the 64th voice.
  EXPECT_EQ(&m.flatComponent(layout::kVoiceInfo1 + 63 * layout::kVoiceInfoStride + 32), &m.voiceInfo[63].histories[31]);
  EXPECT_EQ(&m.flatComponent(layout::kMaster), &m.master);
  EXPECT_EQ(&m.getComponent(153), &m.master);
  EXPECT_EQ(&m.getComponent(152), &m.automation);
  for (int c = 0; c < m.flatComponentCount(); ++c) ASSERT_EQ(m.flatComponent(c).getModel(), &m) << c;

  // Slot numbers do not follow one simple offset per owner: automation slot 35 is at 100, but slot
  // 36 comes only at 197, with modulator references starting at 101 in between. The pairs below
  // sit at such seams, where a shifted table would show first.
  EXPECT_EQ(&m.getDataSlot(0), &m.defaults.automationSlot());
  EXPECT_EQ(&m.getDataSlot(64), &m.modulators[31].random.curve);
  EXPECT_EQ(&m.getDataSlot(100), &m.automation.slot(35).path);
  EXPECT_EQ(&m.getDataSlot(101), &m.modulators[0].lfo.persistedReference);
  EXPECT_EQ(&m.getDataSlot(197), &m.automation.slot(36).path);
  EXPECT_EQ(&m.getDataSlot(225), &m.defaults.masterDspSlot());
  EXPECT_EQ(&m.getDataSlot(226), &m.modulators[0].dsp);
  EXPECT_EQ(&m.getInputSource(3), &m.envelopes[1].inputSource);
  EXPECT_EQ(&m.getInputSource(36), &m.modulatorAudioSources[31]);
  // Current and requested both start at -1, so a new model has no input source change waiting to
  // be taken.
  for (int s = 0; s < 37; ++s) {
    EXPECT_EQ(m.getInputSource(s).current.load(), -1) << s;
    EXPECT_EQ(m.getInputSource(s).requested.load(), -1) << s;
  }
  // Each index here is one past the end, equal to the count checked above, except the last, which
  // tries the negative side. The accessors must throw and not clamp.
  EXPECT_THROW(m.getParameter(10), std::out_of_range);
  EXPECT_THROW(m.getDataSlot(258), std::out_of_range);
  EXPECT_THROW(m.getInputSource(37), std::out_of_range);
  EXPECT_THROW(m.getKnotletList(7), std::out_of_range);
  EXPECT_THROW(m.getComponent(-1), std::out_of_range);
}

TEST_F(CairnboxDspModelTest, OwnAndMasterRecordsCarryTheirFlagsAndMappers) {
  CairnboxDspModel& m = *model;
  struct Case {
    const char* name;
    DspParameter* record;
    bool smoothed, modulatable;
    float minimum, maximum;
  };
  // The two flags go together in these records: gain and mix are smoothed and modulatable, while
  // meters, switches, phase and time offsets are neither. Routing12 + 5 is the last of six
  // consecutive switches, one for each pair of neighbouring lanes among the seven.
  const Case cases[] = {
      {"Focused Voice", &m.getParameter(CairnboxDspModel::FocusedVoice), false, false, 0, 100},
      {"DSP Latency", &m.getParameter(CairnboxDspModel::DspLatency), false, false, 0, 100},
      {"Routing 1-2", &m.getParameter(CairnboxDspModel::Routing12), false, false, 0, 1},
      {"Routing 6-7", &m.getParameter(CairnboxDspModel::Routing12 + 5), false, false, 0, 1},
      {"Beat Phase", &m.getParameter(CairnboxDspModel::BeatPhase), false, false, 0, 1},
      {"GTO", &m.getParameter(CairnboxDspModel::Gto), false, false, 0, 1048576},
      {"Main Gain", &m.master.getParameter(MasterDspModel::MainGain), true, true, 0, 3.1622777f},
      {"VU Right", &m.master.getParameter(MasterDspModel::VuRight), false, false, 0, 100},
      {"Main Mix", &m.master.getParameter(MasterDspModel::MainMix), true, true, 0, 1},
      {"Master GTO", &m.master.getParameter(MasterDspModel::Gto), false, false, 0, 1048576},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record->smoothed, c.smoothed) << c.name;
    EXPECT_EQ(c.record->modulatable, c.modulatable) << c.name;
    ASSERT_NE(c.record->mapper, nullptr) << c.name;
    EXPECT_NEAR(c.record->mapper->getMinimum(), c.minimum, 1e-4) << c.name;
    EXPECT_NEAR(c.record->mapper->getMaximum(), c.maximum, 1e-3) << c.name;
  }
  EXPECT_NEAR(m.master.mainGain(), 1.0f, 1e-5f);
  EXPECT_NEAR(m.master.mainMix(), 1.0f, 1e-6f);
}

// Both sides map "Gain" and "Main Gain" over one range, so a value normalises alike on either and
// a full modulation reaches the editor's top (Braidline's twins keep their own, 3.16228).
TEST_F(CairnboxDspModelTest, CairnboxGainRecordsMapWithTheEditorsMaximum) {
  fixtures::Instance editor;
  std::vector<std::pair<const DspParameter*, const ParameterBase*>> pairs;
  for (int lane = 0; lane < 7; ++lane)
    pairs.push_back({&model->lanes[static_cast<std::size_t>(lane)].getParameter(LaneDspModel::Gain),
                     &editor.model->lanes[static_cast<std::size_t>(lane)].gain});
  pairs.push_back({&model->master.getParameter(MasterDspModel::MainGain), &editor.model->master.mainGain});
  for (const auto& [dsp, ed] : pairs) {
    // Compared exactly, because 3.1622777 and 3.16228 differ by only about 0.000002. The tolerance
    // of 1e-3 used for maxima elsewhere would accept either one.
    EXPECT_EQ(dsp->mapper->getMaximum(), 3.1622777f) << dsp->index;
    ParameterRawData top, editorTop;
    dsp->mapper->normalizedToRaw(1.0f, top);
    ed->getRawMapper()->normalizedToRaw(1.0f, editorTop);
    EXPECT_EQ(top.asFloat(), editorTop.asFloat()) << dsp->index;
    const ParameterRawData one = ParameterRawData::fromFloat(1.0f);
    EXPECT_EQ(dsp->mapper->rawToNormalized(one), ed->getRawMapper()->rawToNormalized(one)) << dsp->index;
    // The unmodulated base must already be the normalised form of gain 1.0, which shows that the
    // start value went through the same mapper and not just the raw value.
    EXPECT_EQ(dsp->normalizedBase, ed->getRawMapper()->rawToNormalized(one)) << dsp->index;
  }
  const auto braid = std::make_unique<braidline::BraidlineDspModel>();
  EXPECT_EQ(braid->lanes[0].getParameter(LaneDspModel::Gain).mapper->getMaximum(), 3.16228f);
  EXPECT_EQ(braid->master.getParameter(braidline::MasterDspModel::MainGain).mapper->getMaximum(), 3.16228f);
}

// Flat index i names the same component position and parameter on both sides, with the same
// name, range and start value: the synchroniser copies index by index.
TEST_F(CairnboxDspModelTest, FlatIndicesMatchTheEditorModel) {
  CairnboxDspModel& m = *model;
  RootContext root;
  auto editor = makeEditorModel<CairnboxEditorModel>(fixtures::descriptor(), HostContext{HostVst2, &root, nullptr});
  // The shape of both trees is compared before any parameter. If a component had one child or
  // parameter more on one side, every later flat index would shift and the value checks would
  // compare unrelated records.
  ASSERT_EQ(editor->componentListCount(), m.flatComponentCount());
  for (int c = 0; c < m.flatComponentCount(); ++c) {
    EditorModelComponent* e = editor->componentAt(c);
    ASSERT_EQ(e->parameterCount(), m.flatComponent(c).getParameterCount()) << "component " << c;
    ASSERT_EQ(e->componentCount(), m.flatComponent(c).getComponentCount()) << "component " << c;
  }
  const auto& table = flatParameterTable();
  int compared = 0;
  for (int i = 0; i < m.flatParameterCount(); ++i) {
    if (i == CairnboxEditorModel::kEmptyPosition) continue;
    const braidline::TableEntry& t = table[static_cast<std::size_t>(i)];
    DspParameter& d = m.flatParameter(i);
    ParameterBase& e = editor->flatParameterRef(i);
    ASSERT_EQ(d.index, i);
    // Two ways to one record, by flat index and by component plus local position, must end at the
    // same address; equal contents would not prove that.
    ASSERT_EQ(&d, &m.flatComponent(t.component).getParameter(t.parameter)) << i;
    // Names can be compared only where the component is a TableDspModel; for other components the
    // check is left out and the range and value checks carry the comparison.
    if (auto* twin = dynamic_cast<TableDspModel*>(&m.flatComponent(t.component))) {
      EXPECT_EQ(twin->nameOf(t.parameter), e.getName()) << i;
    }
    const RawParameterMapper* em = e.getRawMapper();
    ASSERT_EQ(em != nullptr, d.mapper != nullptr) << i;
    // Without a mapper there is no range and no normalised form, so the raw integers are compared
    // and the index does not count towards the total below.
    if (em == nullptr) {
      EXPECT_EQ(d.value.asInt(), e.getRawData().asInt()) << i;
      continue;
    }
    EXPECT_EQ(em->getValueType() == typeid(float), d.mapper->getValueType() == typeid(float)) << i;
    EXPECT_NEAR(em->getMinimum(), d.mapper->getMinimum(), 1e-4) << i;
    EXPECT_NEAR(em->getMaximum(), d.mapper->getMaximum(), 1e-3) << i;
    EXPECT_NEAR(em->rawToNormalized(e.getRawData()), d.mapper->rawToNormalized(d.value), 1e-5) << i;
    ++compared;
  }
  // Guards against a loop that passes because it skipped nearly everything: of 5105 flat
  // parameters, more than 4000 must have reached the mapper comparison.
  EXPECT_GT(compared, 4000);

  // Source ids equal the editor's modulation-source positions.
  const braidline::ScheduledSources& s = m.scheduledSources();
  EXPECT_EQ(editor->macros[7].source.id(), s.macroIds[7]);
  EXPECT_EQ(editor->lfos[1].source.id(), m.lfos[1].ringIndex);
  EXPECT_EQ(editor->envelopes[0].source.id(), m.envelopes[0].ringIndex);
  EXPECT_EQ(editor->pitch.source.id(), m.pitch.ringIndex);
  EXPECT_EQ(editor->legacyMidi.modWheel.source.id(), m.legacyMidi.modWheel.ringIndex);
  EXPECT_EQ(editor->legacyMidi.sources[8].source.id(), m.legacyMidi.sources[8].ringIndex);
  EXPECT_EQ(editor->modulators[0].source.id(), s.modulatorIds[0]);
  EXPECT_EQ(editor->midi.modWheel.source.id(), s.modWheelId);
}

TEST_F(CairnboxDspModelTest, ParametersAreTimedByTheirOwnersTimeOffset) {
  CairnboxDspModel& m = *model;
  for (int i = 0; i < m.flatParameterCount(); ++i) {
    const braidline::TableEntry& t = flatParameterTable()[static_cast<std::size_t>(i)];
    // Each parameter points at the live value of a time offset, and the model's own is the
    // fallback. Lanes, automation slots and the master replace it for their direct parameters;
    // components nested inside them are still expected to use the model's. Comparing addresses
    // matters because an offset changed later has to be seen without relinking.
    const ParameterRawData* want = &m.getParameter(CairnboxDspModel::Gto).value;
    if (t.component >= layout::kLane1 && t.component < layout::kLane1 + 7)
      want = &m.lanes[static_cast<std::size_t>(t.component - layout::kLane1)].getParameter(LaneDspModel::Gto).value;
    else if (t.component >= layout::kAutomationSlot1 && t.component < layout::kAutomationSlot1 + 64)
      want = &m.automation.slot(t.component - layout::kAutomationSlot1).getParameter(1).value;
    else if (t.component == layout::kMaster)
      want = &m.master.getParameter(MasterDspModel::Gto).value;
    ASSERT_EQ(m.flatParameter(i).delay, want) << i;
  }
  // "Main Gain" waits for the master's time offset, "Beat Phase" for the model's.
  setRaw(m, m.master.getParameter(MasterDspModel::Gto), ParameterRawData::fromInt(100));
  setRaw(m, m.getParameter(CairnboxDspModel::Gto), ParameterRawData::fromInt(10));
  m.queueParameterChange(static_cast<std::uint32_t>(m.master.getParameter(MasterDspModel::MainGain).index),
                         ParameterRawData::fromFloat(2.0f), 0, 0);
  m.queueParameterChange(static_cast<std::uint32_t>(m.getParameter(CairnboxDspModel::BeatPhase).index),
                         ParameterRawData::fromFloat(0.5f), 0, 0);
  // The offsets are 100 for the master and 10 for the model. Frame 10 lies inside these 64 frames,
  // so the beat phase changes, while the gain must still read its old value.
  m.processParameterChanges(64);
  EXPECT_NEAR(m.master.mainGain(), 1.0f, 1e-5f);
  EXPECT_NEAR(m.beatPhase(), 0.5f, 1e-6f);
  // 64 + 37 = 101 frames now cover frame 100, so the gain change falls due in this second block.
  m.processParameterChanges(37);
  EXPECT_NEAR(m.master.mainGain(), 2.0f, 1e-4f);
}

TEST_F(CairnboxDspModelTest, TheConfigurationVersionAloneMarksTheRoutingDirty) {
  CairnboxDspModel& m = *model;
  DspParameter& version = m.globals.getParameter(GlobalsDspModel::ModulationConfigurationVersion);
  EXPECT_EQ(version.index, 4);
  for (int i = 0; i < m.flatParameterCount(); ++i) ASSERT_EQ(m.flatParameter(i).changesRouting, i == 4) << i;
  // Brings the routing up to date first, so that the flag seen afterwards can only come from the
  // writes that follow.
  m.updateModulationRouting();
  EXPECT_FALSE(m.isRoutingDirty());
  setRaw(m, m.lanes[0].getParameter(LaneDspModel::Gain), ParameterRawData::fromFloat(2.0f));
  EXPECT_FALSE(m.isRoutingDirty());
  setRaw(m, version, ParameterRawData::fromInt(7));
  EXPECT_TRUE(m.isRoutingDirty());
}

TEST_F(CairnboxDspModelTest, VoiceModulationRebuildsTheRoutingAndReadsThatVoice) {
  CairnboxDspModel& m = *model;
  LaneDspModel& lane = m.lanes[3];
  // Read before any modulation is applied, because applying it overwrites the normalised value in
  // the same record.
  const float base = lane.getParameter(LaneDspModel::Pan).normalized;
  route(m, 0, 2, lane.getParameter(LaneDspModel::Pan).index, 0.5f);  // macro 3 -> lane 4 pan
  EXPECT_TRUE(m.isRoutingDirty());
  m.voiceRings(5)[2].push(1.0f, 64);
  // Voice 4 has written nothing, so its ring reads 0.0 and the pan keeps its base. The call still
  // rebuilds the routing, as the cleared flag shows.
  m.applyVoiceModulation(blockOf(64), 4);
  EXPECT_FALSE(m.isRoutingDirty());
  EXPECT_NEAR(lane.getParameter(LaneDspModel::Pan).normalized, base, 1e-6f);
  // Ring value 1.0 times amount 0.5 adds 0.5 to the normalised pan, which moves the pan itself
  // from 0 to 1.
  m.applyVoiceModulation(blockOf(64), 5);
  EXPECT_NEAR(lane.getParameter(LaneDspModel::Pan).normalized, base + 0.5f, 1e-6f);
  EXPECT_NEAR(lane.pan(), 1.0f, 1e-5f);
  // One run applied by range; an empty run changes nothing.
  m.voiceRings(6)[2].push(0.0f, 64);
  // Taken only after the rebuild above, since the entry for row 0 does not exist before it.
  // Another rebuild may move the entries, so the pointer should not be kept across one.
  const ModulationRoutingEntry* first = m.routingEntries().data();
  // Start equals end, so the range is empty. The pan keeps the 1.0 left by voice 5 although voice
  // 6 holds 0.0: the lane has one record for all voices, and it shows whichever was applied last.
  m.applyModulationTarget(blockOf(64), 6, first, first);
  EXPECT_NEAR(lane.pan(), 1.0f, 1e-5f);
  m.applyModulationTarget(blockOf(64), 6, first, first + 1);
  EXPECT_NEAR(lane.pan(), 0.0f, 1e-5f);
  // Voice slots outside the store are refused.
  m.applyVoiceModulation(blockOf(64), 65);
  m.applyModulationTarget(blockOf(64), -1, first, first + 1);
  EXPECT_NEAR(lane.pan(), 0.0f, 1e-5f);
}

// Construction resets every voice slot's records, inside the model's own block: a slot no voice
// has reset yet already reads 0.0 at any time.
TEST_F(CairnboxDspModelTest, EveryVoiceSlotIsResetAtConstruction) {
  CairnboxDspModel& m = *model;
  const auto* first = reinterpret_cast<const unsigned char*>(&m);
  const auto* end = first + sizeof(CairnboxDspModel);
  for (int v = 0; v < CairnboxDspModel::kRingVoices; ++v) {
    const auto* slot = reinterpret_cast<const unsigned char*>(m.voiceRings(v));
    // The whole slot, from its first ring to the end of its last, must lie between the model's
    // first and last byte. Rings in a separate allocation would fail here even if they were
    // correctly reset.
    ASSERT_TRUE(slot >= first && slot + CairnboxDspModel::kRingSources * sizeof(ModulatorOutputRing) <= end) << v;
    for (int s = 0; s < CairnboxDspModel::kRingSources; ++s) {
      const ModulatorOutputRing& r = m.voiceRings(v)[s];
      ASSERT_EQ(r.head, 1) << v << " " << s;
      ASSERT_EQ(r.now, 0) << v << " " << s;
      for (const auto& e : r.entries) ASSERT_TRUE(e.value == 0.0f && e.time == ModulatorOutputRing::kUnwritten) << v << " " << s;
    }
  }
}

// Every record of a model reads its reset state, wherever the model was built: in a block of its
// own where a written model was just released, or by another allocator (a shared pointer's own
// block) over memory that held other data.
bool everyRingIsReset(CairnboxDspModel& m) {
  for (int v = 0; v < CairnboxDspModel::kRingVoices; ++v)
    for (int s = 0; s < CairnboxDspModel::kRingSources; ++s) {
      const ModulatorOutputRing& r = m.voiceRings(v)[s];
      if (r.head != 1 || r.now != 0) return false;
      for (const auto& e : r.entries)
        if (e.value != 0.0f || e.time != ModulatorOutputRing::kUnwritten) return false;
    }
  return true;
}

void writeEveryRing(CairnboxDspModel& m) {
  for (int v = 0; v < CairnboxDspModel::kRingVoices; ++v)
    for (int s = 0; s < CairnboxDspModel::kRingSources; ++s)
      for (int k = 0; k < ModulatorOutputRing::kSize; ++k) m.voiceRings(v)[s].push(0.75f, 64);
}

TEST(CairnboxDspModelBlock, ARebuiltModelIsResetWhereverItIsBuilt) {
  for (int round = 0; round < 2; ++round) {
    auto owned = std::make_unique<CairnboxDspModel>();
    ASSERT_TRUE(everyRingIsReset(*owned)) << round;
    writeEveryRing(*owned);
    // Confirms that the writes reached the rings; otherwise the reset checks on the following
    // models would prove nothing.
    ASSERT_FALSE(everyRingIsReset(*owned));
    // Released before the next model is built, so that the allocator is free to hand out the
    // memory just written. The second round repeats this with the shared block released at the end
    // of the first.
    owned.reset();

    auto shared = boost::make_shared<CairnboxDspModel>();
    ASSERT_TRUE(everyRingIsReset(*shared)) << round;
    writeEveryRing(*shared);
    shared.reset();
  }
}

// Kilobytes of the whole pages in [first, end) that are the process's own: present and private
// anonymous (written), not views of shared pages.
long ownKilobytesIn(const unsigned char* first, const unsigned char* end) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down, so a page shared with neighbouring data is not
  // counted. With 4096-byte pages, addresses 5000 to 20000 give pages 2 and 3, which is 8 kB.
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(first) + page - 1) / page;
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) / page;
  const int map = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (map < 0) return -1;
  long own = 0;
  for (std::uintptr_t p = from; p < to; ++p) {
    std::uint64_t entry = 0;
    // The page map holds one 64-bit entry per virtual page, so the offset is the page number times
    // 8. A short read is treated like an error, and -1 keeps failure apart from a true result of
    // 0.
    if (::pread(map, &entry, sizeof entry, static_cast<off_t>(p * sizeof entry)) != static_cast<ssize_t>(sizeof entry)) {
      ::close(map);
      return -1;
    }
    // Bit 63 says the page is in memory and bit 61 that it is file-backed or shared. A page that
    // was never touched or is swapped out has bit 63 clear and adds nothing.
    const bool present = (entry >> 63) & 1u;
    const bool fileOrShared = (entry >> 61) & 1u;
    if (present && !fileOrShared) own += static_cast<long>(page / 1024);
  }
  ::close(map);
  return own;
}

// The reset of every voice slot costs no memory of its own until a voice writes into its slot:
// only the pages a voice wrote become the model's.
TEST(CairnboxDspModelBlock, UntouchedVoiceSlotsHoldNoPagesOfTheirOwn) {
  auto m = std::make_unique<CairnboxDspModel>();
  const auto* first = reinterpret_cast<const unsigned char*>(m->voiceRings(0));
  // One past the last voice slot, used only as an end address. The measurement relies on the slots
  // lying one after another.
  const auto* end = reinterpret_cast<const unsigned char*>(m->voiceRings(CairnboxDspModel::kRingVoices));
  const long ringKilobytes = static_cast<long>((end - first) / 1024);
  ASSERT_GT(ringKilobytes, 7000);
  // Checked separately because the failure value -1 would also satisfy the upper limit of 16
  // below.
  ASSERT_GE(ownKilobytesIn(first, end), 0) << "no page map";
  const long fresh = ownKilobytesIn(first, end);
  EXPECT_LT(fresh, 16) << "of " << ringKilobytes << " kB of rings";

  // One voice at work: its slot's pages (some 120 kB) become the model's, no others.
  for (int s = 0; s < CairnboxDspModel::kRingSources; ++s) m->voiceRings(3)[s].push(0.5f, 64);
  // Resetting the slot rewrites its records but is not expected to give the pages back, so the
  // figure measured next still includes them.
  m->resetVoiceModulation(3);
  const long working = ownKilobytesIn(first, end);
  EXPECT_GT(working, fresh);
  // The limit leaves some 20 kB above one slot's size, enough for page rounding but too little for
  // a second slot.
  EXPECT_LT(working, fresh + 140);
  // Comes after the measurement, so that walking through every ring cannot influence the page
  // figures.
  EXPECT_TRUE(everyRingIsReset(*m));
}

TEST_F(CairnboxDspModelTest, ResettingTheSharedSlotTouchesOnlyItsRecords) {
  CairnboxDspModel& m = *model;
  // The neighbouring slot is written too, so a reset that reaches below the start of slot 64 would
  // be noticed.
  for (int v : {63, 64}) m.voiceRings(v)[56].push(0.5f, 64);
  m.voiceRings(64)[0].push(0.25f, 64);
  m.resetVoiceModulation(64);
  // The extremes of the 64-bit range are included because a reset ring must answer 0.0 for
  // whatever time is asked, even where a difference of times could overflow.
  const std::int64_t times[] = {std::numeric_limits<std::int64_t>::min(), 0, 64, std::numeric_limits<std::int64_t>::max()};
  for (int s = 0; s < CairnboxDspModel::kRingSources; ++s) {
    ModulatorOutputRing& r = m.voiceRings(64)[s];
    EXPECT_EQ(r.head, 1) << s;
    EXPECT_EQ(r.now, 0) << s;
    for (std::int64_t t : times) ASSERT_EQ(r.valueAt(t), 0.0f) << s << " " << t;
  }
  ModulatorOutputRing& kept = m.voiceRings(63)[56];
  EXPECT_EQ(kept.valueAt(kept.now), 0.5f);
  m.resetVoiceModulation(65);  // outside the store: nothing happens
  EXPECT_EQ(kept.valueAt(kept.now), 0.5f);
}

TEST_F(CairnboxDspModelTest, FindKnotletTakesTheLowestLaneFirst) {
  // The test knotlets have to be registered before an instance can be created from their id.
  ASSERT_TRUE(braidline::test::registerTestKnotlets());
  RootContext root;
  CairnboxDspModel& m = *model;
  auto make = [&](const char16_t* name) {
    return boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId, name, &root);
  };
  auto inLane7 = make(u"Delayq");
  auto inLane2 = make(u"Delayq");
  auto other = make(u"Delayr");
  // The match in lane 7 is added first and the one in lane 2 last, so an answer based on the order
  // of adding would be wrong. In lane 2 the match also stands behind another knotlet, so the
  // search has to go past the first entry.
  m.lanes[6].knotlets.add(inLane7);
  m.lanes[1].knotlets.add(other);
  m.lanes[1].knotlets.add(inLane2);
  EXPECT_EQ(m.findKnotlet(u'q'), boost::shared_ptr<KnotletModulationTarget>(inLane2));
  EXPECT_EQ(m.findKnotlet(u'r'), boost::shared_ptr<KnotletModulationTarget>(other));
  EXPECT_FALSE(m.findKnotlet(u's'));
}

TEST_F(CairnboxDspModelTest, AFullDisplayRingDropsTheEntryAndKeepsItsIndices) {
  CairnboxDspModel& m = *model;
  auto entry = std::make_unique<DspGraphStreamEntry>();
  EXPECT_FALSE(m.publishGraphEntry(*entry));  // no stream yet
  m.graphStream = DspGraphStream::create();
  int taken = 0;
  // 120 attempts are more than the ring can hold. Each entry carries its number in voiceCount,
  // which later tells which ones survived.
  for (int i = 0; i < 120; ++i) {
    entry->voiceCount = i;
    taken += m.publishGraphEntry(*entry) ? 1 : 0;
  }
  EXPECT_EQ(taken, 99);  // one slot of the ring stays free
  // Both indices are noted while the ring is full; a refused entry must move neither, or the
  // reader would skip data or read a slot that was not filled.
  const auto read = m.graphStream->readIndex();
  const auto write = m.graphStream->writeIndex();
  EXPECT_FALSE(m.publishGraphEntry(*entry));
  EXPECT_EQ(m.graphStream->readIndex(), read);
  EXPECT_EQ(m.graphStream->writeIndex(), write);
  auto out = std::make_unique<DspGraphStreamEntry>();
  ASSERT_EQ(m.graphStream->pop(out.get(), 1), 1);
  // The first entry published is still the first one out, so the overflow dropped the newest
  // entries and did not overwrite the oldest.
  EXPECT_EQ(out->voiceCount, 0);
}

TEST_F(CairnboxDspModelTest, InputSourceRequestsAreTakenAtTheSubBlockStart) {
  CairnboxDspModel& m = *model;
  m.modulatorAudioSources[31].requested = 1;
  m.pitch.inputSource.requested = 0;
  // A request alone must not change the source in use; the switch happens only in
  // takeInputSourceChanges, so the source stays the same until that call.
  EXPECT_EQ(m.getInputSource(36).current.load(), -1);
  m.takeInputSourceChanges();
  EXPECT_EQ(m.getInputSource(36).current.load(), 1);
  EXPECT_EQ(m.getInputSource(4).current.load(), 0);
}
