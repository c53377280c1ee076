#pragma once

#include "ScratchFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pipelinepresettest {

// An empty private data folder before the engine first looks at it (static initialisation
// runs before main), as the generator has it. Inline: one folder for the whole test program,
// removed with everything the engine wrote into it when the program ends.
inline const vl::test::ScratchFolder kPresetDataFolder("pipeline-preset-tests");
inline const bool kEmptyDataFolder =
    kPresetDataFolder.made() && ::setenv("XDG_DATA_HOME", kPresetDataFolder.path().c_str(), 1) == 0;

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace pipelinepresettest
