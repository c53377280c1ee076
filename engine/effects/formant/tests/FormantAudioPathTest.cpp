// The Formant Filter allocates nothing and takes no lock while it processes, with its frequencies
// and switches changing between blocks, at every host block size.
#include "Formant.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(FormantAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(vocalfilter::registerVocalFilter());
  AEffect* e = openEffectAsBridge(fourCharId("qnvf"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 44100.0f);

  int step = 0;
  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step](AEffect* fx, int) {
        ++step;
        fx->setParameter(fx, 1, step % 2 ? 0.2f : 0.9f);  // X
        fx->setParameter(fx, 2, step % 3 ? 0.1f : 0.7f);  // Y
        fx->setParameter(fx, 4, static_cast<float>(step % 2));  // Lows
        fx->setParameter(fx, 5, static_cast<float>((step / 2) % 2));  // Highs
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

// What a plain VST2 host shows: "Enabled" first, then X, Y, Q and the two switches.
TEST(FormantAudioPath, HostTextsThroughTheEntry) {
  using namespace corvessa;
  using namespace corvessa::testing;
  AEffect* e = openEffectAsBridge(fourCharId("qnvf"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->numParams, 6);
  auto text = [e](VstInt32 op, VstInt32 index) {
    char buffer[1032] = {};
    e->dispatcher(e, op, index, 0, buffer, 0.0f);
    return std::string(buffer);
  };
  const char* names[] = {"Enabled", "X", "Y", "Q", "Lows", "Highs"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(text(effGetParamName, i), names[i]) << i;
  EXPECT_EQ(text(effGetParamDisplay, 3), "4.000");
  EXPECT_EQ(text(effGetParamDisplay, 4), "On");
  e->setParameter(e, 5, 0.0f);
  EXPECT_EQ(text(effGetParamDisplay, 5), "Off");
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
