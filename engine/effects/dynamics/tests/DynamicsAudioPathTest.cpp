// The Dynamics processing whole host blocks allocates nothing and takes no lock, whatever the
// block size and with parameter changes between blocks.
#include "Dynamics.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

TEST(DynamicsAudioPath, ProcessingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(dynamics::registerDynamics());
  AEffect* e = openEffectAsBridge(fourCharId("qnot"));
  ASSERT_NE(e, nullptr);
  for (float rate : {44100.0f, 384000.0f}) {
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    startEffect(e, rate);

    const AudioPathCount count = countAudioPath(
        e, [](std::size_t i) { return (i % 50 == 0) ? 0.9f : 0.05f; },
        {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 4096}, 3, [](AEffect* fx, int round) {
          fx->setParameter(fx, 4, round == 1 ? 0.3f : 0.6f);  // "High Threshold"
          fx->setParameter(fx, 5, round == 2 ? 0.9f : 0.5f);  // "High Ratio"
          fx->setParameter(fx, 0, round == 1 ? 0.7f : 0.5f);  // "In Gain"
        });
    EXPECT_EQ(count.allocations, 0) << rate;
    EXPECT_EQ(count.locks, 0) << rate;
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
