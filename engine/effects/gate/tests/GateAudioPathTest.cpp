// The Gate processing whole host blocks allocates nothing and takes no lock, with its detector
// on the side input, whatever the block size and with parameter changes between blocks.
#include "Gate.h"

#include "SideInputPathRun.h"

#include <gtest/gtest.h>

TEST(GateAudioPath, ProcessingWithTheSideInputAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(gate::registerGate());
  const std::string chunk = sideInputSelectedChunk(fourCharId("qngt"));
  AEffect* e = openEffectAsBridge(fourCharId("qngt"));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->numInputs, 4);
  for (float rate : {44100.0f, 384000.0f}) {
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    startEffect(e, rate);
    // The main input sits below the -20 dB threshold; only the loud side input opens the gate.
    const AudioPathCount count = countSideInputAudioPath(
        e, chunk, 0.05f, 0.9f, {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 4096}, 3, [](AEffect* fx, int round) {
          fx->setParameter(fx, 3, 0.60606f);                   // "Threshold" -20 dB
          fx->setParameter(fx, 5, round == 1 ? 0.5f : 1.0f);  // "Range"
          fx->setParameter(fx, 6, round == 2 ? 0.0f : 1.0f);  // "Look-ahead"
        });
    EXPECT_EQ(count.allocations, 0) << rate;
    EXPECT_EQ(count.locks, 0) << rate;
    EXPECT_FLOAT_EQ(count.outLeft[4095], 0.05f) << rate;  // shut (0) without the side input
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
