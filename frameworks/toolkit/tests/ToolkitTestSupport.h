#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace brv::test {

// A private folder removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp: a new folder of our own, never one someone else made under a guessed name.
    std::string pattern = (std::filesystem::temp_directory_path() / "brvtoolkit-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no private test folder");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name, const std::string& contents = "x") const {
    const auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << contents;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace brv::test
