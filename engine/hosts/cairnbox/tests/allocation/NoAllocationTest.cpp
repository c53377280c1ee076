// A whole Cairnbox instance allocates nothing and takes no lock while the host runs it. This binary
// replaces the global allocation functions and interposes pthread_mutex_lock.
#include "TestKnotlets.h"

#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/cairnbox/CairnboxDsp.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/vst2/Vst2.h>

#include "../../../../core/tests/support/AudioPathCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using corvessa::testing::AudioPathScope;

namespace corvessa::cairnbox {
namespace {

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// Seven lanes of knotlets, modulators routed to lane gains and macro 1 on a lane's mix, processing
// in blocks of 512, 37 and 64 samples after a warm-up.
struct Instance {
  Vst2* plugin = nullptr;
  AEffect* e = nullptr;
  CairnboxEditorModel* model = nullptr;
  std::vector<std::vector<float>> in = std::vector<std::vector<float>>(4, std::vector<float>(512));
  std::vector<std::vector<float>> out = std::vector<std::vector<float>>(2, std::vector<float>(512));
  std::vector<float*> ins, outs;
  static constexpr VstInt32 kSizes[] = {512, 37, 64};

  Instance() {
    plugin = createVst2Plugin(&versionHost, fourCharId("qcrn"));
    e = plugin->getAeffect();
    model = &static_cast<CairnboxEditorModel&>(*plugin->getComponents().editorModel);
    CairnboxEditorModel& m = *model;
    for (int lane = 0; lane < 7; ++lane) {
      auto k = boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId,
                                                   u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + lane)), &plugin->getRootContext());
      static_cast<braidline::test::DelayKnotletModel&>(*k->getDspModel()).setLatency(10 * lane + 5);
      k->getEditorModel()->defaults().latency.setValue(10 * lane + 5, ChangeFlags::Interactive);
      m.lanes[static_cast<std::size_t>(lane)].knotlets.add(k);
    }
    auto& controller = static_cast<CairnboxController&>(*plugin->getComponents().controller);
    // Modulators 1 and 2 (an LFO and an audio follower on "Main") on the gains of lanes 2 and 5,
    // macro 1 on lane 3's mix.
    m.modulators[0].type.setValue(static_cast<int>(ModulatorConstants::ModulatorType::Lfo), ChangeFlags::Interactive);
    m.modulators[1].type.setValue(static_cast<int>(ModulatorConstants::ModulatorType::AudioFollower), ChangeFlags::Interactive);
    auto routeRow = [&](int row, int sourceId, int target) {
      m.flatParameterRef(9 + 3 * row).setRawData(ParameterRawData::fromInt(static_cast<std::int32_t>(0xFFFFu | static_cast<std::uint32_t>(sourceId) << 16)),
                                                 ChangeFlags::Interactive);
      m.flatParameterRef(10 + 3 * row).setRawData(ParameterRawData::fromInt(static_cast<std::int32_t>(0xFFFFu | static_cast<std::uint32_t>(target) << 16)),
                                                  ChangeFlags::Interactive);
      m.flatParameterRef(11 + 3 * row).setRawData(ParameterRawData::fromFloat(0.3f), ChangeFlags::Interactive);
    };
    routeRow(0, 24, m.lanes[1].gain.index);
    routeRow(1, 25, m.lanes[4].gain.index);
    routeRow(2, 0, m.lanes[2].mix.index);
    m.flatParameterRef(5).setRawData(ParameterRawData::fromInt(3), ChangeFlags::Interactive);
    controller.updateLatency();
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

    for (std::size_t i = 0; i < 512; ++i) {
      in[0][i] = std::sin(0.01f * static_cast<float>(i));
      in[1][i] = 0.5f * in[0][i];
      in[2][i] = 0.1f;
    }
    for (auto& c : in) ins.push_back(c.data());
    for (auto& c : out) outs.push_back(c.data());
    for (int warm = 0; warm < 6; ++warm) process(kSizes[warm % 3]);
  }
  ~Instance() { e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f); }
  void process(VstInt32 frames) { e->processReplacing(e, ins.data(), outs.data(), frames); }
  MasterDsp* master() { return plugin->getComponents().dspModel->getMasterDsp(); }
};

TEST(AudioPath, ProcessReplacingAllocatesNothingAndTakesNoLock) {
  ASSERT_TRUE(braidline::test::registerTestKnotlets());
  ASSERT_TRUE(registerCairnbox());
  Instance instance;
  AEffect* e = instance.e;
  CairnboxEditorModel& model = *instance.model;
  ASSERT_NE(instance.master(), nullptr);

  long allocations = 0, locks = 0;
  for (int round = 0; round < 60; ++round) {
    // Between host blocks, on the editor's thread: routing switches and lane values.
    model.routing[static_cast<std::size_t>(round % 6)].setValue((round / 6) % 2, ChangeFlags::Interactive);
    model.lanes[static_cast<std::size_t>(round % 7)].mute.setValue(round % 3 == 0 ? 1 : 0, ChangeFlags::Interactive);
    e->setParameter(e, 25, (round & 1) != 0 ? 0.3f : 0.8f);  // "Macro 1"
    AudioPathScope scope;
    instance.process(Instance::kSizes[round % 3]);
    allocations += scope.allocations();
    locks += scope.locks();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  for (float v : instance.out[0]) ASSERT_TRUE(std::isfinite(v));
}

// A new sample rate makes the controller build a new master DSP on the editor's thread; the
// first block after it installs that DSP, which must find everything it needs already made.
TEST(AudioPath, InstallingARebuiltMasterDspAllocatesNothing) {
  ASSERT_TRUE(braidline::test::registerTestKnotlets());
  ASSERT_TRUE(registerCairnbox());
  Instance instance;
  for (int round = 0; round < 4; ++round) {
    MasterDsp* before = instance.master();
    instance.e->dispatcher(instance.e, effSetSampleRate, 0, 0, nullptr, round % 2 == 0 ? 44100.0f : 48000.0f);
    AudioPathScope scope;
    instance.process(Instance::kSizes[round % 3]);
    const long allocations = scope.allocations(), locks = scope.locks();
    ASSERT_NE(instance.master(), before) << round;  // the new DSP was installed in this block
    EXPECT_EQ(allocations, 0) << round;
    EXPECT_EQ(locks, 0) << round;
  }
  for (float v : instance.out[0]) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace corvessa::cairnbox
