// The Ring Mod through the VST2 entry with its side input declared: processing host blocks
// allocates nothing and takes no lock, with parameter and modulator source changes between blocks.
#include "RingMod.h"

#include "AudioPathCounter.h"
#include "AudioPathRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvessa::ringmod {
namespace {

using corvessa::testing::AudioPathScope;

// Drives the effect through its C entry points at two sample rates and counts allocations and
// locks inside processReplacing alone. Each rate begins with uncounted warm-up blocks, then ten
// rounds change the source and two parameters before every counted block. The totals must be zero
// at each rate.
TEST(RingModAudioPath, ProcessingAllocatesNothingAcrossSourceChanges) {
  ASSERT_TRUE(registerRingMod());
  AEffect* e = corvessa::testing::openEffectAsBridge(fourCharId("qnrm"));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->numInputs, 4);
  auto& m = static_cast<RingModEditorModel&>(
      *static_cast<Vst2*>(Vst2Effect::fromAeffect(e))->getComponents().editorModel);
  std::vector<float> l(4096), r(4096), sideL(4096), sideR(4096), outL(4096), outR(4096);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = 0.5f * std::sin(0.02f * static_cast<float>(i));
    r[i] = -l[i];
    // A square wave of 300 samples per period, loud enough to differ clearly from the main input.
    sideL[i] = sideR[i] = i % 300 < 150 ? 0.9f : -0.9f;
  }
  float* ins[] = {l.data(), r.data(), sideL.data(), sideR.data()};
  float* outs[] = {outL.data(), outR.data()};
  const std::int32_t sources[] = {SineOscillator, LowPassNoise, BandPassNoise, Self, 0};
  for (float rate : {44100.0f, 192000.0f}) {
    // Switches the effect off before startEffect sets the next rate.
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    corvessa::testing::startEffect(e, rate);
    // The largest block comes first, so buffers that grow on first use do so outside the count.
    for (VstInt32 frames : {4096, 1, 64, 512}) e->processReplacing(e, ins, outs, frames);
    long allocations = 0, locks = 0;
    for (int round = 0; round < 10; ++round)
      for (VstInt32 frames : {1, 2, 63, 64, 65, 500, 4096}) {
        // The block sizes leave remainders 1, 2, 3, 4, 0, 0, 1 by 5, so every round visits all
        // five sources; round 0 with 63 frames picks Self.
        m.modulator.select(sources[(round + frames) % 5]);
        e->setParameter(e, 1, round % 2 == 0 ? 0.3f : 0.8f);  // "Frequency"
        e->setParameter(e, 5, round % 3 == 0 ? 0.9f : 0.1f);  // "Rectify"
        // Opened after the changes, so their own allocations and locks are not counted.
        AudioPathScope scope;
        e->processReplacing(e, ins, outs, frames);
        allocations += scope.allocations();
        locks += scope.locks();
      }
    EXPECT_EQ(allocations, 0) << rate;
    EXPECT_EQ(locks, 0) << rate;
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace corvessa::ringmod
