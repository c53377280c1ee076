/*
 * Checks the walks that collect, reset and copy parameters and modulation routings over a
 * component model, then the busy signal of PreCalculator. GoogleTest builds a new fixture for
 * every test, so values and routings set in one test do not reach the next. The PreCalculator test
 * needs a started task queue, and it must drain the main queue before the last change can be seen.
 */
#include "TestEffectModel.h"

#include <corvessa/model/PreCalculator.h>
#include <corvessa/model/TreeWalks.h>

#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

namespace corvessa {
namespace {

using test::TestEffectModel;

struct Walks : ::testing::Test {
  // Declared before the model because the host context holds its address: members are destroyed in
  // reverse order, so root outlives the model.
  RootContext root;
  boost::shared_ptr<TestEffectModel> model =
      makeEditorModel<TestEffectModel>(test::testDescriptor(), HostContext{HostVst2, &root, nullptr});
};

TEST_F(Walks, CollectBySelection) {
  EXPECT_EQ(collectParameters(*model, true, true, true, true, true).size(), 623u);
  EXPECT_EQ(collectAllParameters(*model).size(), 623u);
  // Without the configuration: own 4 + Defaults 11.
  EXPECT_EQ(collectParameters(*model, true, true, true, true, false).size(), 15u);
  // Level 2 only, without the configuration: Gain, Mix, Mode, Enabled, Locked.
  const auto level2 = collectParameters(*model, true, false, true, false, false);
  ASSERT_EQ(level2.size(), 5u);
  EXPECT_EQ(level2[0]->getName(), L"Gain");
}

TEST_F(Walks, ResetToDefaultsNeverTouchesLevel0) {
  model->gain.setValue(3.0f, 2);
  model->defaultsModel.minimized.setValue(1, 2);
  model->defaultsModel.sampleRate.setValue(48000.0f, 2);
  model->globalsModel.slot(0).amount.setValue(0.5f, 2);
  // With both flags false, gain falls back to 0 while the slot amount and the two defaultsModel
  // values stay as set; resetAllParameters below clears amount and sampleRate too.
  EditorModel::resetToDefaults(*model, false, false);
  EXPECT_EQ(model->gain.getValue(), 0.0f);
  EXPECT_EQ(model->defaultsModel.minimized.getValue(), 1);
  EXPECT_EQ(model->globalsModel.slot(0).amount.getValue(), 0.5f);
  EXPECT_EQ(model->defaultsModel.sampleRate.getValue(), 48000.0f);
  resetAllParameters(*model);
  EXPECT_EQ(model->globalsModel.slot(0).amount.getValue(), 0.0f);
  EXPECT_EQ(model->defaultsModel.sampleRate.getValue(), 0.0f);
}

TEST_F(Walks, CopyModulationRoutingsDuplicatesOntoTheTarget) {
  // Gain (flat 1) is modulated; copy the model's own parameters' routings onto a like
  // component: here the model itself, so each routing is duplicated to the same target and
  // the existing slot is returned (no new slot).
  auto slot = model->addModulation({0xFFFF, 3}, {0xFFFF, 1});
  slot->amount.setValue(0.25f, 2);
  EXPECT_EQ(collectModulationsForComponent(*model).size(), 1u);
  // The map is keyed by packed source id: the routing from source 3 is found again under source 4
  // on the same target, with its amount of 0.25.
  copyModulationRoutings(*model, *model, {{ModulationSourceId{0xFFFF, 3}.packed(), ModulationSourceId{0xFFFF, 4}.packed()}});
  auto copy = model->findModulation({0xFFFF, 4}, {0xFFFF, 1});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->amount.getValue(), 0.25f);
}

struct QuickTask : Task {
  int run() override { return Done; }
};

TEST(PreCalculator, BusyRisesAtOnceAndFallsOnALaterTurn) {
  TaskQueue queue(false, 15);
  queue.start();
  PreCalculator pre;
  std::vector<bool> changes;
  EventTokenProvider owner;
  pre.busyChanged.then(owner.getEventToken(), [&] { changes.push_back(pre.isBusy()); });
  auto a = boost::make_shared<QuickTask>(), b = boost::make_shared<QuickTask>();
  pre.add(a, &queue);
  pre.add(b, &queue);
  // The main queue has not been drained yet, so the single entry was pushed inside add; the second
  // add finds the object already busy and reports nothing.
  EXPECT_EQ(changes, std::vector<bool>{true});
  EXPECT_TRUE(vl::dispatch::mainQueue().drainUntil([&] { return !pre.isBusy(); }, std::chrono::seconds(5)));
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace corvessa
