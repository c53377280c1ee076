#pragma once

#include <vlaudio/CFString.h>
#include <vlaudio/CoreAudioTypes.h>
#include <vlplatform/Export.h>

// The Audio Unit interface: components found by description, instances, properties,
// parameters, rendering and render notifications. Hosts (the file enhancer's graphs) speak only
// this interface; units implement it through the base classes in AUBase.h and AUEffectBase.h and
// are handed to the registry as factories (AUPlugInDispatch.h). Ids, scopes, flags and status
// codes keep their Core Audio values so that numbers in logs and properties mean the same thing.

// ---- Components -------------------------------------------------------------------------------

struct AudioComponentDescription {
  OSType componentType = 0;
  OSType componentSubType = 0;
  OSType componentManufacturer = 0;
  UInt32 componentFlags = 0;
  UInt32 componentFlagsMask = 0;
};

enum : UInt32 {
  kAudioComponentFlag_Unsearchable = 1,
  kAudioComponentFlag_SandboxSafe = 2,
};

constexpr OSType kAudioUnitType_Output = vl::fourcc("auou");
constexpr OSType kAudioUnitType_Effect = vl::fourcc("aufx");
constexpr OSType kAudioUnitType_FormatConverter = vl::fourcc("aufc");
constexpr OSType kAudioUnitSubType_GenericOutput = vl::fourcc("genr");
constexpr OSType kAudioUnitManufacturer_Apple = vl::fourcc("appl");

struct OpaqueAudioComponent;
using AudioComponent = OpaqueAudioComponent*;
struct OpaqueAudioComponentInstance;
using AudioComponentInstance = OpaqueAudioComponentInstance*;
using AudioUnit = AudioComponentInstance;

// What a component's factory returns: Open builds the unit for `instance` inside the record,
// Close destroys it together with the record, Lookup maps a selector to the method serving it
// (nullptr when the unit does not serve the selector). Methods take the record as `self`.
using AudioComponentMethod = OSStatus (*)(void* self, ...);
struct AudioComponentPlugInInterface {
  OSStatus (*Open)(void* self, AudioComponentInstance instance);
  OSStatus (*Close)(void* self);
  AudioComponentMethod (*Lookup)(SInt16 selector);
  void* reserved;
};
using AudioComponentFactoryFunction = AudioComponentPlugInInterface* (*)(const AudioComponentDescription* description);

// ---- Units: types ---------------------------------------------------------------------------

using AudioUnitPropertyID = UInt32;
using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
using AudioUnitParameterID = UInt32;
using AudioUnitParameterValue = Float32;
using AudioUnitRenderActionFlags = UInt32;

enum : AudioUnitScope {
  kAudioUnitScope_Global = 0,
  kAudioUnitScope_Input = 1,
  kAudioUnitScope_Output = 2,
  kAudioUnitScope_Group = 3,
};

enum : AudioUnitRenderActionFlags {
  kAudioUnitRenderAction_PreRender = 1u << 2,
  kAudioUnitRenderAction_PostRender = 1u << 3,
  kAudioUnitRenderAction_OutputIsSilence = 1u << 4,
  kAudioOfflineUnitRenderAction_Preflight = 1u << 5,
  kAudioOfflineUnitRenderAction_Render = 1u << 6,
  kAudioOfflineUnitRenderAction_Complete = 1u << 7,
  kAudioUnitRenderAction_PostRenderError = 1u << 8,
  kAudioUnitRenderAction_DoNotCheckRenderArgs = 1u << 9,
};

// Render callbacks and render notifications share this shape.
using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                      UInt32 inNumberFrames, AudioBufferList* ioData);
struct AURenderCallbackStruct {
  AURenderCallback inputProc = nullptr;
  void* inputProcRefCon = nullptr;
};

struct AudioUnitConnection {
  AudioUnit sourceAudioUnit = nullptr;
  UInt32 sourceOutputNumber = 0;
  UInt32 destInputNumber = 0;
};

// -1 in a channel count means "any".
struct AUChannelInfo {
  SInt16 inChannels = 0;
  SInt16 outChannels = 0;
};

using AudioUnitParameterUnit = UInt32;
enum : AudioUnitParameterUnit {
  kAudioUnitParameterUnit_Generic = 0,
  kAudioUnitParameterUnit_Indexed = 1,
  kAudioUnitParameterUnit_Boolean = 2,
  kAudioUnitParameterUnit_Percent = 3,
  kAudioUnitParameterUnit_Seconds = 4,
  kAudioUnitParameterUnit_SampleFrames = 5,
  kAudioUnitParameterUnit_Phase = 6,
  kAudioUnitParameterUnit_Rate = 7,
  kAudioUnitParameterUnit_Hertz = 8,
  kAudioUnitParameterUnit_Cents = 9,
  kAudioUnitParameterUnit_RelativeSemiTones = 10,
  kAudioUnitParameterUnit_MIDINoteNumber = 11,
  kAudioUnitParameterUnit_MIDIController = 12,
  kAudioUnitParameterUnit_Decibels = 13,
  kAudioUnitParameterUnit_LinearGain = 14,
  kAudioUnitParameterUnit_Degrees = 15,
  kAudioUnitParameterUnit_Milliseconds = 24,
  kAudioUnitParameterUnit_Ratio = 25,
  kAudioUnitParameterUnit_CustomUnit = 26,
};

using AudioUnitParameterOptions = UInt32;
enum : AudioUnitParameterOptions {
  kAudioUnitParameterFlag_CFNameRelease = 1u << 4,
  kAudioUnitParameterFlag_IsHighResolution = 1u << 23,
  kAudioUnitParameterFlag_NonRealTime = 1u << 24,
  kAudioUnitParameterFlag_CanRamp = 1u << 25,
  kAudioUnitParameterFlag_ExpertMode = 1u << 26,
  kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
  kAudioUnitParameterFlag_IsGlobalMeta = 1u << 28,
  kAudioUnitParameterFlag_IsElementMeta = 1u << 29,
  kAudioUnitParameterFlag_IsReadable = 1u << 30,
  kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

// Filled in by a unit for kAudioUnitProperty_ParameterInfo. With CFNameRelease set in flags the
// receiver releases cfNameString; otherwise the unit keeps it alive for its own lifetime.
struct AudioUnitParameterInfo {
  char name[52] = {};
  CFStringRef unitName = nullptr;
  UInt32 clumpID = 0;
  CFStringRef cfNameString = nullptr;
  AudioUnitParameterUnit unit = kAudioUnitParameterUnit_Generic;
  AudioUnitParameterValue minValue = 0;
  AudioUnitParameterValue maxValue = 0;
  AudioUnitParameterValue defaultValue = 0;
  AudioUnitParameterOptions flags = 0;
};

// ---- Properties (data type; scope) ----------------------------------------------------------
enum : AudioUnitPropertyID {
  kAudioUnitProperty_ClassInfo = 0,
  kAudioUnitProperty_MakeConnection = 1,        // AudioUnitConnection; input
  kAudioUnitProperty_SampleRate = 2,            // Float64; input, output
  kAudioUnitProperty_ParameterList = 3,         // AudioUnitParameterID[]; any
  kAudioUnitProperty_ParameterInfo = 4,         // AudioUnitParameterInfo; any, element = parameter id
  kAudioUnitProperty_StreamFormat = 8,          // AudioStreamBasicDescription; input, output (global = output 0)
  kAudioUnitProperty_ElementCount = 11,         // UInt32; any
  kAudioUnitProperty_Latency = 12,              // Float64 seconds; global
  kAudioUnitProperty_SupportedNumChannels = 13, // AUChannelInfo[]; global
  kAudioUnitProperty_MaximumFramesPerSlice = 14,// UInt32; global
  kAudioUnitProperty_ParameterValueStrings = 16,// vl::au::StringList* (receiver deletes); any, element = parameter id
  kAudioUnitProperty_TailTime = 20,             // Float64 seconds; global
  kAudioUnitProperty_BypassEffect = 21,         // UInt32; global
  kAudioUnitProperty_LastRenderError = 22,      // OSStatus; global
  kAudioUnitProperty_SetRenderCallback = 23,    // AURenderCallbackStruct; input
  kAudioUnitProperty_InPlaceProcessing = 29,    // UInt32; global
  kAudioUnitProperty_ElementName = 30,          // CFStringRef (receiver releases); any
};

// ---- Status codes ---------------------------------------------------------------------------
constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
constexpr OSStatus kAudioUnitErr_PropertyNotInUse = -10850;
constexpr OSStatus kAudioUnitErr_Initialized = -10849;
constexpr OSStatus kAudioUnitErr_InvalidOfflineRender = -10848;
constexpr OSStatus kAudioUnitErr_Unauthorized = -10847;
constexpr OSStatus badComponentType = -2005;       // no component matches a description
constexpr OSStatus badComponentInstance = -2147450879;  // a dead or foreign instance handle
constexpr OSStatus badComponentSelector = -2147450878;  // a selector the unit does not serve
constexpr OSStatus kAudioComponentErr_InstanceInvalidated = -66749;

// ---- Selectors of the plug-in interface (AudioComponentPlugInInterface::Lookup) --------------
enum : SInt16 {
  kAudioUnitInitializeSelect = 0x0001,
  kAudioUnitUninitializeSelect = 0x0002,
  kAudioUnitGetPropertyInfoSelect = 0x0003,
  kAudioUnitGetPropertySelect = 0x0004,
  kAudioUnitSetPropertySelect = 0x0005,
  kAudioUnitAddRenderNotifySelect = 0x0006,
  kAudioUnitRemoveRenderNotifySelect = 0x0007,
  kAudioUnitGetParameterSelect = 0x0008,
  kAudioUnitSetParameterSelect = 0x0009,
  kAudioUnitRenderSelect = 0x000E,
  kAudioUnitResetSelect = 0x000F,
};

extern "C" {

// ---- Registry -------------------------------------------------------------------------------
// Registers a component for this process. Fails (nullptr) for a zero type, subtype or
// manufacturer or a missing factory. A later registration of the same description is found
// after the earlier ones.
VL_EXPORT AudioComponent AudioComponentRegister(const AudioComponentDescription* description, CFStringRef name,
                                                UInt32 version, AudioComponentFactoryFunction factory);
// The next registered component after `after` (nullptr: the first) whose type, subtype and
// manufacturer equal the description's non-zero fields and whose flags match under the mask.
VL_EXPORT AudioComponent AudioComponentFindNext(AudioComponent after, const AudioComponentDescription* description);
VL_EXPORT UInt32 AudioComponentCount(const AudioComponentDescription* description);
VL_EXPORT OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* out);
VL_EXPORT OSStatus AudioComponentGetVersion(AudioComponent component, UInt32* out);
VL_EXPORT OSStatus AudioComponentCopyName(AudioComponent component, CFStringRef* out);

// ---- Instances ------------------------------------------------------------------------------
VL_EXPORT OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* out);
VL_EXPORT OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance);
VL_EXPORT AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance instance);

// ---- Units ----------------------------------------------------------------------------------
VL_EXPORT OSStatus AudioUnitInitialize(AudioUnit unit);
VL_EXPORT OSStatus AudioUnitUninitialize(AudioUnit unit);
VL_EXPORT OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                            AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable);
// `ioDataSize` holds the room in `outData` and comes back with the bytes written; a short buffer
// is refused with kAudio_ParamError, except for variable-length lists, which are cut to whole items.
VL_EXPORT OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                        AudioUnitElement element, void* outData, UInt32* ioDataSize);
VL_EXPORT OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                        AudioUnitElement element, const void* inData, UInt32 inDataSize);
VL_EXPORT OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                                         AudioUnitElement element, AudioUnitParameterValue* outValue);
VL_EXPORT OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                                         AudioUnitElement element, AudioUnitParameterValue value,
                                         UInt32 bufferOffsetInFrames);
// Renders `frames` frames of output bus `bus` into `ioData`. Buffers whose mData is nullptr are
// pointed at the unit's own memory (valid until its next render); otherwise the unit writes into
// them. The flags come back with the unit's answer (kAudioUnitRenderAction_OutputIsSilence).
VL_EXPORT OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags,
                                   const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames, AudioBufferList* ioData);
VL_EXPORT OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
// Notifications run before (PreRender) and after (PostRender) every render of the unit, on the
// rendering thread, in the order added. Add and remove them while the unit is not rendering.
VL_EXPORT OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon);
VL_EXPORT OSStatus AudioUnitRemoveRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon);

}  // extern "C"
