// Plug-in interface and selector-based entry for units built on AUBase.
#include <vlaudio/AUPlugInDispatch.h>

#include <memory>
#include <mutex>
#include <new>

namespace vl::au {
namespace {

// One record per component instance, owning its unit. It is allocated by NewPlugInInterface and
// freed by Close, and the unit exists only between a successful Open and Close.
struct PlugInInstance {
  AudioComponentPlugInInterface interface;  // first: `self` is the record's address
  UnitConstructor construct = nullptr;
  AUBase* unit = nullptr;
};

// Gives null until Open has succeeded. The methods below use the result unchecked, so they must
// not be called before that.
AUBase* unitOf(void* self) { return static_cast<PlugInInstance*>(self)->unit; }

// Turns exceptions into status codes, since the callers reach these functions through plain
// function pointers and expect an OSStatus. A thrown OSStatus is passed on as it is, and anything
// unrecognised becomes -1.
template <typename F>
OSStatus guarded(F&& f) {
  try {
    return f();
  } catch (OSStatus status) {
    return status;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  } catch (...) {
    return -1;
  }
}

// Units are built under one process-wide lock, as the component interface has always done, so
// constructors may touch shared state without their own locking.
std::recursive_mutex& constructionLock() {
  // Recursive, so a unit whose constructor creates another unit on the same thread does not
  // deadlock.
  static std::recursive_mutex m;
  return m;
}

OSStatus construct(UnitConstructor make, AudioComponentInstance instance, AUBase*& out) {
  return guarded([&] {
    // The lock is declared before the unit, so if PostConstructor throws, the half-built unit is
    // destroyed while the lock is still held.
    std::lock_guard lock(constructionLock());
    std::unique_ptr<AUBase> unit(make(instance));
    // Runs as a separate step once the object is complete. The unit is handed to the caller only
    // after it returns, so on failure the output keeps its old value.
    unit->PostConstructor();
    out = unit.release();
    return noErr;
  });
}

OSStatus destroy(AUBase*& unit) {
  // An exception from PreDestructor only affects the returned status; the unit is deleted and the
  // pointer cleared either way. A null unit is accepted and gives noErr.
  const OSStatus status = guarded([&] {
    if (unit) unit->PreDestructor();
    return noErr;
  });
  delete unit;
  unit = nullptr;
  return status;
}

// A failed Open leaves the record allocated with a null unit, so the caller must still call Close
// to free it.
OSStatus Open(void* self, AudioComponentInstance instance) {
  auto* p = static_cast<PlugInInstance*>(self);
  if (p->unit) return kAudioUnitErr_Initialized;
  return construct(p->construct, instance, p->unit);
}

OSStatus Close(void* self) {
  auto* p = static_cast<PlugInInstance*>(self);
  const OSStatus status = destroy(p->unit);
  // The record frees itself here, so the interface pointer is dead after Close whatever status it
  // returns.
  delete p;
  return status;
}

// ---- Methods, one per selector -------------------------------------------------------------
OSStatus Initialize(void* self) {
  return guarded([&] { return unitOf(self)->DoInitialize(); });
}

OSStatus Uninitialize(void* self) {
  return guarded([&] {
    unitOf(self)->DoCleanup();
    return noErr;
  });
}

OSStatus GetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         UInt32* outDataSize, Boolean* outWritable) {
  return guarded([&] {
    // The unit fills in locals, so the caller's variables are written only on success and either
    // pointer may be null.
    UInt32 size = 0;
    bool writable = false;
    const OSStatus status = unitOf(self)->DispatchGetPropertyInfo(id, scope, element, size, writable);
    if (status == noErr) {
      if (outDataSize) *outDataSize = size;
      if (outWritable) *outWritable = writable;
    }
    return status;
  });
}

OSStatus GetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                     void* outData, UInt32* ioDataSize) {
  // A null data pointer is accepted only together with a size of zero.
  if (!ioDataSize || (!outData && *ioDataSize)) return kAudio_ParamError;
  return guarded([&] { return unitOf(self)->DispatchGetProperty(id, scope, element, outData, *ioDataSize); });
}

OSStatus SetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                     const void* inData, UInt32 inDataSize) {
  return guarded([&] { return unitOf(self)->DispatchSetProperty(id, scope, element, inData, inDataSize); });
}

OSStatus AddRenderNotify(void* self, AURenderCallback proc, void* refCon) {
  return guarded([&] { return unitOf(self)->AddRenderNotification(proc, refCon); });
}

OSStatus RemoveRenderNotify(void* self, AURenderCallback proc, void* refCon) {
  return guarded([&] { return unitOf(self)->RemoveRenderNotification(proc, refCon); });
}

OSStatus GetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                      AudioUnitParameterValue* outValue) {
  if (!outValue) return kAudio_ParamError;
  return guarded([&] { return unitOf(self)->GetParameter(id, scope, element, *outValue); });
}

OSStatus SetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                      AudioUnitParameterValue value, UInt32 offset) {
  return guarded([&] { return unitOf(self)->SetParameter(id, scope, element, value, offset); });
}

OSStatus Render(void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp, UInt32 bus,
                UInt32 frames, AudioBufferList* ioData) {
  // The pointers are checked here because they are passed on as references, which cannot be null.
  if (!ioActionFlags || !timeStamp || !ioData) return kAudio_ParamError;
  return guarded([&] { return unitOf(self)->DoRender(*ioActionFlags, *timeStamp, bus, frames, *ioData); });
}

OSStatus Reset(void* self, AudioUnitScope scope, AudioUnitElement element) {
  return guarded([&] { return unitOf(self)->DoReset(scope, element); });
}

// The common pointer type is only for storage. Each method must be cast back to its exact
// signature before it is called, as the AudioUnit calls do, so a changed signature here must be
// changed there too.
template <typename F>
AudioComponentMethod erase(F* f) {
  return reinterpret_cast<AudioComponentMethod>(f);
}

// Returns null for a selector without a method. Open and Close are not listed, as they are reached
// through the interface's own fields.
AudioComponentMethod Lookup(SInt16 selector) {
  switch (selector) {
    case kAudioUnitInitializeSelect: return erase(&Initialize);
    case kAudioUnitUninitializeSelect: return erase(&Uninitialize);
    case kAudioUnitGetPropertyInfoSelect: return erase(&GetPropertyInfo);
    case kAudioUnitGetPropertySelect: return erase(&GetProperty);
    case kAudioUnitSetPropertySelect: return erase(&SetProperty);
    case kAudioUnitAddRenderNotifySelect: return erase(&AddRenderNotify);
    case kAudioUnitRemoveRenderNotifySelect: return erase(&RemoveRenderNotify);
    case kAudioUnitGetParameterSelect: return erase(&GetParameter);
    case kAudioUnitSetParameterSelect: return erase(&SetParameter);
    case kAudioUnitRenderSelect: return erase(&Render);
    case kAudioUnitResetSelect: return erase(&Reset);
    default: return nullptr;
  }
}

}  // namespace

AudioComponentPlugInInterface* NewPlugInInterface(UnitConstructor make) {
  auto* p = new (std::nothrow) PlugInInstance;
  if (!p) return nullptr;
  // Only the table and constructor are set here; the unit itself is built when Open is called.
  p->interface = AudioComponentPlugInInterface{&Open, &Close, &Lookup, nullptr};
  p->construct = make;
  return &p->interface;
}

AUBase* UnitOfPlugInInterface(AudioComponentPlugInInterface* plugIn) {
  // The address of Open identifies records made by NewPlugInInterface. Only then is the cast
  // valid, as the interface is the record's first member; other plug-ins and null give null.
  return plugIn && plugIn->Open == &Open ? reinterpret_cast<PlugInInstance*>(plugIn)->unit : nullptr;
}

OSStatus ComponentEntryDispatch(ComponentParameters* params, void* storage, UnitConstructor make) {
  if (!params || !storage) return kAudio_ParamError;
  // The storage is one pointer-sized slot that keeps the unit between calls. It must hold null
  // before the open call, or that call is refused as already initialized.
  auto*& unit = *static_cast<AUBase**>(storage);
  const auto& a = params->params;
  // These three selectors are handled first because they work without a unit: open creates it,
  // close accepts null and can-do only looks at the selector.
  switch (params->what) {
    case kComponentOpenSelect:
      if (unit) return kAudioUnitErr_Initialized;
      return construct(make, reinterpret_cast<AudioComponentInstance>(a[0]), unit);
    case kComponentCloseSelect:
      return destroy(unit);
    case kComponentCanDoSelect: {
      const auto selector = SInt16(a[0]);
      // The conditional applies to the whole test, so the answer is 1 or 0, not an error status.
      // The range covers the component's own selectors, and Lookup covers the unit methods.
      return (selector >= kComponentVersionSelect && selector <= kComponentOpenSelect) || Lookup(selector) ? 1 : 0;
    }
    default:
      break;
  }
  if (!unit) return badComponentInstance;
  // The methods take the plug-in record as `self`; a stand-in record pointing at the unit serves.
  PlugInInstance self{{&Open, &Close, &Lookup, nullptr}, make, unit};
  switch (params->what) {
    case kComponentVersionSelect:
      return guarded([&] { return OSStatus(unit->Version()); });
    case kAudioUnitInitializeSelect: return Initialize(&self);
    case kAudioUnitUninitializeSelect: return Uninitialize(&self);
    case kAudioUnitGetPropertyInfoSelect:
      return GetPropertyInfo(&self, UInt32(a[0]), UInt32(a[1]), UInt32(a[2]), reinterpret_cast<UInt32*>(a[3]),
                             reinterpret_cast<Boolean*>(a[4]));
    case kAudioUnitGetPropertySelect:
      return GetProperty(&self, UInt32(a[0]), UInt32(a[1]), UInt32(a[2]), reinterpret_cast<void*>(a[3]),
                         reinterpret_cast<UInt32*>(a[4]));
    case kAudioUnitSetPropertySelect:
      return SetProperty(&self, UInt32(a[0]), UInt32(a[1]), UInt32(a[2]), reinterpret_cast<const void*>(a[3]),
                         UInt32(a[4]));
    case kAudioUnitAddRenderNotifySelect:
      return AddRenderNotify(&self, reinterpret_cast<AURenderCallback>(a[0]), reinterpret_cast<void*>(a[1]));
    case kAudioUnitRemoveRenderNotifySelect:
      return RemoveRenderNotify(&self, reinterpret_cast<AURenderCallback>(a[0]), reinterpret_cast<void*>(a[1]));
    case kAudioUnitGetParameterSelect:
      return GetParameter(&self, UInt32(a[0]), UInt32(a[1]), UInt32(a[2]),
                          reinterpret_cast<AudioUnitParameterValue*>(a[3]));
    case kAudioUnitSetParameterSelect: {
      // Here the value arrives through a pointer, whereas SetParameter takes it by value, so it is
      // checked for null and read first.
      const auto* value = reinterpret_cast<const AudioUnitParameterValue*>(a[3]);
      if (!value) return kAudio_ParamError;
      return SetParameter(&self, UInt32(a[0]), UInt32(a[1]), UInt32(a[2]), *value, UInt32(a[4]));
    }
    case kAudioUnitRenderSelect:
      return Render(&self, reinterpret_cast<AudioUnitRenderActionFlags*>(a[0]),
                    reinterpret_cast<const AudioTimeStamp*>(a[1]), UInt32(a[2]), UInt32(a[3]),
                    reinterpret_cast<AudioBufferList*>(a[4]));
    case kAudioUnitResetSelect:
      return Reset(&self, UInt32(a[0]), UInt32(a[1]));
    default:
      return badComponentSelector;
  }
}

}  // namespace vl::au
