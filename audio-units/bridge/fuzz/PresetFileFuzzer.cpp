// The bridge's preset-file reading: any bytes give a state inside the file.
#include "VSTHost.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto state = quarrion::StateFromPresetFile(file);
  if (state.size() > file.size()) std::abort();
  if (!state.empty() && (state.data() < file.data() || state.data() + state.size() > file.data() + file.size()))
    std::abort();
  return 0;
}
