/*
 * Maps flat parameter indexes to the id of the macro or modulator that holds them, with -1 for all
 * others. The table is built once per process from the first model passed in; later calls ignore
 * their model and get the same table.
 */
#include <corvessa/braidline/ParameterOwnerTable.h>

#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/model/TreeWalks.h>

#include <mutex>
#include <vector>

namespace corvessa::braidline {

void assignParameterOwner(std::vector<std::int32_t>& table, EditorModelComponent& component, std::int32_t owner) {
  for (const auto& p : collectParameters(component, true, true, true, true, true)) {
    // Indexes outside the table, negative ones included, are skipped.
    const std::int32_t index = p->index;
    if (index >= 0 && static_cast<std::size_t>(index) < table.size()) table[static_cast<std::size_t>(index)] = owner;
  }
}

std::span<const std::int32_t> buildParameterOwnerTable(BraidlineEditorModel& model) {
  static std::once_flag once;
  static std::vector<std::int32_t>* table = nullptr;  // kept for the life of the process
  std::call_once(once, [&] {
    auto* t = new std::vector<std::int32_t>(static_cast<std::size_t>(model.flatParameterCount()), -1);
    for (auto& m : model.macros) assignParameterOwner(*t, m, m.source.id());
    for (auto& m : model.modulators) assignParameterOwner(*t, m, m.source.id());
    // Set last, so a build that throws leaves no half-filled table behind.
    table = t;
  });
  return {table->data(), table->size()};
}

}  // namespace corvessa::braidline
