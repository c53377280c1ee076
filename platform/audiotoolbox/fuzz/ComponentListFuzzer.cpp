// Fuzzes the walk over a component bundle's Info.plist: any XML property list, read as a bundle's
// information dictionary, must be taken apart without crashing, whatever types its entries have.
#include "ComponentList.h"

#include <vlplatform/Log.h>

#include <cstdint>
#include <string_view>

namespace {

AudioComponentPlugInInterface* dummyFactory(const AudioComponentDescription*) { return nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    setenv("VELMORA_LOG_STDERR", "0", 1);
    return true;
  }();
  (void)quiet;
  auto info = vl::plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!info) return 0;
  vl::au::detail::ComponentListHooks hooks;
  hooks.factory = [](const std::string& name) -> AudioComponentFactoryFunction {
    return name.size() % 2 ? &dummyFactory : nullptr;
  };
  hooks.registerComponent = [](const AudioComponentDescription& d, CFStringRef, UInt32,
                               AudioComponentFactoryFunction) -> AudioComponent {
    // Succeeds for complete descriptions without touching the process's registry.
    static OpaqueAudioComponent* const token = reinterpret_cast<OpaqueAudioComponent*>(&dummyFactory);
    return d.componentType && d.componentSubType && d.componentManufacturer ? token : nullptr;
  };
  vl::au::detail::registerComponentList(*info, "/fuzz/Fuzz.component", hooks);
  return 0;
}
