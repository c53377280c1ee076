// The audio-path check of the effects with a side input: the unit opened through the VST2 entry
// with its stored selection on the host's side input (a chunk made by the harness), fed four
// input channels, with host parameter changes between the measured blocks.
#pragma once

#include "AudioPathCounter.h"
#include "AudioPathRun.h"
#include "EffectHarness.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace corvessa::testing {

// A whole-state chunk of `id` in a VST2 host with the "Sidechain" slot on the host's input.
inline std::string sideInputSelectedChunk(std::int32_t id) {
  effects::testing::EffectHarness h(id);
  h.model().inputSourceSlot(0)->select(0);
  return h.saveState();
}

// Loads the chunk through effSetChunk, then runs the blocks as countAudioPath does, with the
// main pair at `mainLevel` and the side pair at `sideLevel` (constant signals).
inline AudioPathCount countSideInputAudioPath(AEffect* e, const std::string& chunk, float mainLevel, float sideLevel,
                                              std::initializer_list<VstInt32> sizes, int rounds,
                                              const std::function<void(AEffect*, int)>& automate) {
  std::string bytes = chunk;
  e->dispatcher(e, effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), bytes.data(), 0.0f);
  std::vector<float> l(4096, mainLevel), r(4096, -mainLevel), sl(4096, sideLevel), sr(4096, sideLevel);
  std::vector<float> ol(4096), orr(4096);
  float* ins[] = {l.data(), r.data(), sl.data(), sr.data()};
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
