#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vl::pipeline {

// The application's log: one plain-text file per batch in the "Logs" folder of the application
// support folder, named "<ISO 8601 date> Run <n>.log". Each line is "<time stamp>: <message>".
// The first line after closeLogFile opens a new file. Failures go to the console only; logging
// never fails its caller.
class BRVLogger {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr std::chrono::seconds kMaximumAge{2'419'200};  // 28 days

  static BRVLogger& sharedLogger();

  // A logger over a folder of its own (tests); the shared one uses "Velmora/Logs" in the
  // application support folder.
  explicit BRVLogger(std::optional<std::string> folder = std::nullopt);
  ~BRVLogger();
  BRVLogger(const BRVLogger&) = delete;
  BRVLogger& operator=(const BRVLogger&) = delete;

  // An empty text writes nothing and opens no file.
  void log(std::string_view text);
  // "<text> <description>", only the description for an empty text.
  void log(std::string_view text, const std::string& objectDescription);
  // Anything with a logDescription(); a null object logs the text alone.
  template <typename T>
  void logObject(std::string_view text, const T* object) {
    if (object) log(text, object->logDescription());
    else log(text);
  }
  void logData(std::string_view bytes);
  void closeLogFile();
  bool openLogFile();
  std::optional<std::string> nextLogFile();
  std::optional<std::string> logFolderPath();
  // Deletes the ".log" files (not hidden ones) older than 28 days; the shell calls it at quit.
  void purgeLogFiles();

  // The current file's path, empty while none is open.
  std::string currentLogFilePath() const;
  // The clock the names, stamps and the purge use (tests move it).
  void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

 private:
  std::optional<std::string> folderOverride_;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
};

}  // namespace vl::pipeline
