#pragma once

#include <vlplatform/Export.h>

#include <vector>

// Energy classifier input per segment of a track.
class VL_EXPORT EnergyFeatureExtractor {
 public:
  // One segment's results as handed to callers.
  struct SegmentFeatures {
    double tempo = 0.0;      // beats per minute
    double startTime = 0.0;  // seconds
    double endTime = 0.0;    // seconds
    std::vector<double> features;
    double volume = 0.0;  // dB
    bool skipped = false;
  };
};
