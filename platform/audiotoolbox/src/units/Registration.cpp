// Registration of component bundles: each "*.component" folder's Info.plist lists its components
// under "AudioComponents"; each entry names the factory function that the bundle exports.
#include "ComponentList.h"

#include <vlaudio/AudioUnitRegistration.h>
#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace vl::au {
namespace {

// Bundles whose factories are registered stay loaded for the life of the process: unloading one
// would leave the registry calling into unmapped code.
void keepLoaded(std::shared_ptr<bundle::Bundle> b) {
  // One lock guards the list, so bundles may be registered from several threads at once.
  static std::mutex mutex;
  // The vector is allocated once and never deleted. A plain static object would be destroyed at
  // exit and drop its references while other exit code could still call a factory.
  static auto* kept = new std::vector<std::shared_ptr<bundle::Bundle>>;
  std::lock_guard lock(mutex);
  kept->push_back(std::move(b));
}

// Reads a version as an integer or a real. A missing value, or one that is neither, gives 0, which
// registerComponentList replaces with its default.
UInt32 versionOf(const plist::Value* value) {
  if (!value) return 0;
  if (auto i = value->integer()) {
    // A value that fits is taken as it is. The rest wraps below: -1 becomes 0xFFFFFFFF and
    // 0x100000001 becomes 1.
    if (*i >= 0 && *i <= std::numeric_limits<UInt32>::max()) return UInt32(*i);
    return UInt32(std::uint64_t(*i));  // a wider number keeps its low 32 bits
  }
  // The range is tested before the cast, because converting a double outside the range of UInt32
  // is undefined. NaN fails the comparisons and falls through to 0, while 1.9 is cut to 1.
  if (auto r = value->real(); r && *r >= 0 && *r <= double(std::numeric_limits<UInt32>::max())) return UInt32(*r);
  return 0;
}

}  // namespace

// Turns a four-character string into its code. A string that is no such code is logged and gives
// 0, and registerComponentList carries on with that 0 as the code.
OSType OSTypeFromString(std::string_view string) {
  if (auto code = fourccFromString(string)) return *code;
  log::printf(log::Level::Error, "%s invalid fourchar string '%.*s'", "OSType OSTypeFromString(NSString *__strong)",
              int(string.size()), string.data());
  return 0;
}

namespace detail {

// Registers the entries in list order and returns how many were accepted. The hooks find the
// factory and do the registering, so this function touches neither a bundle nor the registry
// itself.
int registerComponentList(const plist::Value& info, const std::string& where, const ComponentListHooks& hooks) {
  const plist::Value* list = info.find("AudioComponents");
  // A missing key and a value that is not an array both end as null here and share the error
  // below.
  const plist::Array* entries = list ? list->array() : nullptr;
  if (!entries || entries->empty()) {
    log::printf(log::Level::Error, "Could not load audio components for %s.", where.c_str());
    return 0;
  }
  int registered = 0;
  for (const plist::Value& entry : *entries) {
    AudioComponentDescription d;
    d.componentType = OSTypeFromString(entry.stringAt("type"));
    d.componentSubType = OSTypeFromString(entry.stringAt("subtype"));
    d.componentManufacturer = OSTypeFromString(entry.stringAt("manufacturer"));
    const plist::Value* sandbox = entry.find("sandboxSafe");
    // A missing key or a value that is not a boolean counts as not sandbox safe.
    d.componentFlags = sandbox && sandbox->boolean().value_or(false) ? UInt32(kAudioComponentFlag_SandboxSafe) : 0u;
    d.componentFlagsMask = 0;
    const std::string name = entry.stringAt("name");
    UInt32 version = versionOf(entry.find("version"));
    // A missing, unreadable or zero version is registered as 0x10000.
    if (version == 0) version = 0x10000;

    const std::string factoryName = entry.stringAt("factoryFunction");
    if (factoryName.empty()) {
      log::printf(log::Level::Error, "Unable to get factory function name for %s.", where.c_str());
      // A missing factory name or function ends the whole list, unlike a refused registration
      // below, which skips one entry. Components registered before this point stay registered and
      // counted.
      break;
    }
    AudioComponentFactoryFunction factory = hooks.factory(factoryName);
    if (!factory) {
      log::printf(log::Level::Error, "Unable to get factory function for %s.", where.c_str());
      break;
    }
    // The string is created here, so this function owes it one release, which it pays right after
    // the hook returns.
    CFStringRef cfName = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    AudioComponent c = hooks.registerComponent(d, cfName, version, factory);
    CFStringRelease(cfName);
    if (!c) {
      log::printf(log::Level::Error, "Failed to register component: %s", name.empty() ? where.c_str() : name.c_str());
      continue;
    }
    ++registered;
  }
  return registered;
}

}  // namespace detail

// Opens the bundle, registers its components and returns their number. A bundle that does not open
// gives 0.
int registerAudioUnitsInBundle(const std::filesystem::path& location) {
  const std::string where = location.string();
  std::shared_ptr<bundle::Bundle> b = bundle::Bundle::open(location);
  if (!b) {
    log::printf(log::Level::Error, "Could not load bundle for %s.", where.c_str());
    return 0;
  }
  detail::ComponentListHooks hooks;
  // The lambda holds b by reference, so the hooks may be used only while b still owns the bundle,
  // that is before the move below.
  hooks.factory = [&](const std::string& name) {
    return b->function<AudioComponentPlugInInterface*(const AudioComponentDescription*)>(name);
  };
  hooks.registerComponent = [](const AudioComponentDescription& d, CFStringRef name, UInt32 version,
                               AudioComponentFactoryFunction factory) {
    return AudioComponentRegister(&d, name, version, factory);
  };
  const int registered = detail::registerComponentList(b->infoDictionary(), where, hooks);
  // With no component registered nothing in the registry points into the bundle, so this reference
  // is simply dropped at return.
  if (registered > 0) keepLoaded(std::move(b));
  return registered;
}

// Collects the bundle paths first and registers them afterwards. A folder that cannot be opened is
// logged and skipped.
void registerAudioUnitsInFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> bundles;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    log::printf(log::Level::Error, "No audio units found at path: '%s' (%s)", folder.string().c_str(),
                ec.message().c_str());
    return;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // An error while advancing ends the scan, but the bundles found so far are still registered.
    if (ec) break;
    const auto& p = it->path();
    const std::string file = p.filename().string();
    // Hidden entries are skipped, and the extension is compared with case, so "X.Component" is not
    // taken.
    if (file.empty() || file[0] == '.' || p.extension() != ".component") continue;
    bundles.push_back(p);
  }
  // Directory order is unspecified; sorting makes the order of registration the same from run to
  // run.
  std::sort(bundles.begin(), bundles.end());
  for (const auto& p : bundles) registerAudioUnitsInBundle(std::filesystem::absolute(p));
}

}  // namespace vl::au
