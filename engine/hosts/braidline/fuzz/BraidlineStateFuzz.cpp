// Sets arbitrary bytes as the state chunk and as a preset of a Braidline instance. A chunk may be
// refused, but must not crash, read past its end or allocate from a declared length, and a
// refused chunk must leave the instance able to write its state again.
//
// Making an instance costs far more than loading a chunk (the modulator displays alone allocate
// megabytes), so one instance serves every input: each input starts from the state the instance
// had when it was new, loaded the way a host loads any state, so an input replays the same way
// alone as in a run. A refused chunk puts back the state it found (which the load promises), so
// only an input that loaded something is followed by that reset, and only when the instance then
// saves a state other than its first: most mutated inputs are refused, a whole state offered as
// a preset is taken without a change, and a load costs several saves. The undo history is
// emptied too, as a new instance has none.
#include <corvessa/braidline/BraidlineController.h>

#include <corvessa/runtime/RootContext.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

corvessa::PluginDescriptor descriptor() {
  corvessa::PluginDescriptor d;
  d.displayName = L"Braidline";
  d.fullName = L"Braidline";
  d.id = corvessa::fourCharId("qbrd");
  d.modelVersion = corvessa::braidline::BraidlineEditorModel::kModelVersion;
  d.isEffect = true;
  d.isEffectsHost = true;
  return d;
}

struct Instance {
  corvessa::RootContext root;
  boost::shared_ptr<corvessa::braidline::BraidlineEditorModel> model;
  boost::shared_ptr<corvessa::braidline::BraidlineController> controller;
  std::string fresh;
  bool changed = false;  // the input loaded something: reset before the next one

  Instance() {
    using namespace corvessa;
    model = makeEditorModel<braidline::BraidlineEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});
    controller = makeController<braidline::BraidlineController>(model, HostContext{HostVst2, &root, nullptr});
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
