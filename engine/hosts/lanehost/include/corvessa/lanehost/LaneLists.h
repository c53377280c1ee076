#pragma once

#include <corvessa/lanehost/LaneHostModels.h>
#include <corvessa/model/EditorModel.h>

#include <array>

// The state and upkeep of the seven lane lists of an effects host's model.
namespace corvessa::braidline {

using Lanes = std::array<LaneEditorModel, 7>;

// Writes every list the chunk's level takes in.
void writeLaneLists(Lanes& lanes, StateReadContext& context);
// Empties every list the level takes in, then reads those the chunk's version carries; the others
// stay empty.
void readLaneLists(Lanes& lanes, StateReadContext& context, bool loadFlag);
void clearLaneLists(Lanes& lanes);
void setLaneListsSampleRate(Lanes& lanes, float rate);
// Copies modulation-configuration parameter `index` into every live knotlet of the lanes.
void propagateToLaneKnotlets(EditorModel& model, Lanes& lanes, int index);

}  // namespace corvessa::braidline
