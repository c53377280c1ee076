// The Delay allocates nothing and takes no lock while it processes: time glides (the windowed
// sinc read), mode switches, pan, tone and feedback changes between blocks of every size.
#include "Delay.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(DelayAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(delay::registerDelay());
  AEffect* e = openEffectAsBridge(fourCharId("qndl"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 48000.0f);

  int step = 0;
  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step](AEffect* fx, int) {
        ++step;
        fx->setParameter(fx, 1, step % 2 ? 0.3f : 0.5f);                  // time: a glide every block
        fx->setParameter(fx, 4, step % 5 == 0 ? 1.0f : 0.0f);             // sync mode
        fx->setParameter(fx, 5, 0.9f);                                    // feedback
        fx->setParameter(fx, 6, static_cast<float>(step % 3) / 2.0f);     // pan
        fx->setParameter(fx, 7, step % 2 ? 1.0f : 0.0f);                  // bounce
        fx->setParameter(fx, 8, 0.5f);                                    // duck
        fx->setParameter(fx, 10, static_cast<float>(step % 4) / 3.0f);    // tone
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
