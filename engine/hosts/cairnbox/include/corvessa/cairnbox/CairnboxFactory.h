// Cairnbox as a plug-in type of the engine: its descriptor, the factory that builds and wires the
// parts of an instance, and its registry entry under 'qcrn'.
#pragma once

#include <corvessa/runtime/Registry.h>

#include <cstdint>

namespace corvessa::cairnbox {

void cairnboxDescriptor(PluginDescriptor& out, std::int32_t hostKind);
PluginComponents cairnboxFactory(HostContext context);
// Adds the registry entry; false when the registry is full.
bool registerCairnbox();

}  // namespace corvessa::cairnbox
