// Braidline and the test gain effect in one bundle, in the build tree only, so that the bridge can
// run a Braidline whose lanes hold real engine knotlets. Besides the entry point the bundle exports
// a maker of the state the bridge test loads, built by this bundle's own copy of the engine.
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/ParameterPath.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/vst2/Vst2.h>

#include <vlplatform/Export.h>

#include <boost/make_shared.hpp>

#include <cstring>
#include <string>

namespace {

using namespace corvessa;

const bool braidlineRegistered = braidline::registerBraidline();

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

constexpr std::int32_t kGainIndex = 1;  // the test effect's "Gain" in its flat list

}  // namespace

VL_EXTERN_C AEffect* VSTPluginMain_qbrd(audioMasterCallback host) {
  return braidlineRegistered ? vst2PluginMain(host, fourCharId("qbrd")) : nullptr;
}

// A Braidline state whose "Lane 6" holds `count` test gain effects, automation slot `firstSlot` + k
// (zero-based) bound to the "Gain" of effect k. Writes the chunk to `out` and returns its size, or
// -1 when it does not fit in `capacity` bytes or the instance cannot be built.
VL_EXTERN_C int braidlineTestAutomationState(int firstSlot, int count, char* out, int capacity) {
  if (!braidlineRegistered) return -1;
  Vst2* plugin = nullptr;
  try {
    plugin = createVst2Plugin(&versionHost, fourCharId("qbrd"));
  } catch (...) {
    return -1;
  }
  auto& model = static_cast<braidline::BraidlineEditorModel&>(*plugin->getComponents().editorModel);
  RootContext& root = plugin->getRootContext();
  MasterKnotletList& lane = model.lanes[5].knotlets;
  for (int k = 0; k < count; ++k) {
    // A lane names its knotlets by their one-unit suffix, so a reloaded state finds them again.
    const std::u16string name(1, static_cast<char16_t>(0x100 + k));
    lane.add(boost::make_shared<KnotletInstance>(fourCharId("qtst"), lane.getBaseName() + name, &root));
    root.setAutomationSlot(firstSlot + k, ParameterPath(lane.getBaseName() + name, kGainIndex));
  }
  AEffect* e = plugin->getAeffect();
  void* data = nullptr;
  const auto size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
  int result = -1;
  if (size > 0 && size <= capacity) {
    std::memcpy(out, data, static_cast<std::size_t>(size));
    result = static_cast<int>(size);
  }
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
  return result;
}
