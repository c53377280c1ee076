#include <corvessa/lanehost/LaneHostFactory.h>

namespace corvessa::lanehost {

void describeLaneHost(PluginDescriptor& d, const LaneHostIdentity& identity) {
  d = PluginDescriptor{};
  d.displayName = identity.name;
  d.fullName = identity.name;
  d.id = identity.id;
  d.modelVersion = identity.modelVersion;
  d.version = 0x00020100;
  d.isInstrument = false;
  d.isEffect = true;
  d.isEffectsHost = true;
  d.receivesMidi = true;
  d.auxInputChannels = 2;
  d.auxOutputChannels = identity.auxOutputChannels;
  d.category = 6;
  for (std::size_t i = 0; i < 4; ++i) d.classId[i] = identity.classId[i];
  d.productInfo.codeText = identity.code;
  d.productInfo.fullNameText = identity.name;
  d.productInfo.nameText = identity.name;
  d.productInfo.presetTypeText = identity.presetType;
  d.productInfo.colour = static_cast<std::int32_t>(0xFF8080FFu);
  d.productInfo.knotlet = true;
}

}  // namespace corvessa::lanehost
