#pragma once

#include <corvessa/lanehost/ParameterTables.h>
#include <corvessa/model/ParameterTypes.h>

#include <array>
#include <cstdint>
#include <vector>

// The fixed positions of Braidline's parameters. Each parameter has a slot (its place in a
// state and its index in parameter paths), possibly a host index (the VST2 parameter index) and
// possibly a modulation-configuration index. All three orders are part of the state format and of
// the host interface: they never change, retired entries included. The tables are generated
// from ParameterTables.def in the form of lanehost/ParameterTables.h.
namespace corvessa::braidline {

inline constexpr int kParameterSlotCount = 5103;
inline constexpr int kHostParameterCount = 179;
inline constexpr int kModulationConfigCount = 608;
inline constexpr int kRangeSetCount = 20;

const std::vector<TableEntry>& parameterSlotTable();
const std::vector<TableEntry>& hostParameterTable();
const std::vector<TableEntry>& modulationConfigTable();
// The version-range sets of the slot table, built once.
const VersionRanges& rangeSet(int set);

}  // namespace corvessa::braidline
