// The Ladder Filter allocates nothing and takes no lock while it processes: saturate, topology and
// cutoff changes between blocks (one-block cross-fades) and every host block size.
#include "Ladder.h"

#include "AudioPathCounter.h"

#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using corvessa::testing::AudioPathScope;

namespace {

// Answers the version query with 2400 and every other opcode with 0.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

}  // namespace

TEST(LadderAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  ASSERT_TRUE(ladder::registerLadder());
  AEffect* e = vst2PluginMain(&host, fourCharId("qnla"));
  ASSERT_NE(e, nullptr);
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
  e->dispatcher(e, effSetBlockSize, 0, 4096, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

  // Sized for the largest block, so every frame count used below fits.
  std::vector<float> l(4096), r(4096), ol(4096), orr(4096);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = (i % 50 == 0) ? 0.9f : 0.1f * static_cast<float>(i % 7);
    r[i] = -l[i];
  }
  float* ins[] = {l.data(), r.data()};
  float* outs[] = {ol.data(), orr.data()};
  // Run before any counting starts, so what the first blocks set up stays out of the totals.
  for (VstInt32 frames : {4096, 1, 64, 512}) e->processReplacing(e, ins, outs, frames);

  const VstInt32 sizes[] = {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 2048, 4096};
  long allocations = 0, locks = 0;
  int step = 0;
  for (int round = 0; round < 4; ++round)
    for (VstInt32 frames : sizes) {
      ++step;
      // Saturate and cutoff flip on every step, while topology flips every third: steps 1 and 2
      // give 0, steps 3 to 5 give 1. Together they pass through all four pairs of saturate and
      // topology.
      e->setParameter(e, 4, static_cast<float>(step / 3 % 2));  // topology
      e->setParameter(e, 0, step % 2 ? 0.3f : 0.8f);           // cutoff
      e->setParameter(e, 5, static_cast<float>(step % 2));      // saturate
      // Opened after the setters, so only processReplacing is counted.
      AudioPathScope scope;
      e->processReplacing(e, ins, outs, frames);
      allocations += scope.allocations();
      locks += scope.locks();
    }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  // The last size is 4096, so that block has rewritten the whole buffer.
  for (float x : ol) EXPECT_TRUE(std::isfinite(x));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
