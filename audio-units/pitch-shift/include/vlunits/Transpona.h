#pragma once

#include <vlaudio/AudioUnit.h>

// The pitch-shift unit as hosts see it: its component description and parameters.
namespace vl::transpona {

constexpr AudioComponentDescription kDescription{kAudioUnitType_FormatConverter, vl::fourcc("ptsh"),
                                                 vl::fourcc("Qelt"), 0, 0};

enum : AudioUnitParameterID {
  kParameterAdjustment = 0,  // ratio, 0.1 to 10, default 1
  kParameterShiftMode = 1,   // 0 pitch (time kept), 1 speed, 2 time stretch (pitch kept)
  kParameterBufferSize = 2,  // read only: input frames held inside the unit
};

enum class ShiftMode { Pitch = 0, Speed = 1, TimeStretch = 2 };

}  // namespace vl::transpona
