// Pitch Shifter through the VST2 entry: processing with parameters moving, bypassed, asleep and waking
// allocates nothing and takes no lock.
#include "PitchShift.h"

#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvessa::pitchshift {
namespace {

using namespace corvessa::testing;

TEST(PitchShiftAudioPath, ProcessingAllocatesNothingAndTakesNoLock) {
  ASSERT_TRUE(registerPitchShift());
  AEffect* e = openEffectAsBridge(fourCharId("qnps"));
  ASSERT_NE(e, nullptr);
  const std::initializer_list<VstInt32> sizes = {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 4096};
  auto tone = [](std::size_t i) { return 0.5f * std::sin(0.03f * static_cast<float>(i)); };
  for (float rate : {44100.0f, 96000.0f}) {
    SCOPED_TRACE(rate);
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    startEffect(e, rate);
    // Every parameter moving, both algorithms and every latency, and the effect switched off and on.
    const AudioPathCount moving = countAudioPath(e, tone, sizes, 4, [](AEffect* fx, int round) {
      fx->setParameter(fx, 0, round == 2 ? 0.0f : 1.0f);
      fx->setParameter(fx, 1, round % 2 == 0 ? 0.9f : 0.1f);
      fx->setParameter(fx, 2, round % 2 == 0 ? 0.2f : 0.8f);
      fx->setParameter(fx, 3, round == 1 ? 1.0f : 0.3f);
      fx->setParameter(fx, 4, round == 3 ? 0.0f : 0.6f);
      fx->setParameter(fx, 5, round == 1 ? 0.4f : 1.0f);
      fx->setParameter(fx, 6, round == 3 ? 1.0f : round == 1 ? 0.0f : 0.5f);
    });
    EXPECT_EQ(moving.allocations, 0);
    EXPECT_EQ(moving.locks, 0);
    const AudioPathCount asleep = countAudioPath(e, [](std::size_t) { return 0.0f; }, sizes, 3, [](AEffect*, int) {});
    const AudioPathCount awake = countAudioPath(e, tone, sizes, 1, [](AEffect*, int) {});
    EXPECT_EQ(asleep.allocations + awake.allocations, 0);
    EXPECT_EQ(asleep.locks + awake.locks, 0);
    EXPECT_NE(awake.outLeft[100], 0.0f);
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace corvessa::pitchshift
