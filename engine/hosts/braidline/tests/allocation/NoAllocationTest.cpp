// The crossover and the lanes allocate nothing and take no lock while they run. This binary
// replaces the global allocation functions and interposes pthread_mutex_lock.
#include "TestKnotlets.h"

#include <corvessa/braidline/Crossover.h>
#include <corvessa/braidline/LaneProcessor.h>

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

}  // namespace
}  // namespace corvessa::braidline
