#pragma once

#include <bit>
#include <cstdint>
#include <vector>

// Value types shared by the editor-side and the DSP-side models.
namespace corvessa {

// The four bytes of any parameter value: a float as its IEEE-754 bits; an int, bool or
// enumeration as int32; a modulation source or target id as two uint16 halves (first half in
// the low bytes, as it is stored).
struct ParameterRawData {
  std::uint32_t bits = 0;

  static ParameterRawData fromFloat(float v) { return {std::bit_cast<std::uint32_t>(v)}; }
  static ParameterRawData fromInt(std::int32_t v) { return {static_cast<std::uint32_t>(v)}; }
  float asFloat() const { return std::bit_cast<float>(bits); }
  std::int32_t asInt() const { return static_cast<std::int32_t>(bits); }
  friend bool operator==(ParameterRawData a, ParameterRawData b) { return a.bits == b.bits; }
};

// Change flags passed with every value change (masked events match them).
namespace ChangeFlags {
inline constexpr std::uint32_t FromDspOrHost = 0x1;
inline constexpr std::uint32_t Interactive = 0x2;  // text entry, host-side sets, resets
inline constexpr std::uint32_t FromState = 0x4;
inline constexpr std::uint32_t FormatterChanged = 0x8;
inline constexpr std::uint32_t ModulationOnly = 0x10;
inline constexpr std::uint32_t Reserved20 = 0x20;
inline constexpr std::uint32_t ModulationConfigCopy = 0x40;
inline constexpr std::uint32_t Force = 0x100;
inline constexpr std::uint32_t All = 0xFFFFFFFF;
}  // namespace ChangeFlags

// {owner, index}: owner 0xFFFF this model, 0xFFFE the hosting model, 0xFFFD the Amount of a
// modulation slot, 0 none, other values a knotlet.
struct ModulationTargetId {
  std::uint16_t owner = 0;
  std::uint16_t index = 0;
  friend bool operator==(ModulationTargetId, ModulationTargetId) = default;
  std::uint32_t packed() const { return owner | (static_cast<std::uint32_t>(index) << 16); }
  static ModulationTargetId fromPacked(std::uint32_t v) {
    return {static_cast<std::uint16_t>(v & 0xFFFF), static_cast<std::uint16_t>(v >> 16)};
  }
};

struct ModulationSourceId {
  std::uint16_t owner = 0;
  std::uint16_t index = 0;
  friend bool operator==(ModulationSourceId, ModulationSourceId) = default;
  std::uint32_t packed() const { return owner | (static_cast<std::uint32_t>(index) << 16); }
  static ModulationSourceId fromPacked(std::uint32_t v) {
    return {static_cast<std::uint16_t>(v & 0xFFFF), static_cast<std::uint16_t>(v >> 16)};
  }
};

// 0 never stored; 1 only in full states; 2 in full states and presets.
using PersistenceLevel = std::int32_t;

// In states written by model versions firstVersion..lastVersion the item is present when the
// state's kind is at most `level`.
struct VersionRange {
  std::int32_t firstVersion = 0;
  std::int32_t lastVersion = 0;
  std::int32_t level = 0;
  friend bool operator==(const VersionRange&, const VersionRange&) = default;
};
using VersionRanges = std::vector<VersionRange>;

}  // namespace corvessa
