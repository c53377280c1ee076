#pragma once

#include <vlplatform/Export.h>
#include <vlplatform/Plist.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Directory bundles in place of Core Foundation's: a folder "Name.ext/Contents/" holding
// Info.plist, the binary in "x86_64-linux/" (an executable or "<CFBundleExecutable>.so") and
// "Resources/". Only absolute paths are opened: code is never loaded relative to the working
// directory.
namespace vl::bundle {

class VL_EXPORT Bundle {
 public:
  // Opens the bundle at an absolute path; reads and checks its Info.plist. On failure returns
  // nullptr and sets `error` to a one-line reason.
  static std::shared_ptr<Bundle> open(const std::filesystem::path& path, std::string* error = nullptr);

  // The bundle of the running program: the folder whose Contents/x86_64-linux holds the
  // executable, or, for a program outside any bundle (tests), VELMORA_MAIN_BUNDLE if set.
  static std::shared_ptr<Bundle> main();

  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path contentsPath() const { return path_ / "Contents"; }
  std::filesystem::path resourcesPath() const { return path_ / "Contents" / "Resources"; }
  // The binary named by CFBundleExecutable; empty if the plist names none.
  std::filesystem::path executablePath() const;

  const plist::Value& infoDictionary() const { return info_; }
  const plist::Value* infoValue(std::string_view key) const { return info_.find(key); }
  std::string identifier() const { return info_.stringAt("CFBundleIdentifier"); }

  // Loads the binary (once) and looks up an exported function. nullptr on failure, with the
  // reason (missing binary, dlopen error, unknown symbol) in `error`.
  void* function(std::string_view name, std::string* error = nullptr);
  template <typename F>
  F* function(std::string_view name, std::string* error = nullptr) {
    return reinterpret_cast<F*>(function(name, error));
  }
  bool isLoaded() const { return handle_ != nullptr; }
  bool load(std::string* error = nullptr);

  // Resources/<subfolder>/<name>.<type>, if it exists (type may be empty or already in name).
  std::optional<std::filesystem::path> resource(std::string_view name, std::string_view type = {},
                                                std::string_view subfolder = {}) const;

 private:
  Bundle(std::filesystem::path path, plist::Value info);

  std::filesystem::path path_;
  plist::Value info_;
  void* handle_ = nullptr;
};

}  // namespace vl::bundle
