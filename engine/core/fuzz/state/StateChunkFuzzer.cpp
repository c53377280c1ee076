// Feeds arbitrary bytes to the state chunk and preset readers of a small plug-in model. A
// chunk may be refused, but must not crash, leak or allocate from a declared length, and a
// refused chunk must leave the plug-in able to write its state again.
#include "../../tests/state/StateSupport.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvessa::test;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Instance instance;
  instance.load(bytes);
  instance.save();
  instance.loadPreset(bytes);
  instance.savePreset();
  // The second half alone: a chunk cut at an arbitrary place.
  Instance second;
  second.load(bytes.substr(bytes.size() / 2));
  return 0;
}
