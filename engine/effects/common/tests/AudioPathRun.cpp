/*
 * Drives an effect through its VST2 entry point and counts the allocations and locks made while it
 * processes audio. An effect is opened, then started, then passed to countAudioPath, which warms
 * it up before counting and returns the totals with the left output.
 */
#include "AudioPathRun.h"

#include "AudioPathCounter.h"

#include <algorithm>
#include <utility>

namespace corvessa::testing {

namespace {

// Answers the version query with 2400 and anything else with 0.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

}  // namespace

AEffect* openEffectAsBridge(std::int32_t id) { return vst2PluginMain(&host, id); }

// The sample rate and block size are set before processing is switched on. 4096 is also the buffer
// length in countAudioPath, so no entry of `sizes` may exceed it.
void startEffect(AEffect* e, float sampleRate) {
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, sampleRate);
  e->dispatcher(e, effSetBlockSize, 0, 4096, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
}

AudioPathCount countAudioPath(AEffect* e, const std::function<float(std::size_t)>& left,
                              std::initializer_list<VstInt32> sizes, int rounds,
                              const std::function<void(AEffect*, int)>& automate) {
  // A VST2 host hands over one buffer for each of the unit's inputs and outputs, side inputs
  // included: the main pair carries the signal, any further input stays silent.
  const auto inputs = static_cast<std::size_t>(std::max(e->numInputs, 2));
  const auto outputs = static_cast<std::size_t>(std::max(e->numOutputs, 2));
  std::vector<std::vector<float>> in(inputs, std::vector<float>(4096)), out(outputs, std::vector<float>(4096));
  for (std::size_t i = 0; i < in[0].size(); ++i) {
    in[0][i] = left(i);
    in[1][i] = -in[0][i];
  }
  std::vector<float*> ins, outs;
  for (auto& channel : in) ins.push_back(channel.data());
  for (auto& channel : out) outs.push_back(channel.data());
  // These uncounted blocks absorb work done only on first use.
  for (VstInt32 frames : {4096, 1, 64, 512}) e->processReplacing(e, ins.data(), outs.data(), frames);

  AudioPathCount count;
  for (int round = 0; round < rounds; ++round)
    for (VstInt32 frames : sizes) {
      // Runs before the scope opens, so its own allocations and locks stay out of the totals.
      automate(e, round);
      AudioPathScope scope;
      e->processReplacing(e, ins.data(), outs.data(), frames);
      count.allocations += scope.allocations();
      count.locks += scope.locks();
    }
  // Blocks start at the beginning of the buffer, so after a last block of 64 frames the samples
  // from 64 on come from earlier calls.
  count.outLeft = std::move(out[0]);
  return count;
}

}  // namespace corvessa::testing
