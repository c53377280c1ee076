/*
 * Works out where the engine's data, presets, bundle and resources live on Linux, and caches
 * resource files in memory. Folder locations come from the user's home and the path of the loaded
 * library, and getDataFolder computes them once. Resource lookups go through one shared
 * ResourceCache, whose folder has to be set by initResourceFolder or setResourceFolder before the
 * first load.
 */
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Text.h>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <utility>

namespace corvessa {

namespace fs = std::filesystem;

namespace detail {

std::string engineImagePath() {
  Dl_info info{};
  // Looking up the function's own address gives the library that contains it, not the host program
  // that loaded it. Symbolic links are resolved where possible; a failed lookup gives an empty
  // string.
  if (::dladdr(reinterpret_cast<void*>(&engineImagePath), &info) != 0 && info.dli_fname != nullptr) {
    std::error_code ec;
    auto p = fs::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : p.string();
  }
  return {};
}

// Cut before "/Contents/", not "/Contents/Mac": here the library sits in the bundle's
// Contents/<architecture>-linux folder.
std::string bundlePathOfImage(const std::string& imagePath) {
  // The last match counts, so an outer "/Contents/" in the path is ignored. A path without one is
  // returned whole.
  const auto at = imagePath.rfind("/Contents/");
  return at == std::string::npos ? imagePath : imagePath.substr(0, at);
}

// Takes the first line of the file, without its line ending, as the address; with no file the
// given address stays. A missing final slash is added, but an empty address stays empty.
void applyServerAddress(const fs::path& folder, std::wstring& address) {
  std::ifstream in(folder / "server.txt", std::ios::binary);
  if (in) {
    std::string line;
    char c;
    while (in.get(c) && c != '\r' && c != '\n') line.push_back(c);
    address = fromUtf8(line);
  }
  if (!address.empty() && address.back() != L'/') address.push_back(L'/');
}

}  // namespace detail

namespace {

std::string homeFolder() {
  // The password database wins over HOME, so a changed HOME matters only for a user without an
  // entry there.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  if (const char* h = std::getenv("HOME")) return h;
  return "/";
}

fs::path xdgDataHome(const std::string& home) {
  // Only an absolute XDG_DATA_HOME counts (the XDG rule); otherwise ~/.local/share.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') return x;
  return fs::path(home) / ".local/share";
}

}  // namespace

const EngineFolders& getDataFolder() {
  // Runs on the first call; later changes to the environment or to the address file go unnoticed
  // until the process restarts.
  static const EngineFolders folders = [] {
    EngineFolders f;
    f.homeFolder = homeFolder();
    // The user's own data folder: the engine writes its settings, banks and log there while a
    // user runs it, and a machine-wide folder is the administrator's to write on this platform.
    const fs::path shared = xdgDataHome(f.homeFolder);
    f.dataFolder = shared / "Quarrion" / "";
    f.userPresetsFolder = shared / "Quarrion" / "Presets";
    f.sharedSupportFolder = shared / "";
    // Needs dataFolder, so it must follow that assignment.
    detail::applyServerAddress(f.dataFolder, f.serviceBaseAddress);
    f.bundlePath = getEngineBundlePath();
    return f;
  }();
  return folders;
}

fs::path getEngineBundlePath() { return detail::bundlePathOfImage(detail::engineImagePath()); }

fs::path getBanksFolder(const fs::path& folder) { return folder / "banks"; }

fs::path getFactoryPresetsFolder(const fs::path& base, const std::wstring& code) {
  return base / "presets" / pathFromWide(code) / "Factory Presets";
}

// --- resources -------------------------------------------------------------------------------

struct ResourceCache {
  fs::path folder;
  std::list<std::pair<std::wstring, std::unique_ptr<Resource>>> entries;  // newest first

  static ResourceCache& shared() {
    static ResourceCache cache;
    return cache;
  }

  // A missing or empty file is cached too, as a resource without data, so the result is never null
  // and a file added later is not seen until the cache is cleared.
  const Resource* get(const std::wstring& name) {
    for (const auto& [n, r] : entries)
      if (n == name) return r.get();
    auto resource = std::unique_ptr<Resource>(new Resource(name));
    std::ifstream in(folder / pathFromWide(name), std::ios::binary | std::ios::ate);
    if (in) {
      const auto size = static_cast<std::streamoff>(in.tellg());
      if (size >= 1) {
        resource->data_.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(resource->data_.data(), size);
        // Trims the buffer to what was really read, in case the file shrank after its size was
        // taken.
        resource->data_.resize(static_cast<std::size_t>(in.gcount()));
      } else {
        logWarning(L"Trying to load zero size resource: '" + name + L"'");
      }
    }
    entries.emplace_front(name, std::move(resource));
    return entries.front().second.get();
  }
};

void initResourceFolder() {
  // The library at "Contents/x86_64-linux/engine.so" leads to "Contents/Resources".
  ResourceCache::shared().folder = fs::path(detail::engineImagePath()).parent_path().parent_path() / "Resources";
}

// Entries are cached by name alone, so names already loaded keep their old data until
// clearResourceCache.
void setResourceFolder(const fs::path& folder) { ResourceCache::shared().folder = folder; }
const fs::path& getResourceFolder() { return ResourceCache::shared().folder; }

bool Resource::exists(const std::wstring& name) {
  std::error_code ec;
  return fs::is_regular_file(ResourceCache::shared().folder / pathFromWide(name), ec);
}

const Resource* Resource::get(const std::wstring& name) { return ResourceCache::shared().get(name); }

// Destroys the resources, so pointers obtained from Resource::get must not be used afterwards.
void clearResourceCache() { ResourceCache::shared().entries.clear(); }

}  // namespace corvessa
