// make-pipeline-presets <folder>: writes the file enhancer's pass-two presets "Gain.dat",
// "Dynamics.dat", "Warmth1.dat" and "Warmth2.dat" into the folder. The checked-in copies live
// in resources/presets/; a test regenerates them and compares.
#include "PipelinePresets.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-pipeline-presets <output folder>\n");
    return 2;
  }
  // The engine reads its user presets and defaults from the private data folder: an empty one
  // keeps the bytes independent of the machine. Set before the engine's first use of it.
  // In the temporary folder the caller gave ($TMPDIR), as every other program's.
  std::error_code noTemp;
  std::string scratch = (std::filesystem::temp_directory_path(noTemp) / "pipeline-presets-XXXXXX").string();
  if (noTemp || ::mkdtemp(scratch.data()) == nullptr || ::setenv("XDG_DATA_HOME", scratch.c_str(), 1) != 0) {
    std::fprintf(stderr, "cannot make an empty data folder\n");
    return 1;
  }
  int status = 0;
  try {
    using namespace corvessa::pipelinepresets;
    for (Preset p : kPresets) {
      const std::string bytes = makePreset(p);
      const auto path = std::filesystem::path(argv[1]) / (std::string(presetName(p)) + ".dat");
      std::ofstream out(path, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + path.string());
      std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-pipeline-presets: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(scratch);
  return status;
}
