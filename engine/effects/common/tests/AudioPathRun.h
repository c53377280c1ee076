// The body shared by the effect units' audio-path checks: open a unit through the VST2 entry as
// the bridge opens it, start it, and count the allocations and locks taken while it processes
// host blocks of many sizes with host parameter changes between blocks.
#pragma once

#include <corvessa/vst2/Vst2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace corvessa::testing {

// The unit `id` opened through vst2PluginMain with a host that answers only audioMasterVersion.
AEffect* openEffectAsBridge(std::int32_t id);

// effSetSampleRate at `sampleRate`, effSetBlockSize 4096, then effMainsChanged on.
void startEffect(AEffect* e, float sampleRate);

struct AudioPathCount {
  long allocations = 0;
  long locks = 0;
  std::vector<float> outLeft;  // the left output after the last block
};

// Feeds the 4096-frame stereo signal (left from `left`, right its negation) in warm-up blocks of
// 4096, 1, 64 and 512 frames, then `rounds` times over `sizes`: `automate(e, round)` from this
// thread between blocks, outside the measured path, and one measured processReplacing block.
AudioPathCount countAudioPath(AEffect* e, const std::function<float(std::size_t)>& left,
                              std::initializer_list<VstInt32> sizes, int rounds,
                              const std::function<void(AEffect*, int)>& automate);

}  // namespace corvessa::testing
