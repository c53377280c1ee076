// Crunchwell opened as the bridge opens it allocates nothing and takes no lock while it
// processes, whatever the host block size and with host parameter changes between blocks.
#include "Crunchwell.h"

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

TEST(CrunchwellAudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  ASSERT_TRUE(crunchwell::registerCrunchwell());
  AEffect* e = vst2PluginMain(&host, fourCharId("qcrw"));
  ASSERT_NE(e, nullptr);
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
  e->dispatcher(e, effSetBlockSize, 0, 4096, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

  std::vector<float> l(4096), r(4096), ol(4096), orr(4096);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = (i % 50 == 0) ? 3.0f : 0.3f;
    r[i] = -l[i];
  }
  float* ins[] = {l.data(), r.data()};
  float* outs[] = {ol.data(), orr.data()};
  for (VstInt32 frames : {4096, 1, 64, 512}) e->processReplacing(e, ins, outs, frames);

  const VstInt32 sizes[] = {1, 2, 3, 4, 63, 64, 65, 127, 128, 500, 512, 1000, 2048, 4095, 4096};
  long allocations = 0, locks = 0;
  for (int round = 0; round < 3; ++round)
    for (VstInt32 frames : sizes) {
      // Host automation from this thread between blocks, outside the measured audio path.
      for (VstInt32 p = 1; p <= 5; ++p) e->setParameter(e, p, round == 1 ? 0.8f : round == 2 ? 0.1f : 0.5f);
      AudioPathScope scope;
      e->processReplacing(e, ins, outs, frames);
      allocations += scope.allocations();
      locks += scope.locks();
    }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
