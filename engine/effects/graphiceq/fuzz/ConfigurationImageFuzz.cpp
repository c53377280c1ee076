// Arbitrary bytes as the Etchband EQ's kept configuration, loaded by an exchange: the image comes
// from a saved state, so it is outside input. An exchange never crashes, and exchanging back
// restores the settings the instance had before.
#include "GraphicEq.h"

#include "EffectHarness.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using corvessa::effects::testing::EffectHarness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvessa;
  static std::unique_ptr<EffectHarness> unit;
  if (!graphiceq::registerGraphicEq()) return 0;
  if (!unit) unit = std::make_unique<EffectHarness>(fourCharId("qnge"));
  auto& model = dynamic_cast<graphiceq::GraphicEqEditorModel&>(unit->model());
  auto& controller = dynamic_cast<graphiceq::GraphicEqController&>(unit->controller());
  controller.setKeptConfiguration(std::string(reinterpret_cast<const char*>(data), size));
  const std::string before = unit->savePreset();
  const std::int32_t next = model.configuration.getValue() == 0 ? 1 : 0;
  model.configuration.setValue(next, ChangeFlags::Interactive);
  model.configuration.setValue(1 - next, ChangeFlags::Interactive);
  if (unit->savePreset() != before) std::abort();
  std::vector<float> l(200, 0.5f), r(200, -0.5f);
  unit->process(l.data(), r.data(), 200);
  return 0;
}
