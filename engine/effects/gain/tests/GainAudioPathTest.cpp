// Gain opened as the bridge opens it allocates nothing and takes no lock while it processes,
// whatever the host block size, with gain and mode changes (and so glides) between blocks.
#include "Gain.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

TEST(GainAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(gain::registerGain());
  AEffect* e = openEffectAsBridge(fourCharId("qngn"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 44100.0f);

  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return (i % 50 == 0) ? 0.9f : 0.2f; },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 4096}, 3, [](AEffect* fx, int round) {
        fx->setParameter(fx, 1, round == 1 ? 0.9f : round == 2 ? 0.0f : 0.4f);  // "Gain"
        fx->setParameter(fx, 2, round == 2 ? 1.0f : 0.0f);                      // "mode"
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
