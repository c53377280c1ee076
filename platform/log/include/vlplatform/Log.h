#pragma once

#include <vlplatform/Export.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The system log. One line per message, to syslog (identity "Velmora" unless set) and to
// standard error; VELMORA_LOG_STDERR=0 keeps standard error quiet. Thread-safe.
namespace vl::log {

enum class Level { Debug, Info, Warning, Error };

VL_EXPORT void write(Level level, std::string_view message);
VL_EXPORT void printf(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

inline void debug(std::string_view m) { write(Level::Debug, m); }
inline void info(std::string_view m) { write(Level::Info, m); }
inline void warning(std::string_view m) { write(Level::Warning, m); }
inline void error(std::string_view m) { write(Level::Error, m); }

// `text` with every character that could act on a terminal, start a new line or change the order
// a line reads in written out as visible text: the C0 controls and DEL as "\n", "\r", "\t" or
// "\x1B", the C1 controls as "\u009B", the line and paragraph separators (U+2028, U+2029) and
// the bidirectional controls (U+202A to U+202E, U+2066 to U+2069) as "\u2028", and a byte that
// is not part of UTF-8 but would be a C1 control to a terminal that reads bytes (0x80 to 0x9F)
// as "\x9B". A backslash is written twice, so that a name holding the text "\n" never reads
// like an escaped line break. Everything else stays as it is: the bytes of a Latin-1 file name
// (0xA0 and up) included.
VL_EXPORT std::string escapeControlCharacters(std::string_view text);

// Sets the syslog identity (the program name by default).
VL_EXPORT void setIdentity(std::string_view identity);

// Observers see every line after it is written; tests use them to check messages.
using Observer = std::function<void(Level, std::string_view)>;
VL_EXPORT int addObserver(Observer observer);
VL_EXPORT void removeObserver(int token);

// Holds back the lines written on the creating thread while it lives: each goes to `keep`
// instead of the log (nor do observers see it), so that the thread's owner can write them out
// later, on its own thread and in the order they belong. One per thread at a time; an inner one
// gives the thread back to the outer when it ends.
class VL_EXPORT HeldLines {
 public:
  using Keep = std::function<void(Level, std::string_view)>;
  explicit HeldLines(Keep keep);
  ~HeldLines();
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;

 private:
  Keep keep_;
  const Keep* outer_;
};

// Collects the lines written while it lives.
class Capture {
 public:
  Capture() : token_(addObserver([this](Level, std::string_view m) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(m);
  })) {}
  ~Capture() { removeObserver(token_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  int token_;
};

}  // namespace vl::log
