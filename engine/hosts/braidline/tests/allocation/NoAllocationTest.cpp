// The crossover and the lanes allocate nothing and take no lock while they run. This binary
// replaces the global allocation functions and interposes pthread_mutex_lock.
#include "TestKnotlets.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/braidline/Crossover.h>
#include <corvessa/braidline/LaneProcessor.h>
#include <corvessa/vst2/Vst2.h>

#include "../../../../core/tests/support/AudioPathCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using corvessa::testing::AudioPathScope;

namespace corvessa::braidline {
namespace {

TEST(AudioPath, CrossoverAndLanesAllocateNothingAndTakeNoLock) {
  ASSERT_TRUE(test::registerTestKnotlets());
  RootContext root;
  test::TestLaneModel model;
  model.addGroup(root, u'G', false);
  model.addDelay(root, 64, 0.5f, u'G');
  model.addDelay(root, 100, 0.7f);
  model.compensation = 30;
  model.mixValue = 0.6f;
  LaneProcessor lane;
  lane.setSampleRate(48000.0f);
  lane.bind(&model, 0);
  Crossover crossover;
  crossover.init();
  crossover.setSampleRate(48000.0f);
  crossover.activeCount = 5;
  std::vector<float> l(64), r(64), bands(5 * 2 * 64);
  float* pl[5];
  float* pr[5];
  for (int k = 0; k < 5; ++k) {
    pl[k] = bands.data() + 128 * k;
    pr[k] = pl[k] + 64;
  }

  auto runBlocks = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const int n = round % 3 == 0 ? 37 : 64;
      for (int i = 0; i < n; ++i) l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = std::sin(0.01f * static_cast<float>(round * 64 + i));
      for (int m = 0; m < 4; ++m) crossover.boundaryFrequencies[static_cast<std::size_t>(m)] = kDefaultSplitFrequencies[static_cast<std::size_t>(m)] * (1.0f + 0.1f * static_cast<float>(round % 2));
      splitBands(crossover, l.data(), r.data(), pl, pr, n);
      ProcessContext block;
      block.main.set(pl[0], pr[0]);
      block.frames = n;
      model.muted = round % 7 == 0;
      model.panValue = round % 5 == 0 ? -0.5f : 0.2f;
      lane.run(block, round % 11 == 0);
      if (round % 50 == 10) lane.processSilent(block);
      if (round % 50 == 20) lane.reset();
    }
  };
  runBlocks(5);
  AudioPathScope scope;
  runBlocks(400);
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
}

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// A whole instance with a knotlet in every lane, in "Main + Aux", run by a host in blocks of 512,
// 37 and 64 samples with parameter changes from the host between them.
TEST(AudioPath, ProcessReplacingAllocatesNothingAndTakesNoLock) {
  ASSERT_TRUE(test::registerTestKnotlets());
  ASSERT_TRUE(registerBraidline());
  Vst2* plugin = createVst2Plugin(&versionHost, fourCharId("qbrd"));
  AEffect* e = plugin->getAeffect();
  auto& model = static_cast<BraidlineEditorModel&>(*plugin->getComponents().editorModel);
  for (int lane = 0; lane < 7; ++lane) {
    auto k = boost::make_shared<KnotletInstance>(test::kDelayKnotletId, u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + lane)),
                                                 &plugin->getRootContext());
    static_cast<test::DelayKnotletModel&>(*k->getDspModel()).setLatency(10 * lane + 5);
    k->getEditorModel()->defaults().latency.setValue(10 * lane + 5, ChangeFlags::Interactive);
    model.lanes[static_cast<std::size_t>(lane)].knotlets.add(k);
  }
  static_cast<BraidlineController&>(*plugin->getComponents().controller).updateLatency();
  model.outputMode.setValue(1, ChangeFlags::Interactive);
  model.lanes[2].post.setValue(0.5f, ChangeFlags::Interactive);
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

  std::vector<std::vector<float>> in(4, std::vector<float>(512)), out(12, std::vector<float>(512));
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

  long allocations = 0, locks = 0;
  for (int round = 0; round < 60; ++round) {
    e->setParameter(e, 0, (round & 1) != 0 ? 0.3f : 0.4f);   // "Split 1 Frequency"
    e->setParameter(e, 149, (round & 2) != 0 ? 0.6f : 0.7f);  // "Main Gain"
    AudioPathScope scope;
    e->processReplacing(e, ins.data(), outs.data(), sizes[round % 3]);
    allocations += scope.allocations();
    locks += scope.locks();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  EXPECT_NE(out[0][500], 0.0f);
  EXPECT_NE(out[2][500], 0.0f);  // band 1 on its aux pair
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace corvessa::braidline
