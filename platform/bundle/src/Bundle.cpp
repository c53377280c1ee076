/*
 * Opens directory bundles, finds their binary and resources, and hands out functions from the
 * loaded binary. open() checks the folder and its Info.plist before a Bundle exists, so the other
 * methods can rely on a dictionary. function() goes through load(), which asks executablePath()
 * for the file and keeps the library handle in the bundle. Failures come back as an empty result,
 * and where the caller passed an error string, with a reason.
 */
#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace vl::bundle {
namespace fs = std::filesystem;

namespace {
constexpr const char* kBinaryFolder = "x86_64-linux";

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// One lock for all bundles, created on first use; it guards `handle_` while a binary is loaded.
std::mutex& loadMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

Bundle::Bundle(fs::path path, plist::Value info) : path_(std::move(path)), info_(std::move(info)) {}

Bundle::~Bundle() {
  // Code from a bundle may still be referenced (function pointers handed out, static
  // registrations); like Core Foundation we never unload it.
}

std::shared_ptr<Bundle> Bundle::open(const fs::path& path, std::string* error) {
  if (path.empty() || !path.is_absolute()) {
    setError(error, "refusing to open bundle at relative path \"" + path.string() + "\"");
    return nullptr;
  }
  // With an error code the filesystem calls report failure as false and don't throw.
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    setError(error, "no bundle at " + path.string());
    return nullptr;
  }
  const fs::path plistPath = path / "Contents" / "Info.plist";
  if (!fs::is_regular_file(plistPath, ec)) {
    setError(error, "bundle " + path.string() + " has no Contents/Info.plist");
    return nullptr;
  }
  std::string reason;
  auto info = plist::readFile(plistPath.string(), &reason);
  if (!info) {
    setError(error, "bundle " + path.string() + ": bad Info.plist: " + reason);
    return nullptr;
  }
  if (!info->dictionary()) {
    setError(error, "bundle " + path.string() + ": Info.plist is not a dictionary");
    return nullptr;
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Bundle>(new Bundle(path.lexically_normal(), std::move(*info)));
}

std::shared_ptr<Bundle> Bundle::main() {
  // Runs once, and its result is kept for the life of the process, a null one too: later changes
  // to the environment have no effect.
  static std::shared_ptr<Bundle> bundle = [] () -> std::shared_ptr<Bundle> {
    std::error_code ec;
    if (const char* env = std::getenv("VELMORA_MAIN_BUNDLE"); env && *env) {
      // A path that doesn't open is passed over, and the executable's own place is tried next.
      if (auto b = open(env)) return b;
    }
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return nullptr;
    // <bundle>/Contents/x86_64-linux/<exe>
    const fs::path binDir = exe.parent_path();
    // /opt/Demo.app/Contents/x86_64-linux/demo gives /opt/Demo.app.
    if (binDir.filename() != kBinaryFolder || binDir.parent_path().filename() != "Contents") return nullptr;
    return open(binDir.parent_path().parent_path());
  }();
  return bundle;
}

fs::path Bundle::executablePath() const {
  const std::string name = info_.stringAt("CFBundleExecutable");
  // The name must be a single path component, so that it can't lead out of the binary folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  const fs::path dir = contentsPath() / kBinaryFolder;
  std::error_code ec;
  if (fs::is_regular_file(dir / name, ec)) return dir / name;
  // Returned without a check that it exists; load() makes that check and reports the missing file.
  return dir / (name + ".so");
}

bool Bundle::load(std::string* error) {
  std::lock_guard lock(loadMutex());
  // A failed attempt leaves the handle null, so a later call tries again.
  if (handle_) return true;
  const fs::path binary = executablePath();
  if (binary.empty()) {
    setError(error, "bundle " + path_.string() + " names no executable (CFBundleExecutable)");
    return false;
  }
  std::error_code ec;
  if (!fs::is_regular_file(binary, ec)) {
    setError(error, "bundle " + path_.string() + ": executable " + binary.string() + " not found");
    return false;
  }
  // Clears an older message, so that the text read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps one
  // bundle's symbols from resolving those of libraries loaded later.
  handle_ = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    setError(error, "cannot load " + binary.string() + ": " + (why ? why : "unknown error"));
    return false;
  }
  return true;
}

void* Bundle::function(std::string_view name, std::string* error) {
  if (!load(error)) return nullptr;
  // dlsym needs a terminated string, which a string_view doesn't promise.
  const std::string symbol(name);
  dlerror();
  void* f = dlsym(handle_, symbol.c_str());
  if (!f) {
    setError(error, "bundle " + path_.string() + " has no function " + symbol);
    return nullptr;
  }
  return f;
}

std::optional<fs::path> Bundle::resource(std::string_view name, std::string_view type,
                                         std::string_view subfolder) const {
  std::string file(name);
  if (!type.empty()) {
    const std::string suffix = "." + std::string(type);
    // "kick" with type "wav" becomes "kick.wav", and "kick.wav" stays as it is. The length test
    // comes first, as the subtraction would wrap for a shorter name.
    if (file.size() < suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      file += suffix;
  }
  const fs::path relative = fs::path(std::string(subfolder)) / file;
  // Names come from callers, sometimes from files: stay inside Resources.
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  const fs::path candidate = resourcesPath() / relative;
  std::error_code ec;
  // A folder counts as well as a file.
  if (fs::exists(candidate, ec)) return candidate;
  return std::nullopt;
}

}  // namespace vl::bundle
