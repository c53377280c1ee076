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

// Seven lanes of knotlets, modulators routed to lane gains, macros moved by the host and routing
// switches turned between blocks of 512, 37 and 64 samples.
TEST(AudioPath, ProcessReplacingAllocatesNothingAndTakesNoLock) {
  ASSERT_TRUE(braidline::test::registerTestKnotlets());
  ASSERT_TRUE(registerCairnbox());
  Vst2* plugin = createVst2Plugin(&versionHost, fourCharId("qcrn"));
  AEffect* e = plugin->getAeffect();
  auto& model = static_cast<CairnboxEditorModel&>(*plugin->getComponents().editorModel);
  for (int lane = 0; lane < 7; ++lane) {
    auto k = boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId,
                                                 u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + lane)), &plugin->getRootContext());
    static_cast<braidline::test::DelayKnotletModel&>(*k->getDspModel()).setLatency(10 * lane + 5);
    k->getEditorModel()->defaults().latency.setValue(10 * lane + 5, ChangeFlags::Interactive);
    model.lanes[static_cast<std::size_t>(lane)].knotlets.add(k);
  }
  auto& controller = static_cast<CairnboxController&>(*plugin->getComponents().controller);
  // Modulators 1 and 2 (an LFO and an audio follower on "Main") on the gains of lanes 2 and 5,
  // macro 1 on lane 3's mix.
  model.modulators[0].type.setValue(static_cast<int>(ModulatorConstants::ModulatorType::Lfo), ChangeFlags::Interactive);
  model.modulators[1].type.setValue(static_cast<int>(ModulatorConstants::ModulatorType::AudioFollower), ChangeFlags::Interactive);
  auto routeRow = [&](int row, int sourceId, int target) {
    model.flatParameterRef(9 + 3 * row).setRawData(ParameterRawData::fromInt(static_cast<std::int32_t>(0xFFFFu | static_cast<std::uint32_t>(sourceId) << 16)),
                                                   ChangeFlags::Interactive);
    model.flatParameterRef(10 + 3 * row).setRawData(ParameterRawData::fromInt(static_cast<std::int32_t>(0xFFFFu | static_cast<std::uint32_t>(target) << 16)),
                                                    ChangeFlags::Interactive);
    model.flatParameterRef(11 + 3 * row).setRawData(ParameterRawData::fromFloat(0.3f), ChangeFlags::Interactive);
  };
  routeRow(0, 24, model.lanes[1].gain.index);
  routeRow(1, 25, model.lanes[4].gain.index);
  routeRow(2, 0, model.lanes[2].mix.index);
  model.flatParameterRef(5).setRawData(ParameterRawData::fromInt(3), ChangeFlags::Interactive);
  controller.updateLatency();
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

  std::vector<std::vector<float>> in(4, std::vector<float>(512)), out(2, std::vector<float>(512));
  for (std::size_t i = 0; i < 512; ++i) {
    in[0][i] = std::sin(0.01f * static_cast<float>(i));
    in[1][i] = 0.5f * in[0][i];
    in[2][i] = 0.1f;
  }
  std::vector<float*> ins, outs;
  for (auto& c : in) ins.push_back(c.data());
  for (auto& c : out) outs.push_back(c.data());
  const VstInt32 sizes[] = {512, 37, 64};
  for (int warm = 0; warm < 6; ++warm) e->processReplacing(e, ins.data(), outs.data(), sizes[warm % 3]);
  ASSERT_NE(plugin->getComponents().dspModel->getMasterDsp(), nullptr);

  long allocations = 0, locks = 0;
  for (int round = 0; round < 60; ++round) {
    // Between host blocks, on the editor's thread: routing switches and lane values.
    model.routing[static_cast<std::size_t>(round % 6)].setValue((round / 6) % 2, ChangeFlags::Interactive);
    model.lanes[static_cast<std::size_t>(round % 7)].mute.setValue(round % 3 == 0 ? 1 : 0, ChangeFlags::Interactive);
    e->setParameter(e, 25, (round & 1) != 0 ? 0.3f : 0.8f);  // "Macro 1"
    AudioPathScope scope;
    e->processReplacing(e, ins.data(), outs.data(), sizes[round % 3]);
    allocations += scope.allocations();
    locks += scope.locks();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace corvessa::cairnbox
