#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

namespace corvessa {

// What the state reader and writer hand to every item: the chunk's format and model version,
// the stream, and the level (1 full state, 2 preset).
struct StateReadContext {
  std::int32_t format = 6;
  std::int32_t modelVersion = 0;
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::int32_t level = 1;
};

}  // namespace corvessa
