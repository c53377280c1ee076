// Crunchwell opened as the bridge opens it allocates nothing and takes no lock while it
// processes, whatever the host block size and with host parameter changes between blocks.
#include "Crunchwell.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

TEST(CrunchwellAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(crunchwell::registerCrunchwell());
  AEffect* e = openEffectAsBridge(fourCharId("qcrw"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 44100.0f);

  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return (i % 50 == 0) ? 3.0f : 0.3f; },
      {1, 2, 3, 4, 63, 64, 65, 127, 128, 500, 512, 1000, 2048, 4095, 4096}, 3,
      [](AEffect* fx, int round) {
        for (VstInt32 p = 1; p <= 5; ++p)
          fx->setParameter(fx, p, round == 1 ? 0.8f : round == 2 ? 0.1f : 0.5f);
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
