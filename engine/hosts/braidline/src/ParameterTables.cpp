/*
 * Expands one instruction program into three tables, chosen by the numbers 0, 1 and 2, and looks
 * up version ranges by set number. Each table is built on first use and kept, so the returned
 * references stay valid.
 */
#include <corvessa/braidline/ParameterTables.h>

namespace corvessa::braidline {

namespace {

using namespace layout;
constexpr int M = kModulator1;

constexpr TableInstruction kProgram[] = {
#include "ParameterTables.def"
};

// The expected size goes along for the check, so the program and the counts must change together.
std::vector<TableEntry> build(int table, std::size_t expected) {
  return expandCheckedTable(kProgram, table, expected, "Braidline");
}

}  // namespace

const std::vector<TableEntry>& parameterSlotTable() {
  static const std::vector<TableEntry> t = build(0, kParameterSlotCount);
  return t;
}

const std::vector<TableEntry>& hostParameterTable() {
  static const std::vector<TableEntry> t = build(1, kHostParameterCount);
  return t;
}

const std::vector<TableEntry>& modulationConfigTable() {
  static const std::vector<TableEntry> t = build(2, kModulationConfigCount);
  return t;
}

// A set's number is its position, so inserting in the middle renumbers those behind it. Set 2 is
// empty; a number out of range throws.
const VersionRanges& rangeSet(int set) {
  static const std::array<VersionRanges, kRangeSetCount> sets = {{
      {{0, 1058, 2}},    {{0, 1001, 2}},    {},                {{1001, 1002, 2}}, {{1003, 1058, 2}},
      {{1009, 1058, 1}}, {{1009, 1058, 2}}, {{1013, 1058, 1}}, {{1033, 1058, 1}}, {{1042, 1058, 2}},
      {{1045, 1058, 2}}, {{1045, 1058, 1}}, {{1046, 1058, 2}}, {{1047, 1058, 2}}, {{1048, 1058, 1}},
      {{1049, 1058, 2}}, {{1050, 1058, 2}}, {{1055, 1058, 2}}, {{1057, 1058, 2}}, {{1058, 1058, 2}},
  }};
  return sets.at(static_cast<std::size_t>(set));
}

}  // namespace corvessa::braidline
