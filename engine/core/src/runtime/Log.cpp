/*
 * Formats log lines and sends each to the platform log and to a file in the data folder. The file
 * is opened on demand and shared through one descriptor under a mutex; after a failed write or
 * closeLogFile, the next line opens it again.
 */
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Text.h>

#include <vlplatform/Log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <sstream>

namespace corvessa {

namespace {

constexpr int kLogLevel = 2;  // INFO above 1, WARN above 0: both are written
// In bytes, and checked only on opening, so the file can grow past it while it stays open.
constexpr off_t kTruncateAbove = 10'000'000;

// Built on first use, so logging works even during static initialization.
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
int logFd = -1;  // guarded by logMutex

// Computed once and kept, so a forked child that inherits it goes on showing the parent's process
// id.
const std::wstring& processTag() {
  static const std::wstring tag = [] {
    const std::filesystem::path bundle = getEngineBundlePath();
    std::wostringstream s;
    s << fromUtf8(bundle.stem().string()) << L' ' << ::getpid();
    return s.str();
  }();
  return tag;
}

// Opens the file under the lock. The data folder is the user's own, so the folder is made
// 0700 and the file 0600, and a symbolic link in place of the log file is never followed:
// neither to append nor to truncate.
void openLocked() {
  // The caller must hold logMutex, which is not recursive: nothing called from here may log.
  if (logFd >= 0) return;
  const std::filesystem::path folder = getDataFolder().dataFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = getLogFilePath();
  struct stat st {};
  // O_APPEND puts each write at the current end, so processes sharing the file do not overwrite
  // one another.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kTruncateAbove) flags |= O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  // Stays negative if opening failed; the next line then tries again.
  logFd = fd;
}

// Expects a line that ends in a newline, which the platform log gets without. That log is served
// first, so a file that cannot be opened costs only the file's copy.
void writeLine(vl::log::Level level, const std::wstring& line) {
  std::string bytes = toUtf8(line);
  // The empty case is tested because size() - 1 would wrap around.
  vl::log::write(level, std::string_view(bytes).substr(0, bytes.empty() ? 0 : bytes.size() - 1));
  std::lock_guard lock(logMutex());
  openLocked();
  if (logFd < 0) return;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write may take only part of the bytes, so the loop goes on from where it stopped.
    const ssize_t n = ::write(logFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A failed write reopens the file at the next line.
      ::close(logFd);
      logFd = -1;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

namespace detail {

// Yields "[date time:tag~thread:LEVEL] message" in local time, with the kernel's thread id.
std::wstring formatLogLine(std::wstring_view level, std::wstring_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%F %T", &tm);
  std::wostringstream s;
  s << L'[' << latin1ToWide(stamp) << L':' << processTag() << L'~'
    << static_cast<unsigned long long>(::syscall(SYS_gettid)) << L':' << level << L"] " << message << L'\n';
  return s.str();
}

// May be called repeatedly; the reset to -1 prevents closing a reused descriptor.
void closeLogFile() {
  std::lock_guard lock(logMutex());
  if (logFd >= 0) ::close(logFd);
  logFd = -1;
}

}  // namespace detail

void logInfo(std::wstring_view message) {
  if (kLogLevel > 1) writeLine(vl::log::Level::Info, detail::formatLogLine(L"INFO", message));
}

void logWarning(std::wstring_view message) {
  if (kLogLevel > 0) writeLine(vl::log::Level::Warning, detail::formatLogLine(L"WARN", message));
}

void logWarningText(const char* text) { logWarning(latin1ToWide(text)); }

void logWarningTextAndString(std::wstring_view text, std::wstring_view more) {
  logWarning(std::wstring(text) + std::wstring(more));
}

void logWarningMessageAndString(const char* text, std::wstring_view more) {
  logWarning(latin1ToWide(text) + std::wstring(more));
}

void logException(const std::exception& e) { logWarning(L"Exception caught: " + latin1ToWide(e.what())); }
void logUnknownException() { logWarning(L"Unknown exception caught!"); }

std::string getLogFilePath() { return (getDataFolder().dataFolder / "quarrion.log").string(); }

// Creates the folder and file before anything is logged; failure is not reported.
void ensureLogFileOpen() {
  std::lock_guard lock(logMutex());
  openLocked();
}

}  // namespace corvessa
