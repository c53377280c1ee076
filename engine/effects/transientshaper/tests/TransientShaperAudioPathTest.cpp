// The Transient Shaper through the VST2 entry with its side input in use: processing host blocks
// allocates nothing and takes no lock, and a host calling itself "qRnA" gets nothing written into
// the memory its input array points at beyond the declared inputs.
#include "TransientShaper.h"

#include "AudioPathCounter.h"

#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace corvessa::transientshaper {
namespace {

using corvessa::testing::AudioPathScope;

const char* hostProduct = "";

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
  if (opcode == audioMasterVersion) return 2400;
  if (opcode == audioMasterGetProductString && ptr != nullptr) {
    std::strcpy(static_cast<char*>(ptr), hostProduct);
    return 1;
  }
  return 0;
}

AEffect* open(const char* product) {
  hostProduct = product;
  AEffect* e = vst2PluginMain(&host, fourCharId("qntr"));
  if (e == nullptr) return nullptr;
  // Listen to the side input, as a user would pick "INPUT 3+4".
  auto* adapter = static_cast<Vst2*>(Vst2Effect::fromAeffect(e));
  static_cast<TransientShaperEditorModel&>(*adapter->getComponents().editorModel).sidechain.select(0);
  return e;
}

void start(AEffect* e, float rate) {
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
  e->dispatcher(e, effSetBlockSize, 0, 4096, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
}

struct Signals {
  std::vector<float> l, r, sideL, sideR, outL, outR;
  Signals() : l(4096), r(4096), sideL(4096), sideR(4096), outL(4096), outR(4096) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      l[i] = i % 700 < 20 ? 0.8f : 0.05f;
      r[i] = -l[i];
      sideL[i] = sideR[i] = i % 300 < 10 ? 0.9f : 0.0f;
    }
  }
};

TEST(TransientShaperAudioPath, ProcessingWithTheSideInputAllocatesNothing) {
  ASSERT_TRUE(registerTransientShaper());
  AEffect* e = open("");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->numInputs, 4);
  Signals s;
  float* ins[] = {s.l.data(), s.r.data(), s.sideL.data(), s.sideR.data()};
  float* outs[] = {s.outL.data(), s.outR.data()};
  for (float rate : {44100.0f, 384000.0f}) {
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    start(e, rate);
    for (VstInt32 frames : {4096, 1, 64, 512}) e->processReplacing(e, ins, outs, frames);
    long allocations = 0, locks = 0;
    for (int round = 0; round < 3; ++round)
      for (VstInt32 frames : {1, 2, 3, 63, 64, 65, 128, 500, 512, 1000, 4096}) {
        e->setParameter(e, 0, round == 1 ? 0.9f : 0.2f);  // "Attack"
        e->setParameter(e, 1, round == 2 ? 0.7f : 0.1f);  // "Pump"
        e->setParameter(e, 3, round == 1 ? 0.8f : 0.4f);  // "Speed"
        e->setParameter(e, 4, round == 2 ? 1.0f : 0.0f);  // "Clip"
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

TEST(TransientShaperAudioPath, ADiagnosticHostsBuffersAreNeverWritten) {
  AEffect* e = open("qRnA");
  ASSERT_NE(e, nullptr);
  start(e, 48000.0f);
  Signals s;
  // What such a host puts after its inputs: memory the effect must leave alone.
  std::vector<float> beyond(1 << 16, 0.125f);
  float* ins[] = {s.l.data(), s.r.data(), s.sideL.data(), s.sideR.data(), beyond.data()};
  float* outs[] = {s.outL.data(), s.outR.data()};
  e->setParameter(e, 0, 1.0f);
  for (VstInt32 frames : {4096, 64, 500}) e->processReplacing(e, ins, outs, frames);
  EXPECT_EQ(beyond, std::vector<float>(1 << 16, 0.125f));
  EXPECT_NE(s.outL, s.l);  // it did process
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace corvessa::transientshaper
