// Spreadwell allocates nothing and takes no lock while it processes: stage counts, frequency and
// pinch changing between blocks (cross-fades included), the display blocks and stream filling.
#include "Spreadwell.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(SpreadwellAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(spreadwell::registerSpreadwell());
  AEffect* e = openEffectAsBridge(fourCharId("qspw"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 44100.0f);

  int step = 0;
  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step](AEffect* fx, int) {
        ++step;
        fx->setParameter(fx, 0, static_cast<float>(step % 5) / 4.0f);  // Amount: 0, 8, 16, 24, 32
        fx->setParameter(fx, 1, step % 2 ? 0.2f : 0.9f);                // Frequency
        fx->setParameter(fx, 2, step % 3 ? 0.1f : 1.0f);                // Pinch
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

// What a plain VST2 host shows: the host order ends with "Enabled", the fourth switch reads
// "Wut"/"Lol".
TEST(SpreadwellAudioPath, HostTextsThroughTheEntry) {
  using namespace corvessa;
  using namespace corvessa::testing;
  AEffect* e = openEffectAsBridge(fourCharId("qspw"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->numParams, 5);
  auto text = [e](VstInt32 op, VstInt32 index) {
    char buffer[1032] = {};
    e->dispatcher(e, op, index, 0, buffer, 0.0f);
    return std::string(buffer);
  };
  EXPECT_EQ(text(effGetParamName, 4), "Enabled");
  EXPECT_EQ(text(effGetParamName, 0), "Amount");
  EXPECT_EQ(text(effGetParamDisplay, 3), "Wut");
  e->setParameter(e, 3, 0.0f);
  EXPECT_EQ(text(effGetParamDisplay, 3), "Lol");
  e->setParameter(e, 0, 0.25f);
  EXPECT_EQ(text(effGetParamDisplay, 0), "8");
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
