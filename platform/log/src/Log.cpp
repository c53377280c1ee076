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

void write(Level level, std::string_view message) {
  // One message is one line: embedded line breaks would split it in syslog.
  std::string line(message);
  for (auto& c : line)
    if (c == '\n' || c == '\r') c = ' ';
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
