// What the kept-configuration fuzz targets of both equalisers run: arbitrary bytes become the
// kept configuration (it comes from a saved state, so it is outside input) and are loaded by an
// exchange. An exchange never crashes, exchanging back restores the settings the instance had
// before, and whatever the image set, the unit still runs and its output stays finite.
#pragma once

#include "EffectHarness.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace corvessa::graphiceq::fuzzing {

template <class Unit>
int exchangeImage(effects::testing::EffectHarness& unit, const std::uint8_t* data, std::size_t size) {
  auto& model = dynamic_cast<typename Unit::EditorModel&>(unit.model());
  auto& controller = dynamic_cast<typename Unit::Controller&>(unit.controller());
  controller.setKeptConfiguration(std::string(reinterpret_cast<const char*>(data), size));
  const std::string before = unit.savePreset();
  const std::int32_t next = model.configuration.getValue() == 0 ? 1 : 0;
  model.configuration.setValue(next, ChangeFlags::Interactive);
  // The image's settings run for two short blocks (the second with the first one's smoothing
  // under way) before they are exchanged away again; longer runs only repeat the same code.
  std::vector<float> l(64), r(64);
  for (int block = 0; block < 2; ++block) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      l[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
      r[i] = -0.25f * std::sin(0.011f * static_cast<float>(i));
    }
    unit.process(l.data(), r.data(), static_cast<int>(l.size()));
    for (std::size_t i = 0; i < l.size(); ++i)
      if (!std::isfinite(l[i]) || !std::isfinite(r[i])) std::abort();
  }
  model.configuration.setValue(1 - next, ChangeFlags::Interactive);
  if (unit.savePreset() != before) std::abort();
  return 0;
}

}  // namespace corvessa::graphiceq::fuzzing
