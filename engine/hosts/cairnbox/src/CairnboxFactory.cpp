#include <corvessa/cairnbox/CairnboxFactory.h>

#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/cairnbox/CairnboxDspModel.h>
#include <corvessa/cairnbox/CairnboxEditorModel.h>
#include <corvessa/lanehost/LaneHostFactory.h>

namespace corvessa::cairnbox {

void cairnboxDescriptor(PluginDescriptor& d, std::int32_t) {
  lanehost::describeLaneHost(d, {L"Cairnbox", L"qcrn", fourCharId("qcrn"), CairnboxEditorModel::kModelVersion, 0,
                                 {0x43A1B0E7u, 0x9D2F4C18u, 0xB57E0A63u, 0x1C84F2D9u}, L"cairnbox"});
}

PluginComponents cairnboxFactory(HostContext context) {
  return lanehost::createLaneHost<CairnboxEditorModel, CairnboxDspModel, CairnboxController>(
      context, &cairnboxDescriptor, L"qcrn.midi", [](CairnboxEditorModel&, CairnboxDspModel&) {});
}

bool registerCairnbox() {
  static const bool registered = registerPlugin(fourCharId("qcrn"), &cairnboxDescriptor, &cairnboxFactory);
  return registered;
}

}  // namespace corvessa::cairnbox
