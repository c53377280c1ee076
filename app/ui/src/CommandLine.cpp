#include <vlui/CommandLine.h>

#include <QDir>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace vl::ui {

int endOfOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--") == 0) return i;
  return argc;
}

namespace {

constexpr char16_t kEscapedByte = 0xDC00;  // + the byte, 0x80 to 0xFF

// The length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when the
// first byte does not start one (a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF or a sequence cut short).
std::size_t utf8Sequence(std::string_view s, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, minimum = 0x80, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, minimum = 0x800, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, minimum = 0x10000, code = lead & 0x07;
  else return 0;
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

QString fileNameFromNative(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t code = 0;
    std::size_t length = utf8Sequence(bytes, code);
    if (length == 0) {
      code = kEscapedByte + static_cast<unsigned char>(bytes[0]);
      length = 1;
    }
    if (code >= 0x10000) {
      text += char16_t(0xD800 + ((code - 0x10000) >> 10));
      text += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      text += char16_t(code);
    }
    bytes.remove_prefix(length);
  }
  return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

std::string nativeFromFileName(const QString& name) {
  std::string bytes;
  bytes.reserve(std::size_t(name.size()));
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
      appendUtf8(bytes, QChar::surrogateToUcs4(unit, name[i + 1].unicode()));
      ++i;
    } else if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF) {
      bytes += char(unit - kEscapedByte);
    } else if (QChar::isSurrogate(unit)) {
      appendUtf8(bytes, 0xFFFD);  // half of a pair: not a character, and not one of our bytes
    } else {
      appendUtf8(bytes, unit);
    }
  }
  return bytes;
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
    std::error_code ec;
    if (argument.startsWith(u'-') && !std::filesystem::exists(nativeFromFileName(path), ec)) continue;  // an option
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
    if (argument.size() < 2 || argument[0] != '-') continue;  // a file (or "-", a name like any other)
    std::error_code ec;
    const std::filesystem::path asPath(argv[i]);
    if (std::filesystem::exists(asPath.is_absolute() ? asPath : std::filesystem::path(workingFolder) / asPath, ec))
      continue;  // "-live.wav": a file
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
    if (among(kToolkitOptionsWithValue, name)) {
      if (name == "platform") request.platformChosen = true;
      if (!valueGiven) ++i;
      continue;
    }
    if ((among(kToolkitFlags, name) && !valueGiven) || name == "qmljsdebugger") continue;
    request.action = CommandLineRequest::Action::UnknownOption;
    request.option = std::string(argument);
    return request;
  }
  return request;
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
         "An argument that names an existing file is a file, even when it starts with \"-\".\n"
         "The toolkit's options (-platform NAME, -display NAME, -style NAME, -reverse, ...) are passed\n"
         "on to it.\n";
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
