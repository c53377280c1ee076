// The Dual Delay allocates nothing and takes no lock while it processes: time changes (the
// taps cross-fade), sync, crosstalk, spread and tone changes between blocks of every size.
#include "DualDelay.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(DualDelayAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(dualdelay::registerDualdelay());
  AEffect* e = openEffectAsBridge(fourCharId("qndd"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 48000.0f);

  int step = 0;
  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step](AEffect* fx, int) {
        ++step;
        fx->setParameter(fx, 0, step % 2 ? 0.3f : 0.5f);                // time: a cross-fade
        fx->setParameter(fx, 2, 0.9f);                                  // feedback
        fx->setParameter(fx, 3, static_cast<float>(step % 3) / 2.0f);  // crosstalk
        fx->setParameter(fx, 4, static_cast<float>(step % 4) / 3.0f);  // spread
        fx->setParameter(fx, 5, static_cast<float>(step % 5) / 4.0f);  // tone
        fx->setParameter(fx, 10, step % 7 == 0 ? 1.0f : 0.0f);         // sync mode
        fx->setParameter(fx, 11, 0.5f);                                 // duck
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
