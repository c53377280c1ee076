#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvessa::braidline::test {

// Repeatable white noise in [-0.5, 0.5) from a linear congruential generator seeded with `seed`.
inline std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

}  // namespace corvessa::braidline::test
