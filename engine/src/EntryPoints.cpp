// The bundle's exported VST2 entry points: one per plug-in a host may open, plus the plain
// "VSTPluginMain", which hosts scanning the bundle find and which opens nothing.
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/knotlets/KnotletFactory.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/vst2/Vst2.h>

#include <vlplatform/Export.h>

using corvessa::fourCharId;

namespace {
// The engine's own knotlet types join the registry when the bundle loads, each on its own: one
// that fails (a full registry) leaves the others registered. The effects register themselves.
const bool hostProxyRegistered = corvessa::hostproxy::registerHostProxy();
const bool groupRegistered = corvessa::knotletgroup::registerKnotletGroup();
const bool braidlineRegistered = corvessa::braidline::registerBraidline();
const bool cairnboxRegistered = corvessa::cairnbox::registerCairnbox();
}  // namespace
using corvessa::vst2PluginMain;

// Whether every plug-in type of the bundle registered: these four and every effect.
VL_EXTERN_C bool __ref__() {
  return hostProxyRegistered && groupRegistered && braidlineRegistered && cairnboxRegistered &&
         corvessa::everyRegistrationSucceeded();
}

VL_EXTERN_C AEffect* VSTPluginMain(audioMasterCallback) {
  return reinterpret_cast<AEffect*>(corvessa::KnotletFactory::kPlainEntryAnswer);
}

VL_EXTERN_C AEffect* VSTPluginMain_qbrd(audioMasterCallback host) { return vst2PluginMain(host, fourCharId("qbrd")); }
VL_EXTERN_C AEffect* VSTPluginMain_qcrn(audioMasterCallback host) { return vst2PluginMain(host, fourCharId("qcrn")); }
VL_EXTERN_C AEffect* VSTPluginMain_qnlt(audioMasterCallback host) { return vst2PluginMain(host, fourCharId("qnlt")); }
