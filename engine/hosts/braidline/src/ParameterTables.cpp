#include <corvessa/braidline/ParameterTables.h>

#include <stdexcept>

namespace corvessa::braidline {

namespace {

using Op = TableOp;

using namespace layout;
constexpr int M = kModulator1;

#define BL_TABLE(t) {Op::Table, (t), 0, 0, 0},
#define BL_ROWS(component, parameter, count, set) {Op::Rows, (component), (parameter), (count), (set)},
#define BL_GROUP(count, stride) {Op::Group, (count), (stride), 0, 0},
#define BL_END() {Op::End, 0, 0, 0, 0},
constexpr TableInstruction kProgram[] = {
#include "ParameterTables.def"
};
#undef BL_TABLE
#undef BL_ROWS
#undef BL_GROUP
#undef BL_END

constexpr int kProgramSize = static_cast<int>(sizeof(kProgram) / sizeof(kProgram[0]));

// Runs the instructions from `pc` up to the matching End (or the next table / the end), with
// component positions moved by `offset`; answers the position after them.
int run(const TableInstruction* program, int size, int pc, int offset, std::vector<TableEntry>& out) {
  while (pc < size) {
    const TableInstruction& i = program[pc];
    switch (i.op) {
      case Op::Table:
        return pc;
      case Op::End:
        return pc + 1;
      case Op::Rows:
        for (int p = 0; p < i.c; ++p) out.push_back({i.a + offset, i.b + p, i.d});
        ++pc;
        break;
      case Op::Group: {
        int next = pc + 1;
        for (int k = 0; k < i.a; ++k) next = run(program, size, pc + 1, offset + k * i.b, out);
        pc = next;
        break;
      }
    }
  }
  return pc;
}

std::vector<TableEntry> build(int table) { return expandTable(kProgram, kProgramSize, table); }

const std::vector<TableEntry>& checked(const std::vector<TableEntry>& table, std::size_t expected) {
  if (table.size() != expected) throw std::logic_error("Braidline parameter table has the wrong length");
  return table;
}

}  // namespace

std::vector<TableEntry> expandTable(const TableInstruction* program, int size, int table) {
  std::vector<TableEntry> out;
  for (int pc = 0; pc < size; ++pc)
    if (program[pc].op == Op::Table && program[pc].a == table) {
      run(program, size, pc + 1, 0, out);
      break;
    }
  return out;
}

const std::vector<TableEntry>& parameterSlotTable() {
  static const std::vector<TableEntry> t = checked(build(0), kParameterSlotCount);
  return t;
}

const std::vector<TableEntry>& hostParameterTable() {
  static const std::vector<TableEntry> t = checked(build(1), kHostParameterCount);
  return t;
}

const std::vector<TableEntry>& modulationConfigTable() {
  static const std::vector<TableEntry> t = checked(build(2), kModulationConfigCount);
  return t;
}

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
