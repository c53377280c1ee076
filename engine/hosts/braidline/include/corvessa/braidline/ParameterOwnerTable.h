// For every parameter of the Braidline editor model, the source id of the macro or modulator whose
// component holds it (-1 for all others), so that the modulation schedule knows which source a
// routing's target belongs to. One table serves every instance of the process: it is built once,
// under a once-only guard, on the first call, and read-only afterwards (also on audio threads).
#pragma once

#include <cstdint>
#include <span>

namespace corvessa::braidline {

class BraidlineEditorModel;

// Builds the table from the model on the first call of the process and returns it on every call;
// later calls do not read the model. Indexed by flat parameter index.
std::span<const std::int32_t> buildParameterOwnerTable(BraidlineEditorModel& model);

}  // namespace corvessa::braidline
