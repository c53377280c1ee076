// Arbitrary bytes as the Etchband EQ's kept configuration, loaded by an exchange.
#include "GraphicEq.h"
#include "ImageExchange.h"

using corvessa::effects::testing::EffectHarness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvessa;
  static std::unique_ptr<EffectHarness> unit;
  if (!graphiceq::registerGraphicEq()) return 0;
  if (!unit) unit = std::make_unique<EffectHarness>(fourCharId("qnge"));
  return graphiceq::fuzzing::exchangeImage<graphiceq::GraphicEqUnit>(*unit, data, size);
}
