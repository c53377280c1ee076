#include <vlpipeline/TempFiles.h>

#include <vlpipeline/Template.h>

#include <vlplatform/Log.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// "velmora/tmp" in the user's cache folder: below the home folder, where no other user can
// make the name first.
std::string cacheFallback() {
  fs::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') cache = xdg;
  else if (const std::string home = homeFolder(); !home.empty()) cache = fs::path(home) / ".cache";
  if (cache.empty()) return {};
  const fs::path application = cache / "velmora";
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (!makePrivateFolder(application.string())) return {};
  return makePrivateFolder((application / "tmp").string()).value_or(std::string());
}

std::string computeTempDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    if (auto folder = makePrivateFolder((fs::path(runtime) / "velmora").string())) return *folder;
  }
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  const std::string shared = ((ec ? fs::path("/tmp") : base) / ("velmora-" + std::to_string(::geteuid()))).string();
  if (auto folder = makePrivateFolder(shared)) return *folder;
  // Someone else may have made that name first (it can be guessed): a folder of our own instead.
  const std::string fallback = cacheFallback();
  if (fallback.empty()) {
    vl::log::printf(vl::log::Level::Error, "no private temporary folder: '%s' cannot be used and there is no cache folder",
                    shared.c_str());
    return {};
  }
  vl::log::printf(vl::log::Level::Warning, "temporary files go to '%s': '%s' cannot be used", fallback.c_str(),
                  shared.c_str());
  return fallback;
}

}  // namespace

std::string tempDirectory() {
  static std::once_flag once;
  static std::string directory;
  std::call_once(once, [] { directory = computeTempDirectory(); });
  return directory;
}

std::string computeTempDirectoryForTesting() { return computeTempDirectory(); }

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
