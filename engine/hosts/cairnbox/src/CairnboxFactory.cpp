#include <corvessa/cairnbox/CairnboxFactory.h>

#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/cairnbox/CairnboxDspModel.h>
#include <corvessa/cairnbox/CairnboxEditorModel.h>
#include <corvessa/lanehost/LaneHostFactory.h>

namespace corvessa::cairnbox {

namespace {
// No aux outputs; the editor and DSP sides share only the lane host's streams.
const lanehost::LaneHostIdentity kIdentity{L"Cairnbox", L"qcrn", fourCharId("qcrn"), CairnboxEditorModel::kModelVersion, 0,
                                           {0x43A1B0E7u, 0x9D2F4C18u, 0xB57E0A63u, 0x1C84F2D9u}, L"cairnbox", L"qcrn.midi"};
}  // namespace

void cairnboxDescriptor(PluginDescriptor& d, std::int32_t) { lanehost::describeLaneHost(d, kIdentity); }

PluginComponents cairnboxFactory(HostContext context) {
  return lanehost::createLaneHost<CairnboxEditorModel, CairnboxDspModel, CairnboxController>(context, kIdentity);
}

bool registerCairnbox() {
  // Once per process, however often the engine asks.
  static const bool registered = registerPlugin(kIdentity.id, &cairnboxDescriptor, &cairnboxFactory);
  return registered;
}

}  // namespace corvessa::cairnbox
