/*
 * Expands a compact instruction program into a flat list of table entries. A linear scan finds the
 * wanted table's header, then a recursive interpreter appends rows in program order, and the
 * checked variant compares the final count with the caller's expectation.
 */
#include <corvessa/lanehost/ParameterTables.h>

#include <stdexcept>
#include <string>

namespace corvessa::braidline {

namespace {

// Runs the instructions from `pc` up to the matching End (or the next table / the end), with
// component positions moved by `offset`; answers the position after them.
int run(const TableInstruction* program, int size, int pc, int offset, std::vector<TableEntry>& out) {
  while (pc < size) {
    const TableInstruction& i = program[pc];
    switch (i.op) {
      case TableOp::Table:
        return pc;
      case TableOp::End:
        return pc + 1;
      case TableOp::Rows:
        // With a = 2, b = 5, c = 3 and offset 10, this appends position 12 with second values 5, 6
        // and 7.
        for (int p = 0; p < i.c; ++p) out.push_back({i.a + offset, i.b + p, i.d});
        ++pc;
        break;
      case TableOp::Group: {
        int next = pc + 1;
        // Each pass reruns the same body; nested groups add their offsets. With a = 3 and b = 10,
        // a row at 2 lands at 2, 12 and 22.
        for (int k = 0; k < i.a; ++k) next = run(program, size, pc + 1, offset + k * i.b, out);
        pc = next;
        break;
      }
    }
  }
  return pc;
}

}  // namespace

std::vector<TableEntry> expandTable(const TableInstruction* program, int size, int table) {
  std::vector<TableEntry> out;
  for (int pc = 0; pc < size; ++pc)
    if (program[pc].op == TableOp::Table && program[pc].a == table) {
      // Only the first header with this number is expanded; an unknown number leaves the list
      // empty.
      run(program, size, pc + 1, 0, out);
      break;
    }
  return out;
}

std::vector<TableEntry> expandCheckedTable(std::span<const TableInstruction> program, int table, std::size_t expected,
                                           const char* host) {
  std::vector<TableEntry> t = expandTable(program.data(), static_cast<int>(program.size()), table);
  if (t.size() != expected) throw std::logic_error(std::string(host) + " parameter table has the wrong length");
  return t;
}

}  // namespace corvessa::braidline
