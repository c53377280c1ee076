#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pipelinepresettest {

// An empty private data folder before the engine first looks at it (static initialisation
// runs before main), as the generator has it. Inline: one folder for the whole test program,
// in the temporary folder the test run was given, and removed with everything the engine wrote
// into it when the program ends: ctest starts the program once a test, so a folder left behind
// would pile up a folder a test each run.
class PresetDataFolder {
 public:
  PresetDataFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "pipeline-preset-tests-XXXXXX").string();
    if (ec) return;
    if (::mkdtemp(pattern.data()) != nullptr && ::setenv("XDG_DATA_HOME", pattern.c_str(), 1) == 0) path_ = pattern;
  }
  ~PresetDataFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PresetDataFolder(const PresetDataFolder&) = delete;
  PresetDataFolder& operator=(const PresetDataFolder&) = delete;
  bool made() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

inline const PresetDataFolder kPresetDataFolder;
inline const bool kEmptyDataFolder = kPresetDataFolder.made();

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace pipelinepresettest
