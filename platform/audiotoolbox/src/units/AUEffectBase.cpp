/*
 * Runs an audio effect by giving each output channel its own kernel object. Initialize accepts or
 * refuses the input and output channel counts, then builds the kernels. Render pulls the input and
 * either copies it through when bypassed or hands it to ProcessBufferLists, which feeds each
 * kernel one channel of non-interleaved samples. The silence flag travels with the audio: it
 * arrives with the pulled input, is weighed against the effect's latency and tail, and is
 * rewritten from what the kernels report.
 */
#include <vlaudio/AUEffectBase.h>

#include <algorithm>
#include <cstring>

AudioUnitParameterValue AUKernelBase::GetParameter(AudioUnitParameterID id) { return audioUnit_->GetParameter(id); }

Float64 AUKernelBase::GetSampleRate() { return audioUnit_->GetSampleRate(); }

AUEffectBase::AUEffectBase(AudioComponentInstance instance, bool processesInPlace)
    : AUBase(instance, 1, 1), processesInPlace_(processesInPlace) {}

AUEffectBase::~AUEffectBase() = default;

OSStatus AUEffectBase::Initialize() {
  const UInt32 in = GetStreamFormat(kAudioUnitScope_Input, 0).mChannelsPerFrame;
  const UInt32 out = GetStreamFormat(kAudioUnitScope_Output, 0).mChannelsPerFrame;
  const AUChannelInfo* info = nullptr;
  const UInt32 count = SupportedNumChannels(&info);
  if (count > 0 && info) {
    // One matching entry is enough. A negative count on one side only is a wildcard: {-1, 2}
    // accepts any input count with two outputs, while {1, 2} accepts only mono in, stereo out.
    const bool supported = std::any_of(info, info + count, [&](const AUChannelInfo& c) {
      if (c.inChannels < 0 && c.outChannels < 0) return in == out;  // "any, but equal"
      return (c.inChannels < 0 || UInt32(c.inChannels) == in) && (c.outChannels < 0 || UInt32(c.outChannels) == out);
    });
    if (!supported) return kAudioUnitErr_FormatNotSupported;
  } else if (in != out) {
    // With no channel list, only equal counts are accepted, so 2 in and 2 out passes but 1 in and
    // 2 out fails.
    return kAudioUnitErr_FormatNotSupported;
  }
  MaintainKernels();
  silentFrames_ = 0;
  return noErr;
}

// Safe to repeat: channels that remain keep their kernel and its state, and only empty slots ask
// NewKernel for one. A slot may stay null, which ProcessBufferLists treats as a plain copy.
void AUEffectBase::MaintainKernels() {
  const UInt32 channels = GetNumberOfChannels();
  kernels_.resize(channels);
  for (UInt32 c = 0; c < channels; ++c) {
    if (!kernels_[c]) kernels_[c] = NewKernel();
    if (kernels_[c]) kernels_[c]->SetChannel(c);
  }
}

void AUEffectBase::Cleanup() {
  kernels_.clear();
  scratchIn_.clear();
  scratchOut_.clear();
}

// Scope and element are ignored, so every kernel is reset whatever the caller names.
OSStatus AUEffectBase::Reset(AudioUnitScope, AudioUnitElement) {
  for (auto& k : kernels_)
    if (k) k->Reset();
  silentFrames_ = 0;
  return noErr;
}

// Call once per rendered block, because it advances the count of silent frames. That count is
// compared before this block is added: with no latency, a 0.1 s tail and 48000 Hz, memory is 4800
// frames, so at 512 frames a block the eleventh silent block is the first reported silent (5120
// frames before it).
bool AUEffectBase::IsInputSilent(AudioUnitRenderActionFlags flags, UInt32 frames) {
  if (!(flags & kAudioUnitRenderAction_OutputIsSilence)) {
    silentFrames_ = 0;
    return false;
  }
  // The output of this block reaches back latency + tail frames into the input; it is silent
  // only when the input has been silent for at least that long before the block.
  const Float64 memory = (GetLatency() + (SupportsTail() ? GetTailTime() : 0.0)) * GetSampleRate();
  const bool silent = silentFrames_ >= memory;
  silentFrames_ += frames;
  return silent;
}

OSStatus AUEffectBase::Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp,
                              UInt32 frames) {
  if (!HasInput(0)) return kAudioUnitErr_NoConnection;
  const OSStatus status = PullInput(0, ioActionFlags, timeStamp, frames);
  if (status != noErr) return status;
  const AudioBufferList& in = Input(0)->GetBufferList();
  AudioBufferList& out = Output(0)->GetBufferList();
  // Bypass returns before the kernels run, so they keep their old history until SetProperty resets
  // them on leaving bypass.
  if (ShouldBypassEffect()) {
    // Same element shapes on both sides (equal channel counts, checked at initialisation);
    // a differing layout copies the common part.
    for (UInt32 b = 0; b < std::min(in.mNumberBuffers, out.mNumberBuffers); ++b)
      std::memcpy(out.mBuffers[b].mData, in.mBuffers[b].mData,
                  std::min(in.mBuffers[b].mDataByteSize, out.mBuffers[b].mDataByteSize));
    return noErr;
  }
  return ProcessBufferLists(ioActionFlags, in, out, frames);
}

OSStatus AUEffectBase::ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags, const AudioBufferList& inBuffer,
                                          AudioBufferList& outBuffer, UInt32 frames) {
  const auto& inFormat = GetStreamFormat(kAudioUnitScope_Input, 0);
  const auto& outFormat = GetStreamFormat(kAudioUnitScope_Output, 0);
  const UInt32 inChannels = inFormat.mChannelsPerFrame;
  const UInt32 channels = outFormat.mChannelsPerFrame;
  const bool inInterleaved = !(inFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  const bool outInterleaved = !(outFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  // The loop below indexes kernels_ by output channel, so the sizes must agree first.
  if (kernels_.size() != channels) MaintainKernels();

  // Must read the flag before the next statement overwrites it; here it still describes the input.
  const bool silentInput = IsInputSilent(ioActionFlags, frames);
  // Assume silence; any channel that reports sound clears the flag.
  ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;

  if (inInterleaved || outInterleaved) {
    scratchIn_.resize(channels);
    scratchOut_.resize(channels);
  }
  for (UInt32 c = 0; c < channels; ++c) {
    const Float32* src;
    Float32* dst;
    if (inInterleaved) {
      auto& s = scratchIn_[c];
      // Zero-filled first, so an output channel beyond the interleaved input gets silence.
      // Otherwise frame 3 of channel 1 in stereo comes from index 3 * 2 + 1 = 7.
      s.assign(frames, 0.0f);
      const auto* data = static_cast<const Float32*>(inBuffer.mBuffers[0].mData);
      if (c < inChannels)
        for (UInt32 i = 0; i < frames; ++i) s[i] = data[std::size_t(i) * inChannels + c];
      src = s.data();
    } else {
      // Extra output channels reuse the last input buffer: one input buffer and two outputs feed
      // both kernels from buffer 0.
      src = static_cast<const Float32*>(inBuffer.mBuffers[std::min(c, inBuffer.mNumberBuffers - 1)].mData);
    }
    if (outInterleaved) {
      // Output is held in scratch until all channels are done, so interleaved writes can't
      // overwrite input that later channels still need.
      scratchOut_[c].resize(frames);
      dst = scratchOut_[c].data();
    } else {
      dst = static_cast<Float32*>(outBuffer.mBuffers[c].mData);
    }
    // A fresh copy per channel keeps one kernel's answer from reaching the next.
    bool ioSilence = silentInput;
    if (kernels_[c])
      kernels_[c]->Process(src, dst, frames, 1, ioSilence);
    else
      std::memmove(dst, src, frames * sizeof(Float32));
    if (!ioSilence) ioActionFlags &= ~kAudioUnitRenderAction_OutputIsSilence;
  }
  if (outInterleaved) {
    auto* data = static_cast<Float32*>(outBuffer.mBuffers[0].mData);
    for (UInt32 c = 0; c < channels; ++c)
      for (UInt32 i = 0; i < frames; ++i) data[std::size_t(i) * channels + c] = scratchOut_[c][i];
  }
  // Still set only if no channel reported sound; the buffers are then zeroed to match the flag.
  if (ioActionFlags & kAudioUnitRenderAction_OutputIsSilence)
    for (UInt32 b = 0; b < outBuffer.mNumberBuffers; ++b)
      std::memset(outBuffer.mBuffers[b].mData, 0, outBuffer.mBuffers[b].mDataByteSize);
  return noErr;
}

OSStatus AUEffectBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                       UInt32& outDataSize, bool& outWritable) {
  if (id == kAudioUnitProperty_BypassEffect || id == kAudioUnitProperty_InPlaceProcessing) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    outDataSize = sizeof(UInt32);
    outWritable = true;
    return noErr;
  }
  return AUBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus AUEffectBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   void* outData) {
  if (id == kAudioUnitProperty_BypassEffect) {
    *static_cast<UInt32*>(outData) = bypass_ ? 1 : 0;
    return noErr;
  }
  if (id == kAudioUnitProperty_InPlaceProcessing) {
    *static_cast<UInt32*>(outData) = processesInPlace_ ? 1 : 0;
    return noErr;
  }
  return AUBase::GetProperty(id, scope, element, outData);
}

OSStatus AUEffectBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   const void* inData, UInt32 inDataSize) {
  if (id == kAudioUnitProperty_BypassEffect || id == kAudioUnitProperty_InPlaceProcessing) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    // Checked before the read below; a larger size is accepted, but only one UInt32 is used, and
    // any nonzero value means on.
    if (inDataSize < sizeof(UInt32)) return kAudio_ParamError;
    const bool on = *static_cast<const UInt32*>(inData) != 0;
    if (id == kAudioUnitProperty_BypassEffect) {
      // Leaving bypass starts the kernels from a clean state, as the audio jumps anyway.
      if (bypass_ && !on) Reset(kAudioUnitScope_Global, 0);
      SetBypassEffect(on);
    } else {
      processesInPlace_ = on;
    }
    return noErr;
  }
  return AUBase::SetProperty(id, scope, element, inData, inDataSize);
}
