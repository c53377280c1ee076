#pragma once

#include <filesystem>
#include <memory>
#include <string>

// Where the engine's files are. On Linux the data folder is per user: $XDG_DATA_HOME/Quarrion/
// (else ~/.local/share/Quarrion/); it holds the settings files, banks, factory presets and the
// log. The engine bundle is Corvessa.core/Contents/{x86_64-linux/Corvessa.so, Resources/}.
namespace corvessa {

struct EngineFolders {
  std::filesystem::path dataFolder;
  std::filesystem::path userPresetsFolder;
  std::filesystem::path bundlePath;
  std::filesystem::path sharedSupportFolder;
  std::wstring serviceBaseAddress;
  std::string homeFolder;
};

// Built once per process (thread-safe).
const EngineFolders& getDataFolder();
// The bundle folder of the loaded engine image: its path cut before the last "/Contents/";
// unchanged when that does not occur.
std::filesystem::path getEngineBundlePath();
std::filesystem::path getBanksFolder(const std::filesystem::path& folder);
std::filesystem::path getFactoryPresetsFolder(const std::filesystem::path& base, const std::wstring& code);

// The Resources folder of the bundle (the image's parent's parent / "Resources").
void initResourceFolder();
// Tests and hosts that are not bundles point the resource folder elsewhere.
void setResourceFolder(const std::filesystem::path& folder);
const std::filesystem::path& getResourceFolder();

// A file of the Resources folder, read whole on first request and cached until
// clearResourceCache. Missing or empty files are cached with empty data.
class Resource {
 public:
  virtual ~Resource() = default;
  static bool exists(const std::wstring& name);
  // The pointer stays valid until clearResourceCache. Main thread only.
  static const Resource* get(const std::wstring& name);

  const std::string& data() const { return data_; }
  const std::wstring& name() const { return name_; }

 private:
  explicit Resource(std::wstring name) : name_(std::move(name)) {}
  std::string data_;
  std::wstring name_;
  friend struct ResourceCache;
};

void clearResourceCache();

namespace detail {
// The path of the loaded image that holds this code.
std::string engineImagePath();
// The cut that getEngineBundlePath applies, on any path.
std::string bundlePathOfImage(const std::string& imagePath);
// Reads the first line of "server.txt" in `folder` into `address` as the folder record does.
void applyServerAddress(const std::filesystem::path& folder, std::wstring& address);
}  // namespace detail

}  // namespace corvessa
