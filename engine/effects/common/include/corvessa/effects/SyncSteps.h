// The length of one synced step in beats (quarter notes) for each "Delay Denominator" value:
// "4", "4t", "8", "8t", "16", "16t", "32"; any other value counts as a quarter. The triplet
// lengths are exact doubles, so a synced time computed in double lands where the division puts it.
#pragma once

#include <cstdint>

namespace corvessa::effects {

inline double syncStepBeats(std::int32_t denominator) {
  switch (denominator) {
    case 1: return 2.0 / 3.0;
    case 2: return 0.5;
    case 3: return 1.0 / 3.0;
    case 4: return 0.25;
    case 5: return 1.0 / 6.0;
    case 6: return 0.125;
    default: return 1.0;
  }
}

}  // namespace corvessa::effects
