/*
 * Checks the controller against a real editor model: how lane latencies are aligned, which inputs
 * knotlets are offered, how the split frequencies are kept apart, and what names and state loading
 * yield. The fixture builds a fresh root, model and controller for each test and fills lanes with
 * delay knotlets of a chosen latency. Tests then change values or lanes and read the results back
 * from the model, so the order of the changes and their flags matter.
 */
#include "StateFixtures.h"
#include "TestKnotlets.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/UndoHandler.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::braidline;

namespace {

// The root is declared first because the model and the controller are given its address; members
// are destroyed in reverse, so it outlives the fixture's hold on both.
struct ControllerTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(braidline::test::registerTestKnotlets()); }

  // Lanes are counted from 1 here, while model->lanes counts from 0. The latency is set before the
  // knotlet joins the list, so the lane sees the final value when it is added.
  boost::shared_ptr<KnotletInstance> addDelay(int lane, std::int32_t latency) {
    MasterKnotletList& list = model->lanes[static_cast<std::size_t>(lane - 1)].knotlets;
    // next gives every knotlet of a test its own name: Delaya, Delayb and so on.
    auto k = boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId,
                                                 u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + next++)), &root);
    static_cast<braidline::test::DelayKnotletModel&>(*k->getDspModel()).setLatency(latency);
    k->getEditorModel()->defaults().latency.setValue(latency, ChangeFlags::Interactive);  // as its link reports it
    list.add(k);
    return k;
  }
  // Values are normalized, and the list may be shorter than four; the remaining splits then keep
  // theirs. Values out of order survive until the load ends.
  void setSplits(std::initializer_list<float> values) {
    int i = 0;
    // As a state read sets them: the ordering waits for the read to end.
    model->loadBegin.fire(*model, 1);
    for (float v : values) model->splitFrequency[static_cast<std::size_t>(i++)].setNormalized(v, ChangeFlags::FromState);
    model->loadEnd.fire(*model, 1);
  }
  float split(int i) { return model->splitFrequency[static_cast<std::size_t>(i)].getNormalized(); }

  RootContext root;
  int next = 0;
  boost::shared_ptr<BraidlineEditorModel> model =
      makeEditorModel<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<BraidlineController> controller =
      makeController<BraidlineController>(model, HostContext{HostVst2, &root, nullptr});
};

}  // namespace

// Lane 6 runs ahead of the bands, so its 64 samples are the offset at which all five start. The
// longest band, Lane 2, has 100; the others wait for it, Lane 4 for 100 - 30 = 70. Lane 7
// therefore starts at 64 + 100 = 164, which is also the total since it is empty.
TEST_F(ControllerTest, LanesAreAlignedToTheLongestBand) {
  addDelay(6, 64);
  addDelay(2, 100);
  addDelay(4, 30);
  controller->updateLatency();
  EXPECT_EQ(model->lanes[5].gto.getValue(), 0);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(model->lanes[static_cast<std::size_t>(k)].gto.getValue(), 64) << k;
  const int delays[5] = {100, 0, 100, 70, 100};
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(model->lanes[static_cast<std::size_t>(k)].latencyCompensationDelay.getValue(), delays[k]) << k;
  EXPECT_EQ(model->lanes[6].gto.getValue(), 164);
  EXPECT_EQ(model->lanes[6].latencyCompensationDelay.getValue(), 0);
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 164);
}

// Once only a state load moved the lanes: effects added or removed in the editor left the band
// lanes uncompensated and the host told the old latency.
TEST_F(ControllerTest, EffectsAddedOrRemovedOutsideALoadRealignTheLanes) {
  addDelay(6, 64);
  addDelay(2, 100);
  const auto band4 = addDelay(4, 30);
  const int delays[5] = {100, 0, 100, 70, 100};
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(model->lanes[static_cast<std::size_t>(k)].latencyCompensationDelay.getValue(), delays[k]) << k;
  EXPECT_EQ(model->lanes[6].gto.getValue(), 164);
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 164);
  // Without Lane 2's effect the longest band is Lane 4 with 30: it waits for nothing, the others
  // for 30, and the total is 64 + 30 = 94. Removing Lane 4's as well leaves the 64 of Lane 6.
  model->lanes[1].knotlets.remove(0);
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(model->lanes[static_cast<std::size_t>(k)].latencyCompensationDelay.getValue(), k == 3 ? 0 : 30) << k;
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 94);
  model->lanes[3].knotlets.removeInstance(band4);
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 64);
}

TEST_F(ControllerTest, EmptyLanesHaveNoLatency) {
  // The instance's own offset is passed on to the lanes but is not latency of its own: Lane 7
  // starts at 1000 while the reported latency stays 0.
  model->gto.setValue(1000, ChangeFlags::Interactive);
  controller->updateLatency();
  for (auto& lane : model->lanes) EXPECT_EQ(lane.latencyCompensationDelay.getValue(), 0);
  EXPECT_EQ(model->lanes[6].gto.getValue(), 1000);
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 0);
}

TEST_F(ControllerTest, KnotletsAreOfferedTheInputsOfTheirLane) {
  EXPECT_EQ(controller->preSplitInputs()->size(), 1u);
  EXPECT_EQ(controller->preSplitInputs()->front(), (InputSourceOption{L"External", 0x00657874, 0, true}));
  const wchar_t* names[7] = {L"Main", L"External", L"Band 1", L"Band 2", L"Band 3", L"Band 4", L"Band 5"};
  const std::int32_t ids[7] = {0x6D61696E, 0x00657874, 0x62643030, 0x62643031, 0x62643032, 0x62643033, 0x62643034};
  // An option's index is not its place in the list: Main comes first but has index 1, and External
  // second with index 0.
  const std::int32_t indexes[7] = {1, 0, 2, 3, 4, 5, 6};
  for (const auto& list : {controller->bandLaneInputs(), controller->postSumInputs()}) {
    ASSERT_EQ(list->size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ((*list)[i], (InputSourceOption{names[i], ids[i], indexes[i], true}));
  }
  // Equal contents, yet two separate lists.
  EXPECT_NE(controller->bandLaneInputs(), controller->postSumInputs());
  // A knotlet in Lane 6 gets the one-entry list; Lane 2 and Lane 7 the seven.
  // The knotlet's slot lists its own fixed options, then the lane's inputs.
  struct Case { int lane; std::size_t count; const wchar_t* last; };
  std::size_t fixed = 0;
  // Lane 6 has to be the first case: its single lane input is subtracted to find how many fixed
  // options the slot has, and the later cases build on that number.
  for (const Case c : {Case{6, 1, L"External"}, Case{2, 7, L"Band 5"}, Case{7, 7, L"Band 5"}}) {
    auto k = addDelay(c.lane, 0);
    ASSERT_GT(k->getEditorModel()->inputSourceSlotCount(), 0);
    const auto inputs = k->getEditorModel()->inputSourceSlot(0)->options();
    ASSERT_TRUE(inputs);
    if (c.lane == 6) fixed = inputs->size() - 1;
    EXPECT_EQ(inputs->size(), fixed + c.count) << c.lane;
    EXPECT_EQ(inputs->back().name, c.last) << c.lane;
  }
}

// One change on the model has to reach all seven lanes, Lanes 6 and 7 as well as the bands.
TEST_F(ControllerTest, VoiceCountReachesEveryLane) {
  model->defaultsModel.voiceCount.setValue(4, ChangeFlags::Interactive);
  for (auto& lane : model->lanes) EXPECT_EQ(lane.knotlets.getVoiceCount(), 4);
}

TEST_F(ControllerTest, SplitsStayInOrder) {
  setSplits({0.30f, 0.40f, 0.60f, 0.90f});
  // Neighbours keep a distance of 0.014. Split 2 may move between 0.30 + 0.014 and 0.60 - 0.014,
  // so 0.31 ends at 0.314 and 0.95 at 0.586.
  model->splitFrequency[1].setNormalized(0.31f, ChangeFlags::Interactive);
  EXPECT_NEAR(split(1), 0.314f, 1e-5);
  model->splitFrequency[1].setNormalized(0.95f, ChangeFlags::Interactive);
  EXPECT_NEAR(split(1), 0.60f - 0.014f, 1e-5);

  // Only Lane 1 and Lane 3 on: one boundary, at Split 1, free between 0 and 1.
  model->lanes[1].enabled.setValue(0, ChangeFlags::Interactive);
  model->lanes[3].enabled.setValue(0, ChangeFlags::Interactive);
  model->lanes[4].enabled.setValue(0, ChangeFlags::Interactive);
  // These values fall from split to split, but with a single boundary there is nothing to order,
  // so the unused splits must keep them.
  setSplits({0.30f, 0.20f, 0.10f, 0.05f});
  model->splitFrequency[0].setNormalized(0.97f, ChangeFlags::Interactive);
  EXPECT_NEAR(split(0), 0.97f, 1e-6);
  EXPECT_NEAR(split(1), 0.20f, 1e-6);
  EXPECT_NEAR(split(3), 0.05f, 1e-6);
}

// Four equal splits have to end at least 0.014 apart. They spread to both sides, the first below
// 0.5 and the last above it, instead of being pushed one way.
TEST_F(ControllerTest, EqualSplitsSpreadGraduallyWhenABandSwitches) {
  setSplits({0.5f, 0.5f, 0.5f, 0.5f});
  // Switching Lane 5 off and on runs the full ordering with all five bands on at the end.
  model->lanes[4].enabled.setValue(0, ChangeFlags::FromState);
  model->lanes[4].enabled.setValue(1, ChangeFlags::Interactive);
  for (int j = 0; j < 3; ++j) EXPECT_GE(split(j + 1) - split(j), 0.014f - 1e-5f) << j;
  EXPECT_LT(split(0), 0.5f);
  EXPECT_GT(split(3), 0.5f);
}

// With lo above hi no value fits. One between them, 0.505, goes to their middle, (0.514 + 0.496) /
// 2 = 0.505; one from above, 0.52, stops at hi; one from below, 0.40, stops at lo.
TEST_F(ControllerTest, SplitTargetCases) {
  // Neighbours 0.5 and 0.51 leave no room for Split 2: lo 0.514 > hi 0.496.
  struct Case { float value; float expected; };
  for (const Case c : {Case{0.505f, 0.505f}, Case{0.52f, 0.496f}, Case{0.40f, 0.514f}}) {
    setSplits({0.5f, c.value + 0.001f, 0.51f, 0.9f});
    // Puts the split 0.001 away from the value under test once the load's ordering is over, so the
    // interactive set below is a real change from a known start.
    model->splitFrequency[1].setNormalized(c.value + 0.001f, ChangeFlags::FromState);
    model->splitFrequency[1].setNormalized(c.value, ChangeFlags::Interactive);
    EXPECT_NEAR(split(1), c.value > 0.496f && c.value < 0.514f ? (0.514f + 0.496f) / 2 : c.expected, 1e-5) << c.value;
  }
}

// In rawParameter's numbering 2 is the second split and 5 the DSP latency. Only the split gets the
// scale, and retargeting the slot must bring the multiplier back to 1.
TEST_F(ControllerTest, ModulationOfSplitsIsScaled) {
  EXPECT_FLOAT_EQ(splitModulationMultiplier(), 1.3082402f);
  ModulationEditorModel& slot = model->globalsModel.slot(4);
  slot.target.setValue({0xFFFF, 2}, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(slot.multiplier.getValue(), 1.3082402f);
  slot.target.setValue({0xFFFF, 5}, ChangeFlags::Interactive);
  EXPECT_EQ(slot.multiplier.getValue(), 1.0f);
}

TEST_F(ControllerTest, NamesAndAnswers) {
  EXPECT_EQ(controller->getPluginName(), L"Braidline");
  EXPECT_EQ(controller->getDefaultPresetFolder(), (std::vector<std::wstring>{L"factory", L"Mixing"}));
  EXPECT_TRUE(controller->hasPresetMetadata());
  EXPECT_TRUE(controller->getAutomationController());
  EXPECT_TRUE(controller->getModulatorController());
  // A macro that still has its numbered name is shown as it is; a renamed one gets its number in
  // front, so it can still be found by position.
  model->macros[4].value.setName(L"Macro 5");
  EXPECT_EQ(controller->getParameterDisplayName(model->macros[4].value), L"Macro 5");
  model->macros[4].value.setName(L"Air");
  EXPECT_EQ(controller->getParameterDisplayName(model->macros[4].value), L"5: Air");
  // Numbers run on from the sources to the outputs: index 2 is 3 among the sources but 12 among
  // the outputs.
  EXPECT_EQ(controller->getParameterDisplayName(model->legacyMidi.sources[2].value), L"MIDI > Unused 3");
  EXPECT_EQ(controller->getParameterDisplayName(model->legacyMidi.outputs[2].value), L"MIDI > Unused 12");
  EXPECT_FALSE(controller->getDspParameter(model->flatParameter(0)));
}

// Hosted as a knotlet, the controller offers no automation, yet updating the latency must still
// work and give 0 for empty lanes.
TEST(BraidlineControllerInLane, HasNoAutomationController) {
  RootContext root;
  auto model = makeEditorModel<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostKnotlet, &root, nullptr});
  auto controller = makeController<BraidlineController>(model, HostContext{HostKnotlet, &root, nullptr});
  EXPECT_FALSE(controller->getAutomationController());
  controller->updateLatency();
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 0);
}

// An old whole state names its preset file in front; taking it is part of the load, so it adds no
// undo step of its own and the file is announced once, when the load ends.
TEST(BraidlineControllerState, OldWholeStateTakesItsPresetFileWithoutAnUndoStepOrEvent) {
  RootContext root{boost::make_shared<UndoHandler>()};
  auto model = makeEditorModel<BraidlineEditorModel>(statefixtures::descriptor(), HostContext{HostVst2, &root, nullptr});
  auto controller = makeController<BraidlineController>(model, HostContext{HostVst2, &root, nullptr});
  root.setMainController(controller);
  controller->setModelAttached(true);
  UndoHandler& undo = *root.getUndoHandler();
  // Drops whatever the set-up recorded, so the steps counted at the end come from the load alone.
  undo.clear();
  int fired = 0;
  auto token = boost::make_shared<int>(0);
  controller->presetFileChanged.thenPlain(token, [&] { ++fired; });

  const int version = BraidlineEditorModel::kModelVersion;
  std::string bytes;
  // The fields are read in sequence, so they must be written in this order: format, version,
  // preset file, metadata, edited flag, then the state itself.
  statefixtures::put(bytes, 1);  // format 1: no level word
  statefixtures::put(bytes, static_cast<std::uint32_t>(version));
  std::ostringstream front;
  writeStringToStream(L"/presets/Warm Bands.vlp", front);  // the preset-file record
  writeStringToStream(L"", front);                         // metadata
  bytes += front.str();
  bytes += '\0';  // not edited
  bytes += statefixtures::craft(version, 1, 1, true, {});
  std::istringstream in(bytes);
  ASSERT_TRUE(controller->loadState(in, true));

  // The name is the file's own, without folder or extension.
  EXPECT_EQ(controller->getPresetFile().name, L"Warm Bands");
  EXPECT_EQ(fired, 1);
  // The load is at most one step of its own; the record adds none.
  EXPECT_LE(undo.undoSteps().size(), 1u);
  for (const UndoStep& step : undo.undoSteps()) EXPECT_NE(step.operation.getName(), L"Change preset file");
}
