// One lane-host instance that serves every input of a state fuzz target. A chunk may be refused,
// but must not crash, read past its end or allocate from a declared length, and a refused chunk
// must leave the instance able to write its state again.
//
// Making an instance costs far more than loading a chunk (the modulator displays alone allocate
// megabytes), so each input starts from the state the instance had when it was new, loaded the
// way a host loads any state, so an input replays the same way alone as in a run. A refused chunk
// puts back the state it found (which the load promises), so only an input that loaded something
// is followed by that reset. With `skipUnchanged`, only when the instance then saves a state other
// than its first: most mutated inputs are refused, a whole state offered as a preset is taken
// without a change, and a load costs several saves.
#pragma once

#include <corvessa/model/EditorModel.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/Controller.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace corvessa::fuzzing {

template <class Model, class Control>
struct ReusedLaneHost {
  RootContext root;
  boost::shared_ptr<Model> model;
  boost::shared_ptr<Control> controller;
  std::string fresh;
  bool changed = false;  // the input loaded something: reset before it ends
  bool skipUnchanged;

  ReusedLaneHost(const PluginDescriptor& descriptor, bool skip) : skipUnchanged(skip) {
    model = makeEditorModel<Model>(descriptor, HostContext{HostVst2, &root, nullptr});
    controller = makeController<Control>(model, HostContext{HostVst2, &root, nullptr});
    fresh = save();
  }

  std::string save() {
    std::ostringstream out;
    controller->saveState(out);
    return out.str();
  }

  // The bytes as a state chunk, then as a preset, each saved again.
  void run(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
      std::istringstream in(bytes);
      changed |= controller->loadState(in, true);
      save();
    }
    {
      std::istringstream in(bytes);
      changed |= controller->loadPreset(in, true);
      std::ostringstream out;
      controller->savePreset(out);
    }
    // Within the input, so that what it built (lanes' effects, nested hosts) does not outlive it.
    reset();
  }

  void reset() {
    if (!changed) return;
    std::istringstream in(fresh);
    if ((!skipUnchanged || save() != fresh) && !controller->loadState(in, true)) std::abort();  // its own state must load
    changed = false;
  }
};

}  // namespace corvessa::fuzzing
