#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/runtime/Version.h>

#include <vlplatform/Plist.h>

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvessa {

std::int64_t currentTimeMillis() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return static_cast<std::int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

BundleInfo readBundleInfo(const vl::plist::Value& dictionary) {
  BundleInfo info;
  if (dictionary.dictionary() == nullptr) return info;
  info.name = fromUtf8(dictionary.stringAt("CFBundleName"));
  info.productId = fromUtf8(dictionary.stringAt("ProductId"));
  info.version = static_cast<std::int32_t>(parseVersion(fromUtf8(dictionary.stringAt("CFBundleShortVersionString"))));
  info.executable = fromUtf8(dictionary.stringAt("CFBundleExecutable"));
  return info;
}

BundleInfo readBundleInfoAt(const std::string& bundlePath) {
  const auto plist = vl::plist::readFile(bundlePath + "/Contents/Info.plist");
  return plist ? readBundleInfo(*plist) : BundleInfo{};
}

std::wstring getFullUserName() {
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr) return {};
  std::string gecos = pw->pw_gecos != nullptr ? pw->pw_gecos : "";
  gecos = gecos.substr(0, gecos.find(','));
  if (gecos.empty() && pw->pw_name != nullptr) gecos = pw->pw_name;
  return fromUtf8(gecos);
}

// --- panels and the desktop ------------------------------------------------------------------
// The engine runs inside a host's process with no editor and no toolkit of its own on this
// platform, and a modal window here would stop the host's main thread: the panels answer as the
// user's cancel does and the alert's texts go to the log, each with the title or message asked for.

std::string chooseFolder(const std::wstring& title, const std::string&) {
  logWarningTextAndString(L"No folder panel to show: ", title);
  return {};
}

std::string chooseFile(const std::wstring& title, bool save, const std::vector<FileFilter>&, const std::string&,
                       const std::wstring&) {
  logWarningTextAndString(save ? L"No save panel to show: " : L"No open panel to show: ", title);
  return {};
}

void showAlert(const std::wstring& message, const std::wstring& informativeText) {
  logWarningTextAndString(L"Alert: " + message + L" ", informativeText);
}

namespace {

// Starts the desktop's opener on one argument. The child is reaped by a thread of its own, so the
// caller (the host's main thread) never waits for the desktop.
void askDesktopToOpen(const std::string& target) {
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
  if (error != 0) {
    logWarningTextAndString(L"The desktop could not be asked to open ",
                            fromUtf8(target) + L": " + fromUtf8(std::strerror(error)));
    return;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void openUrl(const std::wstring& url) {
  if (url.empty()) return;
  askDesktopToOpen(toUtf8(url));
}

void revealFolder(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return;
  // An absolute path, so that a folder named like an option is still taken as a folder.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return;
  askDesktopToOpen(absolute.string());
}

}  // namespace corvessa
