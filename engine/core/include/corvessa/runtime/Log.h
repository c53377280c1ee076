#pragma once

#include <exception>
#include <string>
#include <string_view>

// The engine log. Each message becomes one line
//   [2024-03-01 09:05:07:Corvessa 4242~51234:WARN] message
// (local time, bundle name and process id, system thread id, level) that goes to the system
// log and is appended to "quarrion.log" in the engine's data folder. The file is started afresh
// when it is found larger than 10,000,000 bytes on opening. Any thread may log; logging
// allocates and takes a lock, so it is for rare events and never for the audio path per block.
namespace corvessa {

void logInfo(std::wstring_view message);
void logWarning(std::wstring_view message);
void logWarningText(const char* text);
void logWarningTextAndString(std::wstring_view text, std::wstring_view more);
void logWarningMessageAndString(const char* text, std::wstring_view more);

// "Exception caught: " + what(), and "Unknown exception caught!": what every boundary through
// which the host or a timer calls the engine logs before it swallows a failure.
void logException(const std::exception& e);
void logUnknownException();

std::string getLogFilePath();
// Opens the log file when it is not open (or a write failed). Never reports a failure.
void ensureLogFileOpen();

namespace detail {
// Builds a line without writing it (the format is tested on its own).
std::wstring formatLogLine(std::wstring_view level, std::wstring_view message);
// Closes the log file so that the next line opens it again (tests of the opening rules).
void closeLogFile();
}  // namespace detail

}  // namespace corvessa
