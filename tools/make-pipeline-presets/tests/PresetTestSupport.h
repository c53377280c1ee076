#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pipelinepresettest {

// An empty private data folder before the engine first looks at it (static initialisation
// runs before main), as the generator has it. Inline: one folder for the whole test program.
inline const bool kEmptyDataFolder = [] {
  char scratch[] = "/tmp/pipeline-preset-tests-XXXXXX";
  return ::mkdtemp(scratch) != nullptr && ::setenv("XDG_DATA_HOME", scratch, 1) == 0;
}();

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace pipelinepresettest
