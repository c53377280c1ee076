// For every parameter of a lane host's editor model, the source id of the macro or modulator whose
// component holds it (-1 for all others), so that the modulation schedule knows which source a
// routing's target belongs to. One table per host type serves every instance of the process: it is
// built once, under a once-only guard, on the first call, and read-only afterwards (also on audio
// threads).
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace corvessa {
class EditorModelComponent;
}

namespace corvessa::braidline {

// Marks every parameter of the component and its sub-components (hidden ones and every level
// included) as owned by `owner`; indices outside the table are passed over.
void assignParameterOwner(std::vector<std::int32_t>& table, EditorModelComponent& component, std::int32_t owner);

}  // namespace corvessa::braidline

namespace corvessa::lanehost {

// Builds the table of `Model`'s host type from the model on the first call of the process and
// returns it on every call; later calls do not read the model. Indexed by flat parameter index.
template <class Model>
std::span<const std::int32_t> parameterOwnerTable(Model& model) {
  static std::once_flag once;
  // One table for every instance; it goes when the library is unloaded.
  static std::vector<std::int32_t> table;
  std::call_once(once, [&] {
    table.assign(static_cast<std::size_t>(model.flatParameterCount()), -1);
    for (auto& m : model.macros) braidline::assignParameterOwner(table, m, m.source.id());
    for (auto& m : model.modulators) braidline::assignParameterOwner(table, m, m.source.id());
  });
  return {table.data(), table.size()};
}

}  // namespace corvessa::lanehost
