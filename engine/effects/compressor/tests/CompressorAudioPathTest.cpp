// The Compressor processing whole host blocks allocates nothing and takes no lock, with its
// detector on the side input, whatever the block size and with parameter changes between blocks.
#include "Compressor.h"

#include "SideInputPathRun.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(CompressorAudioPath, ProcessingWithTheSideInputAllocatesNothing) {
  using namespace corvessa;
  using namespace corvessa::testing;
  ASSERT_TRUE(compressor::registerCompressor());
  const std::string chunk = sideInputSelectedChunk(fourCharId("qncp"));
  AEffect* e = openEffectAsBridge(fourCharId("qncp"));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->numInputs, 4);
  for (float rate : {44100.0f, 384000.0f}) {
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    startEffect(e, rate);
    // The main input sits below the -20 dB threshold; only the loud side input can lower it.
    const AudioPathCount count = countSideInputAudioPath(
        e, chunk, 0.05f, 0.9f, {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 4096}, 3, [](AEffect* fx, int round) {
          fx->setParameter(fx, 5, 0.43478f);                   // "Threshold" -20 dB
          fx->setParameter(fx, 1, 0.0f);                       // "Attack" 1 ms
          fx->setParameter(fx, 3, round == 1 ? 0.0f : 0.5f);  // "Mode" RMS / Peak
          fx->setParameter(fx, 6, round == 2 ? 0.25f : 0.0f);  // "Makeup"
        });
    EXPECT_EQ(count.allocations, 0) << rate;
    EXPECT_EQ(count.locks, 0) << rate;
    EXPECT_LT(std::fabs(count.outLeft[0]), 0.03f) << rate;  // (0.9 / 0.1)^-0.5 x 0.05 x 1.33 makeup; 0.067 without the side input
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
