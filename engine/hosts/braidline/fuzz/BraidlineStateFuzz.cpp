// Sets arbitrary bytes as the state chunk and as a preset of a Braidline instance, the one
// instance every input shares (ReusedLaneHost.h says how and why).
#include "../../lanehost/fuzz/ReusedLaneHost.h"

#include <corvessa/braidline/BraidlineController.h>

#include <cstddef>
#include <cstdint>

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
  static fuzzing::ReusedLaneHost<braidline::BraidlineEditorModel, braidline::BraidlineController> instance(descriptor(), true);
  instance.run(data, size);
  return 0;
}
