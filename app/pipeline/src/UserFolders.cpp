#include <vlpipeline/UserFolders.h>

#include <vlplatform/Log.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::pipeline {

std::string passwordDatabaseHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return {};
  return found->pw_dir;
}

namespace {

// The owner of the folder, or of the nearest folder above it that exists (a folder still to be
// made is made there); -1 when none can be looked at.
long ownerOfFolderOrAbove(std::string path) {
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return long(st.st_uid);
    if (errno != ENOENT && errno != ENOTDIR) return -1;
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return -1;
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
}

}  // namespace

void dropOtherUsersFolders() {
  const long me = long(::geteuid());
  const auto othersFolder = [me](const char* name) -> const char* {
    const char* value = std::getenv(name);
    if (!value || *value != '/') return nullptr;
    const long owner = ownerOfFolderOrAbove(value);
    return owner == me ? nullptr : value;
  };
  if (const char* home = othersFolder("HOME")) {
    const std::string own = passwordDatabaseHome();
    vl::log::printf(vl::log::Level::Warning, "not using HOME '%s': it is not this user's folder; using '%s'", home,
                    own.empty() ? "(none)" : own.c_str());
    if (own.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", own.c_str(), 1);
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    if (const char* folder = othersFolder(name)) {
      vl::log::printf(vl::log::Level::Warning, "not using %s '%s': it is not this user's folder", name, folder);
      ::unsetenv(name);
    }
  }
}

}  // namespace vl::pipeline
