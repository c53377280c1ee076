#include "AudioPathRun.h"

#include "AudioPathCounter.h"

#include <utility>

namespace corvessa::testing {

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

}  // namespace

AEffect* openEffectAsBridge(std::int32_t id) { return vst2PluginMain(&host, id); }

void startEffect(AEffect* e, float sampleRate) {
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, sampleRate);
  e->dispatcher(e, effSetBlockSize, 0, 4096, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
}

AudioPathCount countAudioPath(AEffect* e, const std::function<float(std::size_t)>& left,
                              std::initializer_list<VstInt32> sizes, int rounds,
                              const std::function<void(AEffect*, int)>& automate) {
  std::vector<float> l(4096), r(4096), ol(4096), orr(4096);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = left(i);
    r[i] = -l[i];
  }
  float* ins[] = {l.data(), r.data()};
  float* outs[] = {ol.data(), orr.data()};
  for (VstInt32 frames : {4096, 1, 64, 512}) e->processReplacing(e, ins, outs, frames);

  AudioPathCount count;
  for (int round = 0; round < rounds; ++round)
    for (VstInt32 frames : sizes) {
      automate(e, round);
      AudioPathScope scope;
      e->processReplacing(e, ins, outs, frames);
      count.allocations += scope.allocations();
      count.locks += scope.locks();
    }
  count.outLeft = std::move(ol);
  return count;
}

}  // namespace corvessa::testing
