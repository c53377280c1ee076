#pragma once

#include <vlaudio/AUBase.h>
#include <vlplatform/Export.h>

#include <cstdint>

// Glue between the Audio Unit interface and a unit class. A unit's bundle exports two functions:
//
//   VL_EXTERN_C AudioComponentPlugInInterface* MyUnitFactory(const AudioComponentDescription* d) {
//     return vl::au::AUFactory<MyUnit>(d);
//   }
//   VL_EXTERN_C OSStatus MyUnitEntry(vl::au::ComponentParameters* params, void* storage) {
//     return vl::au::AUComponentEntry<MyUnit>(params, storage);
//   }
//
// The factory is what the bundle's component list names and what the registry calls. The entry
// serves the older, selector-based component interface. Both construct the unit, run its
// PostConstructor and turn thrown OSStatus values into status answers (std::bad_alloc: -108,
// anything else: -1).
namespace vl::au {

using UnitConstructor = AUBase* (*)(AudioComponentInstance instance);

VL_EXPORT AudioComponentPlugInInterface* NewPlugInInterface(UnitConstructor construct);
// The unit behind a plug-in interface returned by NewPlugInInterface (nullptr before Open).
VL_EXPORT AUBase* UnitOfPlugInInterface(AudioComponentPlugInInterface* plugIn);

template <class Unit>
AudioComponentPlugInInterface* AUFactory(const AudioComponentDescription*) {
  return NewPlugInInterface([](AudioComponentInstance instance) -> AUBase* { return new Unit(instance); });
}

// The selector-based entry. `what` is a selector of AudioUnit.h or one of the component selectors
// below; params[i] holds argument i of the selector's method, in the order of the AudioUnit*
// function of the same name without the unit: integers as values, everything else by address
// (a parameter value as a pointer to its Float32). For open, params[0] is the caller's component
// instance; the unit is stored in *storage, which close deletes.
enum : SInt16 {
  kComponentOpenSelect = -1,
  kComponentCloseSelect = -2,
  kComponentCanDoSelect = -3,
  kComponentVersionSelect = -4,
};
struct ComponentParameters {
  SInt16 what = 0;
  UInt16 paramCount = 0;
  std::uintptr_t params[8] = {};
};

VL_EXPORT OSStatus ComponentEntryDispatch(ComponentParameters* params, void* storage, UnitConstructor construct);

template <class Unit>
OSStatus AUComponentEntry(ComponentParameters* params, void* storage) {
  return ComponentEntryDispatch(params, storage,
                                [](AudioComponentInstance instance) -> AUBase* { return new Unit(instance); });
}

}  // namespace vl::au
