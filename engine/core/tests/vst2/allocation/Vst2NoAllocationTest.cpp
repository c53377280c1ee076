// The adapter's audio path allocates nothing and takes no lock after warm-up: the engine's Group
// is opened through the VST2 entry point and run through many blocks of varied sizes, with
// parameter changes from the host between them. This binary replaces the global allocation
// functions and interposes pthread_mutex_lock, counting calls of the testing thread in a scope.
#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/vst2/Vst2.h>

#include "../../support/AudioPathCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

using corvessa::testing::AudioPathScope;

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

}  // namespace

TEST(Vst2AudioPath, ProcessReplacingAllocatesNothing) {
  using namespace corvessa;
  ASSERT_TRUE(knotletgroup::registerKnotletGroup());
  AEffect* e = vst2PluginMain(&host, knotletgroup::kId);
  ASSERT_NE(e, nullptr);
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

  std::vector<float> l(512, 0.25f), r(512, -0.25f), ol(512), orr(512);
  float* ins[] = {l.data(), r.data()};
  float* outs[] = {ol.data(), orr.data()};
  const VstInt32 sizes[] = {512, 1, 63, 64, 65, 200, 17, 128};
  for (int warm = 0; warm < 8; ++warm) e->processReplacing(e, ins, outs, sizes[warm]);

  long allocations = 0, locks = 0;
  for (int round = 0; round < 50; ++round) {
    e->setParameter(e, 0, (round & 1) != 0 ? 1.0f : 0.0f);  // host automation from this thread
    AudioPathScope scope;
    e->processReplacing(e, ins, outs, sizes[round % 8]);
    allocations += scope.allocations();
    locks += scope.locks();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
