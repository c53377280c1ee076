/*
 * Stamps one owner number into a table at the index of each parameter collected from a component.
 */
#include <corvessa/lanehost/ParameterOwnerTable.h>

#include <corvessa/model/TreeWalks.h>

namespace corvessa::braidline {

void assignParameterOwner(std::vector<std::int32_t>& table, EditorModelComponent& component, std::int32_t owner) {
  for (const auto& p : collectParameters(component, true, true, true, true, true)) {
    const std::int32_t index = p->index;
    // The table never grows here, so an out-of-range index is skipped.
    if (index >= 0 && static_cast<std::size_t>(index) < table.size()) table[static_cast<std::size_t>(index)] = owner;
  }
}

}  // namespace corvessa::braidline
