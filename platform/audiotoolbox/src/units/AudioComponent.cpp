// The process's component registry, component instances and the AudioUnit* calls, which look up
// the unit's method for a selector once per instance and call it through the plug-in interface.
#include "BuiltInUnits.h"

#include <vlaudio/AudioUnit.h>

#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// Components are not removed once registered, so a handle stays valid for the life of the process.
// Each holds its own reference to its name.
struct OpaqueAudioComponent {
  AudioComponentDescription description;
  CFStringRef name = nullptr;
  UInt32 version = 0;
  AudioComponentFactoryFunction factory = nullptr;
};

namespace {

constexpr UInt32 kInstanceMagic = 0x56414355;  // marks live instances

class Registry {
 public:
  static Registry& shared() {
    // Never destroyed: units may be disposed from static destructors of other libraries.
    static Registry* registry = new Registry;
    return *registry;
  }

  AudioComponent add(const AudioComponentDescription& d, CFStringRef name, UInt32 version,
                     AudioComponentFactoryFunction factory) {
    // The record is completed before the lock is taken, so searches on other threads see only
    // finished components.
    auto c = std::make_unique<OpaqueAudioComponent>();
    c->description = d;
    // A null name is replaced by a created string, so that AudioComponentCopyName has something to
    // retain.
    c->name = name ? CFStringRetain(name) : CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
    c->version = version;
    c->factory = factory;
    std::lock_guard lock(mutex_);
    // Each component is held by its own pointer, so handles already given out survive the growth
    // of the vector.
    components_.push_back(std::move(c));
    return components_.back().get();
  }

  AudioComponent findNext(AudioComponent after, const AudioComponentDescription& d) {
    std::lock_guard lock(mutex_);
    std::size_t i = 0;
    // The search resumes behind the given component. A handle that is not in the list ends the
    // search rather than restarting it.
    if (after) {
      while (i < components_.size() && components_[i].get() != after) ++i;
      if (i == components_.size()) return nullptr;
      ++i;
    }
    for (; i < components_.size(); ++i)
      if (matches(components_[i]->description, d)) return components_[i].get();
    return nullptr;
  }

  // Compares addresses only and does not read through the pointer, so an unknown handle can be
  // tested.
  bool contains(AudioComponent c) {
    std::lock_guard lock(mutex_);
    for (auto& p : components_)
      if (p.get() == c) return true;
    return false;
  }

 private:
  Registry() {
    const auto builtIn = vl::au::detail::genericOutputComponent();
    // The mutex is not held here, because add takes it and it is not recursive. The null name
    // makes add create a placeholder, which is released and replaced by the real name below. No
    // other thread can see the registry until this constructor has returned.
    add(builtIn.description, nullptr, builtIn.version, builtIn.factory);
    CFStringRelease(components_.back()->name);
    components_.back()->name = CFStringCreateWithCString(nullptr, builtIn.name, kCFStringEncodingUTF8);
  }

  // A zero type, subtype or manufacturer in the search matches any value. Flags are compared only
  // in the masked bits: with mask 1 and wanted flags 1, a component with flags 5 matches and one
  // with 4 does not; a mask of 0 ignores them.
  static bool matches(const AudioComponentDescription& c, const AudioComponentDescription& d) {
    if (d.componentType && d.componentType != c.componentType) return false;
    if (d.componentSubType && d.componentSubType != c.componentSubType) return false;
    if (d.componentManufacturer && d.componentManufacturer != c.componentManufacturer) return false;
    return (c.componentFlags & d.componentFlagsMask) == (d.componentFlags & d.componentFlagsMask);
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<OpaqueAudioComponent>> components_;
};

}  // namespace

// The object behind an AudioUnit handle. It owns the plug-in interface, which is released through
// Close, and keeps the methods indexed by selector.
struct OpaqueAudioComponentInstance {
  UInt32 magic = kInstanceMagic;
  AudioComponent component = nullptr;
  AudioComponentPlugInInterface* plugIn = nullptr;
  std::array<AudioComponentMethod, 16> methods{};
};

namespace {

AudioComponentMethod method(AudioUnit unit, SInt16 selector) {
  // The null test must come before the magic is read. The bounds keep the selector inside the
  // 16-entry table, so negative component selectors are turned away as well.
  if (!unit || unit->magic != kInstanceMagic || selector < 0 || selector >= 16) return nullptr;
  return unit->methods[std::size_t(selector)];
}

template <typename F>
F* typed(AudioComponentMethod m) {
  return reinterpret_cast<F*>(m);
}

// Called after method has returned null, to tell the two causes apart: an invalid handle, or a
// valid unit that does not offer the selector.
OSStatus badUnit(AudioUnit unit) {
  return (!unit || unit->magic != kInstanceMagic) ? badComponentInstance : kAudio_UnimplementedError;
}

}  // namespace

extern "C" {

AudioComponent AudioComponentRegister(const AudioComponentDescription* d, CFStringRef name, UInt32 version,
                                      AudioComponentFactoryFunction factory) {
  // Zero means any value in a search, so a component must register with all three codes set.
  if (!d || !factory || !d->componentType || !d->componentSubType || !d->componentManufacturer) return nullptr;
  try {
    return Registry::shared().add(*d, name, version, factory);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

AudioComponent AudioComponentFindNext(AudioComponent after, const AudioComponentDescription* d) {
  if (!d) return nullptr;
  return Registry::shared().findNext(after, *d);
}

UInt32 AudioComponentCount(const AudioComponentDescription* d) {
  UInt32 n = 0;
  // Each step looks up the previous component again and continues from there. As nothing is
  // removed from the registry, the walk cannot lose its place. A null description counts as 0.
  for (AudioComponent c = AudioComponentFindNext(nullptr, d); c; c = AudioComponentFindNext(c, d)) ++n;
  return n;
}

// The handle is read without a registry check, so it must come from registration or a search.
OSStatus AudioComponentGetDescription(AudioComponent c, AudioComponentDescription* out) {
  if (!c || !out) return kAudio_ParamError;
  *out = c->description;
  return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent c, UInt32* out) {
  if (!c || !out) return kAudio_ParamError;
  *out = c->version;
  return noErr;
}

OSStatus AudioComponentCopyName(AudioComponent c, CFStringRef* out) {
  if (!c || !out) return kAudio_ParamError;
  *out = CFStringRetain(c->name);
  return noErr;
}

OSStatus AudioComponentInstanceNew(AudioComponent c, AudioComponentInstance* out) {
  if (!out) return kAudio_ParamError;
  *out = nullptr;
  // The factory is called through the handle, so it must first be known to the registry.
  if (!c || !Registry::shared().contains(c)) return kAudio_ParamError;
  auto instance = std::unique_ptr<OpaqueAudioComponentInstance>(new (std::nothrow) OpaqueAudioComponentInstance);
  if (!instance) return memFullErr;
  instance->component = c;
  AudioComponentPlugInInterface* plugIn = nullptr;
  // A factory that throws is treated like one that returns null, and both end in the failed
  // initialization status below.
  try {
    plugIn = c->factory(&c->description);
  } catch (...) {
    plugIn = nullptr;
  }
  if (!plugIn || !plugIn->Open || !plugIn->Close || !plugIn->Lookup) return kAudioUnitErr_FailedInitialization;
  // The unit is built in this call. The instance has no methods yet, so AudioUnit calls made on it
  // from the unit's constructor return kAudio_UnimplementedError.
  const OSStatus status = plugIn->Open(plugIn, instance.get());
  if (status != noErr) {
    // Close frees the record whether or not the unit was built.
    plugIn->Close(plugIn);
    return status;
  }
  instance->plugIn = plugIn;
  // The table is filled once, so later calls need neither Lookup nor the registry. Selectors the
  // plug-in does not support stay null.
  for (SInt16 s = 0; s < 16; ++s) instance->methods[std::size_t(s)] = plugIn->Lookup(s);
  *out = instance.release();
  return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) {
  if (!instance || instance->magic != kInstanceMagic) return badComponentInstance;
  // Close runs while the magic is still set, so calls the unit makes on its own handle during
  // teardown are still accepted. The interface is gone afterwards, and the instance is deleted
  // whatever Close returned.
  const OSStatus status = instance->plugIn->Close(instance->plugIn);
  instance->magic = 0;
  delete instance;
  return status;
}

AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance instance) {
  return instance && instance->magic == kInstanceMagic ? instance->component : nullptr;
}

OSStatus AudioUnitInitialize(AudioUnit unit) {
  auto m = method(unit, kAudioUnitInitializeSelect);
  // The interface pointer is passed as the method's first argument, its self. The signature given
  // to typed must match the plug-in's method exactly, here and in the calls below, as the compiler
  // cannot check it.
  return m ? typed<OSStatus(void*)>(m)(unit->plugIn) : badUnit(unit);
}

OSStatus AudioUnitUninitialize(AudioUnit unit) {
  auto m = method(unit, kAudioUnitUninitializeSelect);
  return m ? typed<OSStatus(void*)>(m)(unit->plugIn) : badUnit(unit);
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable) {
  auto m = method(unit, kAudioUnitGetPropertyInfoSelect);
  if (!m) return badUnit(unit);
  return typed<OSStatus(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32*, Boolean*)>(m)(
      unit->plugIn, id, scope, element, outDataSize, outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, UInt32* ioDataSize) {
  auto m = method(unit, kAudioUnitGetPropertySelect);
  if (!m) return badUnit(unit);
  return typed<OSStatus(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*, UInt32*)>(m)(
      unit->plugIn, id, scope, element, outData, ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* inData, UInt32 inDataSize) {
  auto m = method(unit, kAudioUnitSetPropertySelect);
  if (!m) return badUnit(unit);
  return typed<OSStatus(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*, UInt32)>(m)(
      unit->plugIn, id, scope, element, inData, inDataSize);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue) {
  auto m = method(unit, kAudioUnitGetParameterSelect);
  if (!m) return badUnit(unit);
  return typed<OSStatus(void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue*)>(m)(
      unit->plugIn, id, scope, element, outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32 offset) {
  auto m = method(unit, kAudioUnitSetParameterSelect);
  if (!m) return badUnit(unit);
  return typed<OSStatus(void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue,
                        UInt32)>(m)(unit->plugIn, id, scope, element, value, offset);
}

// Takes no lock and allocates nothing itself: the method comes from the instance's table, so
// rendering does not wait on the registry.
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                         UInt32 bus, UInt32 frames, AudioBufferList* ioData) {
  auto m = method(unit, kAudioUnitRenderSelect);
  if (!m) return badUnit(unit);
  return typed<OSStatus(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                        AudioBufferList*)>(m)(unit->plugIn, ioActionFlags, timeStamp, bus, frames, ioData);
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element) {
  auto m = method(unit, kAudioUnitResetSelect);
  if (!m) return badUnit(unit);
  return typed<OSStatus(void*, AudioUnitScope, AudioUnitElement)>(m)(unit->plugIn, scope, element);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon) {
  auto m = method(unit, kAudioUnitAddRenderNotifySelect);
  if (!m) return badUnit(unit);
  return typed<OSStatus(void*, AURenderCallback, void*)>(m)(unit->plugIn, proc, refCon);
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon) {
  auto m = method(unit, kAudioUnitRemoveRenderNotifySelect);
  if (!m) return badUnit(unit);
  return typed<OSStatus(void*, AURenderCallback, void*)>(m)(unit->plugIn, proc, refCon);
}

}  // extern "C"
