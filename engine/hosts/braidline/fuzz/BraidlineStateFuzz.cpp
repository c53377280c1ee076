// Sets arbitrary bytes as the state chunk and as a preset of a fresh Braidline instance. A chunk
// may be refused, but must not crash, read past its end or allocate from a declared length, and
// a refused chunk must leave the instance able to write its state again.
#include <corvessa/braidline/BraidlineController.h>

#include <corvessa/runtime/RootContext.h>

#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvessa;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RootContext root;
  auto model = makeEditorModel<braidline::BraidlineEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});
  auto controller = makeController<braidline::BraidlineController>(model, HostContext{HostVst2, &root, nullptr});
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
