#pragma once

#include <vlaudio/AudioUnit.h>
#include <vlplatform/Export.h>

#include <filesystem>
#include <string_view>

// Registration of the Audio Units that a program carries as component bundles
// ("Name.component/Contents/Info.plist" with an "AudioComponents" list naming each component's
// type, subtype, manufacturer, name, version, sandbox flag and factory function). Failures are
// written to the system log and leave the affected components unregistered.
namespace vl::au {

// Registers every "*.component" entry of `folder` (names beginning with "." are skipped).
VL_EXPORT void registerAudioUnitsInFolder(const std::filesystem::path& folder);
// Registers the components listed in one bundle. The bundle stays loaded while it has registered
// components, since their factories live in it. Returns the number registered.
VL_EXPORT int registerAudioUnitsInBundle(const std::filesystem::path& location);
// The four ASCII bytes as a big-endian code; anything but exactly four bytes is logged and gives 0.
VL_EXPORT OSType OSTypeFromString(std::string_view string);

}  // namespace vl::au
