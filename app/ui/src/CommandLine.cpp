#include <vlui/CommandLine.h>

#include <QDir>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <cerrno>
#include <sys/stat.h>

namespace vl::ui {

bool hasDirectoryEntry(const std::string& path) {
  // The entry itself, not what it leads to: a link that leads nowhere is still a name, and so is
  // one that cannot be looked at (a folder on the way that may not be searched, a loop of links).
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

int endOfOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--") == 0) return i;
  return argc;
}

QStringList fileNameArguments(int first, int last, char** argv) {
  QStringList names;
  for (int i = first; i < last; ++i)
    if (argv[i]) names << fileNameFromNative(argv[i]);
  return names;
}

QStringList argumentsAfterEndOfOptions(int argc, char** argv) {
  return fileNameArguments(endOfOptions(argc, argv) + 1, argc, argv);
}

QStringList commandLinePaths(const QStringList& beforeEnd, const QStringList& afterEnd, const QString& workingFolder) {
  const QDir base(workingFolder);
  QStringList paths;
  for (const QString& argument : beforeEnd) {
    if (argument.isEmpty()) continue;
    const QString path = base.absoluteFilePath(argument);
    if (argument.startsWith(u'-') && !hasDirectoryEntry(nativeFromFileName(path))) continue;  // an option
    paths << QDir::cleanPath(path);
  }
  for (const QString& argument : afterEnd)
    if (!argument.isEmpty()) paths << QDir::cleanPath(base.absoluteFilePath(argument));
  return paths;
}

namespace {

// The toolkit's options that take the next argument as their value, and those that stand alone.
constexpr std::array<std::string_view, 15> kToolkitOptionsWithValue{
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry", "qwindowicon", "icon",
    "qwindowtitle", "title", "session", "display", "name", "style", "stylesheet"};
constexpr std::array<std::string_view, 6> kToolkitFlags{"reverse", "widgetcount", "nograb", "dograb", "sync",
                                                        "testability"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

CommandLineRequest readCommandLine(int argc, char** argv, const std::string& workingFolder) {
  CommandLineRequest request;
  const int end = endOfOptions(argc, argv);
  for (int i = 1; i < end; ++i) {
    if (!argv[i]) continue;
    const std::string_view argument = argv[i];
    if (argument.size() < 2 || argument[0] != '-') {  // a file (or "-", a name like any other)
      request.fileArguments.push_back(i);
      continue;
    }
    const std::filesystem::path asPath(argv[i]);
    if (hasDirectoryEntry((asPath.is_absolute() ? asPath : std::filesystem::path(workingFolder) / asPath).string())) {
      // "-live.wav", or "-platform" made by whoever may write here (a link leading nowhere
      // included): a file
      request.fileArguments.push_back(i);
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      request.action = CommandLineRequest::Action::Help;
      return request;
    }
    if (argument == "--version") {
      request.action = CommandLineRequest::Action::Version;
      return request;
    }
    // The toolkit takes its options with one dash or two, and a value after "=" or as the next argument.
    std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
    const std::size_t equals = name.find('=');
    const bool valueGiven = equals != std::string_view::npos;
    if (valueGiven) name = name.substr(0, equals);
    // The toolkit's options count only before the first name: after `velmora *` has begun to
    // name files, a name like "-platform" that vanished meanwhile is no option either.
    const bool afterAName = !request.fileArguments.empty();
    if (afterAName && (among(kToolkitOptionsWithValue, name) || among(kToolkitFlags, name) || name == "qmljsdebugger")) {
      request.fileArguments.push_back(i);
      continue;
    }
    if (among(kToolkitOptionsWithValue, name)) {
      if (name == "platform") request.platformChosen = true;
      request.toolkitArguments.push_back(i);
      if (!valueGiven && i + 1 < end) request.toolkitArguments.push_back(++i);
      continue;
    }
    if ((among(kToolkitFlags, name) && !valueGiven) || name == "qmljsdebugger") {
      request.toolkitArguments.push_back(i);
      continue;
    }
    request.action = CommandLineRequest::Action::UnknownOption;
    request.option = std::string(argument);
    return request;
  }
  return request;
}

std::vector<char*> toolkitArgv(const CommandLineRequest& request, char** argv) {
  std::vector<char*> given{argv[0]};
  for (const int i : request.toolkitArguments) given.push_back(argv[i]);
  given.push_back(nullptr);
  return given;
}

std::string usageText() {
  return "Usage: velmora [OPTION]... [FILE|FOLDER]...\n"
         "Improves finished music files in batches: loudness, tuning, clipped peaks, dynamics and tags.\n"
         "\n"
         "The audio files and folders named are added to the file list; when the last file named ends\n"
         "in \".vltemplate\", that template is imported instead. A Velmora already running for this user\n"
         "takes them over.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "  --             every argument after it is a file, even one that starts with \"-\"\n"
         "\n"
         "An argument that names anything in the folder (a file, a folder, a link, even one that leads\n"
         "nowhere) is a file, even when it starts with \"-\".\n"
         "The toolkit's options (-platform NAME, -display NAME, -style NAME, -reverse, ...) are passed\n"
         "on to it when they come before the first file.\n";
}

bool hasGraphicalSession(const CommandLineRequest& request) {
  if (request.platformChosen) return true;
  for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace vl::ui
