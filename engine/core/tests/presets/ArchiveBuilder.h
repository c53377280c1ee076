#pragma once

#include <corvessa/presets/BankArchive.h>

#include <cstdint>
#include <string>
#include <vector>

// Builds bank archive bytes for tests: the members' data follow the name table in order.
namespace corvessa::test {

struct Member {
  std::string name;
  std::string data;  // folders: empty and isFolder
  bool folder = false;
};

inline void putU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The archive bytes for the members, data in member order after the name table.
inline std::string buildArchive(const std::vector<Member>& members) {
  std::string names;
  std::vector<std::uint64_t> nameOffsets;
  for (const auto& m : members) {
    nameOffsets.push_back(names.size());
    names += m.name;
    names += '\0';
  }
  std::string out(reinterpret_cast<const char*>(BankArchive::kSignature), 16);
  putU64(out, members.size());
  std::uint64_t dataOffset = 16 + 8 + 24 * members.size() + 8 + names.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    putU64(out, nameOffsets[i]);
    putU64(out, members[i].folder ? 0 : dataOffset);
    putU64(out, members[i].data.size());
    if (!members[i].folder) dataOffset += members[i].data.size();
  }
  putU64(out, names.size());
  out += names;
  for (const auto& m : members)
    if (!m.folder) out += m.data;
  return out;
}

}  // namespace corvessa::test
