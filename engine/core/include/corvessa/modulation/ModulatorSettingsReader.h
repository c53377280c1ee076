#pragma once

#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/model/ModulationDspModels.h>

// The signal path's view of one modulator: its settings as the modulator DSP reads them, taken
// from the modulator's DSP model once per block. Audio thread; reads plain values, allocates
// nothing and takes no lock.
namespace corvessa {

void readModulatorSettings(ModulatorDspModel& model, ModulatorSettings& out);

}  // namespace corvessa
