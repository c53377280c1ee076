/*
 * Checks the controller by its visible results: latency totals and compensation delays, the inputs
 * offered to knotlets, names, bindings and the link to a Host Proxy. The fixture builds a root
 * context, a model and a controller over it; tests fill lanes with delay knotlets of known latency
 * and read back what the controller wrote to the model. Lanes in sequence add up their latencies,
 * while lanes joined by routing switches count as one group with its longest latency. A second
 * struct builds the same pair nested behind a proxy.
 */
#include "CairnboxFixtures.h"
#include "TestKnotlets.h"

#include <corvessa/cairnbox/CairnboxDsp.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletInstance.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::cairnbox;
using namespace corvessa::cairnbox::fixtures;

namespace {

// A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on without
// its delay knotlets registered.
struct ControllerTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(braidline::test::registerTestKnotlets()); }

  // Lanes are numbered from 1 here. The latency is set before the knotlet joins the lane, so the
  // add already carries the final value; the returned pointer lets a test change it later.
  boost::shared_ptr<KnotletInstance> addDelay(int lane, std::int32_t latency) {
    auto k = boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId,
                                                 u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + next++)), &root);
    static_cast<braidline::test::DelayKnotletModel&>(*k->getDspModel()).setLatency(latency);
    k->getEditorModel()->defaults().latency.setValue(latency, ChangeFlags::Interactive);  // as its link reports it
    model->lanes[static_cast<std::size_t>(lane - 1)].knotlets.add(k);
    return k;
  }
  // Position in the list is the lane. A 0 leaves that lane empty instead of adding a knotlet
  // without latency, so {10, 0, 30} fills lanes 1 and 3.
  void setChains(std::initializer_list<int> latencies) {
    int lane = 1;
    for (int l : latencies) {
      if (l != 0) addDelay(lane, l);
      ++lane;
    }
  }
  void expectDelays(std::initializer_list<int> delays) {
    int lane = 0;
    for (int d : delays) {
      // The index counts from 0, but a failure prints the lane number from 1.
      EXPECT_EQ(model->lanes[static_cast<std::size_t>(lane)].latencyCompensationDelay.getValue(), d) << lane + 1;
      ++lane;
    }
  }

  // Members are built in this order and destroyed in reverse. Model and controller are given the
  // address of root, and the controller is made from the model, so the order must stay.
  RootContext root;
  int next = 0;
  boost::shared_ptr<CairnboxEditorModel> model =
      makeEditorModel<CairnboxEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<CairnboxController> controller =
      makeController<CairnboxController>(model, HostContext{HostVst2, &root, nullptr});
};

// A Cairnbox nested behind a Host Proxy in another host's lane.
struct NestedController {
  RootContext root;
  // The proxy comes before model and controller because the contexts of both carry its address.
  PluginComponents proxy = hostproxy::createHostProxy(HostContext{HostKnotlet, &root, nullptr});
  boost::shared_ptr<CairnboxEditorModel> model =
      makeEditorModel<CairnboxEditorModel>(descriptor(), HostContext{HostKnotlet, &root, &proxy});
  boost::shared_ptr<CairnboxController> controller =
      makeController<CairnboxController>(model, HostContext{HostKnotlet, &root, &proxy});
  hostproxy::HostProxyEditorModel& proxyModel() { return static_cast<hostproxy::HostProxyEditorModel&>(*proxy.editorModel); }
  // An aliasing shared_ptr: it points at the parameter but shares ownership of the proxy's editor
  // model, which therefore stays alive as long as the pointer does.
  boost::shared_ptr<ParameterBase> proxyParameter(ParameterBase& p) { return {proxy.editorModel, &p}; }
};

}  // namespace

// With empty lanes the start time of 1000 reaches all lanes unchanged, as nothing in front of them
// adds latency.
TEST_F(ControllerTest, AFreshInstanceHasNoLatency) {
  model->gto.setValue(1000, ChangeFlags::Interactive);
  controller->updateLatency();
  for (auto& lane : model->lanes) {
    EXPECT_EQ(lane.gto.getValue(), 1000);
    EXPECT_EQ(lane.latencyCompensationDelay.getValue(), 0);
  }
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 0);
}

// Routings 1-2 and 2-3 join lanes 1 to 3 into one group, whose longest latency is 30. Lane 1 waits
// 30 - 10 = 20, empty lane 2 waits 30 and lane 3 nothing.
TEST_F(ControllerTest, ParallelLanesAreAlignedToTheLongest) {
  model->gto.setValue(1000, ChangeFlags::Interactive);
  setChains({10, 0, 30, 0, 0, 5, 0});
  model->routing[0].setValue(1, ChangeFlags::Interactive);
  model->routing[1].setValue(1, ChangeFlags::Interactive);
  controller->updateLatency();
  expectDelays({20, 30, 0, 0, 0, 0, 0});
  // Lanes of a group share one start. Lane 4 starts after the group at 1000 + 30, and lane 7 after
  // lane 6's 5 more, at 1035; the total is 30 + 5 = 35.
  const int starts[7] = {1000, 1000, 1000, 1030, 1030, 1030, 1035};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(model->lanes[static_cast<std::size_t>(i)].gto.getValue(), starts[i]) << i + 1;
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 35);
}

// One group of seven: the total is the longest latency, 128, not the sum of 192, and lane 2 waits
// 128 - 64 = 64.
TEST_F(ControllerTest, AllLanesInParallel) {
  setChains({0, 64, 0, 0, 0, 0, 128});
  for (auto& r : model->routing) r.setValue(1, ChangeFlags::Interactive);
  controller->updateLatency();
  expectDelays({128, 64, 128, 128, 128, 128, 0});
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 128);
}

TEST_F(ControllerTest, ARoutingChangeUpdatesTheLatency) {
  root.setMainController(controller);
  setChains({0, 0, 0, 0, 0, 64, 128});
  controller->updateLatency();
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 192);
  // Joins lanes 6 and 7, so 64 + 128 = 192 becomes max(64, 128) = 128. The new total has to be
  // there without a call of updateLatency().
  model->routing[5].setValue(1, ChangeFlags::Interactive);
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 128);
  // Inside a change batch the update waits for its end.
  model->beginChangeBatch();
  model->routing[5].setValue(0, ChangeFlags::Interactive);
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 128);
  model->endChangeBatch();
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 192);
}

// Once only a state load or a routing change moved the lanes: an effect added in the editor left
// the host told the old latency and the other lanes uncompensated.
TEST_F(ControllerTest, AnEffectAddedOrRemovedOutsideALoadMovesTheLatency) {
  // No call of updateLatency() in this test: adding, removing and changing knotlets must each
  // trigger the update. Lanes 1 and 2 end up parallel, so lane 2 waits 30 - 10 = 20.
  addDelay(1, 30);
  addDelay(2, 10);
  model->routing[0].setValue(1, ChangeFlags::Interactive);
  expectDelays({0, 20, 0, 0, 0, 0, 0});
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 30);
  // Lane 7 follows the group in sequence, so it starts at 30 and the total becomes 30 + 64 = 94.
  const auto late = addDelay(7, 64);
  EXPECT_EQ(model->lanes[6].gto.getValue(), 30);
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 94);
  // Lane 1 is now empty but still in the group, whose longest latency drops to 10. Lane 1
  // therefore waits 10, and the total is 10 + 64 = 74.
  model->lanes[0].knotlets.remove(0);
  expectDelays({10, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 74);
  // An effect whose own latency changes moves everything after it.
  late->getEditorModel()->defaults().latency.setValue(100, ChangeFlags::Interactive);
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 110);
  // Inside a change batch the update waits for its end.
  model->beginChangeBatch();
  // Lane 3 runs in sequence, so its 5 adds to 10 + 100 once the batch ends.
  addDelay(3, 5);
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 110);
  model->endChangeBatch();
  EXPECT_EQ(model->defaultsModel.latency.getValue(), 115);
}

TEST_F(ControllerTest, KnotletsAreOfferedExternalAndMain) {
  const auto& inputs = *controller->publishedInputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0], (InputSourceOption{L"External", 0x00657874, 0, true}));
  EXPECT_EQ(inputs[1], (InputSourceOption{L"Main", 0x6D61696E, 1, true}));
  // The first and the last lane stand for the rest; the latency of 0 is irrelevant here.
  for (int lane : {1, 7}) {
    auto k = addDelay(lane, 0);
    ASSERT_GT(k->getEditorModel()->inputSourceSlotCount(), 0);
    const auto options = k->getEditorModel()->inputSourceSlot(0)->options();
    ASSERT_TRUE(options);
    ASSERT_GE(options->size(), 2u);
    // Only the last two options are compared, since the list may begin with others. The ASSERT on
    // the size keeps size() - 2 from wrapping around.
    EXPECT_EQ((*options)[options->size() - 2].name, L"External") << lane;
    EXPECT_EQ(options->back().name, L"Main") << lane;
  }
}

TEST_F(ControllerTest, VoiceCountReachesEveryLane) {
  model->defaultsModel.voiceCount.setValue(4, ChangeFlags::Interactive);
  for (auto& lane : model->lanes) EXPECT_EQ(lane.knotlets.getVoiceCount(), 4);
}

TEST_F(ControllerTest, NamesAndAnswers) {
  EXPECT_EQ(controller->getPluginName(), L"Cairnbox");
  EXPECT_EQ(controller->getDefaultPresetFolder(), (std::vector<std::wstring>{L"factory", L"Examples"}));
  EXPECT_TRUE(controller->hasPresetMetadata());
  EXPECT_TRUE(controller->getAutomationController());
  EXPECT_TRUE(controller->getModulatorController());
  // A macro that still has its default name is shown as it is; a name of its own gets the macro's
  // number, index + 1, in front.
  model->macros[2].value.setName(L"Macro 3");
  EXPECT_EQ(controller->getParameterDisplayName(model->macros[2].value), L"Macro 3");
  model->macros[2].value.setName(L"Bass");
  EXPECT_EQ(controller->getParameterDisplayName(model->macros[2].value), L"3: Bass");
  // The outputs continue the numbering of the sources: sources[2] is 3, while outputs[0] is
  // already 10.
  EXPECT_EQ(controller->getParameterDisplayName(model->legacyMidi.sources[2].value), L"MIDI > Unused 3");
  EXPECT_EQ(controller->getParameterDisplayName(model->legacyMidi.outputs[0].value), L"MIDI > Unused 10");
  EXPECT_EQ(controller->getParameterDisplayName(model->lanes[1].gain), L"Lane 2 > Gain");
  // Without a Host Proxy nothing is proxied.
  EXPECT_FALSE(controller->getDspParameter(model->flatParameter(kMainGain)));
  // The master DSP holds one voice per "Voice Count".
  auto master = boost::dynamic_pointer_cast<CairnboxMasterDsp>(controller->createMasterDsp(44100.0f));
  // The cast gives null if the controller made another type of master, which would crash the count
  // below.
  ASSERT_TRUE(master);
  EXPECT_EQ(master->count(), model->defaultsModel.voiceCount.getValue());
}

TEST(CairnboxBindings, ModAndPitchWheelAreBound) {
  RootContext root;
  auto model = makeEditorModel<CairnboxEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});
  model->midiBindings = boost::make_shared<MidiBindings>(L"CairnboxControllerTest");
  // Controller 1 is given to parameter 5 before the controller object exists. Making that object
  // moves it to the mod wheel, so parameter 5 ends without a binding, reported as -1.
  model->midiBindings->bind(1, 5);
  auto controller = makeController<CairnboxController>(model, HostContext{HostVst2, &root, nullptr});
  EXPECT_EQ(model->midiBindings->getControllerForParameter(model->midi.modWheel.modWheel.index), 1);
  // 128 lies just past the MIDI controller numbers 0 to 127, so the pitch wheel takes none of
  // them.
  EXPECT_EQ(model->midiBindings->getControllerForParameter(model->midi.pitchWheel.index), 128);
  EXPECT_EQ(model->midiBindings->getControllerForParameter(5), -1);
}

// Each side counts its change events. One set on the proxy must give exactly one event on each
// side; a value sent back as a further change would raise a count to 2.
TEST(CairnboxProxyLink, ValuesFollowBothWaysWithoutEcho) {
  NestedController n;
  // Unlike the instance in a VST2 host above, a nested one has no automation controller.
  EXPECT_FALSE(n.controller->getAutomationController());
  int proxyChanges = 0, ownChanges = 0;
  auto token = boost::make_shared<int>(0);
  n.proxyModel().gain.changedEvent.then(token, [&](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
    ++proxyChanges;
  }, ChangeFlags::All);
  n.model->master.mainGain.changedEvent.then(token, [&](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
    ++ownChanges;
  }, ChangeFlags::All);
  n.proxyModel().gain.setValue(0.5f, ChangeFlags::Interactive);
  EXPECT_EQ(n.model->master.mainGain.getValue(), 0.5f);
  EXPECT_EQ(proxyChanges, 1);
  EXPECT_EQ(ownChanges, 1);
  n.model->master.mainMix.setValue(0.25f, ChangeFlags::Interactive);
  EXPECT_EQ(n.proxyModel().mix.getValue(), 0.25f);
  n.proxyModel().macros[2].value.setValue(0.75f, ChangeFlags::Interactive);
  EXPECT_EQ(n.model->macros[2].value.getValue(), 0.75f);
  n.model->macros[5].value.setValue(0.5f, ChangeFlags::Interactive);
  EXPECT_EQ(n.proxyModel().macros[5].value.getValue(), 0.5f);
  n.model->master.mainGain.setValue(0.8f, ChangeFlags::ModulationOnly);  // modulation is not mirrored
  // The proxy keeps the 0.5 set earlier, although the own gain was moved to 0.8.
  EXPECT_EQ(n.proxyModel().gain.getValue(), 0.5f);
}

TEST(CairnboxProxyLink, GesturesNamesAndProxiedParameters) {
  NestedController n;
  EXPECT_EQ(n.proxyModel().macros[0].value.getName(), n.model->macros[0].source.name());
  int begins = 0, ends = 0;
  auto token = boost::make_shared<int>(0);
  n.model->master.mainGain.editBeginEvent.then(token, [&](const ParameterBase&) { ++begins; });
  n.model->master.mainGain.editEndEvent.then(token, [&](const ParameterBase&) { ++ends; });
  n.proxyModel().gain.beginEdit();
  EXPECT_EQ(begins, 1);
  EXPECT_TRUE(n.model->master.mainGain.editing);
  n.proxyModel().gain.endEdit();
  EXPECT_EQ(ends, 1);
  // This gesture starts on the own parameter and raises begins to 2, so the proxy's begin on the
  // next line meets one already open.
  n.model->master.mainGain.beginEdit();
  n.proxyModel().gain.beginEdit();
  EXPECT_EQ(begins, 2);  // already in a gesture: nothing more
  n.model->macros[1].name.setValue(L"Drive", ChangeFlags::Interactive);
  EXPECT_EQ(n.proxyModel().macros[1].value.getName(), L"Drive");
  // Maps proxy parameters back to the host's own ones. The proxy's gto has no such counterpart, so
  // null is the expected answer there.
  struct Case { ParameterBase* proxy; ParameterBase* own; };
  for (const Case c : {Case{&n.proxyModel().gain, &n.model->master.mainGain}, Case{&n.proxyModel().mix, &n.model->master.mainMix},
                       Case{&n.proxyModel().macros[4].value, &n.model->macros[4].value}, Case{&n.proxyModel().gto, nullptr}})
    EXPECT_EQ(n.controller->getDspParameter(n.proxyParameter(*c.proxy)).get(), c.own);
}
