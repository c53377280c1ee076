/*
 * Keeps a graph of audio units as two flat lists, nodes and connections, and moves it through
 * closed, open and initialized. Opening creates a unit for each node; initializing hands the
 * recorded connections to the destination units and then initializes the units; closing undoes
 * both. Edits to a closed graph are only recorded, while edits to an open or initialized one also
 * reach the live units. Callers name nodes by id, which is resolved by a linear search. No lock is
 * taken here, so calls on one graph must not overlap.
 */
#include <vlaudio/AUGraph.h>

#include <algorithm>
#include <new>
#include <vector>

// A node's unit is non-null exactly while the graph is open, and an initialized graph is also
// open. The unit pointers are plain handles, so whoever drops a node must dispose its unit first.
struct OpaqueAUGraph {
  struct Node {
    AUNode id = 0;
    AudioComponentDescription description;
    AudioComponent component = nullptr;
    AudioUnit unit = nullptr;
  };
  struct Connection {
    AUNode source = 0;
    UInt32 sourceOutput = 0;
    AUNode dest = 0;
    UInt32 destInput = 0;
  };

  // The result points into the nodes vector, so adding or removing a node invalidates it.
  Node* find(AUNode id) {
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
    return it == nodes.end() ? nullptr : &*it;
  }

  OSStatus makeConnection(const Connection& c) {
    Node* source = find(c.source);
    Node* dest = find(c.dest);
    if (!source || !dest || !source->unit || !dest->unit) return kAUGraphErr_InvalidConnection;
    // The destination unit owns the link: it is told which source unit and output to pull from, so
    // nothing is set on the source.
    AudioUnitConnection connection{source->unit, c.sourceOutput, c.destInput};
    return AudioUnitSetProperty(dest->unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, c.destInput,
                                &connection, sizeof connection);
  }

  std::vector<Node> nodes;
  std::vector<Connection> connections;
  // Ids start at 1 because AUGraphAddNode reports 0 when it adds nothing. The counter only goes
  // up, so removing a node does not free its id for the next one.
  AUNode nextId = 1;
  bool open = false;
  bool initialized = false;
};

extern "C" {

OSStatus NewAUGraph(AUGraph* outGraph) {
  if (!outGraph) return kAudio_ParamError;
  *outGraph = new (std::nothrow) OpaqueAUGraph;
  return *outGraph ? noErr : memFullErr;
}

OSStatus DisposeAUGraph(AUGraph graph) {
  if (!graph) return kAudio_ParamError;
  // Deleting the graph would not dispose the units, since the nodes hold plain pointers. Closing
  // first uninitializes and disposes them.
  AUGraphClose(graph);
  delete graph;
  return noErr;
}

OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription* description, AUNode* outNode) {
  if (!graph || !description || !outNode) return kAudio_ParamError;
  *outNode = 0;
  OpaqueAUGraph::Node node;
  node.description = *description;
  // The component is resolved here, once, so that opening the graph later needs no search. A
  // description with wildcard fields takes the first match.
  node.component = AudioComponentFindNext(nullptr, description);
  if (!node.component) return badComponentType;
  // An open graph must have a unit in every node. If creation fails, no node is added, no id is
  // used up and the caller's id stays 0.
  if (graph->open) {
    const OSStatus status = AudioComponentInstanceNew(node.component, &node.unit);
    if (status != noErr) return status;
  }
  node.id = graph->nextId++;
  graph->nodes.push_back(node);
  *outNode = node.id;
  return noErr;
}

OSStatus AUGraphRemoveNode(AUGraph graph, AUNode id) {
  if (!graph) return kAudio_ParamError;
  OpaqueAUGraph::Node* node = graph->find(id);
  if (!node) return kAUGraphErr_NodeNotFound;
  auto& cs = graph->connections;
  for (auto it = cs.begin(); it != cs.end();) {
    if (it->source == id || it->dest == id) {
      // A surviving destination must be told to drop its source, or it would go on pulling from a
      // unit that is disposed below. Links into the removed node need no such call, as their
      // destination unit goes away itself.
      if (it->source == id && graph->open) {
        if (OpaqueAUGraph::Node* dest = graph->find(it->dest); dest && dest->unit) {
          AudioUnitConnection none{nullptr, 0, it->destInput};
          AudioUnitSetProperty(dest->unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, it->destInput,
                               &none, sizeof none);
        }
      }
      it = cs.erase(it);
    } else {
      ++it;
    }
  }
  if (node->unit) AudioComponentInstanceDispose(node->unit);
  // The pointer is turned into an index for the erase. Later nodes move down one place: after
  // removing index 1, the node at index 3 is found at index 2, with its id unchanged.
  graph->nodes.erase(graph->nodes.begin() + (node - graph->nodes.data()));
  return noErr;
}

OSStatus AUGraphGetNodeCount(AUGraph graph, UInt32* outCount) {
  if (!graph || !outCount) return kAudio_ParamError;
  *outCount = UInt32(graph->nodes.size());
  return noErr;
}

// Indices follow the order of adding and shift when a node is removed, so only the returned id is
// fit to be kept.
OSStatus AUGraphGetIndNode(AUGraph graph, UInt32 index, AUNode* outNode) {
  if (!graph || !outNode) return kAudio_ParamError;
  if (index >= graph->nodes.size()) return kAUGraphErr_NodeNotFound;
  *outNode = graph->nodes[index].id;
  return noErr;
}

OSStatus AUGraphNodeInfo(AUGraph graph, AUNode id, AudioComponentDescription* outDescription, AudioUnit* outUnit) {
  if (!graph) return kAudio_ParamError;
  OpaqueAUGraph::Node* node = graph->find(id);
  if (!node) return kAUGraphErr_NodeNotFound;
  if (outDescription) *outDescription = node->description;
  if (outUnit) *outUnit = node->unit;
  return noErr;
}

OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode source, UInt32 sourceOutput, AUNode dest, UInt32 destInput) {
  if (!graph) return kAudio_ParamError;
  if (!graph->find(source) || !graph->find(dest)) return kAUGraphErr_NodeNotFound;
  if (source == dest) return kAUGraphErr_InvalidConnection;
  // An input takes one source, so a taken input must be disconnected before it is reused. One
  // output may feed several inputs, as the source side is not compared.
  for (const auto& c : graph->connections)
    if (c.dest == dest && c.destInput == destInput) return kAUGraphErr_InvalidConnection;
  const OpaqueAUGraph::Connection connection{source, sourceOutput, dest, destInput};
  // Before initialization the link is just recorded and AUGraphInitialize makes it. Afterwards it
  // is made at once, and a link the unit refuses is not recorded.
  if (graph->initialized) {
    const OSStatus status = graph->makeConnection(connection);
    if (status != noErr) return status;
  }
  graph->connections.push_back(connection);
  return noErr;
}

OSStatus AUGraphDisconnectNodeInput(AUGraph graph, AUNode dest, UInt32 destInput) {
  if (!graph) return kAudio_ParamError;
  OpaqueAUGraph::Node* node = graph->find(dest);
  if (!node) return kAUGraphErr_NodeNotFound;
  auto& cs = graph->connections;
  // Finding no matching link is not an error; the call still clears the input on the unit and
  // returns noErr.
  cs.erase(std::remove_if(cs.begin(), cs.end(),
                          [&](const auto& c) { return c.dest == dest && c.destInput == destInput; }),
           cs.end());
  if (node->unit) {
    AudioUnitConnection none{nullptr, 0, destInput};
    AudioUnitSetProperty(node->unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, destInput, &none,
                         sizeof none);
  }
  return noErr;
}

OSStatus AUGraphOpen(AUGraph graph) {
  if (!graph) return kAudio_ParamError;
  if (graph->open) return noErr;
  for (auto& node : graph->nodes) {
    if (node.unit) continue;
    const OSStatus status = AudioComponentInstanceNew(node.component, &node.unit);
    if (status != noErr) {
      // Opening is all or nothing: the units made so far are disposed and nulled, so the graph
      // stays closed and a later attempt starts afresh.
      for (auto& n : graph->nodes)
        if (n.unit) {
          AudioComponentInstanceDispose(n.unit);
          n.unit = nullptr;
        }
      return status;
    }
  }
  graph->open = true;
  return noErr;
}

OSStatus AUGraphClose(AUGraph graph) {
  if (!graph) return kAudio_ParamError;
  // Units are uninitialized before they are disposed; this does nothing when the graph was not
  // initialized.
  AUGraphUninitialize(graph);
  for (auto& node : graph->nodes)
    if (node.unit) {
      AudioComponentInstanceDispose(node.unit);
      node.unit = nullptr;
    }
  graph->open = false;
  return noErr;
}

OSStatus AUGraphInitialize(AUGraph graph) {
  if (!graph) return kAudio_ParamError;
  if (graph->initialized) return noErr;
  // Opens a closed graph on the way. If a later step fails, the graph stays open but not
  // initialized.
  if (OSStatus status = AUGraphOpen(graph)) return status;
  // Connections first, so that every input takes its source's format before the units check
  // their formats in their own initialisation.
  for (const auto& c : graph->connections)
    if (OSStatus status = graph->makeConnection(c)) return status;
  for (std::size_t i = 0; i < graph->nodes.size(); ++i) {
    const OSStatus status = AudioUnitInitialize(graph->nodes[i].unit);
    if (status != noErr) {
      // Undoes only the units that succeeded: if the one at index 2 fails, those at 0 and 1 are
      // uninitialized.
      for (std::size_t j = 0; j < i; ++j) AudioUnitUninitialize(graph->nodes[j].unit);
      return status;
    }
  }
  graph->initialized = true;
  return noErr;
}

OSStatus AUGraphUninitialize(AUGraph graph) {
  if (!graph) return kAudio_ParamError;
  if (!graph->initialized) return noErr;
  for (auto& node : graph->nodes)
    if (node.unit) AudioUnitUninitialize(node.unit);
  graph->initialized = false;
  return noErr;
}

OSStatus AUGraphIsOpen(AUGraph graph, Boolean* outIsOpen) {
  if (!graph || !outIsOpen) return kAudio_ParamError;
  *outIsOpen = graph->open;
  return noErr;
}

OSStatus AUGraphIsInitialized(AUGraph graph, Boolean* outIsInitialized) {
  if (!graph || !outIsInitialized) return kAudio_ParamError;
  *outIsInitialized = graph->initialized;
  return noErr;
}

}  // extern "C"
