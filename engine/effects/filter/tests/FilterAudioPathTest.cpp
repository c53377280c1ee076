// The Filter allocates nothing and takes no lock while it processes: type, slope and cutoff
// changes between blocks (cross-fades and glides) and every host block size.
#include "Filter.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(FilterAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(filter::registerFilter());
  AEffect* e = openEffectAsBridge(fourCharId("qnfi"));
  ASSERT_NE(e, nullptr);
  startEffect(e, 44100.0f);

  int step = 0;
  const AudioPathCount count = countAudioPath(
      e, [](std::size_t i) { return (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7); },
      {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096}, 4, [&step](AEffect* fx, int) {
        ++step;
        fx->setParameter(fx, 1, static_cast<float>(step % 7) / 6.0f);  // type
        fx->setParameter(fx, 2, step % 2 ? 0.3f : 0.8f);                // cutoff
        fx->setParameter(fx, 5, static_cast<float>(step % 6) / 5.0f);  // slope
      });
  EXPECT_EQ(count.allocations, 0);
  EXPECT_EQ(count.locks, 0);
  for (float x : count.outLeft) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

// What a plain VST2 host shows for the type and the slope.
TEST(FilterAudioPath, HostTextsThroughTheEntry) {
  using namespace corvessa;
  using namespace corvessa::testing;
  AEffect* e = openEffectAsBridge(fourCharId("qnfi"));
  ASSERT_NE(e, nullptr);
  auto text = [e](VstInt32 op, VstInt32 index) {
    char buffer[1032] = {};
    e->dispatcher(e, op, index, 0, buffer, 0.0f);
    return std::string(buffer);
  };
  EXPECT_EQ(text(effGetParamName, 0), "Enabled");
  EXPECT_EQ(text(effGetParamName, 1), "Type");
  EXPECT_EQ(text(effGetParamDisplay, 1), "Low pass");
  e->setParameter(e, 1, 4.0f / 6.0f);
  EXPECT_EQ(text(effGetParamDisplay, 1), "Low shelf");
  e->setParameter(e, 5, 2.0f / 5.0f);
  // "× 3": the entry's texts are ASCII, so only the count is sure to arrive.
  const std::string slope = text(effGetParamDisplay, 5);
  ASSERT_FALSE(slope.empty());
  EXPECT_EQ(slope.back(), '3');
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
