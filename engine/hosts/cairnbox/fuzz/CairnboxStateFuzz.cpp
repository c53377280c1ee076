// Sets arbitrary bytes as the state chunk and as a preset of a Cairnbox instance, the one
// instance every input shares (ReusedLaneHost.h says how and why). Everything the engine bundle
// registers is registered here too (the effect units are linked in as objects, the hosts and the
// knotlet group join below), so a chunk's lanes may hold effects and nested hosts (up to the
// nesting limit), and their states are restored as in the application.
//
// The engine's services run as under the bundle's entry point: their heartbeat is what lets each
// model's knotlet registry release the effects and nested hosts that a load took out of the lanes.
//
// An input that loaded something is always followed by the reset: skipping it when the state
// saved afterwards is the first one made no run measurably faster here, as such an input nearly
// always leaves lanes that differ.
#include "../../lanehost/fuzz/ReusedLaneHost.h"

#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletGroup.h>

#include <corvessa/runtime/Services.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!registerAsTheBundleDoes()) std::abort();
  using namespace corvessa;
  static fuzzing::ReusedLaneHost<cairnbox::CairnboxEditorModel, cairnbox::CairnboxController> instance(descriptor(), false);
  instance.run(data, size);
  return 0;
}
