#include <vlplatform/Log.h>

#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace vl::log {
namespace {

struct State {
  std::mutex mutex;
  std::string identity = "Velmora";
  bool opened = false;
  bool toStderr = true;
  int nextToken = 1;
  std::map<int, Observer> observers;

  State() {
    if (const char* e = std::getenv("VELMORA_LOG_STDERR"); e && std::strcmp(e, "0") == 0) toStderr = false;
  }
};

State& state() {
  static State s;
  return s;
}

int priority(Level level) {
  switch (level) {
    case Level::Debug: return LOG_DEBUG;
    case Level::Info: return LOG_INFO;
    case Level::Warning: return LOG_WARNING;
    case Level::Error: return LOG_ERR;
  }
  return LOG_INFO;
}

thread_local const HeldLines::Keep* keepHere = nullptr;  // the thread's innermost HeldLines

}  // namespace

HeldLines::HeldLines(Keep keep) : keep_(std::move(keep)), outer_(keepHere) { keepHere = &keep_; }

HeldLines::~HeldLines() { keepHere = outer_; }

void setIdentity(std::string_view identity) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.identity = identity;
  if (s.opened) {
    closelog();
    s.opened = false;
  }
}

namespace {

// The length of the UTF-8 sequence at the start of `s` and its code point, or 0 when it is not one.
std::size_t utf8Sequence(std::string_view s, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0, least = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F, least = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F, least = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07, least = 0x10000;
  else return 0;
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char hex[12];
  while (!text.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = utf8Sequence(text, codePoint);
    if (length == 0) {
      // Not UTF-8: a Latin-1 letter stays; a byte a terminal would take for a C1 control does not.
      const auto b = static_cast<unsigned char>(text.front());
      if (b >= 0xA0) {
        out += text.front();
      } else {
        std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(b));
        out += hex;
      }
      text.remove_prefix(1);
      continue;
    }
    if (codePoint == '\\') out += "\\\\";  // so that a name holding the text "\n" reads as that text
    else if (codePoint == '\n') out += "\\n";
    else if (codePoint == '\r') out += "\\r";
    else if (codePoint == '\t') out += "\\t";
    else if (codePoint < 0x20 || codePoint == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(codePoint));
      out += hex;
    } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
               (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069)) {
      // C1 controls; the line and paragraph separators, which break a line in many viewers; and
      // the bidirectional controls, which make a line read in another order than it was written.
      std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(codePoint));
      out += hex;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

void write(Level level, std::string_view message) {
  // One message is one line: embedded line breaks would split it in syslog. Nor may a file name in
  // it move the terminal's cursor or change its colours: the other controls are written out.
  std::string line(message);
  for (auto& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line = escapeControlCharacters(line);
  if (keepHere) {
    (*keepHere)(level, line);
    return;
  }

  auto& s = state();
  std::map<int, Observer> observers;
  {
    std::lock_guard lock(s.mutex);
    if (!s.opened) {
      openlog(s.identity.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
      s.opened = true;
    }
    syslog(priority(level), "%s", line.c_str());
    if (s.toStderr) std::fprintf(stderr, "%s[%d]: %s\n", s.identity.c_str(), int(getpid()), line.c_str());
    observers = s.observers;
  }
  for (auto& [token, observer] : observers) observer(level, line);
}

void printf(Level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(std::size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(std::size_t(n));
  }
  va_end(args);
  write(level, text);
}

int addObserver(Observer observer) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const int token = s.nextToken++;
  s.observers.emplace(token, std::move(observer));
  return token;
}

void removeObserver(int token) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.observers.erase(token);
}

}  // namespace vl::log
