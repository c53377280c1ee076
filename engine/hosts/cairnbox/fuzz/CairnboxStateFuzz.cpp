// Sets arbitrary bytes as the state chunk and as a preset of a fresh Cairnbox instance. A chunk
// may be refused, but must not crash, read past its end or allocate from a declared length, and
// a refused chunk must leave the instance able to write its state again. Braidline is
// registered, so a chunk may nest effects hosts in its lanes (up to the nesting limit).
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/knotlets/HostProxy.h>

#include <corvessa/runtime/RootContext.h>

#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvessa;
  static const bool registered =
      hostproxy::registerHostProxy() && braidline::registerBraidline() && cairnbox::registerCairnbox();
  (void)registered;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RootContext root;
  auto model = makeEditorModel<cairnbox::CairnboxEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});
  auto controller = makeController<cairnbox::CairnboxController>(model, HostContext{HostVst2, &root, nullptr});
  {
    std::istringstream in(bytes);
    controller->loadState(in, true);
    std::ostringstream out;
    controller->saveState(out);
  }
  {
    std::istringstream in(bytes);
    controller->loadPreset(in, true);
    std::ostringstream out;
    controller->savePreset(out);
  }
  return 0;
}
