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
  // Why a folder of the environment is not used, or nothing when it is this user's own.
  const auto notUsable = [me](const char* value) -> const char* {
    if (*value != '/') return "it is not an absolute folder";
    return ownerOfFolderOrAbove(value) == me ? nullptr : "it is not this user's folder";
  };
  // HOME is read by more than this application's code (the toolkit's standard folders, the font
  // configuration): a missing or relative one (HOME="~" resolves against the working folder,
  // which another user may own) becomes the password database's home for the whole process.
  const char* home = std::getenv("HOME");
  const char* why = !home || !*home ? "it is not set" : notUsable(home);
  if (why) {
    const std::string own = passwordDatabaseHome();
    vl::log::printf(vl::log::Level::Warning, "not using HOME '%s': %s; using '%s'", home ? home : "", why,
                    own.empty() ? "(none)" : own.c_str());
    if (own.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", own.c_str(), 1);
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* folder = std::getenv(name);
    if (!folder || !*folder) continue;  // unset: its place under HOME
    if (const char* reason = notUsable(folder)) {
      vl::log::printf(vl::log::Level::Warning, "not using %s '%s': %s", name, folder, reason);
      ::unsetenv(name);
    }
  }
}

}  // namespace vl::pipeline
