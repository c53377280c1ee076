// Arbitrary bytes as a state chunk for every registered effect unit: the first byte picks the
// unit by its position among the engine's effect codes (a stable order, so corpus files keep
// their unit as units are added), the rest is the chunk. A load either succeeds or leaves the
// unit as it was; a state that loaded saves and loads again.
//
// Each unit is made once and keeps what the last input left in it: the state it saves is kept
// beside it, so a refused load is checked against that without saving it again first (a load,
// with the master-DSP rebuild it ends with, is most of an input's cost; a save the next).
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
  struct Unit {
    std::unique_ptr<EffectHarness> harness;
    std::string state;  // what it saves now
  };
  static std::map<std::int32_t, Unit> units;
  if (size == 0) return 0;
  const std::int32_t code = codes[data[0] % codes.size()];
  if (!corvessa::effects::testing::isRegisteredEffect(code)) return 0;
  Unit& slot = units[code];
  if (!slot.harness) {
    slot.harness = std::make_unique<EffectHarness>(code);
    slot.state = slot.harness->saveState();
  }
  EffectHarness& unit = *slot.harness;
  const std::string chunk(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!unit.loadState(chunk)) {
    if (unit.saveState() != slot.state) std::abort();
    return 0;
  }
  const std::string saved = unit.saveState();
  if (!unit.loadState(saved) || unit.saveState() != saved) std::abort();
  slot.state = saved;
  // One short block runs the loaded settings; a longer one only repeats the same code.
  std::vector<float> l(64, 0.5f), r(64, -0.5f);
  unit.process(l.data(), r.data(), 64);
  return 0;
}
