// The Channel Mixer opened as the bridge opens it allocates nothing and takes no lock while it
// processes, whatever the host block size, with all four gains changing between blocks.
#include "ChannelMixer.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

TEST(ChannelMixerAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(matrix::registerMatrix());
  AEffect* e = openEffectAsBridge(fourCharId("qncm"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 44100.0f);

  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return (i % 50 == 0) ? 0.9f : 0.2f; },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 4096}, 3, [](AEffect* fx, int round) {
        for (VstInt32 p = 0; p < 4; ++p)
          fx->setParameter(fx, p, round == 1 ? 0.25f * static_cast<float>(p) : round == 2 ? 1.0f : 0.5f);
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
