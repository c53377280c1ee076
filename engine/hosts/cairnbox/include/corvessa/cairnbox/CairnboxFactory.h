// Cairnbox as a plug-in type of the engine: its descriptor, the factory that builds and wires the
// parts of an instance, and its registry entry under 'qcrn'.
#pragma once

#include <corvessa/runtime/Registry.h>

#include <cstdint>

namespace corvessa::cairnbox {

// Adds the registry entry (once per process); false when the registry is full.
bool registerCairnbox();
// The registry's info function (the host kind is not used) and the builder of one instance.
void cairnboxDescriptor(PluginDescriptor& out, std::int32_t hostKind);
PluginComponents cairnboxFactory(HostContext context);

}  // namespace corvessa::cairnbox
