#include <vlpipeline/TempFiles.h>

#include <vlpipeline/Template.h>

#include <vlplatform/Log.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::pipeline {

namespace fs = std::filesystem;

std::optional<std::string> makePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    vl::log::printf(vl::log::Level::Error, "could not create the temporary folder '%s' (%s)", folder.c_str(),
                    std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    vl::log::printf(vl::log::Level::Error, "could not use the temporary folder '%s' (not a private folder of this user)",
                    folder.c_str());
    return std::nullopt;
  }
  return folder;
}

namespace {
std::string computeTempDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    if (auto folder = makePrivateFolder((fs::path(runtime) / "velmora").string())) return *folder;
  }
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  const std::string folder = ((ec ? fs::path("/tmp") : base) / ("velmora-" + std::to_string(::geteuid()))).string();
  return makePrivateFolder(folder).value_or(std::string());
}
}  // namespace

std::string tempDirectory() {
  static std::once_flag once;
  static std::string directory;
  std::call_once(once, [] { directory = computeTempDirectory(); });
  return directory;
}

std::string tempFilePath() {
  const std::string directory = tempDirectory();
  if (directory.empty()) return {};
  return directory + "/" + newUniqueID();
}

void removeTempDirectory() {
  const std::string directory = tempDirectory();
  if (directory.empty()) return;
  std::error_code ec;
  fs::remove_all(directory, ec);
}

}  // namespace vl::pipeline
