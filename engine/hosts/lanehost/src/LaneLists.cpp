/*
 * Applies one operation to the knotlet list of each lane: saving, loading, clearing, setting the
 * sample rate or passing on a modulation configuration value. Saving and loading walk the lanes in
 * the same order, because the lists follow one another in the stream.
 */
#include <corvessa/lanehost/LaneLists.h>

#include <corvessa/knotlets/KnotletInstance.h>

namespace corvessa::braidline {

void writeLaneLists(Lanes& lanes, StateReadContext& context) {
  for (auto& lane : lanes)
    if (lane.knotlets.getPersistenceLevel() >= context.level) lane.knotlets.write(*context.out);
}

void readLaneLists(Lanes& lanes, StateReadContext& context, bool loadFlag) {
  // Clearing comes first and ignores the version ranges, so a lane with no range for the model
  // version ends up empty instead of keeping its old knotlets.
  for (auto& lane : lanes)
    if (lane.knotlets.getPersistenceLevel() >= context.level) lane.knotlets.clear();
  for (auto& lane : lanes) {
    const VersionRange* r = nullptr;
    for (const VersionRange& x : lane.knotlets.getVersionRanges())
      if (x.firstVersion <= context.modelVersion && context.modelVersion <= x.lastVersion) {
        // The first range that contains the version wins, even if a later one overlaps it.
        r = &x;
        break;
      }
    if (r != nullptr && r->level >= context.level && lane.knotlets.getPersistenceLevel() >= context.level)
      lane.knotlets.read(*context.in, loadFlag);
  }
}

void clearLaneLists(Lanes& lanes) {
  for (auto& lane : lanes) lane.knotlets.clear();
}

void setLaneListsSampleRate(Lanes& lanes, float rate) {
  for (auto& lane : lanes) lane.knotlets.setSampleRate(rate);
}

void propagateToLaneKnotlets(EditorModel& model, Lanes& lanes, int index) {
  for (auto& lane : lanes)
    for (int k = 0; k < lane.knotlets.size(); ++k) {
      const auto& knotlet = lane.knotlets.at(k);
      if (knotlet)
        knotlet->setModulationConfigValue(
            index, model.modulationConfigValueForKnotlet(index, static_cast<std::uint16_t>(knotlet->getNameSuffix())));
    }
}

}  // namespace corvessa::braidline
