// Arbitrary bytes as the Tierband EQ's kept configuration, loaded by an exchange: the same
// checks as the Etchband EQ's target, over Tierband's images (filters, oversampling, latency).
#include "Equalizer.h"
#include "ImageExchange.h"

using corvessa::effects::testing::EffectHarness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvessa;
  static std::unique_ptr<EffectHarness> unit;
  if (!equalizer::registerEqualizer()) return 0;
  if (!unit) unit = std::make_unique<EffectHarness>(fourCharId("qteq"));
  return graphiceq::fuzzing::exchangeImage<equalizer::EqualizerUnit>(*unit, data, size);
}
