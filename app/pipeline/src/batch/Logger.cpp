#include <vlpipeline/Logger.h>

#include <vlpipeline/TemplateManager.h>
#include <vlplatform/Log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::pipeline {
namespace fs = std::filesystem;

namespace {

std::string isoDate(BRVLogger::Clock::time_point now) {
  const std::time_t t = BRVLogger::Clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Local time to the millisecond: one field of text without ": ".
std::string lineStamp(BRVLogger::Clock::time_point now) {
  const std::time_t t = BRVLogger::Clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char text[48];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &tm);
  std::snprintf(text + n, sizeof text - n, ".%03d", int(ms < 0 ? ms + 1000 : ms));
  return text;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace

BRVLogger& BRVLogger::sharedLogger() {
  static BRVLogger logger;
  return logger;
}

BRVLogger::BRVLogger(std::optional<std::string> folder) : folderOverride_(std::move(folder)) {}

BRVLogger::~BRVLogger() { closeLogFile(); }

// A line of text is written with its control characters escaped, so that a name in it cannot
// begin a line of its own or act on the terminal that shows the log. An object's description
// spans lines of its own making, and escapes the names and values it shows itself.
void BRVLogger::log(std::string_view text) {
  if (text.empty()) return;
  logData(vl::log::escapeControlCharacters(text));
}

void BRVLogger::log(std::string_view text, const std::string& objectDescription) {
  if (text.empty()) logData(objectDescription);
  else logData(vl::log::escapeControlCharacters(text) + " " + objectDescription);
}

void BRVLogger::logData(std::string_view bytes) {
  bool open = false;
  {
    std::lock_guard lock(mutex_);
    open = fd_ >= 0;
  }
  if (!open && !openLogFile()) {
    std::fprintf(stderr, "Could not open log file, data not logged\n");
    return;
  }
  std::string line = lineStamp(clock_());
  line += ": ";
  line += bytes;
  line += "\n";
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || !writeAll(fd_, line))
    std::fprintf(stderr, "could not write to log file '%s' (%s)\n", path_.c_str(), std::strerror(errno));
}

void BRVLogger::closeLogFile() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool BRVLogger::openLogFile() {
  // nextLogFile creates the file exclusively; the handle is opened on that very file.
  const auto path = nextLogFile();
  if (!path) return false;
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "could not open log file '%s' (%s)\n", path->c_str(), std::strerror(errno));
    return false;
  }
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = *path;
  return true;
}

std::optional<std::string> BRVLogger::nextLogFile() {
  const auto folder = logFolderPath();
  if (!folder) return std::nullopt;
  const std::string date = isoDate(clock_());
  for (int run = 1; run < 1'000'000; ++run) {
    const std::string path = *folder + "/" + date + " Run " + std::to_string(run) + ".log";
    // Exclusive creation picks the first free run number even against another process.
    // Owner only, created exclusively, never through a link: a batch log names the user's files
    // and folders, and another user must neither read it nor plant a link at the next name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) {
      std::fprintf(stderr, "could not create log file '%s' (%s)\n", path.c_str(), std::strerror(errno));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> BRVLogger::logFolderPath() {
  std::string folder;
  if (folderOverride_) {
    folder = *folderOverride_;
  } else {
    const auto support = BRVAppSupportFolder("Velmora");
    if (!support) return std::nullopt;
    folder = *support + "/Logs";
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(fs::path(folder).parent_path(), ec);
    if (!ec && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ec = std::error_code(errno, std::generic_category());
    if (ec || !fs::is_directory(folder)) {
      std::fprintf(stderr, "failed to create log file directory at path '%s' (%s)\n", folder.c_str(),
                   ec ? ec.message().c_str() : "not a folder");
      return std::nullopt;
    }
  }
  return folder;
}

void BRVLogger::purgeLogFiles() {
  const auto folder = logFolderPath();
  if (!folder) return;
  DIR* dir = ::opendir(folder->c_str());
  if (!dir) {
    std::fprintf(stderr, "failed to get contents of log file directory at path '%s' (%s)\n", folder->c_str(),
                 std::strerror(errno));
    return;
  }
  const auto now = clock_();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || fs::path(name).extension() != ".log") continue;
    const std::string path = *folder + "/" + name;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      std::fprintf(stderr, "failed to get file attributes at path '%s' (%s)\n", path.c_str(), std::strerror(errno));
      continue;
    }
    const auto modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - modified > kMaximumAge && ::unlinkat(::dirfd(dir), entry->d_name, 0) != 0)
      std::fprintf(stderr, "Could not remove log file at path: '%s' (%s)\n", path.c_str(), std::strerror(errno));
  }
  ::closedir(dir);
}

std::string BRVLogger::currentLogFilePath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace vl::pipeline
