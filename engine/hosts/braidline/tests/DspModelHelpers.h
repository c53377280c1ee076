#pragma once

// Small helpers of the DSP model and schedule tests (any host model with Globals rows and
// modulator slots): routings written the way the synchroniser writes the matrix rows, and blocks.
#include <corvessa/braidline/BraidlineDspModel.h>

namespace corvessa::braidline::test {

inline void setRaw(DspModel& m, const DspParameter& p, ParameterRawData raw) {
  m.setParameterValue(static_cast<std::uint32_t>(p.index), raw);
}

// Row `row`: source id -> own flat parameter (or, with depth, the amount of row `target`), then a
// new configuration version so that the routing is rebuilt.
template <class XModel>
inline void route(XModel& m, int row, int sourceId, int target, float amount, bool depth = false) {
  ModulationDspModel& r = m.globals.row(row);
  const std::uint32_t kind = depth ? DspModel::kModulationAmount : DspModel::kOwnParameter;
  setRaw(m, r.source(), ParameterRawData::fromInt(static_cast<std::int32_t>(0xFFFFu | static_cast<std::uint32_t>(sourceId) << 16)));
  setRaw(m, r.target(), ParameterRawData::fromInt(static_cast<std::int32_t>(kind | static_cast<std::uint32_t>(target) << 16)));
  setRaw(m, r.amount(), ParameterRawData::fromFloat(amount));
  DspParameter& version = m.globals.getParameter(GlobalsDspModel::ModulationConfigurationVersion);
  setRaw(m, version, ParameterRawData::fromInt(version.value.asInt() + 1));
}

template <class XModel>
inline void setModulatorType(XModel& m, int slot, ModulatorType type) {
  setRaw(m, m.modulators[static_cast<std::size_t>(slot)].getParameter(0), ParameterRawData::fromInt(static_cast<std::int32_t>(type)));
}

inline ProcessContext blockOf(int frames) {
  ProcessContext c;
  c.frames = frames;
  return c;
}

}  // namespace corvessa::braidline::test
