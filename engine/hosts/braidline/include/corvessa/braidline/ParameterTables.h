#pragma once

#include <corvessa/model/ParameterTypes.h>

#include <array>
#include <cstdint>
#include <vector>

// The fixed positions of Braidline's parameters. Each parameter has a slot (its place in a
// state and its index in parameter paths), possibly a host index (the VST2 parameter index) and
// possibly a modulation-configuration index. All three orders are part of the state format and of
// the host interface: they never change, retired entries included. The tables are generated
// from ParameterTables.def.
namespace corvessa::braidline {

// Positions in the model's component list (depth first, the model itself at 0).
namespace layout {
inline constexpr int kModel = 0;
inline constexpr int kGlobals = 1;
inline constexpr int kModulationSlot1 = 2;  // 100 slots
inline constexpr int kDefaults = 102;
inline constexpr int kLane1 = 103;  // 7 lanes
inline constexpr int kMacro1 = 110;  // 8 macros
inline constexpr int kModulator1 = 118;  // 32 modulators of 16 positions
inline constexpr int kModulatorStride = 16;
// Offsets within a modulator's positions.
inline constexpr int kRate = 1, kEnvelope = 2, kLfo = 3, kLfoGrid = 4, kMultiply = 5, kRandom = 6, kNote = 7,
                     kTrigger = 8, kFollower = 9, kPitchTracker = 10, kMidiCc = 11, kVelocity = 12, kCurve = 13,
                     kCurveLoop = 14, kSlew = 15;
inline constexpr int kLfoSource1 = 630;
inline constexpr int kEnvelopeSource1 = 632;
inline constexpr int kPitchSource = 634;
inline constexpr int kLegacyMidi = 635;
inline constexpr int kLegacyModWheel = 636;
inline constexpr int kLegacyPitchWheel = 637;
inline constexpr int kLegacyMidiSource1 = 638;  // 9 sources
inline constexpr int kLegacyOutput1 = 647;  // 3 outputs
inline constexpr int kMidiInputs = 650;
inline constexpr int kMidiModWheel = 651;
inline constexpr int kVoiceInfo1 = 652;  // 64 of 33 positions
inline constexpr int kVoiceInfoStride = 33;
inline constexpr int kHistory1 = 2764;  // 32
inline constexpr int kAutomation = 2796;
inline constexpr int kAutomationSlot1 = 2797;  // 64
inline constexpr int kMaster = 2861;
inline constexpr int kComponentCount = 2862;
}  // namespace layout

struct TableEntry {
  std::int32_t component;
  std::int32_t parameter;
  std::int32_t rangeSet;
};

inline constexpr int kParameterSlotCount = 5103;
inline constexpr int kHostParameterCount = 179;
inline constexpr int kModulationConfigCount = 608;
inline constexpr int kRangeSetCount = 20;

// A table written as run-length rows: `Rows` adds parameters b .. b+c-1 of component a with range
// set d; `Group` repeats the instructions up to its `End` a times, moving every component position
// by b each time (groups nest); `Table` starts table a. Other hosts with the same component tree
// write their tables in the same form.
enum class TableOp { Table, Rows, Group, End };

struct TableInstruction {
  TableOp op;
  int a, b, c, d;
};

// Expands table `table` of `program`.
std::vector<TableEntry> expandTable(const TableInstruction* program, int size, int table);

const std::vector<TableEntry>& parameterSlotTable();
const std::vector<TableEntry>& hostParameterTable();
const std::vector<TableEntry>& modulationConfigTable();
// The version-range sets of the slot table, built once.
const VersionRanges& rangeSet(int set);

}  // namespace corvessa::braidline
