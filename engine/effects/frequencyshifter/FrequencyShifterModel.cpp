// The Frequency Shifter's model: "Shift", state order, descriptor and registration.
#include "FrequencyShifter.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::frequencyshifter {

namespace {

using namespace effects;
using M = FrequencyShifterEditorModel;

// The middle of the control is no shift: 0.5 gives 0 Hz and 0.75 gives 2500 Hz.
const boost::shared_ptr<const LinearMapper<float>> kShiftMapper(new LinearMapper<float>(-5000.0f, 5000.0f));

// Shared by both models; processAudio reads this value as a float under the same index.
const ParameterTable kTable({kModelVersion, 1011, 1029, 1037, 1038}, kEnabledFirstReservedOrder, {
    knob<&M::shift>(Shift, L"Shift", 0.0f, kShiftMapper, formatters::hz(), L"How much to shift all frequencies by.")
        .ownUnitsModulation(),
});

const EffectIdentity kIdentity{
    L"qnfs", L"Frequency Shifter", L"qRn Frequency Shifter", kModelVersion, 8, 0xFFD45523u, 0,
    {0x716E6673u, 0x46726571u, 0x53686966u, 0x00020100u}};

}  // namespace

// The host kind has no influence on the descriptor.
void getFrequencyShifterDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

FrequencyShifterEditorModel::FrequencyShifterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Runs once the shift member exists, as the table refers to it.
  finishEffect(kTable);
}

FrequencyShifterDspModel::FrequencyShifterDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerFrequencyShifter() {
  // However often this is called, registration happens once and its result is kept.
  static const bool registered = registerEffect<FrequencyShifterUnit>();
  return registered;
}

namespace {
// Registers at static initialisation, after the table and identity defined above.
const bool kRegistered = registerFrequencyShifter();
}  // namespace

}  // namespace corvessa::frequencyshifter
