#include "StateSupport.h"
#include "TestEffectDspModel.h"

#include <corvessa/dsp/BlockDriver.h>
#include <corvessa/dsp/Dsp.h>
#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

using namespace corvessa;
using namespace corvessa::test;

// Counts allocations made by a thread while it has asked for counting (the audio loop below).
namespace {
thread_local bool countAllocations = false;
std::atomic<int> audioAllocations{0};
std::atomic<int> audioFrees{0};
}  // namespace

// The replaced operators pair malloc with free throughout; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (countAllocations) audioAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (countAllocations && p != nullptr) audioFrees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int kGain = 1;  // flat index of "Gain" in both models
constexpr int kMix = 2;

std::uint32_t bits(float f) { return ParameterRawData::fromFloat(f).bits; }

struct SyncFixture : ::testing::Test {
  Instance instance;
  boost::shared_ptr<TestEffectDspModel> dsp = boost::make_shared<TestEffectDspModel>();
  ModelSynchronizer sync;

  // One audio block: the block-start copy of the completed batches, then the queues.
  void block(std::int32_t frames = 64) {
    sync.getChangeBatch()->markProcessed();
    sync.processQueues(frames);
    dsp->processParameterChanges(static_cast<std::uint32_t>(frames));
  }
  float dspValue(int i) { return dsp->flatParameter(i).value.asFloat(); }
};

TEST_F(SyncFixture, InitialValuesArriveWithTheFirstBlock) {
  ASSERT_EQ(dsp->flatParameterCount(), instance.model->flatParameterCount());
  instance.model->gain.setValue(5.0f, ChangeFlags::Interactive);
  sync.init(instance.model, dsp);
  EXPECT_EQ(instance.model->getSynchronizer(), &sync);
  EXPECT_FLOAT_EQ(dspValue(kGain), 0.0f);  // init applies none of them
  block();
  EXPECT_FLOAT_EQ(dspValue(kGain), 5.0f);
  EXPECT_FLOAT_EQ(dspValue(kMix), 0.5f);
  EXPECT_EQ(sync.getRawValue(kGain), bits(5.0f));
}

TEST_F(SyncFixture, ABatchArrivesWholeInTheBlockAfterItEnded) {
  sync.init(instance.model, dsp);
  block();
  instance.model->beginChangeBatch();
  sync.pushParameterToDsp(kGain, bits(1.0f), PushMode::EditingThread);
  sync.pushParameterToDsp(kGain, bits(2.0f), PushMode::EditingThread);
  block();
  EXPECT_FLOAT_EQ(dspValue(kGain), 0.0f);
  instance.model->endChangeBatch();
  // A later change of its own batch waits behind it too.
  sync.pushParameterToDsp(kMix, bits(0.9f), PushMode::EditingThread);
  sync.processQueues(64);  // no new block-start copy yet
  EXPECT_FLOAT_EQ(dspValue(kGain), 0.0f);
  block();
  EXPECT_FLOAT_EQ(dspValue(kGain), 2.0f);
  EXPECT_FLOAT_EQ(dspValue(kMix), 0.9f);
}

TEST_F(SyncFixture, HostValuesAreQueuedForTheNextBlock) {
  sync.init(instance.model, dsp);
  block();
  sync.pushParameterToDsp(kGain, bits(3.0f), PushMode::Host);
  EXPECT_EQ(sync.getRawValue(kGain), bits(3.0f));
  EXPECT_FLOAT_EQ(dspValue(kGain), 0.0f);
  sync.getChangeBatch()->markProcessed();
  sync.processQueues(64);
  EXPECT_EQ(dsp->pendingChangeCount(), 1u);
  dsp->processParameterChanges(64);
  dsp->processParameterChanges(64);
  EXPECT_NEAR(dspValue(kGain), 3.0f, 1e-5f);
}

TEST_F(SyncFixture, EditorSideValuesFromOtherThreadsWaitForPoll) {
  sync.init(instance.model, dsp);
  // On the owner thread a host value is applied at once, with flags 1.
  std::uint32_t seenFlags = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  instance.model->gain.changedEvent.then(
      token, [&](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t f) { seenFlags = f; }, 0xFFFFFFFF);
  sync.pushParameterToEditor(kGain, bits(4.0f), PushMode::Host);
  EXPECT_FLOAT_EQ(instance.model->gain.getValue(), 4.0f);
  EXPECT_EQ(seenFlags, ChangeFlags::FromDspOrHost);

  std::thread host([&] {
    for (float v : {1.0f, 2.0f, 3.0f}) sync.pushParameterToEditor(kGain, bits(v), PushMode::Host);
  });
  host.join();
  EXPECT_FLOAT_EQ(instance.model->gain.getValue(), 4.0f);
  sync.poll();
  EXPECT_FLOAT_EQ(instance.model->gain.getValue(), 3.0f);
}

TEST_F(SyncFixture, PublishedDspValuesAndModulationReachTheEditor) {
  sync.init(instance.model, dsp);
  block();
  dsp->publishValue(kGain, ParameterRawData::fromFloat(-6.0f));
  dsp->flatParameter(kMix).modulation = 0.25f;
  sync.publishDspChanges();  // first publish: every modulatable parameter
  EXPECT_FALSE(dsp->flatParameter(kGain).publishQueued);
  EXPECT_TRUE(dsp->publishList().empty());
  int modulationEvents = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  instance.model->mix.changedEvent.then(
      token, [&](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) { ++modulationEvents; },
      ChangeFlags::ModulationOnly);
  sync.poll();
  EXPECT_FLOAT_EQ(instance.model->gain.getValue(), -6.0f);
  EXPECT_FLOAT_EQ(instance.model->mix.getModulationOffset(), 0.25f);
  EXPECT_EQ(modulationEvents, 1);
  // An equal amount or a NaN changes nothing.
  dsp->markRoutingDirty();
  dsp->updateModulationRouting();
  sync.publishDspChanges();
  sync.poll();
  dsp->flatParameter(kMix).modulation = std::numeric_limits<float>::quiet_NaN();
  dsp->updateModulationRouting();
  sync.publishDspChanges();
  sync.poll();
  EXPECT_EQ(modulationEvents, 1);
}

TEST_F(SyncFixture, DataSlotValuesAreReleasedOnTheMainThread) {
  sync.init(instance.model, dsp);
  block();
  std::atomic<int> destroyed{0};
  auto& slot = instance.model->defaults().automationMapping;
  {
    boost::shared_ptr<const AutomationMapping> value(new AutomationMapping(1), [&](const AutomationMapping* p) {
      ++destroyed;
      delete p;
    });
    slot.setValue(value, ChangeFlags::Interactive);
    block();
    EXPECT_EQ(dsp->getDataSlot(0).getUntyped(), value.get());
  }
  slot.setValue({}, ChangeFlags::Interactive);
  EXPECT_EQ(destroyed, 0);  // the DSP side still holds it
  block();
  EXPECT_EQ(dsp->getDataSlot(0).getUntyped(), nullptr);
  EXPECT_EQ(destroyed, 0);  // let go, but freed only on the main thread
  sync.poll();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(sync.liveHandoffCount(), 0u);
}

TEST_F(SyncFixture, MidiControllersDriveBoundParameters) {
  MidiBindings bindings(L"qtst-sync-test");
  bindings.bind(5, kMix);
  sync.setMidiBindings(&bindings);
  sync.init(instance.model, dsp);
  block();
  std::thread audio([&] {
    DspEvent events[2];
    events[0].type = DspEventType::Controller;
    events[0].controller = {5, 0.75f};
    events[1].type = DspEventType::Controller;
    events[1].controller = {130, 1.0f};
    sync.applyDspEvents(events, 2);
  });
  audio.join();
  EXPECT_FLOAT_EQ(dspValue(kMix), 0.75f);
  EXPECT_EQ(bindings.getLastController(), 130);
  EXPECT_FLOAT_EQ(instance.model->mix.getValue(), 0.5f);
  sync.poll();
  EXPECT_FLOAT_EQ(instance.model->mix.getValue(), 0.75f);
}

// The editing thread, a host thread and the audio thread at once: clean under
// ThreadSanitizer, no allocation on the audio thread, and the last values arrive.
TEST_F(SyncFixture, ThreadsMeetWithoutLocksOrAudioAllocation) {
  sync.init(instance.model, dsp);
  block();
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    countAllocations = true;
    while (!stop.load()) {
      sync.getChangeBatch()->markProcessed();
      sync.processQueues(64);
      dsp->processParameterChanges(64);
      dsp->publishValue(kMix, ParameterRawData::fromFloat(0.3f));
      sync.publishDspChanges();
    }
    countAllocations = false;
  });
  std::thread host([&] {
    for (int i = 0; i < 2000; ++i) sync.pushParameterToEditor(kMix, bits(0.1f * static_cast<float>(i % 10)), PushMode::Host);
  });
  auto& slot = instance.model->defaults().automationMapping;
  for (int i = 0; i < 500; ++i) {
    instance.model->beginChangeBatch();
    sync.pushParameterToDsp(kGain, bits(static_cast<float>(i % 24)), PushMode::EditingThread);
    slot.setValue(boost::make_shared<const AutomationMapping>(static_cast<std::size_t>(i % 3)), ChangeFlags::Interactive);
    instance.model->endChangeBatch();
    if (i % 50 == 0) sync.poll();
  }
  sync.pushParameterToDsp(kGain, bits(12.0f), PushMode::EditingThread);
  host.join();
  stop = true;
  audio.join();
  EXPECT_EQ(audioAllocations.load(), 0);
  block();
  // One last block after every writer stopped: its published value is the newest.
  dsp->publishValue(kMix, ParameterRawData::fromFloat(0.3f));
  sync.publishDspChanges();
  EXPECT_FLOAT_EQ(dspValue(kGain), 12.0f);
  EXPECT_EQ(dsp->getDataSlot(0).getUntyped(), slot.get().get());
  sync.poll();
  EXPECT_FLOAT_EQ(instance.model->mix.getValue(), 0.3f);
}

class CountingMasterDsp : public MasterDsp {
 public:
  explicit CountingMasterDsp(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~CountingMasterDsp() override { ++destroyed_; }
  std::int32_t count() const override { return 0; }
  Dsp* dsp(std::int32_t) override { return nullptr; }
  void beginBlock(ProcessContext&) override {}

 private:
  std::atomic<int>& destroyed_;
};

class MasterController : public Controller {
 public:
  using Controller::Controller;
  boost::shared_ptr<MasterDsp> createMasterDsp(float) override {
    return boost::shared_ptr<MasterDsp>(new CountingMasterDsp(destroyed));
  }
  std::atomic<int> destroyed{0};
};

// The driver over a whole instance: the descriptor's channel counts, the components' DSP model
// and the synchroniser's steps before (batch capture, queues) and after (publish) the block.
TEST_F(SyncFixture, TheDriverOverAnInstanceRunsTheSynchroniserAroundTheBlock) {
  sync.init(instance.model, dsp);
  PluginComponents components;
  components.dspModel = dsp;
  DspEventQueue queue;
  queue.reset();
  std::vector<float> left(64, 0.25f), right(64, -0.25f), auxL(64, 7.0f), auxR(64, 7.0f);
  const float* in[4] = {left.data(), right.data(), nullptr, nullptr};
  float* out[4] = {left.data(), right.data(), auxL.data(), auxR.data()};
  const struct {
    std::int32_t auxOutputs;
    float auxAfter;
  } layouts[] = {{0, 7.0f}, {2, 0.0f}};
  for (const auto& layout : layouts) {
    std::fill(auxL.begin(), auxL.end(), 7.0f);
    PluginDescriptor descriptor;
    descriptor.auxInputChannels = 2;
    descriptor.auxOutputChannels = layout.auxOutputs;
    queue.add(DspEvent{});
    processBlock(queue, descriptor, components, sync, DspTiming{}, in, 48000.0f, out, 64, false, nullptr);
    EXPECT_EQ(auxL[10], layout.auxAfter) << layout.auxOutputs;
    EXPECT_EQ(queue.count, 0);
  }
  // A batch still open waits; the block after it ended takes it whole.
  instance.model->beginChangeBatch();
  sync.pushParameterToDsp(kGain, bits(3.0f), PushMode::EditingThread);
  PluginDescriptor plain;
  processBlock(queue, plain, components, sync, DspTiming{}, in, 48000.0f, out, 64, false, nullptr);
  EXPECT_FLOAT_EQ(dspValue(kGain), 0.0f);
  instance.model->endChangeBatch();
  processBlock(queue, plain, components, sync, DspTiming{}, in, 48000.0f, out, 64, false, nullptr);
  EXPECT_FLOAT_EQ(dspValue(kGain), 3.0f);
  // A value the DSP side writes is published when the block ends.
  dsp->publishValue(kMix, ParameterRawData::fromFloat(0.125f));
  processBlock(queue, plain, components, sync, DspTiming{}, in, 48000.0f, nullptr, 64, false, nullptr);
  EXPECT_TRUE(dsp->publishList().empty());
  sync.poll();
  EXPECT_FLOAT_EQ(instance.model->mix.getValue(), 0.125f);
}

TEST(SyncWithController, MasterDspBuiltOnTheEditorSideIsBoundOnTheAudioSide) {
  auto undo = boost::make_shared<UndoHandler>();
  RootContext root(undo);
  auto model = makeEditorModel<TestEffectModel>(testDescriptor(), HostContext{HostVst2, &root, nullptr});
  auto controller = makeController<MasterController>(model, HostContext{HostVst2, &root, nullptr});
  auto dsp = boost::make_shared<TestEffectDspModel>();
  ModelSynchronizer sync;
  sync.init(model, dsp);
  auto block = [&] {
    sync.getChangeBatch()->markProcessed();
    sync.processQueues(64);
  };
  block();
  EXPECT_EQ(dsp->getMasterDsp(), nullptr);
  model->beginChangeBatch();
  model->defaults().voiceCount.setValue(1, ChangeFlags::Interactive);
  model->defaults().sampleRate.setValue(48000.0f, ChangeFlags::Interactive);
  model->endChangeBatch();
  block();
  MasterDsp* first = dsp->getMasterDsp();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, model->defaults().masterDsp.get().get());
  EXPECT_EQ(first->model(), dsp.get());
  // A new rate replaces it; the old one is destroyed on the main thread after the DSP let go.
  model->defaults().sampleRate.setValue(44100.0f, ChangeFlags::Interactive);
  EXPECT_EQ(controller->destroyed, 0);
  block();
  EXPECT_NE(dsp->getMasterDsp(), first);
  EXPECT_EQ(controller->destroyed, 0);
  sync.poll();
  EXPECT_EQ(controller->destroyed, 1);
}

// --- knotlet lists -------------------------------------------------------------------------------

const bool groupRegistered = knotletgroup::registerKnotletGroup();

// The test model as a host with one lane, and its DSP twin with the lane's DSP-side list.
class TestHostModel : public TestEffectModel {
 public:
  using TestEffectModel::TestEffectModel;
  MasterKnotletList* rawKnotletList(int i) override { return i == 0 ? lane.get() : nullptr; }
  int knotletListCount() const override { return 1; }
  boost::shared_ptr<MasterKnotletList> lane = boost::make_shared<MasterKnotletList>();
};

class TestHostDspModel : public TestEffectDspModel {
 public:
  KnotletList& getKnotletList(int i) override {
    if (i != 0) throw std::out_of_range("one lane");
    return lane;
  }
  int getKnotletListCount() const override { return 1; }
  KnotletList lane;
};

struct HostSyncFixture : ::testing::Test {
  HostSyncFixture() {
    EXPECT_TRUE(groupRegistered);
    model = makeEditorModel<TestHostModel>(testDescriptor(), HostContext{HostVst2, &root, nullptr});
    model->lane->setRootContext(&root);
    model->lane->setBaseName(u"H");
  }
  ~HostSyncFixture() override { model->lane->clear(); }

  boost::shared_ptr<KnotletInstance> knotlet(char16_t suffix) {
    return boost::make_shared<KnotletInstance>(knotletgroup::kId, std::u16string(u"H") + suffix, &root);
  }
  void block(std::int32_t frames = 64) {
    sync.getChangeBatch()->markProcessed();
    sync.processQueues(frames);
  }
  // The DSP-side lane as the suffixes of its knotlets.
  std::u16string dspLane() const {
    std::u16string out;
    for (int i = 0; i < dsp->lane.size(); ++i) out += dsp->lane.at(i)->getNameSuffix();
    return out;
  }

  boost::shared_ptr<UndoHandler> undo = boost::make_shared<UndoHandler>();
  RootContext root{undo};
  boost::shared_ptr<TestHostModel> model;
  boost::shared_ptr<TestHostDspModel> dsp = boost::make_shared<TestHostDspModel>();
  ModelSynchronizer sync;
};

TEST_F(HostSyncFixture, KnotletsReachTheDspLaneInTheBlockAfterTheirBatch) {
  model->lane->add(knotlet(u'\x0001'));  // there before the synchroniser
  sync.init(model, dsp);
  EXPECT_EQ(dspLane(), u"");
  block();
  EXPECT_EQ(dspLane(), u"\x0001");

  model->beginChangeBatch();
  model->lane->insert(knotlet(u'\x0002'), 0);
  model->lane->add(knotlet(u'\x0003'));
  block();
  EXPECT_EQ(dspLane(), u"\x0001");  // the batch is still open
  model->endChangeBatch();
  block();
  EXPECT_EQ(dspLane(), u"\x0002\x0001\x0003");

  // Outside any batch a change is a batch of its own: it does not wait for a later one.
  model->lane->add(knotlet(u'\x0004'));
  block();
  EXPECT_EQ(dspLane(), u"\x0002\x0001\x0003\x0004");
}

TEST_F(HostSyncFixture, ARemovedKnotletIsReleasedOnTheMainThreadAfterTheDspLetsGo) {
  sync.init(model, dsp);
  boost::weak_ptr<KnotletInstance> weak;
  {
    auto k = knotlet(u'\x0001');
    weak = k;
    model->lane->add(k);
    model->lane->add(knotlet(u'\x0002'));
  }
  block();
  ASSERT_EQ(dspLane(), u"\x0001\x0002");
  model->lane->remove(0);
  EXPECT_FALSE(weak.expired());  // the DSP lane still holds it
  block();
  EXPECT_EQ(dspLane(), u"\x0002");
  // The audio thread handed it back with its record instead of dropping it: the record and the
  // model's knotlet registry hold it.
  EXPECT_EQ(weak.use_count(), 2);
  EXPECT_GT(sync.liveKnotletRecordCount(), 0u);
  sync.poll();
  // The registry holds it last, until its next heartbeat.
  EXPECT_EQ(weak.use_count(), 1);
  model->getKnotletRegistry().releaseUnused();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(sync.liveKnotletRecordCount(), 0u);
}

TEST_F(HostSyncFixture, AKnotletAddedAndRemovedBeforeTheBlock) {
  sync.init(model, dsp);
  auto& registry = model->getKnotletRegistry();
  auto kept = knotlet(u'\x0001');
  model->lane->add(kept);
  model->lane->remove(0);
  boost::weak_ptr<KnotletInstance> gone;
  {
    auto k = knotlet(u'\x0002');
    gone = k;
    model->lane->add(k);
    model->lane->remove(0);
  }
  registry.releaseUnused();  // a heartbeat before the block: only the registry held the second
  ASSERT_TRUE(gone.expired());
  // The first is still alive: inserted and removed again. The second is gone: neither of its
  // records changes the lane.
  block();
  EXPECT_EQ(dspLane(), u"");
  sync.poll();
  EXPECT_EQ(kept.use_count(), 2);  // this test and the registry: nothing of the DSP side

  // Positions of later insertions do not count a knotlet that never arrived.
  model->beginChangeBatch();
  {
    auto k = knotlet(u'\x0003');
    model->lane->add(k);
    model->lane->add(kept);
    model->lane->remove(0);
  }
  model->endChangeBatch();
  registry.releaseUnused();
  block();
  EXPECT_EQ(dspLane(), u"\x0001");
}

TEST_F(HostSyncFixture, DspSideKnotletsRunTheirOwnQueues) {
  sync.init(model, dsp);
  auto k = knotlet(u'\x0001');
  model->lane->add(k);
  block();
  auto enabled = [&] {
    return k->getDspModel()->getDefaults().getParameter(DefaultsDspModel::Enabled).value.asInt();
  };
  EXPECT_EQ(enabled(), 1);
  k->getEditorModel()->defaults().enabled.setValue(false, ChangeFlags::Interactive);
  block();
  EXPECT_EQ(enabled(), 0);
  // Once out of the lane the host no longer runs it.
  model->lane->remove(0);
  block();
  k->getEditorModel()->defaults().enabled.setValue(true, ChangeFlags::Interactive);
  block();
  EXPECT_EQ(enabled(), 0);
}

TEST_F(HostSyncFixture, TheAudioThreadChangesTheLaneWithoutAllocatingOrFreeing) {
  sync.init(model, dsp);
  block();
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    countAllocations = true;
    while (!stop.load()) {
      sync.getChangeBatch()->markProcessed();
      sync.processQueues(64);
      // The audio thread walks its lane freely between the synchroniser's changes.
      for (int i = 0; i < dsp->lane.size(); ++i) (void)dsp->lane.at(i)->isSilent();
      ++blocks;
    }
    countAllocations = false;
  });
  // Grows the lane well past any first capacity, in batches and alone, removing some.
  for (int i = 1; i <= 60; ++i) {
    if (i % 3 == 0) model->beginChangeBatch();
    model->lane->insert(knotlet(static_cast<char16_t>(i)), i % 2 == 0 ? 0 : model->lane->size());
    if (i % 5 == 0) model->lane->remove(model->lane->size() / 2);
    if (i % 3 == 0) model->endChangeBatch();
    if (i % 7 == 0) sync.poll();
  }
  const int seen = blocks.load();
  while (blocks.load() < seen + 3) std::this_thread::yield();  // the last batch has arrived
  stop = true;
  audio.join();
  EXPECT_EQ(audioAllocations.load(), 0);
  EXPECT_EQ(audioFrees.load(), 0);
  std::u16string editorLane;
  for (int i = 0; i < model->lane->size(); ++i) editorLane += model->lane->at(i)->getNameSuffix();
  EXPECT_EQ(dspLane(), editorLane);
  EXPECT_EQ(model->lane->size(), 48);
  sync.poll();
  EXPECT_EQ(sync.liveKnotletRecordCount(), 0u);
}

}  // namespace
