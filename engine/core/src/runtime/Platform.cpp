#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/runtime/Version.h>

#include <vlplatform/Plist.h>

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
// The desktop's dialog program (zenity) stands for the platform's panels and alert: it runs
// modally while the calling main thread waits, and prints the chosen path. Without a display to
// show it on, or without the program, the panels answer as the user's cancel does and the alert's
// texts go to the log, each with the title or message asked for.

namespace {

bool hasDesktopDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Runs the dialog program with the arguments and waits for it. Empty when it could not be shown;
// otherwise its exit status and what it printed, without the trailing line feed.
struct DialogAnswer {
  bool accepted = false;
  std::string output;
};
std::optional<DialogAnswer> runDesktopDialog(std::vector<std::string> arguments) {
  if (!hasDesktopDisplay()) return std::nullopt;
  arguments.insert(arguments.begin(), "zenity");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (error != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  DialogAnswer answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Where the C library reports a missing program only through the child, it exits with 127.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return std::nullopt;
  answer.accepted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!answer.output.empty() && answer.output.back() == '\n') answer.output.pop_back();
  return answer;
}

bool isExistingDirectory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string chosenPath(const std::optional<DialogAnswer>& answer) {
  return answer && answer->accepted ? answer->output : std::string();
}

}  // namespace

std::string chooseFolder(const std::wstring& title, const std::string& startFolder) {
  std::vector<std::string> arguments{"--file-selection", "--directory", "--title=" + toUtf8(title)};
  if (isExistingDirectory(startFolder)) arguments.push_back("--filename=" + startFolder + "/");
  const auto answer = runDesktopDialog(std::move(arguments));
  if (!answer) logWarningTextAndString(L"No folder panel to show: ", title);
  return chosenPath(answer);
}

std::string chooseFile(const std::wstring& title, bool save, const std::vector<FileFilter>& fileTypes,
                       const std::string& startFolder, const std::wstring& defaultName) {
  std::vector<std::string> arguments{"--file-selection", "--title=" + toUtf8(title)};
  if (save) arguments.push_back("--save");
  std::string start = isExistingDirectory(startFolder) ? startFolder + "/" : std::string();
  if (!defaultName.empty()) start += toUtf8(defaultName);
  if (!start.empty()) arguments.push_back("--filename=" + start);
  // The extensions of all groups in order; other file types stay allowed.
  std::string patterns;
  for (const FileFilter& group : fileTypes)
    for (const std::wstring& extension : group.getExtensions())
      patterns += (patterns.empty() ? "*." : " *.") + toUtf8(extension);
  if (!patterns.empty()) {
    arguments.push_back("--file-filter=" + patterns);
    arguments.push_back("--file-filter=*");
  }
  const auto answer = runDesktopDialog(std::move(arguments));
  if (!answer) logWarningTextAndString(save ? L"No save panel to show: " : L"No open panel to show: ", title);
  return chosenPath(answer);
}

void showAlert(const std::wstring& message, const std::wstring& informativeText) {
  const auto answer = runDesktopDialog(
      {"--info", "--no-markup", "--text=" + toUtf8(message) + (informativeText.empty() ? "" : "\n\n" + toUtf8(informativeText))});
  if (!answer) logAlert(message, informativeText);
}

void logAlert(const std::wstring& message, const std::wstring& informativeText) {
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
