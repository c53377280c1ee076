#pragma once

#include <vlaudio/AudioUnit.h>
#include <vlplatform/Plist.h>

#include <functional>
#include <string>
#include <string_view>

// The walk over a bundle's "AudioComponents" list, apart from the bundle itself so that it can be
// exercised (and fuzzed) on any Info.plist.
namespace vl::au::detail {

struct ComponentListHooks {
  // The bundle's exported function of that name, or nullptr.
  std::function<AudioComponentFactoryFunction(const std::string& name)> factory;
  // Registers one component; nullptr on failure.
  std::function<AudioComponent(const AudioComponentDescription&, CFStringRef, UInt32, AudioComponentFactoryFunction)>
      registerComponent;
};

// Registers the components of `info` ("AudioComponents"), logging failures with `where` as the
// bundle's location. Returns the number registered.
int registerComponentList(const plist::Value& info, const std::string& where, const ComponentListHooks& hooks);

}  // namespace vl::au::detail
