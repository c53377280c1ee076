#pragma once

#include <brvtoolkit/Foundation.h>

#include <vlplatform/Export.h>

#include <optional>
#include <string>
#include <vector>

// Finding the application's most recent crash log. Linux keeps none for us, so the application
// installs a fatal-signal handler that writes "<Name>-yyyy-MM-dd-HHmmss.ips" with a backtrace
// into the crash-report folder; the search lists that folder.
namespace brv {

class VL_EXPORT BRVCrashReport {
 public:
  BRVCrashReport(std::string path, Date date) : path_(std::move(path)), date_(date) {}

  // The most recent report of the running application, or nothing.
  static std::optional<BRVCrashReport> recentCrashReport();
  // The same over a given folder and names (NAME is the bundle name, PROC the process name).
  static std::optional<BRVCrashReport> recentCrashReport(const std::string& folder, const std::string& bundleName,
                                                         const std::string& processName);
  // The reports named in a folder of crash logs (unsandboxed form), in listing order.
  static std::vector<BRVCrashReport> reportsInLogFolder(const std::string& folder, const std::string& bundleName,
                                                        const std::string& processName);

  // A crash reporter record (a property list with "Path" and "Date"); nothing when it cannot be
  // read or its log is gone.
  static std::optional<BRVCrashReport> initWithPathSandboxPath(const std::string& recordPath);
  // The reports made from the records in that folder whose names start with the bundle name.
  static std::vector<BRVCrashReport> reportsInFolder(const std::string& folder, const std::string& bundleName);

  const std::string& path() const { return path_; }
  Date date() const { return date_; }
  std::string description() const;

 private:
  std::string path_;
  Date date_;
};

// $XDG_STATE_HOME/Velmora/CrashReports (else ~/.local/state/...).
VL_EXPORT std::string crashReportsFolder();

// Installs handlers for the fatal signals (segmentation fault, bus error, illegal instruction,
// floating-point error, abort). The handler only makes async-signal-safe calls: it writes the
// log (signal, identifiers, backtrace) into `folder` (made now, owner only, and held open from
// now on: a folder or link put at its name later receives nothing), then lets the
// signal end the process as it would have. `identifiers` are written as lines of the log so
// the feedback sender recognises it.
VL_EXPORT void installCrashHandler(const std::string& folder, const std::string& bundleName,
                                   const std::vector<std::string>& identifiers);

}  // namespace brv
