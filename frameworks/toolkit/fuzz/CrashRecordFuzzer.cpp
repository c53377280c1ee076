// Crash reporter records, and crash-log names in a folder listing.
#include <brvtoolkit/CrashReport.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A folder of our own (mkdtemp), never a guessable name in the shared temporary folder, made in
// the temporary folder the run was given and removed when the program ends: the replay test
// runs on every test run.
class CrashFuzzFolder {
 public:
  CrashFuzzFolder() {
    std::string made = (std::filesystem::temp_directory_path() / "brv-crash-fuzz-XXXXXX").string();
    if (!::mkdtemp(made.data())) std::abort();
    folder_ = made;
  }
  ~CrashFuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  CrashFuzzFolder(const CrashFuzzFolder&) = delete;
  CrashFuzzFolder& operator=(const CrashFuzzFolder&) = delete;
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CrashFuzzFolder parent;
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
