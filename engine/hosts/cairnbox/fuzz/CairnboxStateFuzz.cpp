// Sets arbitrary bytes as the state chunk and as a preset of a Cairnbox instance. A chunk may be
// refused, but must not crash, read past its end or allocate from a declared length, and a
// refused chunk must leave the instance able to write its state again. Everything the engine
// bundle registers is registered here too (the effect units are linked in as objects, the hosts
// and the knotlet group join below), so a chunk's lanes may hold effects and nested hosts (up to
// the nesting limit), and their states are restored as in the application.
//
// Making an instance costs far more than loading a chunk, so one instance serves every input:
// each input starts from the state the instance had when it was new, loaded the way a host loads
// any state, so an input replays the same way alone as in a run. A refused chunk puts back the
// state it found (which the load promises), so only an input that loaded something is followed by
// that reset, and only when the instance then saves a state other than its first: most mutated
// inputs are refused, a whole state offered as a preset is taken without a change, and a load
// costs several saves. The undo history is emptied too, as a new instance has none.
//
// The engine's services run as under the bundle's entry point: their heartbeat is what lets each
// model's knotlet registry release the effects and nested hosts that a load took out of the lanes.
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletGroup.h>

#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Services.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

corvessa::PluginDescriptor descriptor() {
  corvessa::PluginDescriptor d;
  d.displayName = L"Cairnbox";
  d.fullName = L"Cairnbox";
  d.id = corvessa::fourCharId("qcrn");
  d.modelVersion = corvessa::cairnbox::CairnboxEditorModel::kModelVersion;
  d.isEffect = true;
  d.isEffectsHost = true;
  return d;
}

// Before anything makes the knotlet factory, whose type list is fixed when it is made; then the
// services, as the first instance the bundle makes retains them (for the whole run here).
bool registerAsTheBundleDoes() {
  using namespace corvessa;
  static const bool registered = [] {
    if (!(hostproxy::registerHostProxy() && knotletgroup::registerKnotletGroup() && braidline::registerBraidline() &&
          cairnbox::registerCairnbox()))
      return false;
    retainLibrary();
    return true;
  }();
  return registered;
}

struct Instance {
  corvessa::RootContext root;
  boost::shared_ptr<corvessa::cairnbox::CairnboxEditorModel> model;
  boost::shared_ptr<corvessa::cairnbox::CairnboxController> controller;
  std::string fresh;
  bool changed = false;  // the input loaded something: reset before the next one

  Instance() {
    using namespace corvessa;
    model = makeEditorModel<cairnbox::CairnboxEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});
    controller = makeController<cairnbox::CairnboxController>(model, HostContext{HostVst2, &root, nullptr});
    std::ostringstream out;
    controller->saveState(out);
    fresh = out.str();
  }

  void reset() {
    if (changed) {
      std::ostringstream now;
      controller->saveState(now);
      std::istringstream in(fresh);
      if (now.str() != fresh && !controller->loadState(in, true)) std::abort();  // its own state must load
      changed = false;
    }
    root.getUndoHandler()->clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!registerAsTheBundleDoes()) std::abort();
  static Instance instance;
  auto& controller = *instance.controller;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(bytes);
    instance.changed |= controller.loadState(in, true);
    std::ostringstream out;
    controller.saveState(out);
  }
  {
    std::istringstream in(bytes);
    instance.changed |= controller.loadPreset(in, true);
    std::ostringstream out;
    controller.savePreset(out);
  }
  // Within the input, so that what it built (lanes' effects, nested hosts) does not outlive it.
  instance.reset();
  return 0;
}
