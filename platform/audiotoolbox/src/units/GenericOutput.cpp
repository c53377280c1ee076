// The generic output unit: the last unit of every graph, which the host pulls. It takes its input
// in its input format and delivers it in its output format: 32-bit float, interleaved or not, one
// or two channels. Two channels become one by averaging and one becomes two by duplication, so a
// mono file read as two equal channels comes back mono at its own level. Both sides run at the same
// sample rate; a graph that needs another rate converts outside the graph.
#include "BuiltInUnits.h"

#include <vlaudio/AUBase.h>
#include <vlaudio/AUPlugInDispatch.h>

namespace {

class GenericOutput final : public AUBase {
 public:
  explicit GenericOutput(AudioComponentInstance instance) : AUBase(instance, 1, 1) {}

  bool ValidFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f) override {
    return AUBase::ValidFormat(scope, element, f) && f.mChannelsPerFrame <= 2;
  }

  OSStatus Initialize() override {
    if (GetStreamFormat(kAudioUnitScope_Input, 0).mSampleRate != GetStreamFormat(kAudioUnitScope_Output, 0).mSampleRate)
      return kAudioUnitErr_FormatNotSupported;
    return noErr;
  }

  OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 frames) override {
    if (!HasInput(0)) return kAudioUnitErr_NoConnection;
    const OSStatus status = PullInput(0, ioActionFlags, timeStamp, frames);
    if (status != noErr) return status;

    AUInputElement& in = *Input(0);
    AUOutputElement& out = *Output(0);
    const UInt32 inChannels = in.NumberChannels();
    const UInt32 outChannels = out.NumberChannels();
    const AudioBufferList& source = in.GetBufferList();
    // A source may have pointed the buffers elsewhere; read through the list.
    auto sample = [&](UInt32 c, UInt32 i) -> Float32 {
      if (in.IsInterleaved()) return static_cast<const Float32*>(source.mBuffers[0].mData)[std::size_t(i) * inChannels + c];
      return static_cast<const Float32*>(source.mBuffers[c].mData)[i];
    };
    AudioBufferList& dest = out.GetBufferList();
    for (UInt32 c = 0; c < outChannels; ++c) {
      Float32* d = static_cast<Float32*>(dest.mBuffers[out.IsInterleaved() ? 0 : c].mData);
      const std::size_t stride = out.IsInterleaved() ? outChannels : 1;
      const std::size_t offset = out.IsInterleaved() ? c : 0;
      for (UInt32 i = 0; i < frames; ++i) {
        Float32 v;
        if (inChannels == outChannels)
          v = sample(c, i);
        else if (inChannels == 2)
          v = 0.5f * (sample(0, i) + sample(1, i));
        else
          v = sample(0, i);
        d[i * stride + offset] = v;
      }
    }
    return noErr;
  }
};

}  // namespace

namespace vl::au::detail {

BuiltInComponent genericOutputComponent() {
  return {{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput, kAudioUnitManufacturer_Apple, 0, 0},
          "Generic Output", 0x10000, &AUFactory<GenericOutput>};
}

}  // namespace vl::au::detail
