#pragma once

#include <vlaudio/AudioUnit.h>
#include <vlplatform/Export.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The unit side of the Audio Unit interface: a base class that owns scopes, elements, stream
// formats, parameters and buffers, answers the standard properties and runs the render cycle
// (checks, pre- and post-render notifications, copying into the caller's buffers). A unit derives
// from AUBase (or AUEffectBase) and overrides what it needs; the plug-in glue in AUPlugInDispatch.h
// turns calls of the interface into calls of these methods.
//
// Errors: methods answer an OSStatus; deeper helpers may throw an OSStatus, which the plug-in glue
// turns into the answer (std::bad_alloc becomes -108, anything else -1).
//
// Threads: one thread renders (and pulls the units upstream); formats, connections and element
// layout change only while no render runs. Parameter values are atomics, so a parameter may be set
// from another thread at any time; parameters are created at construction only.

namespace vl::au {
using StringList = std::vector<std::string>;
}

class AUBase;

// Owns the sample memory of one input or output element and the buffer list describing it.
class VL_EXPORT AUBufferList {
 public:
  // Sizes the memory for `maxFrames` frames of `format` (32-bit float, interleaved or not).
  void Allocate(const AudioStreamBasicDescription& format, UInt32 maxFrames);
  void Deallocate();
  // The list pointing at the own memory, byte sizes set for `frames` frames.
  AudioBufferList& Prepare(UInt32 frames);
  AudioBufferList& List() { return *reinterpret_cast<AudioBufferList*>(list_.data()); }
  UInt32 MaxFrames() const { return maxFrames_; }
  bool IsAllocated() const { return !list_.empty(); }

 private:
  std::vector<float> samples_;
  std::vector<std::byte> list_;
  UInt32 maxFrames_ = 0;
  UInt32 bytesPerFrame_ = 0;  // per buffer
};

class VL_EXPORT AUElement {
 public:
  explicit AUElement(AUBase& audioUnit) : unit_(audioUnit) {}
  virtual ~AUElement();
  AUElement(const AUElement&) = delete;
  AUElement& operator=(const AUElement&) = delete;

  AUBase& GetAudioUnit() const { return unit_; }

  bool HasParameterID(AudioUnitParameterID id) const { return params_.count(id) != 0; }
  // Throws kAudioUnitErr_InvalidParameter for an id the element does not have.
  AudioUnitParameterValue GetParameter(AudioUnitParameterID id) const;
  // Creates the parameter on first use (construction time only), then stores atomically.
  void SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value);
  std::vector<AudioUnitParameterID> GetParameterList() const;

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  AUBase& unit_;
  std::map<AudioUnitParameterID, std::atomic<AudioUnitParameterValue>> params_;
  std::string name_;
};

class VL_EXPORT AUIOElement : public AUElement {
 public:
  explicit AUIOElement(AUBase& audioUnit);

  const AudioStreamBasicDescription& GetStreamFormat() const { return format_; }
  virtual void SetStreamFormat(const AudioStreamBasicDescription& format) { format_ = format; }
  UInt32 NumberChannels() const { return format_.mChannelsPerFrame; }
  bool IsInterleaved() const { return !(format_.mFormatFlags & kAudioFormatFlagIsNonInterleaved); }

  void AllocateBuffer(UInt32 maxFrames) { buffers_.Allocate(format_, maxFrames); }
  void DeallocateBuffer() { buffers_.Deallocate(); }
  AudioBufferList& PrepareBuffer(UInt32 frames) { return buffers_.Prepare(frames); }
  AudioBufferList& GetBufferList() { return buffers_.List(); }
  // Samples of one channel (non-interleaved) or of all channels (interleaved, channel 0).
  Float32* GetChannelData(UInt32 channel);

 private:
  AudioStreamBasicDescription format_;
  AUBufferList buffers_;
};

class VL_EXPORT AUInputElement : public AUIOElement {
 public:
  using AUIOElement::AUIOElement;

  // A connection to another unit's output, or a render callback; setting one clears the other.
  void SetConnection(const AudioUnitConnection& connection);
  void SetInputCallback(AURenderCallback proc, void* refCon);
  bool IsActive() const { return connection_.sourceAudioUnit != nullptr || callback_.inputProc != nullptr; }
  bool IsCallback() const { return callback_.inputProc != nullptr; }
  const AudioUnitConnection& GetConnection() const { return connection_; }

  // Fills this element's buffers with `frames` frames from the source; `flags` carries the
  // source's answer (kAudioUnitRenderAction_OutputIsSilence). kAudioUnitErr_NoConnection when
  // nothing is connected.
  OSStatus PullInput(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                     AudioUnitElement element, UInt32 frames);

 private:
  AudioUnitConnection connection_;
  AURenderCallbackStruct callback_;
};

class VL_EXPORT AUOutputElement : public AUIOElement {
 public:
  using AUIOElement::AUIOElement;
};

class VL_EXPORT AUScope {
 public:
  UInt32 GetNumberOfElements() const { return UInt32(elements_.size()); }
  AUElement* GetElement(UInt32 index) const { return index < elements_.size() ? elements_[index].get() : nullptr; }
  void Add(std::unique_ptr<AUElement> element) { elements_.push_back(std::move(element)); }
  void Clear() { elements_.clear(); }

 private:
  std::vector<std::unique_ptr<AUElement>> elements_;
};

class VL_EXPORT AUBase {
 public:
  static constexpr UInt32 kDefaultMaxFramesPerSlice = 1156;
  static constexpr Float64 kDefaultSampleRate = 44100.0;

  AUBase(AudioComponentInstance instance, UInt32 numInputElements, UInt32 numOutputElements,
         UInt32 numGroupElements = 0);
  virtual ~AUBase();
  AUBase(const AUBase&) = delete;
  AUBase& operator=(const AUBase&) = delete;

  // Called once right after construction: creates the elements with the default format
  // (two channels, non-interleaved 32-bit float, 44100 Hz).
  virtual void PostConstructor();
  // Called once right before destruction: uninitialises the unit (Cleanup) while it is whole.
  virtual void PreDestructor() { DoCleanup(); }

  // ---- Entry points of the plug-in glue -----------------------------------------------------
  OSStatus DoInitialize();
  void DoCleanup();
  OSStatus DoReset(AudioUnitScope scope, AudioUnitElement element);
  OSStatus DoRender(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 bus,
                    UInt32 frames, AudioBufferList& ioData);
  OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   UInt32& outDataSize, bool& outWritable);
  OSStatus DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                               void* outData, UInt32& ioDataSize);
  OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                               const void* inData, UInt32 inDataSize);
  OSStatus AddRenderNotification(AURenderCallback proc, void* refCon);
  OSStatus RemoveRenderNotification(AURenderCallback proc, void* refCon);

  // ---- What units override ------------------------------------------------------------------
  virtual UInt32 Version() { return 0x10000; }
  virtual OSStatus Initialize() { return noErr; }
  virtual void Cleanup() {}
  virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);

  // Size and writability of a property; the default answers the standard properties.
  virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   UInt32& outDataSize, bool& outWritable);
  // Writes the value; `outData` has room for the size GetPropertyInfo gave.
  virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData);
  virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                               const void* inData, UInt32 inDataSize);

  virtual OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* outList, UInt32& outCount);
  virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo);
  // nullptr asks only whether value strings exist. Default: none (kAudioUnitErr_InvalidProperty).
  virtual OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, vl::au::StringList* outStrings);
  virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                AudioUnitParameterValue& outValue);
  virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                AudioUnitParameterValue value, UInt32 bufferOffsetInFrames);
  virtual bool CanScheduleParameters() const { return false; }

  // Renders output bus 0 into the output element's buffer (already prepared for `frames`).
  virtual OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 frames);
  // Other buses: the default renders bus 0 only.
  virtual OSStatus RenderBus(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp,
                             UInt32 bus, UInt32 frames);

  virtual Float64 GetLatency() { return 0.0; }     // seconds
  virtual Float64 GetTailTime() { return 0.0; }    // seconds
  virtual bool SupportsTail() { return false; }
  // Channel configurations the unit takes; 0 means "input and output counts equal".
  virtual UInt32 SupportedNumChannels(const AUChannelInfo** outInfo);
  virtual bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element);
  virtual bool ValidFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format);
  virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                      const AudioStreamBasicDescription& previous,
                                      const AudioStreamBasicDescription& format);
  virtual std::unique_ptr<AUElement> CreateElement(AudioUnitScope scope, AudioUnitElement element);

  // ---- Helpers ------------------------------------------------------------------------------
  AudioComponentInstance GetComponentInstance() const { return instance_; }
  bool IsInitialized() const { return initialized_; }
  UInt32 GetMaxFramesPerSlice() const { return maxFramesPerSlice_; }
  // nullptr for an unknown scope or element.
  AUScope* GetScope(AudioUnitScope scope);
  AUElement* GetElement(AudioUnitScope scope, AudioUnitElement element);
  AUElement* Globals() { return globals_.GetElement(0); }
  AUInputElement* Input(UInt32 element);    // nullptr when absent
  AUOutputElement* Output(UInt32 element);  // nullptr when absent
  // Global scope means output element 0. Throws kAudioUnitErr_InvalidScope or
  // kAudioUnitErr_InvalidElement for an element without a format.
  const AudioStreamBasicDescription& GetStreamFormat(AudioUnitScope scope, AudioUnitElement element);
  bool HasInput(UInt32 element) { auto* in = Input(element); return in && in->IsActive(); }
  OSStatus PullInput(UInt32 element, AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp,
                     UInt32 frames);
  // Parameter of the global scope (0 for an unknown id: units read only their own).
  AudioUnitParameterValue GetGlobalParameter(AudioUnitParameterID id);
  void SetGlobalParameter(AudioUnitParameterID id, AudioUnitParameterValue value) { Globals()->SetParameter(id, value); }
  // Convenience for parameter tables: fills `info` (name, unit, range, default, flags).
  static void FillInParameterInfo(AudioUnitParameterInfo& info, const char* name, CFStringRef cfName,
                                  AudioUnitParameterUnit unit, Float32 minValue, Float32 maxValue,
                                  Float32 defaultValue, AudioUnitParameterOptions flags);

 protected:
  virtual void ReallocateBuffers();

 private:
  void CreateElements();
  OSStatus StandardGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   UInt32& outDataSize, bool& outWritable);

  AudioComponentInstance instance_;
  UInt32 numInputs_, numOutputs_, numGroups_;
  AUScope globals_, inputs_, outputs_, groups_;
  bool initialized_ = false;
  bool elementsCreated_ = false;
  UInt32 maxFramesPerSlice_ = kDefaultMaxFramesPerSlice;
  OSStatus lastRenderError_ = noErr;
  std::vector<AURenderCallbackStruct> renderNotify_;

};
