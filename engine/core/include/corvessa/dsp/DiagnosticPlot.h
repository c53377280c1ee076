// A record a diagnostic host hands an effect for drawing its inner signals: up to ten named,
// coloured traces of one sub-block. The record is typed and sized here, owned by whoever supplies
// it; the block driver never builds one out of a host's audio buffers.
#pragma once

#include <array>
#include <cstdint>

namespace corvessa {

struct DiagnosticPlot {
  static constexpr int kTraces = 10;
  static constexpr int kLength = 1024;  // values per trace: more than any sub-block holds

  std::array<const wchar_t*, kTraces> names{};
  std::array<std::uint32_t, kTraces> colours{};  // ARGB
  std::array<std::array<float, kLength>, kTraces> traces{};
};

}  // namespace corvessa
