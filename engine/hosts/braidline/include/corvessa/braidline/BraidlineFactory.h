// Braidline as a plug-in type of the engine: registered under 'qbrd' when the engine library loads.
#pragma once

#include <corvessa/runtime/Registry.h>

#include <cstdint>

namespace corvessa::braidline {

// The registry's info function: display and full name "Braidline", model version 1058, an effects
// host that takes MIDI, with one side-input pair and five aux output pairs.
void getBraidlineDescriptor(PluginDescriptor& out, std::int32_t hostKind);
// Builds one instance: the DSP model, the editor model wired to its DSP-side peers and display
// streams, and the controller with the default preset loaded. Exceptions propagate; whatever was
// built is released.
PluginComponents createBraidlinePlugin(HostContext context);
// Adds 'qbrd' to the registry; false when the registry is full.
bool registerBraidline();

}  // namespace corvessa::braidline
