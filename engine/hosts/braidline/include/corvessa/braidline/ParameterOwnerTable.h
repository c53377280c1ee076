// For every parameter of the Braidline editor model, the source id of the macro or modulator whose
// component holds it (-1 for all others), so that the modulation schedule knows which source a
// routing's target belongs to. One table serves every instance of the process: it is built once,
// under a once-only guard, on the first call, and read-only afterwards (also on audio threads).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvessa {
class EditorModelComponent;
}

namespace corvessa::braidline {

class BraidlineEditorModel;

// Marks every parameter of the component and its sub-components (hidden ones and every level
// included) as owned by `owner`; indices outside the table are passed over. Shared by the hosts
// whose macros and modulators own parameters.
void assignParameterOwner(std::vector<std::int32_t>& table, EditorModelComponent& component, std::int32_t owner);

// Builds the table from the model on the first call of the process and returns it on every call;
// later calls do not read the model. Indexed by flat parameter index.
std::span<const std::int32_t> buildParameterOwnerTable(BraidlineEditorModel& model);

}  // namespace corvessa::braidline
