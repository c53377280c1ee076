// The Flanger through the VST2 entry: processing allocates nothing and takes no lock, "Scroll"
// switches (which clear the lines) included.
#include "Flanger.h"

#include "AudioPathCounter.h"
#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvessa::flanger {
namespace {

TEST(FlangerAudioPath, ProcessingAllocatesNothing) {
  ASSERT_TRUE(registerFlanger());
  AEffect* e = corvessa::testing::openEffectAsBridge(fourCharId("qnfl"));
  ASSERT_NE(e, nullptr);
  for (float rate : {44100.0f, 192000.0f}) {
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    corvessa::testing::startEffect(e, rate);
    const auto count = corvessa::testing::countAudioPath(
        e, [](std::size_t i) { return 0.5f * std::sin(0.03f * static_cast<float>(i)); }, {1, 2, 63, 64, 65, 500, 4096}, 4,
        [](AEffect* fx, int round) {
          fx->setParameter(fx, 1, round % 2 == 0 ? 0.2f : 0.9f);  // "Depth"
          fx->setParameter(fx, 4, round % 3 == 0 ? 0.9f : 0.5f);  // "Motion"
          fx->setParameter(fx, 8, round % 2 == 0 ? 1.0f : 0.0f);  // "Scroll"
        });
    EXPECT_EQ(count.allocations, 0) << rate;
    EXPECT_EQ(count.locks, 0) << rate;
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace corvessa::flanger
