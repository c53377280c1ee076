// Phase Distortion through the VST2 entry with its side input: processing with parameters moving,
// the side input chosen and dropped, bypassed, asleep and waking allocates nothing and takes no lock.
#include "PhaseDistortion.h"

#include "AudioPathCounter.h"
#include "AudioPathRun.h"

#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvessa::phasedistortion {
namespace {

using namespace corvessa::testing;

// Runs the effect through its VST2 entry at two sample rates and counts allocations and locks made
// inside processReplacing. Six rounds change the side input, the parameters and the block length,
// and one round is silent so that the next has to wake the effect. Only the calls within an
// AudioPathScope are counted.
TEST(PhaseDistortionAudioPath, ProcessingAllocatesNothingAndTakesNoLock) {
  ASSERT_TRUE(registerPhaseDistortion());
  AEffect* e = openEffectAsBridge(fourCharId("qnpd"));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->numInputs, 4);
  auto& slot = static_cast<PhaseDistortionEditorModel&>(*static_cast<Vst2*>(Vst2Effect::fromAeffect(e))
                                                               ->getComponents()
                                                               .editorModel)
                   .sidechain;
  std::vector<float> l(4096), r(4096), sl(4096), sr(4096), ol(4096), orr(4096);
  const auto fill = [&](bool silent) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      l[i] = silent ? 0.0f : 0.5f * std::sin(0.03f * static_cast<float>(i));
      r[i] = -l[i];
      sl[i] = sr[i] = 0.3f * std::sin(0.002f * static_cast<float>(i));
    }
  };
  float* ins[] = {l.data(), r.data(), sl.data(), sr.data()};
  float* outs[] = {ol.data(), orr.data()};
  for (float rate : {44100.0f, 96000.0f}) {
    SCOPED_TRACE(rate);
    // Switched off before being started again at the new rate.
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    startEffect(e, rate);
    long allocations = 0, locks = 0;
    for (int round = 0; round < 6; ++round) {
      // Round 4 feeds a silent main input while the side input keeps playing; round 5 brings the
      // signal back.
      fill(round == 4);
      slot.select(round % 2 == 0 ? 0 : -1);
      // These blocks run outside any scope, so work done on first adopting the new selection is
      // not counted.
      for (VstInt32 frames : {4096, 1, 64, 512}) e->processReplacing(e, ins, outs, frames);
      for (VstInt32 frames : {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 4096}) {
        e->setParameter(e, 0, round == 1 ? 0.2f : 0.9f);  // "Drive"
        e->setParameter(e, 1, round % 2 == 0 ? 1.0f : 0.3f);
        e->setParameter(e, 2, round == 3 ? 0.0f : 0.7f);
        e->setParameter(e, 3, round == 2 ? 1.0f : 0.0f);
        e->setParameter(e, 4, round % 2 == 0 ? 0.8f : 0.2f);
        e->setParameter(e, 5, round == 1 ? 0.1f : 0.6f);
        e->setParameter(e, 6, round == 2 ? 0.0f : 1.0f);  // "Enabled"
        // Opened after the parameter changes, so that only the processing call falls within it.
        AudioPathScope scope;
        e->processReplacing(e, ins, outs, frames);
        allocations += scope.allocations();
        locks += scope.locks();
      }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    // Reads what the last block of round 5 left, the round after the silent one.
    EXPECT_NE(ol[100], 0.0f);  // it did process after sleeping
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace corvessa::phasedistortion
