#pragma once

#include "QuarrionHost.h"

#include <vlaudio/AUEffectBase.h>
#include <vlaudio/CFString.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Custom properties of the bridge unit (any scope and element). The two strings are retained
// when set; reading one back gives a reference the receiver releases.
enum : AudioUnitPropertyID {
  kBridgelingCorePath = 64000,        // CFStringRef "<bundle path>:<entry name>"; set
  kBridgelingPresetPath = 64001,      // CFStringRef, path of a preset file; set
  kBridgelingParameterCount = 64002,  // UInt32; read only
  kBridgelingBandEnabled = 64003,     // UInt32 per band, 64003 to 64007; read and write
};

// Render status after the hosted plug-in threw: the output of that render is not the effect's.
constexpr OSStatus kBridgelingErr_PlugInFailed = -10875;  // kAudioUnitErr_FailedInitialization

// The Audio Unit effect that hosts one of Corvessa's VST2 plug-ins ('aufx'/'qarr'/'Qelt'). A thin
// adapter over QuarrionHost: the plug-in's parameters are the unit's parameters one to one, and
// the audio goes through the plug-in in place.
class Bridgeling : public AUEffectBase {
 public:
  static constexpr int kBandCount = quarrion::QuarrionHost::kBandCount;

  explicit Bridgeling(AudioComponentInstance instance);
  ~Bridgeling() override;

  UInt32 Version() override { return 0x10000; }
  OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           UInt32& outDataSize, bool& outWritable) override;
  OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;
  OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* inData,
                       UInt32 inDataSize) override;
  OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override;
  OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id,
                                    vl::au::StringList* outStrings) override;
  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue& outValue) override;
  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue value, UInt32 bufferOffsetInFrames) override;
  OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& ioActionFlags, const AudioBufferList& inBuffer,
                              AudioBufferList& outBuffer, UInt32 frames) override;
  Float64 GetLatency() override;
  bool SupportsTail() override { return true; }

 private:
  double SetUpRate();
  void ApplyPresetPath();
  void ApplyBandSwitches();

  CFStringRef corePathRef_ = nullptr;  // retained
  std::string corePath_;
  CFStringRef presetPathRef_ = nullptr;  // retained
  std::string presetPath_;
  std::unique_ptr<quarrion::QuarrionHost> host_;
  std::vector<float*> channelPointers_;
  std::vector<std::vector<float>> channelBuffers_;
  std::int32_t latencySamples_ = 0;
  bool primed_ = false;
  std::array<bool, kBandCount> bandEnabled_{};
  // Parameter names handed out in parameter infos; the unit keeps them alive for its lifetime.
  std::map<AudioUnitParameterID, CFStringRef> parameterNames_;
  std::vector<CFStringRef> retiredNames_;
};
