#include "StateSupport.h"

#include <corvessa/dsp/Dsp.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

using namespace corvessa;
using namespace corvessa::test;

// Counts allocations made by a thread while it has asked for counting (the audio loop below).
namespace {
thread_local bool countAllocations = false;
std::atomic<int> audioAllocations{0};
}  // namespace

// The replaced operators pair malloc with free throughout; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (countAllocations) audioAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The DSP twin of TestEffectModel, its flat list in the same order: Defaults "Enabled", the
// three sound parameters, the Globals and their 600 row parameters, Defaults 1..10, "GTO".
class TestEffectDspModel : public DspModel {
 public:
  TestEffectDspModel() {
    static const LinearMapper<float> gainMapper(-24.0f, 24.0f);
    static const LinearMapper<float> unit(0.0f, 1.0f);
    own[0].mapper = &gainMapper;
    own[0].smoothed = true;
    own[1].mapper = &unit;
    own[1].modulatable = true;
    add(defaults.getParameter(0));
    for (int i = 0; i < 3; ++i) add(own[static_cast<std::size_t>(i)]);
    for (int i = 0; i < globals.getParameterCount(); ++i) add(globals.getParameter(i));
    for (int r = 0; r < GlobalsDspModel::kRows; ++r)
      for (int i = 0; i < 6; ++i) add(globals.row(r).getParameter(i));
    for (int i = 1; i < defaults.getParameterCount(); ++i) add(defaults.getParameter(i));
    add(own[3]);
    finishParameters();
  }
  DspParameter& getParameter(int i) override { return own[static_cast<std::size_t>(i)]; }
  int getParameterCount() const override { return 4; }
  DspModelComponent& getComponent(int i) override { return i == 0 ? static_cast<DspModelComponent&>(globals) : defaults; }
  int getComponentCount() const override { return 2; }
  DataSlotDspBase& getDataSlot(int i) override {
    return i == 0 ? static_cast<DataSlotDspBase&>(defaults.automationSlot()) : defaults.masterDspSlot();
  }
  int getDataSlotCount() const override { return 2; }
  GlobalsDspModel& getGlobals() override { return globals; }
  DefaultsDspModel& getDefaults() override { return defaults; }

  std::array<DspParameter, 4> own{};
  GlobalsDspModel globals;
  DefaultsDspModel defaults;

 private:
  void add(DspParameter& p) {
    p.index = flatParameterCount();
    addFlatParameter(p);
  }
};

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

}  // namespace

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
  sync.pushParameterToDsp(kGain, bits(1.0f), 0);
  sync.pushParameterToDsp(kGain, bits(2.0f), 0);
  block();
  EXPECT_FLOAT_EQ(dspValue(kGain), 0.0f);
  instance.model->endChangeBatch();
  // A later change of its own batch waits behind it too.
  sync.pushParameterToDsp(kMix, bits(0.9f), 0);
  sync.processQueues(64);  // no new block-start copy yet
  EXPECT_FLOAT_EQ(dspValue(kGain), 0.0f);
  block();
  EXPECT_FLOAT_EQ(dspValue(kGain), 2.0f);
  EXPECT_FLOAT_EQ(dspValue(kMix), 0.9f);
}

TEST_F(SyncFixture, HostValuesAreQueuedForTheNextBlock) {
  sync.init(instance.model, dsp);
  block();
  sync.pushParameterToDsp(kGain, bits(3.0f), 2);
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
  sync.pushParameterToEditor(kGain, bits(4.0f), 2);
  EXPECT_FLOAT_EQ(instance.model->gain.getValue(), 4.0f);
  EXPECT_EQ(seenFlags, ChangeFlags::FromDspOrHost);

  std::thread host([&] {
    for (float v : {1.0f, 2.0f, 3.0f}) sync.pushParameterToEditor(kGain, bits(v), 2);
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
    for (int i = 0; i < 2000; ++i) sync.pushParameterToEditor(kMix, bits(0.1f * static_cast<float>(i % 10)), 2);
  });
  auto& slot = instance.model->defaults().automationMapping;
  for (int i = 0; i < 500; ++i) {
    instance.model->beginChangeBatch();
    sync.pushParameterToDsp(kGain, bits(static_cast<float>(i % 24)), 0);
    slot.setValue(boost::make_shared<const AutomationMapping>(static_cast<std::size_t>(i % 3)), ChangeFlags::Interactive);
    instance.model->endChangeBatch();
    if (i % 50 == 0) sync.poll();
  }
  sync.pushParameterToDsp(kGain, bits(12.0f), 0);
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

namespace {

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

}  // namespace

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
