#include <corvessa/cairnbox/CairnboxEditorModel.h>

#include <stdexcept>

namespace corvessa::cairnbox {

namespace {

using braidline::TableEntry;
using braidline::TableInstruction;
using braidline::TableOp;
using namespace braidline::layout;
constexpr int M = kModulator1;

#define CB_TABLE(t) {TableOp::Table, (t), 0, 0, 0},
#define CB_ROWS(component, parameter, count, set) {TableOp::Rows, (component), (parameter), (count), (set)},
#define CB_GROUP(count, stride) {TableOp::Group, (count), (stride), 0, 0},
#define CB_END() {TableOp::End, 0, 0, 0, 0},
constexpr TableInstruction kProgram[] = {
#include "ParameterTables.def"
};
#undef CB_TABLE
#undef CB_ROWS
#undef CB_GROUP
#undef CB_END

constexpr int kProgramSize = static_cast<int>(sizeof(kProgram) / sizeof(kProgram[0]));

std::vector<TableEntry> checked(int table, std::size_t expected) {
  std::vector<TableEntry> t = braidline::expandTable(kProgram, kProgramSize, table);
  if (t.size() != expected) throw std::logic_error("Cairnbox parameter table has the wrong length");
  return t;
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
