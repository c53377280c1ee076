#pragma once
// A private folder (mkdtemp, never a guessable name) in the temporary folder the run was given
// ($TMPDIR), removed with everything in it when the object goes. Test programs and fuzz replays
// that keep one for the whole program hold it in a static, so it goes when the program ends:
// ctest starts a program once a test, and a folder left behind would pile up run after run.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vl::test {

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / (std::string(prefix) + "-XXXXXX")).string();
    if (!ec && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // False when the folder could not be made; path() is then empty.
  bool made() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vl::test
