// Samples that are not finite numbers (NaN, infinities) reach an effect from a damaged file or
// another plug-in. Kept in a filter's or a feedback path's state, one of them makes the effect
// put out NaN until it is reset: every effect with state takes its input through this first.
#pragma once

#include <cmath>

namespace corvessa {

inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }
inline double finiteOrZero(double x) { return std::isfinite(x) ? x : 0.0; }

}  // namespace corvessa
