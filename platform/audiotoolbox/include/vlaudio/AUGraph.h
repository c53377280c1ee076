#pragma once

#include <vlaudio/AudioUnit.h>
#include <vlplatform/Export.h>

// A graph of Audio Units: nodes by component description, connections from a node's output to
// another node's input, then open (instantiate every unit), initialise (make the connections, which
// hand each source's output format to the input it feeds, and initialise every unit) and render by
// pulling the last unit with AudioUnitRender. Node ids start at 1; 0 never names a node.
// A graph is used from one thread at a time.

struct OpaqueAUGraph;
using AUGraph = OpaqueAUGraph*;
using AUNode = SInt32;

constexpr OSStatus kAUGraphErr_NodeNotFound = -10860;
constexpr OSStatus kAUGraphErr_InvalidConnection = -10861;
constexpr OSStatus kAUGraphErr_OutputNodeErr = -10862;
constexpr OSStatus kAUGraphErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAUGraphErr_InvalidAudioUnit = -10864;

extern "C" {
VL_EXPORT OSStatus NewAUGraph(AUGraph* outGraph);
// Uninitialises, closes and frees the graph.
VL_EXPORT OSStatus DisposeAUGraph(AUGraph graph);
// badComponentType when no registered component matches the description. In an open graph the
// unit is instantiated at once.
VL_EXPORT OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription* description, AUNode* outNode);
VL_EXPORT OSStatus AUGraphRemoveNode(AUGraph graph, AUNode node);
VL_EXPORT OSStatus AUGraphGetNodeCount(AUGraph graph, UInt32* outCount);
VL_EXPORT OSStatus AUGraphGetIndNode(AUGraph graph, UInt32 index, AUNode* outNode);
// Either out pointer may be nullptr; the unit is nullptr while the graph is not open.
VL_EXPORT OSStatus AUGraphNodeInfo(AUGraph graph, AUNode node, AudioComponentDescription* outDescription,
                                   AudioUnit* outUnit);
// One source per destination input: a second connection to the same input is refused with
// kAUGraphErr_InvalidConnection. Made when the graph is initialised (or at once if it is).
VL_EXPORT OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode sourceNode, UInt32 sourceOutput, AUNode destNode,
                                           UInt32 destInput);
VL_EXPORT OSStatus AUGraphDisconnectNodeInput(AUGraph graph, AUNode destNode, UInt32 destInput);
VL_EXPORT OSStatus AUGraphOpen(AUGraph graph);
VL_EXPORT OSStatus AUGraphClose(AUGraph graph);
VL_EXPORT OSStatus AUGraphInitialize(AUGraph graph);
VL_EXPORT OSStatus AUGraphUninitialize(AUGraph graph);
VL_EXPORT OSStatus AUGraphIsOpen(AUGraph graph, Boolean* outIsOpen);
VL_EXPORT OSStatus AUGraphIsInitialized(AUGraph graph, Boolean* outIsInitialized);
}
