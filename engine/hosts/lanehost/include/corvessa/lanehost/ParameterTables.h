// The component tree both lane hosts share and the form their fixed parameter tables are written
// in. A host lists its tables in a .def file of LANE_* rows included into a TableInstruction array:
//
//   LANE_TABLE(t)            the rows that follow fill table t
//   LANE_ROWS(c, p, n, s)    parameters p .. p+n-1 of component c, range set s
//   LANE_GROUP(n, stride)    repeat the rows up to the matching LANE_END n times, moving every
//   LANE_END()               component position by `stride` each time (groups nest)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// Expands table `table` and checks that it has `expected` rows; a wrong length is a fault of the
// program, reported with `host`'s name.
std::vector<TableEntry> expandCheckedTable(std::span<const TableInstruction> program, int table, std::size_t expected,
                                           const char* host);

}  // namespace corvessa::braidline

#define LANE_TABLE(t) {::corvessa::braidline::TableOp::Table, (t), 0, 0, 0},
#define LANE_ROWS(component, parameter, count, set) \
  {::corvessa::braidline::TableOp::Rows, (component), (parameter), (count), (set)},
#define LANE_GROUP(count, stride) {::corvessa::braidline::TableOp::Group, (count), (stride), 0, 0},
#define LANE_END() {::corvessa::braidline::TableOp::End, 0, 0, 0, 0},
