#pragma once

#include <vlpipeline/UserDefaults.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace vl::pipeline::testing {

// A fresh folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Points the standard user defaults at a file in `folder` for the life of the object.
class ScopedDefaults {
 public:
  explicit ScopedDefaults(const TempFolder& folder)
      : defaults_(std::make_shared<UserDefaults>(folder / "defaults.conf")) {
    UserDefaults::setStandard(defaults_);
  }
  ~ScopedDefaults() { UserDefaults::setStandard(nullptr); }
  UserDefaults& operator*() const { return *defaults_; }
  UserDefaults* operator->() const { return defaults_.get(); }
  const std::shared_ptr<UserDefaults>& shared() const { return defaults_; }

 private:
  std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace vl::pipeline::testing
