/*
 * Expands one table program into the flat and the host parameter tables, and maps a set number to
 * its version ranges. Each table is built on first use and returned by reference, so callers share
 * one copy.
 */
#include <corvessa/cairnbox/CairnboxEditorModel.h>

namespace corvessa::cairnbox {

namespace {

using braidline::TableEntry;
using namespace braidline::layout;
constexpr int M = kModulator1;

constexpr braidline::TableInstruction kProgram[] = {
#include "ParameterTables.def"
};

std::vector<TableEntry> checked(int table, std::size_t expected) {
  return braidline::expandCheckedTable(kProgram, table, expected, "Cairnbox");
}

constexpr std::int32_t kLast = CairnboxEditorModel::kModelVersion;

}  // namespace

const std::vector<TableEntry>& flatParameterTable() {
  static const std::vector<TableEntry> t = checked(0, CairnboxEditorModel::kFlatParameters);
  return t;
}

const std::vector<TableEntry>& hostParameterTable() {
  static const std::vector<TableEntry> t = checked(1, CairnboxEditorModel::kHostParameters);
  return t;
}

// Set 0 is empty; the others end at kLast, so a higher kModelVersion extends them. A number
// outside 0 to 15, negative ones included, makes at() throw std::out_of_range.
const VersionRanges& rangeSet(int set) {
  static const std::array<VersionRanges, 16> sets = {{
      {},                {{0, kLast, 2}},    {{1003, kLast, 2}}, {{1007, kLast, 1}},
      {{1027, kLast, 1}}, {{1036, kLast, 2}}, {{1039, kLast, 2}}, {{1039, kLast, 1}},
      {{1040, kLast, 2}}, {{1041, kLast, 2}}, {{1042, kLast, 1}}, {{1043, kLast, 2}},
      {{1044, kLast, 2}}, {{1049, kLast, 2}}, {{1050, kLast, 2}}, {{1051, kLast, 2}},
  }};
  return sets.at(static_cast<std::size_t>(set));
}

}  // namespace corvessa::cairnbox
