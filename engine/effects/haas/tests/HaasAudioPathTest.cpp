// The Haas allocates nothing and takes no lock while it processes: delay and channel moving
// between blocks, bypass toggled, sleep and wake, and every host block size.
#include "Haas.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(HaasAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(haas::registerHaas());
  AEffect* e = openEffectAsBridge(fourCharId("qnha"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 44100.0f);

  int step = 0;
  const AudioPathCount count = countAudioPath(
      // Sound, then long enough silence to fall asleep; each round wakes it again.
      e, [](std::size_t i) { return i >= 1024 ? 0.0f : (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step](AEffect* fx, int) {
        ++step;
        fx->setParameter(fx, 0, step % 4 == 3 ? 0.0f : 1.0f);          // Enabled
        fx->setParameter(fx, 1, step % 3 == 0 ? 0.0f : 1.0f);          // Channel
        fx->setParameter(fx, 2, static_cast<float>(step % 5) / 4.0f);  // Delay
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
