// The Ensemble through the VST2 entry: processing allocates nothing and takes no lock, voice
// count and motion changes included.
#include "Unison.h"

#include "AudioPathCounter.h"
#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvessa::unison {
namespace {

TEST(UnisonAudioPath, ProcessingAllocatesNothing) {
  ASSERT_TRUE(registerUnison());
  AEffect* e = corvessa::testing::openEffectAsBridge(fourCharId("qnun"));
  ASSERT_NE(e, nullptr);
  for (float rate : {44100.0f, 192000.0f}) {
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    corvessa::testing::startEffect(e, rate);
    const auto count = corvessa::testing::countAudioPath(
        e, [](std::size_t i) { return 0.5f * std::sin(0.03f * static_cast<float>(i)); }, {1, 2, 63, 64, 65, 500, 4096}, 4,
        [](AEffect* fx, int round) {
          fx->setParameter(fx, 0, round % 2 == 0 ? 0.0f : 1.0f);  // "Voices"
          fx->setParameter(fx, 1, round % 3 == 0 ? 0.9f : 0.2f);  // "Detune"
          fx->setParameter(fx, 5, 0.5f * static_cast<float>(round % 3));  // "Motion"
        });
    EXPECT_EQ(count.allocations, 0) << rate;
    EXPECT_EQ(count.locks, 0) << rate;
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace corvessa::unison
