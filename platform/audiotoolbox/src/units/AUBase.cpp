/*
 * Implements the common machinery of an audio unit: elements grouped in scopes, with their
 * formats, parameters, buffers, properties and the render call. Construction makes only the global
 * element; PostConstructor() adds the rest, and DoInitialize() gives inputs and outputs their
 * buffers, until when DoRender() refuses. A render checks the caller's list, runs the unit into
 * the output element's own buffer, then copies or lends the result to the caller. Property calls
 * enter through the Dispatch methods; the info step settles scope, element and size, and the get
 * and set steps rely on it.
 */
#include <vlaudio/AUBase.h>

#include <algorithm>
#include <cstring>
#include <new>

// ---- AUBufferList ---------------------------------------------------------------------------

void AUBufferList::Allocate(const AudioStreamBasicDescription& format, UInt32 maxFrames) {
  // Sample memory is one block of floats cut into equal parts, one per buffer. For 2 channels and
  // 512 frames, a non-interleaved format gives 2 buffers of 512 samples at 4 bytes a frame, an
  // interleaved one gives 1 buffer of 1024 samples at 8 bytes a frame. A format with zero channels
  // is laid out as mono.
  const UInt32 channels = std::max<UInt32>(format.mChannelsPerFrame, 1);
  const bool interleaved = !(format.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  const UInt32 buffers = interleaved ? 1 : channels;
  const UInt32 samplesPerBuffer = (interleaved ? channels : 1) * maxFrames;
  samples_.assign(std::size_t(buffers) * samplesPerBuffer, 0.0f);
  // AudioBufferList ends in an array of variable length, so its storage is raw bytes sized for the
  // buffer count.
  list_.assign(AudioBufferListSize(buffers), std::byte{0});
  auto& list = List();
  list.mNumberBuffers = buffers;
  for (UInt32 b = 0; b < buffers; ++b) {
    list.mBuffers[b].mNumberChannels = interleaved ? channels : 1;
    // Stays 0 until Prepare() is told a frame count.
    list.mBuffers[b].mDataByteSize = 0;
    list.mBuffers[b].mData = samples_.data() + std::size_t(b) * samplesPerBuffer;
  }
  maxFrames_ = maxFrames;
  bytesPerFrame_ = 4 * (interleaved ? channels : 1);
}

// The emptied list_ is what makes Prepare() throw until the next Allocate().
void AUBufferList::Deallocate() {
  samples_ = {};
  list_ = {};
  maxFrames_ = 0;
}

// Pointers and sizes are set afresh on each call, since whoever was handed the list last time may
// have pointed mData at other memory or changed a size. The length of a part is recovered from the
// total: 1024 samples in 2 buffers are 512 each.
AudioBufferList& AUBufferList::Prepare(UInt32 frames) {
  if (list_.empty() || frames > maxFrames_) throw kAudioUnitErr_TooManyFramesToProcess;
  auto& list = List();
  const std::size_t samplesPerBuffer = samples_.size() / list.mNumberBuffers;
  for (UInt32 b = 0; b < list.mNumberBuffers; ++b) {
    list.mBuffers[b].mData = samples_.data() + b * samplesPerBuffer;
    list.mBuffers[b].mDataByteSize = frames * bytesPerFrame_;
  }
  return list;
}

// ---- Elements -------------------------------------------------------------------------------

AUElement::~AUElement() = default;

// Throws for an id that does not exist; a caller that wants a status instead asks HasParameterID()
// first, as AUBase::GetParameter() does.
AudioUnitParameterValue AUElement::GetParameter(AudioUnitParameterID id) const {
  auto it = params_.find(id);
  if (it == params_.end()) throw kAudioUnitErr_InvalidParameter;
  return it->second.load(std::memory_order_relaxed);
}

// A known id is replaced by an atomic store, so another thread may read it meanwhile. A new id
// inserts into the map, which is not synchronized, so ids have to be created before other threads
// use the element.
void AUElement::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) {
  auto it = params_.find(id);
  if (it == params_.end())
    params_.try_emplace(id, value);
  else
    it->second.store(value, std::memory_order_relaxed);
}

std::vector<AudioUnitParameterID> AUElement::GetParameterList() const {
  std::vector<AudioUnitParameterID> ids;
  ids.reserve(params_.size());
  for (const auto& [id, value] : params_) ids.push_back(id);
  return ids;
}

AUIOElement::AUIOElement(AUBase& audioUnit)
    : AUElement(audioUnit), format_(makeFloatFormat(AUBase::kDefaultSampleRate, 2, false)) {}

// Interleaved data has a single buffer, so each channel number yields its start; the caller adds
// the channel offset and steps by the channel count. Otherwise a channel past the last buffer
// gives null.
Float32* AUIOElement::GetChannelData(UInt32 channel) {
  auto& list = GetBufferList();
  const UInt32 b = IsInterleaved() ? 0 : channel;
  if (b >= list.mNumberBuffers) return nullptr;
  return static_cast<Float32*>(list.mBuffers[b].mData);
}

// An input has one source at a time: a connection drops the callback and SetInputCallback() drops
// the connection, so the later call wins.
void AUInputElement::SetConnection(const AudioUnitConnection& connection) {
  connection_ = connection;
  callback_ = {};
}

void AUInputElement::SetInputCallback(AURenderCallback proc, void* refCon) {
  callback_ = {proc, refCon};
  connection_ = {};
}

// Fetches the frames into this element's buffer list. A callback is told the number of the pulling
// input, an upstream unit the number of its own output. Read the samples through the list
// afterwards, because a callback may have pointed mData at its own memory.
OSStatus AUInputElement::PullInput(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                   AudioUnitElement element, UInt32 frames) {
  if (!IsActive()) return kAudioUnitErr_NoConnection;
  AudioBufferList& list = PrepareBuffer(frames);
  if (callback_.inputProc)
    return callback_.inputProc(callback_.inputProcRefCon, &flags, &timeStamp, element, frames, &list);
  return AudioUnitRender(connection_.sourceAudioUnit, &flags, &timeStamp, connection_.sourceOutputNumber, frames,
                         &list);
}

// ---- AUBase ---------------------------------------------------------------------------------

AUBase::AUBase(AudioComponentInstance instance, UInt32 numInputElements, UInt32 numOutputElements,
               UInt32 numGroupElements)
    : instance_(instance), numInputs_(numInputElements), numOutputs_(numOutputElements), numGroups_(numGroupElements) {
  // The global element exists from the start so that constructors can create parameters.
  globals_.Add(std::make_unique<AUElement>(*this));
}

AUBase::~AUBase() = default;

// Runs after the constructors, when a virtual call reaches the derived class's CreateElement();
// from AUBase's own constructor it would stop at the base version.
void AUBase::PostConstructor() { CreateElements(); }

void AUBase::CreateElements() {
  // A second call would append a second set of elements.
  if (elementsCreated_) return;
  for (UInt32 i = 0; i < numInputs_; ++i) inputs_.Add(CreateElement(kAudioUnitScope_Input, i));
  for (UInt32 i = 0; i < numOutputs_; ++i) outputs_.Add(CreateElement(kAudioUnitScope_Output, i));
  for (UInt32 i = 0; i < numGroups_; ++i) groups_.Add(CreateElement(kAudioUnitScope_Group, i));
  elementsCreated_ = true;
}

// Input() and Output() cast without a check, so a replacement for this method must return an
// AUInputElement or AUOutputElement, or a type derived from it, for those two scopes.
std::unique_ptr<AUElement> AUBase::CreateElement(AudioUnitScope scope, AudioUnitElement) {
  switch (scope) {
    case kAudioUnitScope_Input: return std::make_unique<AUInputElement>(*this);
    case kAudioUnitScope_Output: return std::make_unique<AUOutputElement>(*this);
    default: return std::make_unique<AUElement>(*this);
  }
}

AUScope* AUBase::GetScope(AudioUnitScope scope) {
  switch (scope) {
    case kAudioUnitScope_Global: return &globals_;
    case kAudioUnitScope_Input: return &inputs_;
    case kAudioUnitScope_Output: return &outputs_;
    case kAudioUnitScope_Group: return &groups_;
    default: return nullptr;
  }
}

// Null stands for an unknown scope as well as for a missing element; callers that report them
// differently ask GetScope() first.
AUElement* AUBase::GetElement(AudioUnitScope scope, AudioUnitElement element) {
  AUScope* s = GetScope(scope);
  return s ? s->GetElement(element) : nullptr;
}

AUInputElement* AUBase::Input(UInt32 element) { return static_cast<AUInputElement*>(inputs_.GetElement(element)); }
AUOutputElement* AUBase::Output(UInt32 element) { return static_cast<AUOutputElement*>(outputs_.GetElement(element)); }

const AudioStreamBasicDescription& AUBase::GetStreamFormat(AudioUnitScope scope, AudioUnitElement element) {
  // Global scope is an alias for output 0.
  if (scope == kAudioUnitScope_Global) {
    scope = kAudioUnitScope_Output;
    element = 0;
  }
  // Checked before the cast, because elements of other scopes are plain AUElements and carry no
  // format.
  if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) throw kAudioUnitErr_InvalidScope;
  auto* io = static_cast<AUIOElement*>(GetElement(scope, element));
  if (!io) throw kAudioUnitErr_InvalidElement;
  return io->GetStreamFormat();
}

OSStatus AUBase::PullInput(UInt32 element, AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp,
                           UInt32 frames) {
  AUInputElement* in = Input(element);
  if (!in) return kAudioUnitErr_InvalidElement;
  return in->PullInput(ioActionFlags, timeStamp, element, frames);
}

// Answers 0 for an unknown id instead of throwing, so a result of 0 does not prove that the
// parameter exists.
AudioUnitParameterValue AUBase::GetGlobalParameter(AudioUnitParameterID id) {
  AUElement* g = Globals();
  return g->HasParameterID(id) ? g->GetParameter(id) : 0.0f;
}

void AUBase::FillInParameterInfo(AudioUnitParameterInfo& info, const char* name, CFStringRef cfName,
                                 AudioUnitParameterUnit unit, Float32 minValue, Float32 maxValue,
                                 Float32 defaultValue, AudioUnitParameterOptions flags) {
  // The zero fill and a copy of at most size - 1 bytes keep the name terminated even when it is
  // cut short.
  std::memset(info.name, 0, sizeof info.name);
  if (name) std::strncpy(info.name, name, sizeof info.name - 1);
  // Stored as given, with no retain here, so the string has to outlive its use through `info`.
  info.cfNameString = cfName;
  info.unit = unit;
  info.minValue = minValue;
  info.maxValue = maxValue;
  info.defaultValue = defaultValue;
  // Assigned, not merged: flag bits set in `info` before the call are lost.
  info.flags = flags;
}

// ---- Lifecycle ------------------------------------------------------------------------------

OSStatus AUBase::DoInitialize() {
  // Repeated calls succeed without running Initialize() again.
  if (initialized_) return noErr;
  const OSStatus status = Initialize();
  if (status != noErr) return status;
  // Comes after Initialize(), so a slice size changed there still counts, and a failed
  // Initialize() allocates nothing here.
  ReallocateBuffers();
  initialized_ = true;
  return noErr;
}

// Cleanup() runs while the buffers still exist. Clearing initialized_ makes DoRender() refuse and
// lets the next DoInitialize() run in full.
void AUBase::DoCleanup() {
  if (!initialized_) return;
  Cleanup();
  for (UInt32 i = 0; i < inputs_.GetNumberOfElements(); ++i) Input(i)->DeallocateBuffer();
  for (UInt32 i = 0; i < outputs_.GetNumberOfElements(); ++i) Output(i)->DeallocateBuffer();
  initialized_ = false;
}

// SetProperty() calls this too, when the slice size changes on an initialized unit; pointers taken
// from the buffers earlier must not be kept across it.
void AUBase::ReallocateBuffers() {
  for (UInt32 i = 0; i < inputs_.GetNumberOfElements(); ++i) Input(i)->AllocateBuffer(maxFramesPerSlice_);
  for (UInt32 i = 0; i < outputs_.GetNumberOfElements(); ++i) Output(i)->AllocateBuffer(maxFramesPerSlice_);
}

OSStatus AUBase::DoReset(AudioUnitScope scope, AudioUnitElement element) { return Reset(scope, element); }

OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement) { return noErr; }

// ---- Rendering ------------------------------------------------------------------------------

OSStatus AUBase::Render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, UInt32) {
  return kAudio_UnimplementedError;
}

// Only bus 0 reaches Render(); a unit that renders further outputs has to supply its own version.
OSStatus AUBase::RenderBus(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 bus,
                           UInt32 frames) {
  if (bus == 0) return Render(ioActionFlags, timeStamp, frames);
  return kAudioUnitErr_InvalidElement;
}

OSStatus AUBase::DoRender(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& timeStamp, UInt32 bus,
                          UInt32 frames, AudioBufferList& ioData) {
  // The checks from here to the first notification return without telling any listener and leave
  // lastRenderError_ as it was.
  if (!initialized_) return kAudioUnitErr_Uninitialized;
  if (frames > maxFramesPerSlice_) return kAudioUnitErr_TooManyFramesToProcess;
  AUOutputElement* out = Output(bus);
  if (!out) return kAudioUnitErr_InvalidElement;

  // The caller's list must have the element's shape; buffers with memory must hold the frames.
  AudioBufferList& own = out->PrepareBuffer(frames);
  // For 512 non-interleaved frames, each buffer with memory must offer at least 2048 bytes. A null
  // mData passes, as it asks to be lent the element's memory.
  if (ioData.mNumberBuffers != own.mNumberBuffers) return kAudio_ParamError;
  for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b)
    if (ioData.mBuffers[b].mData && ioData.mBuffers[b].mDataByteSize < own.mBuffers[b].mDataByteSize)
      return kAudio_ParamError;

  constexpr AudioUnitRenderActionFlags kNotifyBits =
      kAudioUnitRenderAction_PreRender | kAudioUnitRenderAction_PostRender | kAudioUnitRenderAction_PostRenderError;
  // Each listener below gets its own copy of the flags, so what one changes reaches neither the
  // next listener nor the unit. The listeners' return values are ignored.
  ioActionFlags &= ~kNotifyBits;
  for (const auto& n : renderNotify_) {
    AudioUnitRenderActionFlags flags = ioActionFlags | kAudioUnitRenderAction_PreRender;
    n.inputProc(n.inputProcRefCon, &flags, &timeStamp, bus, frames, &ioData);
  }

  // A unit may throw its status from deep inside its processing; the post-render notifications
  // still run and see the error.
  OSStatus status;
  try {
    status = RenderBus(ioActionFlags, timeStamp, bus, frames);
  } catch (OSStatus thrown) {
    status = thrown;
  } catch (const std::bad_alloc&) {
    status = memFullErr;
  } catch (...) {
    // Neither a status nor a failed allocation: reported as -1, so that no exception of the unit's
    // rendering leaves this call.
    status = -1;
  }
  lastRenderError_ = status;

  // After a failed render the caller's buffers and sizes are not touched here.
  if (status == noErr) {
    for (UInt32 b = 0; b < ioData.mNumberBuffers; ++b) {
      AudioBuffer& dst = ioData.mBuffers[b];
      const AudioBuffer& src = own.mBuffers[b];
      // A null pointer is lent the element's own memory, which a later render overwrites. Equal
      // pointers mean the samples are already in place, and memcpy must not be given overlapping
      // ranges.
      if (!dst.mData)
        dst.mData = src.mData;
      else if (dst.mData != src.mData)
        std::memcpy(dst.mData, src.mData, src.mDataByteSize);
      // A larger buffer is cut down to what was rendered: 4096 bytes offered for 512 mono frames
      // come back as 2048.
      dst.mDataByteSize = src.mDataByteSize;
      dst.mNumberChannels = src.mNumberChannels;
    }
  }

  // Comes after the copy, so listeners see the samples the caller will get. After a failure they
  // run as well, with the error bit added.
  for (const auto& n : renderNotify_) {
    AudioUnitRenderActionFlags flags = ioActionFlags | kAudioUnitRenderAction_PostRender |
                                       (status != noErr ? kAudioUnitRenderAction_PostRenderError : 0u);
    n.inputProc(n.inputProcRefCon, &flags, &timeStamp, bus, frames, &ioData);
  }
  return status;
}

// Duplicates are kept: a pair added twice is called twice before and twice after each render.
// DoRender() walks this vector without a lock, so entries must not be added or removed while it
// runs, not even by a listener.
OSStatus AUBase::AddRenderNotification(AURenderCallback proc, void* refCon) {
  if (!proc) return kAudio_ParamError;
  renderNotify_.push_back({proc, refCon});
  return noErr;
}

// Both proc and refCon must match. Only the first match goes, so a pair added twice needs two
// removals; an unknown pair still gives noErr.
OSStatus AUBase::RemoveRenderNotification(AURenderCallback proc, void* refCon) {
  auto it = std::find_if(renderNotify_.begin(), renderNotify_.end(), [&](const AURenderCallbackStruct& n) {
    return n.inputProc == proc && n.inputProcRefCon == refCon;
  });
  if (it != renderNotify_.end()) renderNotify_.erase(it);
  return noErr;
}

// ---- Formats --------------------------------------------------------------------------------

UInt32 AUBase::SupportedNumChannels(const AUChannelInfo** outInfo) {
  // A count of 0 means there is no channel list, and StandardGetPropertyInfo() then reports the
  // property as invalid.
  if (outInfo) *outInfo = nullptr;
  return 0;
}

// The buffers were laid out at initialization, so a format change has to wait for DoCleanup().
bool AUBase::StreamFormatWritable(AudioUnitScope, AudioUnitElement) { return !IsInitialized(); }

// Accepts packed little-endian 32-bit float PCM with 1 to 64 channels. Bytes per frame count one
// buffer only: stereo needs 8 when interleaved and 4 when not. A NaN rate fails the test for being
// above 0.
bool AUBase::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& f) {
  const bool interleaved = !(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
         !(f.mFormatFlags & kAudioFormatFlagIsBigEndian) && f.mBitsPerChannel == 32 && f.mFramesPerPacket == 1 &&
         f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= 64 && f.mSampleRate > 0 &&
         f.mBytesPerFrame == (interleaved ? 4 * f.mChannelsPerFrame : 4) && f.mBytesPerPacket == f.mBytesPerFrame;
}

// Stores the format without judging it; SetProperty() has run ValidFormat() by then, and a direct
// caller must do the same. The old format is passed for versions that need to compare, and goes
// unused here.
OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription&,
                                    const AudioStreamBasicDescription& format) {
  if (scope == kAudioUnitScope_Global) {
    scope = kAudioUnitScope_Output;
    element = 0;
  }
  auto* io = static_cast<AUIOElement*>(GetElement(scope, element));
  if (!io || (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)) return kAudioUnitErr_InvalidElement;
  io->SetStreamFormat(format);
  return noErr;
}

// ---- Parameters -----------------------------------------------------------------------------

OSStatus AUBase::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* outList, UInt32& outCount) {
  // Element 0 speaks for the whole scope. A scope without elements yields a count of 0, not an
  // error.
  AUScope* s = GetScope(scope);
  if (!s) return kAudioUnitErr_InvalidScope;
  AUElement* e = s->GetElement(0);
  const auto ids = e ? e->GetParameterList() : std::vector<AudioUnitParameterID>{};
  // No capacity is passed in, so the caller first asks with a null outList and then provides that
  // many slots.
  if (outList) std::copy(ids.begin(), ids.end(), outList);
  outCount = UInt32(ids.size());
  return noErr;
}

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&) {
  return kAudioUnitErr_InvalidParameter;
}

// StandardGetPropertyInfo() passes a null list just to learn whether the parameter has strings, so
// a unit's own version must accept null.
OSStatus AUBase::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, vl::au::StringList*) {
  return kAudioUnitErr_InvalidProperty;
}

// Scope, element and id are tested in that order, so the status names the first that is wrong, and
// the element's throwing lookup is reached only with an id it has.
OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                              AudioUnitParameterValue& outValue) {
  AUScope* s = GetScope(scope);
  if (!s) return kAudioUnitErr_InvalidScope;
  AUElement* e = s->GetElement(element);
  if (!e) return kAudioUnitErr_InvalidElement;
  if (!e->HasParameterID(id)) return kAudioUnitErr_InvalidParameter;
  outValue = e->GetParameter(id);
  return noErr;
}

// The unnamed last argument is ignored: the value takes effect at once, not at some frame within
// the slice.
OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                              AudioUnitParameterValue value, UInt32) {
  AUScope* s = GetScope(scope);
  if (!s) return kAudioUnitErr_InvalidScope;
  AUElement* e = s->GetElement(element);
  if (!e) return kAudioUnitErr_InvalidElement;
  // Parameters come into being at construction; an id the unit never made is refused rather
  // than silently created.
  if (!e->HasParameterID(id)) return kAudioUnitErr_InvalidParameter;
  e->SetParameter(id, value);
  return noErr;
}

// ---- Properties -----------------------------------------------------------------------------

OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         UInt32& outDataSize, bool& outWritable) {
  // Cleared first, so a property whose case sets only the size reads as not writable.
  outDataSize = 0;
  outWritable = false;
  return GetPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     void* outData, UInt32& ioDataSize) {
  UInt32 size = 0;
  bool writable = false;
  // Has to succeed before GetProperty() runs, which uses scope and element without checking them.
  OSStatus status = GetPropertyInfo(id, scope, element, size, writable);
  if (status != noErr) return status;
  if (!outData) {  // a query of the size
    ioDataSize = size;
    return noErr;
  }
  // An empty value, such as the parameter list of a scope without parameters, counts as success
  // with 0 bytes.
  if (size == 0) {
    ioDataSize = 0;
    return noErr;
  }
  if (ioDataSize >= size) {
    status = GetProperty(id, scope, element, outData);
    if (status == noErr) ioDataSize = size;
    return status;
  }
  // A short buffer receives the front of the value.
  std::vector<std::byte> temp(size);
  // Reading into a full-size copy keeps GetProperty() from writing past the caller's memory. Given
  // 20 bytes for a 40-byte stream format, the first 20 are copied and ioDataSize stays 20.
  status = GetProperty(id, scope, element, temp.data());
  if (status == noErr) std::memcpy(outData, temp.data(), ioDataSize);
  return status;
}

OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     const void* inData, UInt32 inDataSize) {
  // Null data with size 0 passes here; SetProperty() turns it down for the base properties, since
  // the writable ones need more than 0 bytes.
  if (!inData && inDataSize) return kAudio_ParamError;
  return SetProperty(id, scope, element, inData, inDataSize);
}

OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 UInt32& outDataSize, bool& outWritable) {
  return StandardGetPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus AUBase::StandardGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         UInt32& outDataSize, bool& outWritable) {
  // The cases below combine these two tests. A case that never mentions outWritable leaves the
  // false set by its caller, which makes the property read-only.
  auto needScope = [&](std::initializer_list<AudioUnitScope> scopes) -> OSStatus {
    if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) return kAudioUnitErr_InvalidScope;
    return noErr;
  };
  // Asks for the scope separately, because GetElement() alone returns null for either mistake.
  auto needElement = [&]() -> OSStatus {
    if (!GetScope(scope)) return kAudioUnitErr_InvalidScope;
    return GetElement(scope, element) ? noErr : kAudioUnitErr_InvalidElement;
  };
  OSStatus status = noErr;
  switch (id) {
    case kAudioUnitProperty_MakeConnection:
      // noErr is 0, so each assignment in these conditions is true on failure; || stops at the
      // first failure and its status is what gets returned.
      if ((status = needScope({kAudioUnitScope_Input})) || (status = needElement())) return status;
      outDataSize = sizeof(AudioUnitConnection);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_SampleRate:
      if ((status = needScope({kAudioUnitScope_Input, kAudioUnitScope_Output})) || (status = needElement()))
        return status;
      outDataSize = sizeof(Float64);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_ParameterList: {
      UInt32 count = 0;
      // The null list asks for the count alone; 3 parameters make 12 bytes.
      if ((status = GetParameterList(scope, nullptr, count))) return status;
      outDataSize = count * UInt32(sizeof(AudioUnitParameterID));
      return noErr;
    }
    case kAudioUnitProperty_ParameterInfo:
      // `element` is not looked up, because for this property it carries the parameter id.
      if (!GetScope(scope)) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(AudioUnitParameterInfo);
      return noErr;
    case kAudioUnitProperty_StreamFormat:
      // Global scope is served by output 0 here, as in GetStreamFormat(), so that element has to
      // exist.
      if (scope == kAudioUnitScope_Global) {
        if (!Output(0)) return kAudioUnitErr_InvalidElement;
      } else if ((status = needScope({kAudioUnitScope_Input, kAudioUnitScope_Output})) || (status = needElement())) {
        return status;
      }
      outDataSize = sizeof(AudioStreamBasicDescription);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_ElementCount:
      if (!GetScope(scope)) return kAudioUnitErr_InvalidScope;
      outDataSize = sizeof(UInt32);
      return noErr;
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioUnitProperty_LastRenderError:
      if ((status = needScope({kAudioUnitScope_Global}))) return status;
      outDataSize = id == kAudioUnitProperty_Latency ? sizeof(Float64) : sizeof(UInt32);
      // Of these three, only the slice size can be set.
      outWritable = id == kAudioUnitProperty_MaximumFramesPerSlice;
      return noErr;
    case kAudioUnitProperty_TailTime:
      // Tested before the scope, so for a unit without a tail the property is invalid in each
      // scope, not just in the wrong one.
      if (!SupportsTail()) return kAudioUnitErr_InvalidProperty;
      if ((status = needScope({kAudioUnitScope_Global}))) return status;
      outDataSize = sizeof(Float64);
      return noErr;
    case kAudioUnitProperty_SupportedNumChannels: {
      if ((status = needScope({kAudioUnitScope_Global}))) return status;
      const UInt32 count = SupportedNumChannels(nullptr);
      if (count == 0) return kAudioUnitErr_InvalidProperty;
      outDataSize = count * UInt32(sizeof(AUChannelInfo));
      return noErr;
    }
    case kAudioUnitProperty_ParameterValueStrings:
      // Here too `element` is a parameter id; the unit's answer to a null list decides whether the
      // property exists.
      if ((status = GetParameterValueStrings(scope, element, nullptr))) return status;
      outDataSize = sizeof(vl::au::StringList*);
      return noErr;
    case kAudioUnitProperty_SetRenderCallback:
      if ((status = needScope({kAudioUnitScope_Input})) || (status = needElement())) return status;
      outDataSize = sizeof(AURenderCallbackStruct);
      outWritable = true;
      return noErr;
    case kAudioUnitProperty_ElementName:
      if ((status = needElement())) return status;
      outDataSize = sizeof(CFStringRef);
      outWritable = true;
      return noErr;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

// Expects the info step to have succeeded for the same arguments: elements are dereferenced and
// outData is written with no check. DispatchGetProperty() sees to that and to the room in outData.
OSStatus AUBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) {
  switch (id) {
    case kAudioUnitProperty_MakeConnection:
      *static_cast<AudioUnitConnection*>(outData) = Input(element)->GetConnection();
      return noErr;
    case kAudioUnitProperty_SampleRate:
      *static_cast<Float64*>(outData) = GetStreamFormat(scope, element).mSampleRate;
      return noErr;
    case kAudioUnitProperty_ParameterList: {
      UInt32 count = 0;
      return GetParameterList(scope, static_cast<AudioUnitParameterID*>(outData), count);
    }
    case kAudioUnitProperty_ParameterInfo:
      *static_cast<AudioUnitParameterInfo*>(outData) = AudioUnitParameterInfo{};
      // The struct was zeroed just before, so fields the unit does not fill in never show the
      // caller's old bytes.
      return GetParameterInfo(scope, element, *static_cast<AudioUnitParameterInfo*>(outData));
    case kAudioUnitProperty_StreamFormat:
      *static_cast<AudioStreamBasicDescription*>(outData) = GetStreamFormat(scope, element);
      return noErr;
    case kAudioUnitProperty_ElementCount:
      *static_cast<UInt32*>(outData) = GetScope(scope)->GetNumberOfElements();
      return noErr;
    case kAudioUnitProperty_Latency:
      *static_cast<Float64*>(outData) = GetLatency();
      return noErr;
    case kAudioUnitProperty_TailTime:
      *static_cast<Float64*>(outData) = GetTailTime();
      return noErr;
    case kAudioUnitProperty_MaximumFramesPerSlice:
      *static_cast<UInt32*>(outData) = maxFramesPerSlice_;
      return noErr;
    case kAudioUnitProperty_LastRenderError:
      *static_cast<OSStatus*>(outData) = lastRenderError_;
      return noErr;
    case kAudioUnitProperty_SupportedNumChannels: {
      const AUChannelInfo* info = nullptr;
      const UInt32 count = SupportedNumChannels(&info);
      if (info) std::memcpy(outData, info, count * sizeof(AUChannelInfo));
      return noErr;
    }
    case kAudioUnitProperty_ParameterValueStrings: {
      // The unique_ptr deletes the list if the unit fails or throws; on success release() passes
      // ownership to the caller.
      auto list = std::make_unique<vl::au::StringList>();
      const OSStatus status = GetParameterValueStrings(scope, element, list.get());
      if (status != noErr) return status;
      *static_cast<vl::au::StringList**>(outData) = list.release();
      return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback:
      return kAudioUnitErr_InvalidProperty;  // write-only
    // The string is created for this call, so the caller owns the reference and has to release it.
    case kAudioUnitProperty_ElementName:
      *static_cast<CFStringRef*>(outData) =
          CFStringCreateWithCString(nullptr, GetElement(scope, element)->GetName().c_str(), kCFStringEncodingUTF8);
      return noErr;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             const void* inData, UInt32 inDataSize) {
  UInt32 size = 0;
  bool writable = false;
  // Asks the standard table directly, not GetPropertyInfo(), so a unit must handle property ids of
  // its own before passing the rest on to this method.
  OSStatus status = StandardGetPropertyInfo(id, scope, element, size, writable);
  if (status != noErr) return status;
  if (!writable) return kAudioUnitErr_PropertyNotWritable;
  // Extra bytes are ignored. Since the size of each writable property is above 0, data that came
  // through DispatchSetProperty() cannot be null past this point.
  if (inDataSize < size) return kAudio_ParamError;

  switch (id) {
    case kAudioUnitProperty_MakeConnection: {
      const auto& connection = *static_cast<const AudioUnitConnection*>(inData);
      // A null source skips the format work; the connection is then stored as it is, which also
      // drops a callback set before.
      if (connection.sourceAudioUnit) {
        // The source's output format becomes this input's format.
        AudioStreamBasicDescription format;
        UInt32 formatSize = sizeof format;
        status = AudioUnitGetProperty(connection.sourceAudioUnit, kAudioUnitProperty_StreamFormat,
                                      kAudioUnitScope_Output, connection.sourceOutputNumber, &format, &formatSize);
        if (status != noErr) return status;
        if (!ValidFormat(kAudioUnitScope_Input, element, format)) return kAudioUnitErr_FormatNotSupported;
        const auto& current = GetStreamFormat(kAudioUnitScope_Input, element);
        // The formats are compared byte for byte, so a difference in any field counts. An
        // initialized unit can be reconnected to a source of the same format, but not to one that
        // would change its own.
        if (std::memcmp(&current, &format, sizeof format) != 0) {
          if (IsInitialized()) return kAudioUnitErr_FormatNotSupported;
          if ((status = ChangeStreamFormat(kAudioUnitScope_Input, element, current, format))) return status;
        }
      }
      // Reached only once the format is settled, so a refused connection leaves the previous
      // source in place.
      Input(element)->SetConnection(connection);
      return noErr;
    }
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat: {
      const auto& current = GetStreamFormat(scope, element);
      // Both properties lead to one complete format to test; for the sample rate, all other fields
      // keep their current values.
      AudioStreamBasicDescription format = current;
      if (id == kAudioUnitProperty_SampleRate)
        format.mSampleRate = *static_cast<const Float64*>(inData);
      else
        format = *static_cast<const AudioStreamBasicDescription*>(inData);
      // Setting the format already in place succeeds even while initialized, when
      // StreamFormatWritable() would refuse.
      if (std::memcmp(&current, &format, sizeof format) == 0) return noErr;
      if (!StreamFormatWritable(scope, element)) return kAudioUnitErr_PropertyNotWritable;
      if (!ValidFormat(scope, element, format)) return kAudioUnitErr_FormatNotSupported;
      return ChangeStreamFormat(scope, element, current, format);
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
      const UInt32 frames = *static_cast<const UInt32*>(inData);
      if (frames == 0) return kAudioUnitErr_InvalidPropertyValue;
      // Stored before ReallocateBuffers(), which reads it. An uninitialized unit picks the new
      // size up in DoInitialize().
      maxFramesPerSlice_ = frames;
      if (initialized_) ReallocateBuffers();
      return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
      const auto& callback = *static_cast<const AURenderCallbackStruct*>(inData);
      // Drops an existing connection as well, even when the proc is null.
      Input(element)->SetInputCallback(callback.inputProc, callback.inputProcRefCon);
      return noErr;
    }
    case kAudioUnitProperty_ElementName: {
      CFStringRef name = *static_cast<const CFStringRef*>(inData);
      const char* text = CFStringGetCStringPtr(name, kCFStringEncodingUTF8);
      GetElement(scope, element)->SetName(text ? text : "");
      return noErr;
    }
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}
