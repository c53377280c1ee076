#pragma once

#include <vlaudio/AudioUnit.h>

// The clipped-peak repair unit as hosts see it: its component description, parameters and the
// read-only properties that report the repaired peaks.
namespace vl::peakmender {

constexpr AudioComponentDescription kDescription{kAudioUnitType_Effect, vl::fourcc("clip"), vl::fourcc("Qelt"), 0, 0};

enum : AudioUnitParameterID {
  kParameterHeadroom = 0,   // dB, 0 to 10, default 1.5
  kParameterThreshold = 1,  // percent of full scale, 95 to 100, default 99.7
};

}  // namespace vl::peakmender

// UInt32: the number of repaired peaks over all channels.
constexpr AudioUnitPropertyID kPeakmenderPeakCount = 64000;
// UInt64[]: the repaired peaks' sample positions, ascending.
constexpr AudioUnitPropertyID kPeakmenderPeakPositions = 64001;
// Float64[]: the repaired peaks' times in seconds, ascending.
constexpr AudioUnitPropertyID kPeakmenderPeakTimes = 64002;
