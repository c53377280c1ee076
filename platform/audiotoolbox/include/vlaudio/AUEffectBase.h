#pragma once

#include <vlaudio/AUBase.h>

#include <memory>
#include <vector>

// An effect: one input bus, one output bus, the same channel count on both (unless the unit lists
// its configurations), rendered by pulling the input and processing it into the output. The
// default processing runs one kernel per channel over non-interleaved samples; interleaved streams
// are split into per-channel scratch buffers and joined again. Units with their own processing
// override ProcessBufferLists instead.
//
// Silence: when the pulled input is flagged silent for longer than latency plus tail, each kernel
// is told so (ioSilence = true); a kernel that leaves the flag set declares its output silent,
// and when every kernel does, the output is zeroed and flagged kAudioUnitRenderAction_OutputIsSilence.

class AUEffectBase;

class VL_EXPORT AUKernelBase {
 public:
  explicit AUKernelBase(AUEffectBase& audioUnit) : audioUnit_(&audioUnit) {}
  virtual ~AUKernelBase() = default;
  AUKernelBase(const AUKernelBase&) = delete;
  AUKernelBase& operator=(const AUKernelBase&) = delete;

  virtual void Reset() {}
  // `source` and `destination` are distinct arrays of `frames` samples of this kernel's channel
  // (numChannels is 1: the base always hands over contiguous channels).
  virtual void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 numChannels,
                       bool& ioSilence) = 0;

  AUEffectBase* GetAudioUnit() const { return audioUnit_; }
  UInt32 GetChannel() const { return channel_; }
  void SetChannel(UInt32 channel) { channel_ = channel; }
  AudioUnitParameterValue GetParameter(AudioUnitParameterID id);
  Float64 GetSampleRate();

 private:
  AUEffectBase* audioUnit_;
  UInt32 channel_ = 0;
};

class VL_EXPORT AUEffectBase : public AUBase {
 public:
  explicit AUEffectBase(AudioComponentInstance instance, bool processesInPlace = true);
  ~AUEffectBase() override;

  OSStatus Initialize() override;
  void Cleanup() override;
  OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
  OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 frames) override;
  OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           UInt32& outDataSize, bool& outWritable) override;
  OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;
  OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* inData,
                       UInt32 inDataSize) override;

  // One kernel for a channel; nullptr means the channel passes through unchanged.
  virtual std::unique_ptr<AUKernelBase> NewKernel() { return nullptr; }
  // Processes the pulled input into the output (both prepared for `frames` frames).
  virtual OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags, const AudioBufferList& inBuffer,
                                      AudioBufferList& outBuffer, UInt32 frames);

  Float64 GetSampleRate() { return GetStreamFormat(kAudioUnitScope_Output, 0).mSampleRate; }
  UInt32 GetNumberOfChannels() { return GetStreamFormat(kAudioUnitScope_Output, 0).mChannelsPerFrame; }
  AudioUnitParameterValue GetParameter(AudioUnitParameterID id) { return GetGlobalParameter(id); }
  using AUBase::GetParameter;
  void SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) { SetGlobalParameter(id, value); }
  using AUBase::SetParameter;

  bool ShouldBypassEffect() const { return bypass_; }
  virtual void SetBypassEffect(bool bypass) { bypass_ = bypass; }
  bool ProcessesInPlace() const { return processesInPlace_; }
  void SetProcessesInPlace(bool inPlace) { processesInPlace_ = inPlace; }

  // The kernels in channel order (an entry is nullptr for a pass-through channel).
  const std::vector<std::unique_ptr<AUKernelBase>>& Kernels() const { return kernels_; }

 protected:
  // True when the input has been flagged silent for longer than latency plus tail.
  bool IsInputSilent(AudioUnitRenderActionFlags flags, UInt32 frames);

 private:
  void MaintainKernels();

  std::vector<std::unique_ptr<AUKernelBase>> kernels_;
  std::vector<std::vector<Float32>> scratchIn_, scratchOut_;
  bool bypass_ = false;
  bool processesInPlace_;
  Float64 silentFrames_ = 0;  // consecutive silent input frames
};
