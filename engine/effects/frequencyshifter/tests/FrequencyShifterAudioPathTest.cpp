// The Frequency Shifter through the VST2 entry: processing allocates nothing and takes no lock,
// downward shifts (which redesign the high-pass) included.
#include "FrequencyShifter.h"

#include "AudioPathCounter.h"
#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvessa::frequencyshifter {
namespace {

TEST(FrequencyShifterAudioPath, ProcessingAllocatesNothing) {
  ASSERT_TRUE(registerFrequencyShifter());
  AEffect* e = corvessa::testing::openEffectAsBridge(fourCharId("qnfs"));
  ASSERT_NE(e, nullptr);
  for (float rate : {44100.0f, 192000.0f}) {
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    corvessa::testing::startEffect(e, rate);
    const auto count = corvessa::testing::countAudioPath(
        e, [](std::size_t i) { return 0.5f * std::sin(0.05f * static_cast<float>(i)); }, {1, 2, 63, 64, 65, 500, 4096}, 4,
        [](AEffect* fx, int round) { fx->setParameter(fx, 1, round % 2 == 0 ? 0.2f : 0.9f); });  // "Shift"
    EXPECT_EQ(count.allocations, 0) << rate;
    EXPECT_EQ(count.locks, 0) << rate;
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace corvessa::frequencyshifter
