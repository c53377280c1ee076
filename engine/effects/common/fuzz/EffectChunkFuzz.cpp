// Arbitrary bytes as a state chunk for every registered effect unit: the first byte picks the
// unit by its position among the engine's effect codes (a stable order, so corpus files keep
// their unit as units are added), the rest is the chunk. A load either succeeds or leaves the
// unit as it was; a state that loaded saves and loads again.
#include "EffectHarness.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using corvessa::effects::testing::EffectHarness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::int32_t>& codes = corvessa::effects::testing::effectCodeCandidates();
  static std::map<std::int32_t, std::unique_ptr<EffectHarness>> units;
  if (size == 0) return 0;
  const std::int32_t code = codes[data[0] % codes.size()];
  if (!corvessa::effects::testing::isRegisteredEffect(code)) return 0;
  auto& slot = units[code];
  if (!slot) slot = std::make_unique<EffectHarness>(code);
  EffectHarness& unit = *slot;
  const std::string before = unit.saveState();
  const std::string chunk(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!unit.loadState(chunk)) {
    if (unit.saveState() != before) std::abort();
    return 0;
  }
  const std::string saved = unit.saveState();
  if (!unit.loadState(saved) || unit.saveState() != saved) std::abort();
  // One short block runs the loaded settings; a longer one only repeats the same code.
  std::vector<float> l(64, 0.5f), r(64, -0.5f);
  unit.process(l.data(), r.data(), 64);
  return 0;
}
