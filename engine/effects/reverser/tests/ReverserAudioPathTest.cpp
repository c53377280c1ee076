// The Reverser allocates nothing and takes no lock while it processes: section and mode changes,
// mix and crossfade glides between blocks of every size.
#include "Reverser.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ReverserAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(reverser::registerReverser());
  AEffect* e = openEffectAsBridge(fourCharId("qnrr"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 48000.0f);

  int step = 0;
  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step](AEffect* fx, int) {
        ++step;
        fx->setParameter(fx, 0, step % 2 ? 0.1f : 0.3f);                // time
        fx->setParameter(fx, 3, step % 3 == 0 ? 1.0f : 0.0f);           // sync mode
        fx->setParameter(fx, 4, static_cast<float>(step % 4) / 3.0f);  // mix
        fx->setParameter(fx, 5, static_cast<float>(step % 5) / 4.0f);  // crossfade
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
