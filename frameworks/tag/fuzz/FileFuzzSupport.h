#pragma once

// Writes each fuzz input to one scratch file (removed at exit), for readers that take a path.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fuzzsupport {

inline std::string scratchFile(const std::string& name) {
  static std::string folder;
  if (folder.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/brvtag-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    folder = templ;
    static std::string file;
    file = folder + "/" + name;
    std::atexit([] {
      ::unlink(file.c_str());
      ::rmdir(folder.c_str());
    });
  }
  return folder + "/" + name;
}

inline void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace fuzzsupport
