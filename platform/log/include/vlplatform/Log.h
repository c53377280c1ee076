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

// Sets the syslog identity (the program name by default).
VL_EXPORT void setIdentity(std::string_view identity);

// Observers see every line after it is written; tests use them to check messages.
using Observer = std::function<void(Level, std::string_view)>;
VL_EXPORT int addObserver(Observer observer);
VL_EXPORT void removeObserver(int token);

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
