/*
 * Writes a log when a fatal signal arrives, and finds the logs of earlier runs.
 * installCrashHandler() must come first: it opens the folder and fills the global buffers and time
 * offset, which the signal handler then merely reads. The handler names its file after the bundle
 * and the local time, in the form that the folder search takes apart again, so both ends must
 * change together. The search turns names or plist records into reports, skips what it cannot
 * date, and returns the latest.
 */
#include <brvtoolkit/CrashReport.h>
#include <brvtoolkit/QueueFile.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>
#include <vlplatform/Plist.h>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brv {
namespace fs = std::filesystem;
namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names and records can carry any year; one outside what the clock can count (before 1677 or after
// 2262) is no date rather than an overflow.
std::optional<Date> dateFromTime(std::time_t time) {
  // One second is kept back for the fraction lost in the cast. With a nanosecond clock the limit
  // is 9223372035 seconds either side of the epoch.
  constexpr auto kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count() - 1;
  if (time > kLimit || time < -kLimit) return std::nullopt;
  return std::chrono::system_clock::from_time_t(time);
}

// "yyyy-MM-dd-HHmmss" in local time.
std::optional<Date> parseLogDate(const std::string& text) {
  // The pattern is 17 characters long with dashes at 4, 7 and 10. All other places must be digits
  // before std::stoi sees them, since it throws on text without a number and would accept a sign
  // or a space.
  if (text.size() != 17 || text[4] != '-' || text[7] != '-' || text[10] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 13, 14, 15, 16})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0. The last six digits have no
  // separators: 142530 is read at 11, 13 and 15 as 14:25:30.
  tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(text.substr(8, 2));
  tm.tm_hour = std::stoi(text.substr(11, 2));
  tm.tm_min = std::stoi(text.substr(13, 2));
  tm.tm_sec = std::stoi(text.substr(15, 2));
  // A negative value lets mktime find out whether daylight saving applied; 0 would put summer
  // times off by an hour where it does.
  tm.tm_isdst = -1;
  // Checked by hand because mktime does not refuse such values but carries them over, turning
  // month 13 into January of the next year. Second 60 is let through for leap seconds.
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  const std::time_t time = std::mktime(&tm);
  if (time == std::time_t(-1)) return std::nullopt;
  return dateFromTime(time);
}

// Gives all names or none: an error halfway drops those already gathered and sets the flag, so a
// partial list is not mistaken for the whole folder.
std::vector<std::string> listFolder(const std::string& folder, bool& failed) {
  std::vector<std::string> names;
  std::error_code ec;
  failed = false;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) {
    vl::log::printf(vl::log::Level::Warning, "enumerating crash logs failed with error: %s", ec.message().c_str());
    failed = true;
    return {};
  }
  return names;
}

std::string mainBundleName() {
  if (const auto bundle = vl::bundle::Bundle::main()) return bundle->infoDictionary().stringAt("CFBundleName");
  return {};
}

std::string processName() {
  // Linux cuts this name to 15 characters, so a longer program name comes back shortened.
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The whole content of a file into `text`; nullptr, or the reason it could not be read.
const char* readWholeRecordFile(const std::string& path, std::string& text) {
  // The text is appended to, so the caller passes an empty string. A directory can be opened this
  // way, but its first read fails and is reported like any other error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal has transferred nothing and is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::strerror(error);
    }
    if (n == 0) break;
    text.append(chunk, std::size_t(n));
  }
  ::close(fd);
  return nullptr;
}

std::vector<std::string> splitFields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, separator)) fields.push_back(field);
  // getline yields no empty field after a final separator, so it is added here: "a_b_" splits into
  // "a", "b" and "".
  if (!text.empty() && text.back() == separator) fields.emplace_back();
  return fields;
}

}  // namespace

std::string BRVCrashReport::description() const {
  return "<BRVCrashReport>{path = \"" + path_ + "\"; date = \"" + UTCDateString(date_) + "\";}";
}

std::string crashReportsFolder() {
  fs::path base;
  // Relative or empty values are passed over, so the folder does not depend on the current
  // directory. If neither variable helps, the result lies under a folder that is not expected to
  // exist.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') base = state;
  else if (const char* home = std::getenv("HOME"); home && *home == '/') base = fs::path(home) / ".local" / "state";
  else base = "/nonexistent";
  return (base / "Velmora" / "CrashReports").string();
}

std::vector<BRVCrashReport> BRVCrashReport::reportsInLogFolder(const std::string& folder, const std::string& bundleName,
                                                               const std::string& processName) {
  std::vector<BRVCrashReport> reports;
  std::error_code ec;
  // Tested before listing, so a folder that is not there gives no reports and no warning.
  if (!fs::is_directory(folder, ec)) return reports;
  bool failed = false;
  const auto names = listFolder(folder, failed);
  if (failed || bundleName.empty()) return reports;
  const std::string namePrefix = bundleName + "-";
  const std::string processPrefix = processName + "-";
  for (const auto& name : names) {
    if (startsWith(name, ".")) continue;
    std::string dateText;
    // Two name forms are understood: name, dash, date and ".ips", or name, date and further text
    // joined by underscores and ending in "crash". For the bundle "App", "App-Helper-" plus a date
    // passes the prefix test, but the rest is too long for a date, so it is logged and skipped.
    if (endsWith(name, ".ips")) {
      const std::string stem = name.substr(0, name.size() - 4);
      if (startsWith(stem, namePrefix)) dateText = stem.substr(namePrefix.size());
      else if (!processName.empty() && startsWith(stem, processPrefix)) dateText = stem.substr(processPrefix.size());
      else continue;
    } else if (endsWith(name, "crash")) {
      const auto fields = splitFields(name, '_');
      if (fields.size() < 3 || fields[0] != bundleName) continue;
      dateText = fields[1];
    } else {
      continue;
    }
    const auto date = parseLogDate(dateText);
    if (!date) {
      vl::log::printf(vl::log::Level::Warning, "date parsing failed: %s", ("unparsable date text '" + dateText + "'").c_str());
      continue;
    }
    reports.emplace_back((fs::path(folder) / name).string(), *date);
  }
  return reports;
}

std::optional<BRVCrashReport> BRVCrashReport::initWithPathSandboxPath(const std::string& recordPath) {
  // The whole file is read first, then parsed: a file that cannot be read says so as such.
  std::string text;
  if (const char* reason = readWholeRecordFile(recordPath, text)) {
    vl::log::printf(vl::log::Level::Warning, "error reading crash reporter file: %s", (recordPath + ": " + reason).c_str());
    return std::nullopt;
  }
  std::string error;
  const auto record = vl::plist::parse(text, &error);
  if (!record) {
    vl::log::printf(vl::log::Level::Warning, "error parsing crash reporter file: %s", (recordPath + ": " + error).c_str());
    return std::nullopt;
  }
  std::error_code ec;
  const auto* path = record->find("Path");
  const auto* date = record->find("Date");
  // A record can outlive the log it points to, so one whose file is gone gives no report.
  if (!path || !path->string() || !fs::exists(*path->string(), ec)) return std::nullopt;
  if (!date || !date->date()) return std::nullopt;
  auto parsed = dateWithUTCDateString(date->date()->iso8601);
  // The date may come in the form that dateWithUTCDateString reads or, failing that, with "T"
  // between date and time and "Z" at the end.
  if (!parsed) {
    std::tm tm{};
    if (!strptime(date->date()->iso8601.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return std::nullopt;
    errno = 0;
    // timegm reads the fields as UTC, where mktime would take them as local time.
    const std::time_t time = timegm(&tm);
    // -1 is also a real time, the second before the epoch; errno, cleared above, tells it from a
    // failure.
    if (time == std::time_t(-1) && errno != 0) return std::nullopt;
    parsed = dateFromTime(time);
    if (!parsed) return std::nullopt;
  }
  return BRVCrashReport(*path->string(), *parsed);
}

std::vector<BRVCrashReport> BRVCrashReport::reportsInFolder(const std::string& folder, const std::string& bundleName) {
  std::vector<BRVCrashReport> reports;
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || bundleName.empty()) return reports;
  bool failed = false;
  for (const auto& name : listFolder(folder, failed)) {
    if (startsWith(name, ".") || !endsWith(name, "plist") || !startsWith(name, bundleName)) continue;
    // A record that yields no report is passed over and the others still count.
    if (auto report = initWithPathSandboxPath((fs::path(folder) / name).string())) reports.push_back(std::move(*report));
  }
  return reports;
}

std::optional<BRVCrashReport> BRVCrashReport::recentCrashReport(const std::string& folder, const std::string& bundleName,
                                                                const std::string& process) {
  auto reports = reportsInLogFolder(folder, bundleName, process);
  if (reports.empty()) return std::nullopt;
  // The sort is ascending and stable, so back() is the latest, and of equal dates the one listed
  // last.
  std::stable_sort(reports.begin(), reports.end(),
                   [](const BRVCrashReport& a, const BRVCrashReport& b) { return a.date() < b.date(); });
  return reports.back();
}

std::optional<BRVCrashReport> BRVCrashReport::recentCrashReport() {
  // A run outside an application bundle (the build tree, an installed binary) has no bundle name;
  // its crash handler names its logs "Velmora", so the search looks for that name.
  const std::string name = mainBundleName().empty() ? std::string("Velmora") : mainBundleName();
  // With this variable set the records are the sole source; an empty result does not fall back to
  // listing logs.
  if (std::getenv("APP_SANDBOX_CONTAINER_ID")) {
    // A confined run reads the crash reporter's records instead of listing logs.
    fs::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/') data = fs::path(home) / ".local" / "share";
    auto reports = reportsInFolder((data / "CrashReporter").string(), name);
    if (reports.empty()) return std::nullopt;
    std::stable_sort(reports.begin(), reports.end(),
                     [](const BRVCrashReport& a, const BRVCrashReport& b) { return a.date() < b.date(); });
    return reports.back();
  }
  // Reports in a folder another user made are not this user's to show or send.
  const std::string folder = crashReportsFolder();
  // Existence comes first: before any log was written there may be no folder, which simply means
  // no report.
  if (std::error_code ec; !fs::exists(folder, ec) || !usableOwnFolder(folder, "crash report")) return std::nullopt;
  return recentCrashReport(folder, name, processName());
}

// --- the fatal-signal handler: everything it needs is made before a signal can arrive.
namespace {

// The crash-report folder, opened at start: the log is written into that very folder, not into
// whatever is at its name when the crash comes.
int gFolderFd = -1;
char gBundleName[128];
char gHeader[2048];  // identifiers and process lines, ready to write
// Taken at install because localtime_r is not among the calls allowed in a signal handler.
long gUTCOffsetSeconds = 0;

// Written by hand since snprintf is not async-signal-safe. Digits come out lowest first, are
// padded with zeros and then copied backwards: 7 with width 2 gives "07". The value must not be
// negative, and the caller must leave room, as nothing here checks the end.
void appendDigits(char*& out, long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 20);
  while (n < width) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
}

// Stops at the end without writing a terminator; the caller adds one where it is needed.
void appendText(char*& out, const char* end, const char* text) {
  while (*text && out < end) *out++ = *text++;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  // Counts from the first of March of year 0, which puts the leap day at the end of a year. Day 0
  // becomes 719468: era 4, day 135080 within it, year 369 and day 306 of that year. That makes
  // 1969, tenth month after March, day 1.
  z += 719468;
  // 146097 days make 400 years. Division truncates toward zero, so negative days are shifted first
  // to round down.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = long(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the March-based year before, so they move up by one: the
  // 1969 above becomes 1970.
  if (m <= 2) ++y;
}

// Runs in a process that may already be damaged, so it builds its text in stack buffers and avoids
// allocation. If the log cannot be opened, the signal is still raised again at the end, so the
// exit status shows the real cause.
void fatalSignal(int signal) {
  const long now = long(::time(nullptr)) + gUTCOffsetSeconds;
  long days = now / 86400;
  long seconds = now % 86400;
  // The remainder of a negative number is negative: -1 becomes second 86399 of the day before.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  long year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  char path[1400];
  char* out = path;
  // The 32 bytes held back cover what is added without a check: 17 characters of date and time,
  // then the suffix and the final zero.
  const char* end = path + sizeof path - 32;
  appendText(out, end, gBundleName);
  appendText(out, end, "-");
  appendDigits(out, year, 4);
  *out++ = '-';
  appendDigits(out, month, 2);
  *out++ = '-';
  appendDigits(out, day, 2);
  *out++ = '-';
  appendDigits(out, seconds / 3600, 2);
  appendDigits(out, seconds / 60 % 60, 2);
  appendDigits(out, seconds % 60, 2);
  appendText(out, path + sizeof path, ".ips");
  *out = 0;
  // The name is resolved inside the held folder. O_EXCL refuses an existing file, so a second
  // crash in the same second leaves the first log as it was, and the mode lets only the owner read
  // it.
  const int fd = ::openat(gFolderFd, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char line[64];
    char* l = line;
    appendText(l, line + sizeof line - 2, "Signal: ");
    appendDigits(l, signal, 1);
    *l++ = '\n';
    [[maybe_unused]] ssize_t written = ::write(fd, gHeader, std::strlen(gHeader));
    written = ::write(fd, line, std::size_t(l - line));
    written = ::write(fd, "Backtrace:\n", 11);
    void* frames[64];
    // At most 64 frames are taken. The symbols go straight to the descriptor, as the variant
    // returning strings would call malloc, which may be what crashed.
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }
  // Ends the process as the signal would have.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void installCrashHandler(const std::string& folder, const std::string& bundleName,
                         const std::vector<std::string>& identifiers) {
  std::error_code ec;
  // The error is not looked at here: if the parents are missing, mkdir fails next and is logged.
  fs::create_directories(fs::path(folder).parent_path(), ec);
  // The last folder is made separately to give it mode 0700 from the start. One that already
  // exists is accepted here and judged by the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    vl::log::printf(vl::log::Level::Error, "crash report folder %s: %s", folder.c_str(), std::strerror(errno));
    return;
  }
  // A crash log tells what the user was working on: never into a folder another user made.
  if (!usableOwnFolder(folder, "crash report")) return;
  // Held from now on, never a link: a folder swapped in at its name later gets no log.
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // Asked of the open descriptor, not of the name, so the answer holds for the very folder that
  // will be written to: a directory, owned by this user, which group and others cannot write to.
  if (held < 0 || ::fstat(held, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    vl::log::printf(vl::log::Level::Error, "not using the crash report folder %s: %s", folder.c_str(),
                    held < 0 ? std::strerror(errno) : "it is no longer the folder that was checked");
    if (held >= 0) ::close(held);
    return;
  }
  // Reached only when the new folder has passed, so a failed second call leaves the earlier set-up
  // working.
  if (gFolderFd >= 0) ::close(gFolderFd);
  gFolderFd = held;
  std::snprintf(gBundleName, sizeof gBundleName, "%s", bundleName.c_str());
  std::string header = "Process: " + processName() + " [" + std::to_string(::getpid()) + "]\n";
  for (const auto& id : identifiers) header += "Identifier: " + id + "\n";
  // snprintf cuts at the buffer's size and still terminates, so a long list of identifiers loses
  // its tail but strlen in the handler stays within bounds.
  std::snprintf(gHeader, sizeof gHeader, "%s", header.c_str());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Seconds east of UTC: two hours east gives 7200, which added to the clock yields the local time
  // that parseLogDate() expects in a name.
  gUTCOffsetSeconds = local.tm_gmtoff;
  // The first backtrace loads the unwinder; the handler must not be the one to load it.
  void* frames[4];
  ::backtrace(frames, 4);
  struct sigaction action {};
  action.sa_handler = fatalSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action on entry, so the same signal raised by the handler
  // itself ends the process instead of looping. SA_NODEFER leaves the signal unblocked, so the
  // final raise acts at once.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  // Registered last, so that on a first install no signal can reach the handler before its buffers
  // are filled.
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace brv
