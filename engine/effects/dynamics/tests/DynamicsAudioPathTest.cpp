// The Dynamics processing whole host blocks allocates nothing and takes no lock, whatever the
// block size and with parameter changes between blocks.
#include "Dynamics.h"

#include "AudioPathCounter.h"

#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <vector>

using corvessa::testing::AudioPathScope;

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

}  // namespace

TEST(DynamicsAudioPath, ProcessingAllocatesNothing) {
  using namespace corvessa;
  ASSERT_TRUE(dynamics::registerDynamics());
  AEffect* e = vst2PluginMain(&host, fourCharId("qnot"));
  ASSERT_NE(e, nullptr);
  for (float rate : {44100.0f, 384000.0f}) {
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
    e->dispatcher(e, effSetBlockSize, 0, 4096, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

    std::vector<float> l(4096), r(4096), ol(4096), orr(4096);
    for (std::size_t i = 0; i < l.size(); ++i) {
      l[i] = (i % 50 == 0) ? 0.9f : 0.05f;
      r[i] = -l[i];
    }
    float* ins[] = {l.data(), r.data()};
    float* outs[] = {ol.data(), orr.data()};
    for (VstInt32 frames : {4096, 1, 64, 512}) e->processReplacing(e, ins, outs, frames);

    const VstInt32 sizes[] = {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 4096};
    long allocations = 0, locks = 0;
    for (int round = 0; round < 3; ++round)
      for (VstInt32 frames : sizes) {
        e->setParameter(e, 4, round == 1 ? 0.3f : 0.6f);  // "High Threshold"
        e->setParameter(e, 5, round == 2 ? 0.9f : 0.5f);  // "High Ratio"
        e->setParameter(e, 0, round == 1 ? 0.7f : 0.5f);  // "In Gain"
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
