// The order in which a Cairnbox master DSP computes its modulation sources and applies their
// routings, when it is rebuilt, and the display entry it hands on per sub-block.
#include "CairnboxFixtures.h"
#include "DspModelHelpers.h"
#include "TestKnotlets.h"

#include <corvessa/cairnbox/CairnboxDsp.h>
#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace corvessa;
using namespace corvessa::cairnbox;
using braidline::test::blockOf;
using braidline::test::route;
using braidline::test::setModulatorType;

namespace {

std::span<const std::int32_t> owners() {
  static const std::span<const std::int32_t> table = [] {
    fixtures::Instance i;
    return parameterOwnerTable(*i.model);
  }();
  return table;
}

// A master DSP on a fresh model, without voices.
struct ScheduleBed {
  std::unique_ptr<CairnboxDspModel> model = std::make_unique<CairnboxDspModel>();
  CairnboxMasterDsp master{HostContext{HostVst2, nullptr, nullptr}};

  ScheduleBed() {
    master.setParameterOwners(owners());
    master.setDspModel(model.get());
  }
  ModulationSchedule& schedule() { return master.schedule(); }
  // "m24" modulator 1, "k0" macro 1, "w56" the mod wheel, "g<flat>" a group on a parameter.
  std::vector<std::string> stepNames() {
    std::vector<std::string> out;
    for (const auto& s : schedule().steps()) {
      if (s.isSource) {
        const char* kind = s.source.kind == ModulationSchedule::Modulator ? "m" : s.source.kind == ModulationSchedule::Macro ? "k" : "w";
        out.push_back(kind + std::to_string(s.source.sourceId));
      } else {
        out.push_back("g" + std::to_string(s.first->targetIndex));
      }
    }
    return out;
  }
  static std::string g(int flat) { return "g" + std::to_string(flat); }
  int depthOf(int slot) { return model->modulators[static_cast<std::size_t>(slot)].getParameter(6).index; }
  int laneGain(int lane) { return model->lanes[static_cast<std::size_t>(lane)].getParameter(LaneDspModel::Gain).index; }
};

struct ScheduleTest : ::testing::Test, ScheduleBed {};

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

}  // namespace

// Without target groups: the first pending source, then the others from the last backwards.
TEST_F(ScheduleTest, WithoutRoutingFirstThenLastBackToTheSecond) {
  struct Case {
    std::vector<int> active;  // modulator slots in use
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {{2, 9, 20}, names({"m26", "w56", "k7", "k6", "k5", "k4", "k3", "k2", "k1", "k0", "m44", "m33"})},
      {{}, names({"k0", "w56", "k7", "k6", "k5", "k4", "k3", "k2", "k1"})},
  };
  for (const Case& t : cases) {
    ScheduleBed fresh;
    for (int slot : t.active) setModulatorType(*fresh.model, slot, ModulatorType::Lfo);
    ProcessContext c = blockOf(64);
    fresh.master.beginBlock(c);
    EXPECT_EQ(fresh.stepNames(), t.steps);
    EXPECT_EQ(fresh.schedule().scheduledSources().size(), t.steps.size());
  }
}

TEST_F(ScheduleTest, ADepthModulatorRunsBeforeTheModulatorItDrives) {
  // B (modulator 2) moves A's (modulator 1) "Depth"; A moves lane 1's "Gain".
  setModulatorType(*model, 0, ModulatorType::Lfo);
  setModulatorType(*model, 1, ModulatorType::Random);
  route(*model, 0, 25, depthOf(0), 0.5f);
  route(*model, 1, 24, laneGain(0), 0.5f);
  ProcessContext c = blockOf(64);
  master.beginBlock(c);
  const auto steps = stepNames();
  auto at = [&](const std::string& s) { return std::find(steps.begin(), steps.end(), s) - steps.begin(); };
  ASSERT_EQ(steps.size(), 13u);  // 11 sources, 2 groups
  EXPECT_LT(at("m25"), at(g(depthOf(0))));
  EXPECT_EQ(at(g(depthOf(0))) + 1, at("m24"));
  EXPECT_EQ(at("m24") + 1, at(g(laneGain(0))));
}

TEST_F(ScheduleTest, ACycleRunsItsFirstPendingSourceFirstAndKeepsEverythingOnce) {
  setModulatorType(*model, 0, ModulatorType::Lfo);
  setModulatorType(*model, 1, ModulatorType::Random);
  route(*model, 0, 24, depthOf(1), 0.5f);  // A -> B's depth
  route(*model, 1, 25, depthOf(0), 0.5f);  // B -> A's depth
  ProcessContext c = blockOf(64);
  master.beginBlock(c);
  const auto steps = stepNames();
  EXPECT_EQ(std::set<std::string>(steps.begin(), steps.end()).size(), steps.size());
  EXPECT_EQ(steps.size(), 13u);
  const std::vector<std::string> tail(steps.end() - 4, steps.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"m24", g(depthOf(1)), "m25", g(depthOf(0))}));
}

// Each scheduled source's place is taken by the last pending one, which is tested next: after the
// independent sources the cycle starts at modulator 3, the source that moved in.
TEST_F(ScheduleTest, ACycleAfterIndependentSourcesStartsWhereTheLastPendingSourceMovedIn) {
  setModulatorType(*model, 0, ModulatorType::Lfo);  // independent
  setModulatorType(*model, 1, ModulatorType::Lfo);
  setModulatorType(*model, 2, ModulatorType::Lfo);
  route(*model, 0, 25, depthOf(2), 0.5f);  // modulator 2 -> modulator 3 "Depth"
  route(*model, 1, 26, depthOf(1), 0.5f);  // modulator 3 -> modulator 2 "Depth"
  ProcessContext c = blockOf(64);
  master.beginBlock(c);
  EXPECT_EQ(stepNames(), names({"m24", "w56", "k7", "k6", "k5", "k4", "k3", "k2", "k1", "k0", "m26", g(depthOf(1)).c_str(),
                                "m25", g(depthOf(2)).c_str()}));
}

TEST_F(ScheduleTest, RebuiltWhenAModulatorsTypeIndexOrAudioSourceChanges) {
  ProcessContext c = blockOf(64);
  master.beginBlock(c);
  EXPECT_FALSE(schedule().refresh(owners()));  // nothing changed since
  struct Case {
    const char* name;
    std::function<void(CairnboxDspModel&)> change;
  };
  const Case cases[] = {
      {"type None to Audio Follower", [](CairnboxDspModel& m) { setModulatorType(m, 4, ModulatorType::AudioFollower); }},
      {"index", [](CairnboxDspModel& m) { braidline::test::setRaw(m, m.modulators[4].getParameter(1), ParameterRawData::fromInt(3)); }},
      {"audio source", [](CairnboxDspModel& m) {
         m.modulatorAudioSources[4].requested = 1;
         m.takeInputSourceChanges();
       }},
  };
  for (const Case& t : cases) {
    t.change(*model);
    EXPECT_TRUE(schedule().refresh(owners())) << t.name;
    EXPECT_FALSE(schedule().refresh(owners())) << t.name;
  }
  // The follower listens to the instance's input ("Main"), not to the side input.
  EXPECT_EQ(std::vector<std::int32_t>(schedule().audioListeners(kSourceMain).begin(), schedule().audioListeners(kSourceMain).end()),
            (std::vector<std::int32_t>{4}));
  EXPECT_TRUE(schedule().audioListeners(kSourceExternal).empty());
}

// A knotlet leaving a lane on the audio side marks the routing for rebuilding, and nothing on the
// editor side raises the configuration counter for a removal: the next sub-block still rebuilds,
// so the routing lets go of the effect (which the main thread then releases) instead of keeping
// it alive and modulated until some later change.
TEST_F(ScheduleTest, AKnotletLeavingALaneLeavesTheRoutingAtTheNextSubBlock) {
  ASSERT_TRUE(braidline::test::registerTestKnotlets());
  RootContext root;
  CairnboxDspModel& m = *model;
  auto delay = boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId, u"Delayq", &root);
  m.lanes[0].knotlets.add(delay);
  m.markRoutingDirty();
  // Row 0: macro 1 -> the knotlet's parameter 0.
  ModulationDspModel& row = m.globals.row(0);
  braidline::test::setRaw(m, row.source(), ParameterRawData::fromInt(0xFFFF));
  braidline::test::setRaw(m, row.target(), ParameterRawData::fromInt(u'q'));
  braidline::test::setRaw(m, row.amount(), ParameterRawData::fromFloat(0.5f));
  DspParameter& version = m.globals.getParameter(GlobalsDspModel::ModulationConfigurationVersion);
  braidline::test::setRaw(m, version, ParameterRawData::fromInt(version.value.asInt() + 1));

  auto knotletGroups = [&] {
    int n = 0;
    for (const auto& s : schedule().steps())
      if (!s.isSource && s.first->knotlet) ++n;
    return n;
  };
  ProcessContext c = blockOf(64);
  master.beginBlock(c);
  ASSERT_EQ(knotletGroups(), 1);
  const long heldByTest = 1;
  EXPECT_GT(delay.use_count(), heldByTest);

  // What the synchroniser does with a removal record, between two sub-blocks.
  m.lanes[0].knotlets.removeInstance(delay);
  m.markRoutingDirty();
  master.beginBlock(c);
  EXPECT_EQ(knotletGroups(), 0);
  EXPECT_EQ(delay.use_count(), heldByTest);
  EXPECT_FALSE(schedule().refresh(owners()));
}

// A modulator DSP handed into its slot follows its model from the start of the next block on, so
// that the block's note events already see the model's settings and the legato switch.
TEST_F(ScheduleTest, EachBlockStartBindsTheHandedOverModulatorsToTheirModels) {
  CairnboxDspModel& m = *model;
  setModulatorType(m, 3, ModulatorType::Lfo);
  braidline::test::setRaw(m, m.modulators[3].getParameter(12), ParameterRawData::fromInt(0));  // "Fully Enabled" off
  braidline::test::setRaw(m, m.globals.getParameter(GlobalsDspModel::MonoLegato), ParameterRawData::fromInt(1));
  ModulatorDsp dsp(ModulatorType::Lfo, 1, 0, false, 48000.0f);
  EXPECT_TRUE(dsp.settings().enabled);  // its own defaults until bound
  DataSlotTransfer handed{&dsp, nullptr, nullptr};
  m.modulators[3].dsp.takeOver(handed);

  ProcessContext c = blockOf(64);
  master.beginBlock(c);
  EXPECT_EQ(&dsp.settings(), &m.modulatorSettings[3]);
  EXPECT_FALSE(dsp.settings().enabled);
  EXPECT_TRUE(m.legato);
  DataSlotTransfer none{nullptr, nullptr, nullptr};
  m.modulators[3].dsp.takeOver(none);
}

TEST_F(ScheduleTest, ARoutingOf200GroupsBuildsSafely) {
  CairnboxDspModel& m = *model;
  for (int slot = 0; slot < 32; ++slot) setModulatorType(m, slot, slot % 2 ? ModulatorType::Lfo : ModulatorType::Random);
  for (int r = 0; r < 100; ++r) {
    const int target = m.modulators[static_cast<std::size_t>((r + 1) % 32)].getParameter(4 + r / 32).index;
    route(m, r, 24 + r % 32, r < 96 ? target : laneGain(r - 96), 0.1f);
  }
  // More parameters updated from outside than the routing holds.
  for (int i = 0; i < 64; ++i) m.addUpdatedParameter(m.automation.slot(i).getParameter(0).index);
  for (int i = 0; i < 32; ++i) m.addUpdatedParameter(m.voiceInfo[0].histories[static_cast<std::size_t>(i)].getParameter(0).index);
  for (int i = 0; i < 8; ++i) m.addUpdatedParameter(m.macros[static_cast<std::size_t>(i)].getParameter(0).index);
  ProcessContext c = blockOf(64);
  master.beginBlock(c);

  int entries = 0;
  while (m.routingEntries()[static_cast<std::size_t>(entries)].targetKind != 0) ++entries;
  EXPECT_EQ(entries, 200);
  std::set<std::pair<int, int>> targets, groups;
  for (int i = 0; i < entries; ++i)
    targets.insert({m.routingEntries()[static_cast<std::size_t>(i)].targetKind, m.routingEntries()[static_cast<std::size_t>(i)].targetIndex});
  std::set<int> sources;
  for (const auto& s : schedule().steps()) {
    if (s.isSource)
      EXPECT_TRUE(sources.insert(s.source.sourceId).second);
    else
      EXPECT_TRUE(groups.insert({s.first->targetKind, s.first->targetIndex}).second);
  }
  EXPECT_EQ(groups, targets);
  EXPECT_EQ(sources.size(), 41u);
  // It runs for the first and the last voice slot.
  for (int voice : {0, 64}) braidline::evaluateSchedule(schedule(), blockOf(64), voice, nullptr, 64.0 / 48000.0);
}

// The master's schedule under its own names: cleared at construction, mapped to the model when the
// model is installed, built at the first block start and rebuilt only when something it was built
// from changed.
TEST_F(ScheduleTest, TheMastersScheduleStepsRunUnderCairnboxsNames) {
  EXPECT_EQ(schedule().sources(), &model->scheduledSources());
  EXPECT_TRUE(schedule().steps().empty());
  for (const auto& p : schedule().forwardPairs()) EXPECT_FALSE(p.forwarded);

  const auto plain = names({"k0", "w56", "k7", "k6", "k5", "k4", "k3", "k2", "k1"});
  ProcessContext c = blockOf(64);
  master.beginBlock(c);  // through rebuildIfChanged
  EXPECT_EQ(stepNames(), plain);
  EXPECT_FALSE(schedule().rebuildIfChanged(*model, owners(), nullptr));
  setModulatorType(*model, 2, ModulatorType::Lfo);
  EXPECT_TRUE(schedule().rebuildIfChanged(*model, owners(), nullptr));
  EXPECT_EQ(stepNames(), names({"m26", "w56", "k7", "k6", "k5", "k4", "k3", "k2", "k1", "k0"}));

  schedule().clear();
  EXPECT_TRUE(schedule().steps().empty());
  EXPECT_TRUE(schedule().rebuildIfChanged(*model, owners(), nullptr));  // cleared: builds again
  setModulatorType(*model, 2, ModulatorType::None);
  schedule().build(*model, owners(), nullptr);
  EXPECT_EQ(stepNames(), plain);

  // Another model given to a build: the schedule maps it first.
  auto other = std::make_unique<CairnboxDspModel>();
  setModulatorType(*other, 5, ModulatorType::Lfo);
  schedule().build(*other, owners(), nullptr);
  EXPECT_EQ(schedule().sources(), &other->scheduledSources());
  EXPECT_EQ(stepNames(), names({"m29", "w56", "k7", "k6", "k5", "k4", "k3", "k2", "k1", "k0"}));
  schedule().updateProxyMapping(model.get(), nullptr);
  EXPECT_EQ(schedule().sources(), &model->scheduledSources());
}

// A voice added to the master gets the next voice index, the rate and, once the model is
// installed, the schedule: its run appends each computed source's value to its own history and
// its display step enters it in the display record.
TEST(CairnboxMaster, AnAddedVoiceRunsTheScheduleAndPublishesItsValues) {
  auto model = std::make_unique<CairnboxDspModel>();
  CairnboxMasterDsp master{HostContext{HostVst2, nullptr, nullptr}};
  master.setParameterOwners(owners());
  const HostContext context{HostVst2, nullptr, nullptr};
  CairnboxDsp& first = master.addDsp(std::make_unique<CairnboxDsp>(true, context), 48000.0f);
  CairnboxDsp& second = master.addDsp(std::make_unique<CairnboxDsp>(true, context), 48000.0f);
  EXPECT_EQ(master.count(), 2);
  EXPECT_EQ(first.voiceIndex(), 0);
  EXPECT_EQ(second.voiceIndex(), 1);
  master.setDspModel(model.get());

  ProcessContext c = blockOf(64);
  master.beginBlock(c);
  second.evaluateModulation(c, 64.0 / 48000.0);
  EXPECT_EQ(model->voiceRings(1)[0].now, 64);  // macro 1's history of voice 1
  EXPECT_EQ(model->voiceRings(0)[0].now, 0);
  second.publishModulatorValues(false);
  ASSERT_EQ(master.display().voiceCount, 1);
  EXPECT_EQ(master.display().voices[0], 1);
  EXPECT_EQ(master.display().displayRow, -1);
}

TEST(CairnboxOwnerTable, MacrosAndModulatorsOwnTheirParameters) {
  fixtures::Instance i;
  const auto table = parameterOwnerTable(*i.model);
  ASSERT_EQ(table.size(), static_cast<std::size_t>(i.model->flatParameterCount()));
  CairnboxEditorModel& m = *i.model;
  EXPECT_EQ(table[static_cast<std::size_t>(m.macros[1].parameter(0)->index)], m.macros[1].source.id());
  EXPECT_EQ(table[static_cast<std::size_t>(m.modulators[2].parameter(6)->index)], m.modulators[2].source.id());
  EXPECT_EQ(table[static_cast<std::size_t>(m.lanes[0].gain.index)], -1);
  EXPECT_EQ(table[static_cast<std::size_t>(m.master.mainGain.index)], -1);
  // One table for the process.
  fixtures::Instance other;
  EXPECT_EQ(parameterOwnerTable(*other.model).data(), table.data());
}

TEST(CairnboxMaster, AFullDisplayStreamDropsEntriesAndProcessingGoesOn) {
  auto model = std::make_unique<CairnboxDspModel>();
  model->graphStream = DspGraphStream::create();
  CairnboxMasterDsp master{HostContext{HostVst2, nullptr, nullptr}};
  master.setParameterOwners(owners());
  master.setDspModel(model.get());
  for (int block = 0; block < 150; ++block) {
    ProcessContext c = blockOf(64);
    master.beginBlock(c);
    EXPECT_EQ(master.display().voiceCount, 0);
    EXPECT_EQ(master.display().displayRow, -1);
    master.endBlock(c);
  }
  // Nobody reads: 99 entries are held and the rest were dropped.
  EXPECT_EQ(model->graphStream->writable(), 0);
}

namespace {

// A Cairnbox voice behind a Host Proxy, as a host's lane builds it, driven sub-block by sub-block.
struct NestedVoice {
  boost::shared_ptr<hostproxy::HostProxyDspModel> proxy = boost::make_shared<hostproxy::HostProxyDspModel>();
  PluginComponents proxyParts;
  std::unique_ptr<CairnboxDspModel> model = std::make_unique<CairnboxDspModel>();
  std::unique_ptr<CairnboxMasterDsp> master;
  std::vector<float> left = std::vector<float>(64, 0.0f), right = std::vector<float>(64, 0.0f);
  std::vector<float> sideLeft = std::vector<float>(64, 0.5f), sideRight = std::vector<float>(64, 0.5f);
  StereoBlock side;

  NestedVoice() {
    proxyParts.dspModel = proxy;
    const HostContext context{HostKnotlet, nullptr, &proxyParts};
    master = std::make_unique<CairnboxMasterDsp>(context);
    master->setParameterOwners(owners());
    master->addVoice(std::make_unique<CairnboxDsp>(false, context), 48000.0f);
    master->setDspModel(model.get());
    side.set(sideLeft.data(), sideRight.data());
  }
  std::uint32_t proxyIndex(const DspParameter& p) {
    for (int i = 0; i < proxy->flatParameterCount(); ++i)
      if (&proxy->flatParameter(i) == &p) return static_cast<std::uint32_t>(i);
    return 0;
  }
  // The outer host routes one of its sources to the proxy parameter `target`.
  void routeOnProxy(std::uint32_t target) {
    ModulationDspModel& row = proxy->getGlobals().row(0);
    proxy->setParameterValue(0, ParameterRawData::fromInt(1));
    proxy->setParameterValue(proxyIndex(row.source()), ParameterRawData::fromInt(static_cast<std::int32_t>(0x0001u | 5u << 16)));
    proxy->setParameterValue(proxyIndex(row.target()), ParameterRawData::fromInt(static_cast<std::int32_t>(0xFFFFu | target << 16)));
    proxy->markRoutingDirty();
  }
  // One sub-block with a silent main input and the side input loud.
  void run(const float* hostModulation = nullptr, const float* hostModulationStart = nullptr) {
    ProcessContext c = blockOf(64);
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    c.main.set(left.data(), right.data());
    c.main.silent = true;
    c.auxInputs = &side;
    c.auxInputCount = 1;
    c.hostModulation = hostModulation;
    c.hostModulationStart = hostModulationStart;
    master->beginBlock(c);
    master->voice(0)->process(c);
    master->endBlock(c);
  }
};

}  // namespace

TEST(CairnboxNested, TheProxysMacro3DrivesOwnMacro3EverySubBlock) {
  NestedVoice n;
  const std::uint32_t proxyMacro3 = n.proxyIndex(n.proxy->getComponent(2 + 2).getParameter(0));
  n.routeOnProxy(proxyMacro3);
  std::vector<float> delayed(static_cast<std::size_t>(n.proxy->flatParameterCount()), 0.0f);
  std::vector<float> current(delayed.size(), 0.0f);
  for (float value : {0.25f, 0.6f, 0.1f, 0.9f}) {
    delayed[proxyMacro3] = current[proxyMacro3] = value;
    n.run(delayed.data(), current.data());
    EXPECT_NEAR(n.model->macros[2].getParameter(0).valueAsFloat(), value, 1e-6f);
    EXPECT_NEAR(n.model->macros[1].getParameter(0).valueAsFloat(), 0.0f, 1e-6f);  // not forwarded
  }
  const auto& pairs = n.master->schedule().forwardPairs();
  for (int i = 0; i < ModulationSchedule::kForwardPairs; ++i) EXPECT_EQ(pairs[static_cast<std::size_t>(i)].forwarded, i == 2) << i;
}

// The side input is the one the proxy's "External Input" selects; none, or one the block does
// not carry, is the silent zero block, so a voice with a silent main input falls silent.
TEST(CairnboxNested, ExternalInputSelectsTheSideInput) {
  struct Case {
    std::int32_t external;
    bool silent;
  };
  for (const Case& t : {Case{-1, true}, Case{0, false}, Case{1, true}, Case{6, true}}) {
    NestedVoice n;
    n.proxy->externalInput.requested = t.external;
    n.proxy->externalInput.takeChange();
    for (int i = 0; i < 4; ++i) n.run();
    EXPECT_EQ(n.master->voice(0)->silent(), t.silent) << t.external;
    for (float v : n.left) ASSERT_EQ(v, 0.0f);
  }
}
