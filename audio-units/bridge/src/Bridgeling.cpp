#include "Bridgeling.h"

#include "MainThreadCalls.h"

#include <vlaudio/AUPlugInDispatch.h>

#include <algorithm>
#include <cstring>

using quarrion::QuarrionHost;

namespace {

std::string utf8(CFStringRef string) {
  if (!string) return {};
  const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
  std::string text(std::size_t(std::max<CFIndex>(size, 1)), '\0');
  if (!CFStringGetCString(string, text.data(), CFIndex(text.size()), kCFStringEncodingUTF8)) return {};
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Keeps our own reference to a string handed in, so that reading it back later is safe.
void retainInto(CFStringRef& field, CFStringRef value) {
  if (value) CFStringRetain(value);
  if (field) CFStringRelease(field);
  field = value;
}

bool isBandProperty(AudioUnitPropertyID id) {
  return id >= kBridgelingBandEnabled && id < kBridgelingBandEnabled + Bridgeling::kBandCount;
}

}  // namespace

Bridgeling::Bridgeling(AudioComponentInstance instance) : AUEffectBase(instance, false) {}

Bridgeling::~Bridgeling() {
  host_.reset();  // its plug-in is closed later on the main thread
  retainInto(corePathRef_, nullptr);
  retainInto(presetPathRef_, nullptr);
  for (auto& [id, name] : parameterNames_) CFStringRelease(name);
  for (CFStringRef name : retiredNames_) CFStringRelease(name);
}

double Bridgeling::SetUpRate() {
  const AUInputElement* input = Input(0);
  const double rate = input ? input->GetStreamFormat().mSampleRate : 0.0;
  return rate > 0 ? rate : 44100.0;
}

void Bridgeling::ApplyPresetPath() {
  if (!host_ || presetPath_.empty()) return;
  host_->LoadPresetFile(presetPath_);
  host_->SetSampleRate(SetUpRate());
  latencySamples_ = host_->GetLatency();
}

void Bridgeling::ApplyBandSwitches() {
  if (!host_) return;
  for (int b = 0; b < kBandCount; ++b) host_->SetBandEnabled(b, bandEnabled_[std::size_t(b)]);
  latencySamples_ = host_->GetLatency();
}

OSStatus Bridgeling::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     UInt32& outDataSize, bool& outWritable) {
  switch (id) {
    case kBridgelingCorePath:
    case kBridgelingPresetPath:
      outDataSize = sizeof(CFStringRef);
      outWritable = true;
      return noErr;
    case kBridgelingParameterCount:
      outDataSize = sizeof(UInt32);
      outWritable = false;
      return noErr;
    default:
      if (isBandProperty(id)) {
        outDataSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
      }
      return AUEffectBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
  }
}

OSStatus Bridgeling::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 void* outData) {
  switch (id) {
    case kBridgelingCorePath:
    case kBridgelingPresetPath: {
      // The strings as last set, with a reference the receiver releases.
      CFStringRef value = id == kBridgelingCorePath ? corePathRef_ : presetPathRef_;
      *static_cast<CFStringRef*>(outData) = value ? CFStringRetain(value) : nullptr;
      return noErr;
    }
    case kBridgelingParameterCount:
      *static_cast<UInt32*>(outData) = host_ ? UInt32(host_->GetNumParameters()) : 0;
      return noErr;
    default:
      if (isBandProperty(id)) {
        *static_cast<UInt32*>(outData) = bandEnabled_[id - kBridgelingBandEnabled] ? 1 : 0;
        return noErr;
      }
      return AUEffectBase::GetProperty(id, scope, element, outData);
  }
}

OSStatus Bridgeling::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* inData, UInt32 inDataSize) {
  switch (id) {
    case kBridgelingCorePath: {
      if (!inData || inDataSize < sizeof(CFStringRef)) return kAudio_ParamError;
      retainInto(corePathRef_, *static_cast<const CFStringRef*>(inData));
      corePath_ = utf8(corePathRef_);
      // Loads on the main thread while this thread waits.
      auto host = std::make_unique<QuarrionHost>(corePath_, SetUpRate());
      host_.swap(host);
      host.reset();  // the previous plug-in goes to the garbage list
      ApplyPresetPath();
      ApplyBandSwitches();
      latencySamples_ = host_->GetLatency();
      return noErr;
    }
    case kBridgelingPresetPath:
      if (!inData || inDataSize < sizeof(CFStringRef)) return kAudio_ParamError;
      retainInto(presetPathRef_, *static_cast<const CFStringRef*>(inData));
      presetPath_ = utf8(presetPathRef_);
      ApplyPresetPath();
      return noErr;
    default:
      if (isBandProperty(id)) {
        if (!inData || inDataSize < sizeof(UInt32)) return kAudio_ParamError;
        const bool on = *static_cast<const UInt32*>(inData) != 0;
        bool& band = bandEnabled_[id - kBridgelingBandEnabled];
        if (band != on) {
          band = on;
          ApplyBandSwitches();
        }
        return noErr;
      }
      return AUEffectBase::SetProperty(id, scope, element, inData, inDataSize);
  }
}

OSStatus Bridgeling::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) {
  outInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
  if (scope != kAudioUnitScope_Global || !host_ || id >= UInt32(host_->GetNumParameters()))
    return kAudioUnitErr_InvalidParameter;

  const std::string name = host_->GetParameterName(std::int32_t(id));
  CFStringRef& cached = parameterNames_[id];
  if (!cached || name != CFStringGetCStringPtr(cached, kCFStringEncodingUTF8)) {
    // A caller may still hold the old name: keep it until the unit goes away.
    if (cached) retiredNames_.push_back(cached);
    cached = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
  }
  outInfo.cfNameString = cached;
  outInfo.flags |= kAudioUnitParameterFlag_HasCFNameString;
  std::memset(outInfo.name, 0, sizeof outInfo.name);
  std::strncpy(outInfo.name, name.c_str(), sizeof outInfo.name - 1);
  outInfo.unit = kAudioUnitParameterUnit_Generic;
  outInfo.minValue = 0;
  outInfo.maxValue = 1;
  outInfo.defaultValue = 0;
  return noErr;
}

OSStatus Bridgeling::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, vl::au::StringList*) {
  return kAudioUnitErr_InvalidProperty;
}

OSStatus Bridgeling::GetParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                                  AudioUnitParameterValue& outValue) {
  if (!host_ || id >= UInt32(host_->GetNumParameters())) return kAudioUnitErr_InvalidParameter;
  outValue = host_->GetParameter(std::int32_t(id));
  return noErr;
}

OSStatus Bridgeling::SetParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                                  AudioUnitParameterValue value, UInt32) {
  if (!host_ || id >= UInt32(host_->GetNumParameters())) return kAudioUnitErr_InvalidParameter;
  host_->SetParameter(std::int32_t(id), value);
  return noErr;
}

Float64 Bridgeling::GetLatency() {
  const double rate = GetSampleRate();
  return rate > 0 ? double(latencySamples_) / rate : 0.0;
}

OSStatus Bridgeling::ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags, const AudioBufferList& inBuffer,
                                        AudioBufferList& outBuffer, UInt32 frames) {
  if (ShouldBypassEffect()) return noErr;
  const auto& outFormat = GetStreamFormat(kAudioUnitScope_Output, 0);
  if (outFormat.mFormatID != kAudioFormatLinearPCM || !(outFormat.mFormatFlags & kAudioFormatFlagIsFloat) ||
      !(outFormat.mFormatFlags & kAudioFormatFlagIsPacked) || outFormat.mBitsPerChannel != 32)
    return kAudio_UnimplementedError;

  const double rate = GetSampleRate();
  if (host_) {
    host_->SetSampleRate(rate);
    latencySamples_ = host_->GetLatency();
  }
  ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;

  const UInt32 n = Input(0)->NumberChannels();
  if (!primed_ && host_) {
    // A restart (which queues the note-off flush) and 0.05 s of silence, so that the plug-in's
    // first real block does not carry its start-up.
    host_->Restart();
    std::vector<float> silence(std::size_t(rate * 0.05), 0.0f);
    channelPointers_.assign(n, silence.data());
    host_->Process(channelPointers_.data(), std::int32_t(n), std::int32_t(silence.size()));
    primed_ = true;
  }

  channelPointers_.resize(n);
  if (inBuffer.mNumberBuffers == 1) {
    // Interleaved: de-interleave into per-channel buffers, process, interleave into the output.
    const AudioBuffer& in = inBuffer.mBuffers[0];
    if (in.mNumberChannels == 0) return kAudio_ParamError;
    const std::size_t samples = std::size_t(frames) * n;
    if (outBuffer.mNumberBuffers < 1 || in.mDataByteSize < samples * sizeof(float) ||
        outBuffer.mBuffers[0].mDataByteSize < samples * sizeof(float))
      return kAudio_ParamError;
    const auto* source = static_cast<const float*>(in.mData);
    auto* destination = static_cast<float*>(outBuffer.mBuffers[0].mData);
    if (channelBuffers_.size() < n) channelBuffers_.resize(n);
    for (UInt32 c = 0; c < n; ++c) {
      auto& buffer = channelBuffers_[c];
      if (buffer.size() < frames) buffer.resize(frames);
      for (UInt32 k = 0; k < frames; ++k) buffer[k] = source[std::size_t(k) * n + c];
      channelPointers_[c] = buffer.data();
    }
    if (host_) host_->Process(channelPointers_.data(), std::int32_t(n), std::int32_t(frames));
    for (UInt32 c = 0; c < n; ++c)
      for (UInt32 k = 0; k < frames; ++k) destination[std::size_t(k) * n + c] = channelBuffers_[c][k];
  } else {
    if (inBuffer.mNumberBuffers < n || outBuffer.mNumberBuffers < n) return kAudio_ParamError;
    for (UInt32 c = 0; c < n; ++c) {
      if (inBuffer.mBuffers[c].mDataByteSize < frames * sizeof(float) ||
          outBuffer.mBuffers[c].mDataByteSize < frames * sizeof(float))
        return kAudio_ParamError;
      auto* destination = static_cast<float*>(outBuffer.mBuffers[c].mData);
      std::memmove(destination, inBuffer.mBuffers[c].mData, frames * sizeof(float));
      channelPointers_[c] = destination;
    }
    if (host_) host_->Process(channelPointers_.data(), std::int32_t(n), std::int32_t(frames));
  }

  ioActionFlags &= ~kAudioUnitRenderAction_OutputIsSilence;
  // A plug-in that threw is no longer used; the render says so rather than pass its half-done
  // output off as the effect's.
  if (host_ && host_->HasFailed()) return kBridgelingErr_PlugInFailed;
  return noErr;
}

// ---- Exports of the bundle ----

VL_EXTERN_C AudioComponentPlugInInterface* BridgelingFactory(const AudioComponentDescription* description) {
  return vl::au::AUFactory<Bridgeling>(description);
}

VL_EXTERN_C OSStatus BridgelingEntry(vl::au::ComponentParameters* params, void* storage) {
  return vl::au::AUComponentEntry<Bridgeling>(params, storage);
}

VL_EXTERN_C void QuarrionShutdownHosts() { quarrion::ShutdownHostsImpl(); }
