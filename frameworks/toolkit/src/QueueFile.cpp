#include <brvtoolkit/QueueFile.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/fs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace brv {
namespace fs = std::filesystem;
namespace {

std::recursive_mutex& queueMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::string queueFolderIdentifier() {
  if (const auto bundle = vl::bundle::Bundle::main()) {
    const std::string identifier = bundle->infoDictionary().stringAt("CFBundleIdentifier");
    // The identifier names a folder: it must be one plain name.
    if (!identifier.empty() && identifier.find('/') == std::string::npos && identifier != "." && identifier != "..")
      return identifier;
  }
  return "com.velmora.Velmora";
}

// Renames `from` to `to` unless `to` exists; 0 or the error (EEXIST when it does).
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::optional<std::string> toolkitSupportFolder() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home == '/') base = fs::path(home) / ".local" / "share";
  const std::string identifier = queueFolderIdentifier();
  if (base.empty()) {
    vl::log::printf(vl::log::Level::Error, "Unable to create %s Application Support folder: %s", identifier.c_str(),
                    "no home folder");
    return std::nullopt;
  }
  const fs::path folder = base / identifier;
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    fs::create_directories(base, ec);
    if (!ec && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ec = std::error_code(errno, std::generic_category());
    if (ec) {
      vl::log::printf(vl::log::Level::Error, "Unable to create %s Application Support folder: %s", identifier.c_str(),
                      ec.message().c_str());
      return std::nullopt;
    }
  }
  // The queue holds the user's reports: a folder someone else made (or can write) would hand
  // them to him, or let him queue reports in the user's name.
  if (!usableOwnFolder(folder.string(), "Application Support")) return std::nullopt;
  return folder.string();
}

bool usableOwnFolder(const std::string& folder, const char* what) {
  struct stat st {};
  const char* why = nullptr;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) why = "not a folder";
  else if (st.st_uid != ::geteuid()) why = "not a folder of this user";
  // A folder made open by an earlier version is closed to others.
  else if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    why = "others can write into it";
  if (!why) return true;
  vl::log::printf(vl::log::Level::Error, "not using the %s folder %s: %s", what, folder.c_str(), why);
  return false;
}

vl::plist::Array readQueueFile(const std::string& path, bool* unreadable) {
  std::lock_guard lock(queueMutex());
  if (unreadable) *unreadable = false;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  if (unreadable) *unreadable = true;
  if (!fs::is_regular_file(path, ec)) return {};
  const auto size = fs::file_size(path, ec);
  if (ec) return {};
  if (size > kMaximumQueueFileBytes) {
    vl::log::printf(vl::log::Level::Warning, "queue file %s is larger than %ju bytes; read as empty", path.c_str(),
                    kMaximumQueueFileBytes);
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  const auto value = vl::plist::parse(text.str(), &error);
  if (!value) {
    vl::log::printf(vl::log::Level::Warning, "queue file %s unreadable: %s", path.c_str(), error.c_str());
    return {};
  }
  if (const auto* array = value->array()) {
    if (unreadable) *unreadable = false;
    return *array;
  }
  vl::log::printf(vl::log::Level::Warning, "queue file %s holds no list", path.c_str());
  return {};
}

bool writeQueueFile(const std::string& path, const vl::plist::Array& items) {
  std::lock_guard lock(queueMutex());
  std::string error;
  // Queues hold feedback, crash reports and usage records: for this user's eyes only.
  if (!vl::plist::writeFile(path, vl::plist::Value(items), &error, 0600)) {
    vl::log::printf(vl::log::Level::Error, "writing %s failed: %s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

bool updateQueueFile(const std::string& path, const std::function<void(vl::plist::Array&)>& change) {
  std::lock_guard lock(queueMutex());
  bool unreadable = false;
  auto items = readQueueFile(path, &unreadable);
  if (unreadable) {
    // Each damaged queue keeps its own copy, the first free of ".unreadable", ".unreadable-2", ...,
    // taken by a rename that never replaces a file: an earlier one set aside stays.
    int error = EEXIST;
    for (int index = 1; index <= 1000 && error == EEXIST; ++index)
      error = renameNoReplace(path, path + ".unreadable" + (index == 1 ? std::string() : "-" + std::to_string(index)));
    if (error != 0) {
      vl::log::printf(vl::log::Level::Error, "setting aside %s failed: %s", path.c_str(), std::strerror(error));
      return false;
    }
  }
  change(items);
  return writeQueueFile(path, items);
}

vl::plist::Array takeQueueFile(const std::string& path, bool* removeFailed) {
  std::lock_guard lock(queueMutex());
  auto items = readQueueFile(path);
  if (removeFailed) *removeFailed = false;
  if (items.empty()) return items;
  std::error_code ec;
  if (fs::exists(path, ec) && !fs::remove(path, ec)) {
    vl::log::printf(vl::log::Level::Warning, "failed to remove %s (%s)", path.c_str(), ec.message().c_str());
    if (removeFailed) *removeFailed = true;
  }
  return items;
}

vl::plist::Array takeQueueFileItems(const std::string& path, const std::function<bool(const vl::plist::Value&)>& take) {
  std::lock_guard lock(queueMutex());
  bool unreadable = false;
  auto items = readQueueFile(path, &unreadable);
  if (unreadable) return {};
  vl::plist::Array taken, kept;
  for (auto& item : items) (take(item) ? taken : kept).push_back(std::move(item));
  if (taken.empty()) return taken;
  if (kept.empty()) {
    std::error_code ec;
    if (!fs::remove(path, ec) && ec)
      vl::log::printf(vl::log::Level::Warning, "failed to remove %s (%s)", path.c_str(), ec.message().c_str());
  } else {
    writeQueueFile(path, kept);
  }
  return taken;
}

}  // namespace brv
