#include "DspModelHelpers.h"

#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/lanehost/ModulationSchedule.h>
#include <corvessa/lanehost/ParameterOwnerTable.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace corvessa;
using namespace corvessa::braidline;
using braidline::test::blockOf;
using braidline::test::route;
using braidline::test::setModulatorType;
using braidline::test::setRaw;

namespace {

std::span<const std::int32_t> owners() {
  static const std::span<const std::int32_t> table = [] {
    PluginDescriptor d;
    d.id = fourCharId("qbrd");
    d.modelVersion = BraidlineEditorModel::kModelVersion;
    RootContext root;
    auto editor = makeEditorModel<BraidlineEditorModel>(d, HostContext{HostVst2, &root, nullptr});
    return buildParameterOwnerTable(*editor);
  }();
  return table;
}

struct ScheduleFixture : ::testing::Test {
  std::unique_ptr<BraidlineDspModel> model = std::make_unique<BraidlineDspModel>();
  ModulationSchedule schedule;

  ScheduleFixture() { schedule.bindModel(&model->scheduledSources(), nullptr); }

  // The steps as text: "m26" a modulator source, "k0" a macro, "w56" the mod wheel, "g<flat>" a
  // group on a parameter, "d<row>" a group on a row's depth.
  std::vector<std::string> stepNames() const {
    std::vector<std::string> out;
    for (const auto& s : schedule.steps()) {
      if (s.isSource) {
        const char* kind = s.source.kind == ModulationSchedule::Modulator ? "m" : s.source.kind == ModulationSchedule::Macro ? "k" : "w";
        out.push_back(kind + std::to_string(s.source.sourceId));
      } else {
        out.push_back((s.first->targetKind == DspModel::kModulationAmount ? "d" : "g") + std::to_string(s.first->targetIndex));
      }
    }
    return out;
  }
  static std::string g(int flat) { return "g" + std::to_string(flat); }
  int rateOf(int slot) { return model->modulators[static_cast<std::size_t>(slot)].rate.getParameter(0).index; }
  int depthOf(int slot) { return model->modulators[static_cast<std::size_t>(slot)].getParameter(6).index; }
  int laneGain(int lane) { return model->lanes[static_cast<std::size_t>(lane)].getParameter(LaneDspModel::Gain).index; }
};

// What is scheduled leaves the pending list with the last pending source moved into its place,
// and that one is looked at next: after a free source, the mod wheel and then the macros from the
// last down are scheduled.
std::vector<std::string> wheelAndMacrosDown(int lowest = 0) {
  std::vector<std::string> v{"w56"};
  for (int i = 7; i >= lowest; --i) v.push_back("k" + std::to_string(i));
  return v;
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST_F(ScheduleFixture, WithoutRoutingTheSourcesRunFirstThenLastBackToTheSecond) {
  setModulatorType(*model, 9, ModulatorType::Envelope);
  setModulatorType(*model, 2, ModulatorType::Lfo);
  EXPECT_TRUE(schedule.refresh(owners()));  // the first block always builds
  EXPECT_EQ(stepNames(), join(join({"m26"}, wheelAndMacrosDown()), {"m33"}));
  EXPECT_EQ(schedule.scheduledSources().size(), 11u);
  EXPECT_FALSE(schedule.refresh(owners()));  // nothing changed
  for (int s = 0; s < ModulationSchedule::kAudioSources; ++s) EXPECT_TRUE(schedule.audioListeners(s).empty());
}

TEST_F(ScheduleFixture, AMacroOnAModulatorsRateRunsBeforeIt) {
  setModulatorType(*model, 2, ModulatorType::Lfo);
  route(*model, 0, 0, rateOf(2), 0.5f);        // macro 1 -> modulator 3 "Rate"
  route(*model, 1, 26, laneGain(1), 0.25f);   // modulator 3 -> Lane 2 "Gain"
  ASSERT_TRUE(schedule.refresh(owners()));
  EXPECT_EQ(stepNames(), join(join({"k0"}, wheelAndMacrosDown(1)), {g(rateOf(2)), "m26", g(laneGain(1))}));
}

TEST_F(ScheduleFixture, ACycleIsBrokenAtItsFirstPendingSource) {
  setModulatorType(*model, 0, ModulatorType::Lfo);
  setModulatorType(*model, 1, ModulatorType::Random);
  route(*model, 0, 24, depthOf(1), 0.5f);  // modulator 1 -> modulator 2 "Depth"
  route(*model, 1, 25, depthOf(0), 0.5f);  // modulator 2 -> modulator 1 "Depth"
  ASSERT_TRUE(schedule.refresh(owners()));
  EXPECT_EQ(stepNames(), join(join({"k0"}, wheelAndMacrosDown(1)), {"m24", g(depthOf(1)), "m25", g(depthOf(0))}));
}

// Independent sources leave the pending list first, each gap filled by the last pending source:
// the cycle then starts at the source that moved in, here modulator 3.
TEST_F(ScheduleFixture, ACycleAfterIndependentSourcesStartsWhereTheLastPendingSourceMovedIn) {
  setModulatorType(*model, 0, ModulatorType::Lfo);  // independent
  setModulatorType(*model, 1, ModulatorType::Lfo);
  setModulatorType(*model, 2, ModulatorType::Lfo);
  route(*model, 0, 25, depthOf(2), 0.5f);  // modulator 2 -> modulator 3 "Depth"
  route(*model, 1, 26, depthOf(1), 0.5f);  // modulator 3 -> modulator 2 "Depth"
  ASSERT_TRUE(schedule.refresh(owners()));
  EXPECT_EQ(stepNames(), join(join({"m24"}, wheelAndMacrosDown()), {"m26", g(depthOf(1)), "m25", g(depthOf(2))}));
}

// Groups that one pass frees are applied the same way: the first, then the last back to the second.
TEST_F(ScheduleFixture, GroupsFreedTogetherApplyFirstThenLastBackToTheSecond) {
  setModulatorType(*model, 0, ModulatorType::Lfo);
  std::vector<int> gains{laneGain(0), laneGain(1), laneGain(2)};
  for (int lane = 0; lane < 3; ++lane) route(*model, lane, 24, gains[static_cast<std::size_t>(lane)], 0.5f);
  std::sort(gains.begin(), gains.end());  // the routing's group order
  ASSERT_TRUE(schedule.refresh(owners()));
  EXPECT_EQ(stepNames(), join(join({"m24"}, wheelAndMacrosDown()), {g(gains[0]), g(gains[2]), g(gains[1])}));
}

TEST_F(ScheduleFixture, ARowsDepthIsSetBeforeTheSourceOwningThatRowsTarget) {
  setModulatorType(*model, 2, ModulatorType::Lfo);
  setModulatorType(*model, 3, ModulatorType::Envelope);
  route(*model, 1, 1, rateOf(2), 0.5f);        // macro 2 -> modulator 3 "Rate"
  route(*model, 0, 27, 1, 0.5f, true);        // modulator 4 -> the depth of row 2 (index 1)
  ASSERT_TRUE(schedule.refresh(owners()));
  EXPECT_EQ(stepNames(), join(join({"m27"}, wheelAndMacrosDown()), {"d1", g(rateOf(2)), "m26"}));
}

// At most 200 entries precede the routing's end marker, so the steps hold every group and
// source: 200 groups and 41 sources, each exactly once, whatever the dependencies.
TEST_F(ScheduleFixture, AFullRoutingFitsTheSteps) {
  BraidlineDspModel& m = *model;
  for (int slot = 0; slot < 32; ++slot) setModulatorType(m, slot, slot % 2 ? ModulatorType::Lfo : ModulatorType::Random);
  // 100 rows, each modulator feeding the next ones' inputs and depths: many cycles.
  for (int r = 0; r < 100; ++r) {
    const int target = m.modulators[static_cast<std::size_t>((r + 1) % 32)].getParameter(4 + r / 32).index;
    route(m, r, 24 + r % 32, r < 96 ? target : laneGain(r - 96), 0.1f);
  }
  // And more parameters updated from outside than the routing can hold.
  for (int i = 0; i < 64; ++i) m.addUpdatedParameter(m.automation.slot(i).getParameter(0).index);
  for (int i = 0; i < 32; ++i) m.addUpdatedParameter(m.voiceInfo[0].histories[static_cast<std::size_t>(i)].getParameter(0).index);
  for (int i = 0; i < 8; ++i) m.addUpdatedParameter(m.macros[static_cast<std::size_t>(i)].getParameter(0).index);
  ASSERT_TRUE(schedule.refresh(owners()));

  int entries = 0;
  while (m.routingEntries()[static_cast<std::size_t>(entries)].targetKind != 0) ++entries;
  EXPECT_EQ(entries, 200);
  std::set<std::pair<int, int>> targets;
  for (int i = 0; i < entries; ++i)
    targets.insert({m.routingEntries()[static_cast<std::size_t>(i)].targetKind, m.routingEntries()[static_cast<std::size_t>(i)].targetIndex});
  std::set<std::pair<int, int>> groups;
  std::set<int> sources;
  int covered = 0;
  for (const auto& s : schedule.steps()) {
    if (s.isSource) {
      EXPECT_TRUE(sources.insert(s.source.sourceId).second) << s.source.sourceId;
      continue;
    }
    EXPECT_TRUE(groups.insert({s.first->targetKind, s.first->targetIndex}).second);
    for (const ModulationRoutingEntry* e = s.first; e != s.last; ++e) {
      EXPECT_EQ(e->targetKind, s.first->targetKind);
      EXPECT_EQ(e->targetIndex, s.first->targetIndex);
      ++covered;
    }
  }
  EXPECT_EQ(groups, targets);
  EXPECT_EQ(covered, entries);
  EXPECT_EQ(sources.size(), 41u);
  EXPECT_EQ(schedule.steps().size(), targets.size() + 41);
  EXPECT_LE(schedule.steps().size(), static_cast<std::size_t>(ModulationSchedule::kMaxSteps));

  // It runs, for the first and the last voice slot.
  for (int voice : {0, 64}) evaluateSchedule(schedule, blockOf(64), voice, nullptr, 64.0 / 48000.0);
}

TEST_F(ScheduleFixture, AudioDrivenModulatorsAreListedUnderTheirSource) {
  BraidlineDspModel& m = *model;
  struct Case {
    int slot;
    ModulatorType type;
    std::int32_t source;
  };
  const Case cases[] = {{5, ModulatorType::AudioFollower, 3},  // "Band 2"
                        {6, ModulatorType::PitchTracker, 1},   // "Main"
                        {7, ModulatorType::AudioFollower, 3},
                        {8, ModulatorType::Lfo, 3},            // not audio-driven
                        {9, ModulatorType::AudioFollower, -1},  // no source
                        {10, ModulatorType::AudioFollower, 7}}; // beyond the audio sources
  for (const Case& c : cases) {
    setModulatorType(m, c.slot, c.type);
    m.modulatorAudioSources[static_cast<std::size_t>(c.slot)].requested = c.source;
  }
  m.takeInputSourceChanges();
  ASSERT_TRUE(schedule.refresh(owners()));
  EXPECT_EQ(std::vector<std::int32_t>(schedule.audioListeners(3).begin(), schedule.audioListeners(3).end()),
            (std::vector<std::int32_t>{5, 7}));
  EXPECT_EQ(std::vector<std::int32_t>(schedule.audioListeners(1).begin(), schedule.audioListeners(1).end()),
            (std::vector<std::int32_t>{6}));
  for (int s : {0, 2, 4, 5, 6}) EXPECT_TRUE(schedule.audioListeners(s).empty()) << s;

  // Moving the follower to "External" is noticed at the next block start.
  EXPECT_FALSE(schedule.refresh(owners()));
  m.modulatorAudioSources[5].requested = 0;
  m.takeInputSourceChanges();
  EXPECT_TRUE(schedule.refresh(owners()));
  EXPECT_EQ(schedule.audioListeners(0).size(), 1u);
  EXPECT_EQ(schedule.audioListeners(3).size(), 1u);
  // So are a type change and a new routing.
  setModulatorType(m, 8, ModulatorType::PitchTracker);
  EXPECT_TRUE(schedule.refresh(owners()));
  EXPECT_EQ(schedule.audioListeners(3).size(), 2u);
  route(m, 0, 0, laneGain(0), 0.5f);
  EXPECT_TRUE(schedule.refresh(owners()));
  EXPECT_FALSE(schedule.refresh(owners()));
}

TEST_F(ScheduleFixture, EvaluationFeedsTheRingsInScheduleOrder) {
  BraidlineDspModel& m = *model;
  setModulatorType(m, 2, ModulatorType::Lfo);
  setModulatorType(m, 4, ModulatorType::Envelope);  // no modulator DSP handed over: gives 0
  setRaw(m, m.macros[0].getParameter(0), ParameterRawData::fromFloat(1.0f));
  setRaw(m, m.macros[1].getParameter(0), ParameterRawData::fromFloat(0.75f));
  setRaw(m, m.macros[1].getParameter(1), ParameterRawData::fromInt(1));  // bipolar
  setRaw(m, m.midi.modWheel.getParameter(0), ParameterRawData::fromFloat(0.3f));
  route(m, 0, 0, rateOf(2), 0.5f);         // macro 1 -> modulator 3 "Rate"
  route(m, 1, 26, laneGain(1), 0.25f);     // modulator 3 -> Lane 2 "Gain"
  ModulatorDsp lfo(ModulatorType::Lfo, 65, -1, true, 48000.0f);
  DataSlotTransfer t{&lfo, nullptr, nullptr};
  m.modulators[2].dsp.takeOver(t);
  ASSERT_TRUE(schedule.refresh(owners()));

  std::array<ParameterSourceState, 8> states;
  for (int i = 0; i < 8; ++i) states[static_cast<std::size_t>(i)].bind(&m.macroValues[static_cast<std::size_t>(i)]);
  const float gainBase = m.lanes[1].getParameter(LaneDspModel::Gain).normalizedBase;
  evaluateSchedule(schedule, blockOf(64), 3, states.data(), 64.0 / 48000.0);

  ModulatorOutputRing* rings = m.voiceRings(3);
  EXPECT_EQ(rings[0].valueAt(rings[0].now), 1.0f);
  EXPECT_EQ(rings[1].valueAt(rings[1].now), 0.5f);  // 2 x 0.75 - 1
  EXPECT_FLOAT_EQ(rings[56].valueAt(rings[56].now), 0.3f);
  EXPECT_EQ(rings[28].valueAt(rings[28].now), 0.0f);
  EXPECT_EQ(rings[0].now, 64);
  EXPECT_EQ(rings[26].now, 64);
  EXPECT_EQ(rings[12].now, 0);  // legacy sources do not run
  EXPECT_EQ(m.voiceRings(2)[0].now, 0);  // other voices untouched
  // The modulator read its rate after the macro moved it, and its value reached the lane.
  const float modulatedRate = m.modulators[2].rate.getParameter(0).valueAsFloat();
  EXPECT_GT(modulatedRate, 1.5f);
  EXPECT_FLOAT_EQ(m.modulatorSettings[2].rateHz, modulatedRate);
  const float out = rings[26].valueAt(rings[26].now);
  EXPECT_EQ(out, lfo.scaledOutput(3));
  EXPECT_NEAR(m.lanes[1].getParameter(LaneDspModel::Gain).normalized, std::clamp(gainBase + 0.25f * out, 0.0f, 1.0f), 1e-6f);

  // A block of 0 samples rewrites the newest entry in place.
  setRaw(m, m.macros[0].getParameter(0), ParameterRawData::fromFloat(0.2f));
  const int head = rings[0].head;
  evaluateSchedule(schedule, blockOf(0), 3, states.data(), 0.0);
  EXPECT_EQ(rings[0].head, head);
  EXPECT_EQ(rings[0].now, 64);
  EXPECT_FLOAT_EQ(rings[0].valueAt(64), 0.2f);
  DataSlotTransfer none{};
  m.modulators[2].dsp.takeOver(none);
}

TEST_F(ScheduleFixture, DisplayValuesOfTheScheduledModulators) {
  BraidlineDspModel& m = *model;
  setModulatorType(m, 2, ModulatorType::Lfo);
  setModulatorType(m, 7, ModulatorType::Lfo);  // no DSP: left alone
  ModulatorDsp lfo(ModulatorType::Lfo, 65, -1, true, 48000.0f);
  DataSlotTransfer t{&lfo, nullptr, nullptr};
  m.modulators[2].dsp.takeOver(t);
  ASSERT_TRUE(schedule.refresh(owners()));
  auto record = std::make_unique<DspGraphStreamEntry>();
  *record = DspGraphStreamEntry{};
  record->displayRow = -1;
  for (float& v : record->rows[5]) v = -9.0f;

  ProcessContext c = blockOf(64);
  c.publish = false;
  updateScheduledParameters(schedule, c, 5, nullptr, 60.0f, 48000.0f, *record);
  EXPECT_EQ(record->voiceCount, 1);
  EXPECT_EQ(record->voices[0], 5);
  EXPECT_EQ(record->displayRow, -1);
  EXPECT_EQ(record->rows[5][32 + 2], lfo.scaledOutput(5));
  EXPECT_EQ(record->rows[5][2], -9.0f);
  EXPECT_EQ(record->rows[5][64 + 2], -9.0f);
  EXPECT_EQ(record->rows[5][32 + 7], -9.0f);

  c.publish = true;
  updateScheduledParameters(schedule, c, 6, nullptr, 60.0f, 48000.0f, *record);
  EXPECT_EQ(record->voiceCount, 2);
  EXPECT_EQ(record->voices[1], 6);
  EXPECT_EQ(record->displayRow, 6);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(record->rows[6][2]), std::bit_cast<std::uint32_t>(lfo.rateInfo(6)));  // NaN for an LFO
  EXPECT_EQ(record->rows[6][32 + 2], lfo.scaledOutput(6));
  EXPECT_EQ(record->rows[6][64 + 2], lfo.currentValue(6));
  // The modulator's position went to the editor through its history record.
  const std::int32_t position = m.histories[2].getParameter(0).index;
  EXPECT_NE(std::find(m.publishList().begin(), m.publishList().end(), position), m.publishList().end());

  // A full voice list takes no more voices.
  record->voiceCount = DspGraphStreamEntry::kVoices;
  publishModulatorDisplay(schedule, *record, false, 7);
  EXPECT_EQ(record->voiceCount, DspGraphStreamEntry::kVoices);
  DataSlotTransfer none{};
  m.modulators[2].dsp.takeOver(none);
}

// Behind a Host Proxy, what the outer host applies to the proxy's macro reaches our own macro
// before the macro runs, and the block carries the forwarded values.
TEST_F(ScheduleFixture, ANestedInstanceForwardsTheProxysModulation) {
  BraidlineDspModel& m = *model;
  hostproxy::HostProxyDspModel proxy;
  int proxyMacro = -1;
  for (int i = 0; i < proxy.flatParameterCount(); ++i)
    if (&proxy.flatParameter(i) == &proxy.getComponent(2).getParameter(0)) proxyMacro = i;
  ASSERT_GE(proxyMacro, 0);
  // The outer host routes one of its sources (knotlet 1, source 5) to the proxy's "Macro 1".
  ModulationDspModel& row = proxy.getGlobals().row(0);
  proxy.setParameterValue(0, ParameterRawData::fromInt(1));  // a new configuration version
  auto index = [&](const DspParameter& p) {
    for (int i = 0; i < proxy.flatParameterCount(); ++i)
      if (&proxy.flatParameter(i) == &p) return static_cast<std::uint32_t>(i);
    return 0u;
  };
  proxy.setParameterValue(index(row.source()), ParameterRawData::fromInt(static_cast<std::int32_t>(0x0001u | 5u << 16)));
  proxy.setParameterValue(index(row.target()),
                          ParameterRawData::fromInt(static_cast<std::int32_t>(0xFFFFu | static_cast<std::uint32_t>(proxyMacro) << 16)));
  proxy.markRoutingDirty();

  schedule.bindModel(&m.scheduledSources(), &proxy);
  ASSERT_TRUE(schedule.refresh(owners()));
  EXPECT_TRUE(schedule.forwardPairs()[0].forwarded);
  EXPECT_FALSE(schedule.forwardPairs()[8].forwarded);
  EXPECT_EQ(schedule.forwardPairs()[0].ownIndex, m.macros[0].getParameter(0).index);
  // Our routing now takes the macro value from outside, ahead of the macro.
  EXPECT_EQ(m.routingEntries()[0].sourceKind, DspModel::kHostSource);
  const std::vector<std::string> steps = stepNames();
  const auto group = std::find(steps.begin(), steps.end(), g(m.macros[0].getParameter(0).index));
  ASSERT_NE(group, steps.end());
  EXPECT_LT(group - steps.begin(), std::find(steps.begin(), steps.end(), "k0") - steps.begin());

  std::vector<float> delayed(static_cast<std::size_t>(proxy.flatParameterCount()), 0.0f);
  std::vector<float> current(delayed.size(), 0.0f);
  delayed[static_cast<std::size_t>(proxyMacro)] = 0.25f;
  current[static_cast<std::size_t>(proxyMacro)] = 0.3f;
  ProcessContext c = blockOf(64);
  c.hostModulation = delayed.data();
  c.hostModulationStart = current.data();
  auto record = std::make_unique<DspGraphStreamEntry>();
  *record = DspGraphStreamEntry{};
  updateScheduledParameters(schedule, c, 0, nullptr, -1.0f, 48000.0f, *record);
  EXPECT_EQ(c.hostModulation, schedule.forwardDelayed());
  EXPECT_EQ(c.hostModulationStart, schedule.forwardCurrent());
  EXPECT_NEAR(m.macros[0].getParameter(0).valueAsFloat(), 0.25f, 1e-6f);
  EXPECT_NEAR(m.voiceRings(0)[0].valueAt(m.voiceRings(0)[0].now), 0.25f, 1e-6f);

  // The outer host drops its routing: nothing is forwarded any more and the macro is our own again.
  proxy.setParameterValue(index(row.target()), ParameterRawData::fromInt(0));
  proxy.markRoutingDirty();
  ASSERT_TRUE(schedule.refresh(owners()));
  EXPECT_FALSE(schedule.forwardsAny());
  EXPECT_EQ(m.routingEntries()[0].targetKind, 0);
  EXPECT_NEAR(m.macros[0].getParameter(0).valueAsFloat(), 0.0f, 1e-6f);
  EXPECT_FALSE(schedule.refresh(owners()));
}
