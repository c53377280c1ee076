// Crash reporter records, and crash-log names in a folder listing.
#include "ScratchFolder.h"

#include <brvtoolkit/CrashReport.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A folder of our own, removed when the program ends: the replay runs on every test run.
  static const vl::test::ScratchFolder parent("brv-crash-fuzz");
  if (!parent.made()) std::abort();
  const std::string folder = (parent.path() / "logs").string();
  std::filesystem::create_directories(folder);
  const std::string record = folder + "/Velmora_x.plist";
  std::ofstream(record, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  (void)brv::BRVCrashReport::initWithPathSandboxPath(record);
  // The same bytes as a log name (when they make one).
  std::string name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 200));
  if (!name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." && name != "..") {
    std::ofstream(folder + "/" + name).put('x');
    (void)brv::BRVCrashReport::recentCrashReport(folder, "Velmora", "velmora");
  }
  std::filesystem::remove_all(folder);
  return 0;
}
