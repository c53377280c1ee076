#pragma once

#include <corvessa/lanehost/LaneHostModels.h>
#include <corvessa/model/EditorModel.h>

#include <array>
#include <string>

namespace corvessa::hostproxy {
class HostProxyEditorModel;
}

// What the controllers of the effects hosts share about the Host Proxy in front of a nested
// instance and about the names they show for macros and the unused legacy MIDI values.
namespace corvessa::braidline {

// Keeps the proxy's "Gain", "Mix" and macro values equal to the host's main gain, main mix and
// macros both ways, hands the proxy's edit gestures to the host's parameters and the macro names
// to the proxy. A mirrored change does not come back: setting a value it already has fires
// nothing. Listeners live as long as `token`.
void linkHostProxy(const EventToken& token, hostproxy::HostProxyEditorModel& proxy, FloatParameter& mainGain,
                   FloatParameter& mainMix, std::array<MacroModulatorEditorModel, 8>& macros);

// The host parameter a proxy parameter stands for (sharing `owner`), or empty.
boost::shared_ptr<ParameterBase> proxiedParameter(const boost::shared_ptr<EditorModel>& owner,
                                                  const hostproxy::HostProxyEditorModel& proxy,
                                                  const ParameterBase* parameter, FloatParameter& mainGain,
                                                  FloatParameter& mainMix,
                                                  std::array<MacroModulatorEditorModel, 8>& macros);

// "Macro k", or "k: name" once renamed, for a macro value; "MIDI > Unused n" for the nine legacy
// MIDI sources and three outputs; empty for anything else.
std::wstring hostDisplayName(const ParameterBase& parameter, std::array<MacroModulatorEditorModel, 8>& macros,
                             LegacyMidiEditorModel& legacyMidi);

}  // namespace corvessa::braidline
