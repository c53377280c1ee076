// Any bytes as an LFO shape, curve and remap file.
#include <corvessa/modulation/CurveFiles.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

// Parses one input three ways, each from its own stream at the first byte, and evaluates whichever
// curves come back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream a(bytes), b(bytes), c(bytes);
  if (const auto curve = corvessa::readLfoShapeFile(&a)) curve->evaluatePeriodic(0.3f, 1.0f);
  // The result itself is not tested here, only its curve, which can be empty.
  if (const auto contents = corvessa::readCurveFile(&b); contents.curve) contents.curve->evaluate(0.3f);
  if (const auto curve = corvessa::readRemapFile(&c)) curve->evaluate(-0.3f);
  return 0;
}
