#pragma once

#include <brvtoolkit/Foundation.h>

#include <vlplatform/Export.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The values the toolkit's services keep between launches (client identifier, crash dates,
// the unread news count) and the settings they read (service addresses, the usage-data switch).
// The host application hands its own defaults in through this interface.
namespace brv {

class VL_EXPORT Preferences {
 public:
  virtual ~Preferences() = default;
  virtual std::optional<std::string> string(std::string_view key) const = 0;
  virtual void setString(std::string_view key, std::string_view value) = 0;
  virtual void remove(std::string_view key) = 0;
  // Writes pending changes to disk.
  virtual void synchronize() {}

  // Typed views over the text values. A boolean is "true"/"1"/"yes" (any case); dates are kept
  // as UTC date strings.
  bool boolean(std::string_view key, bool fallback = false) const;
  void setBoolean(std::string_view key, bool value);
  std::optional<long long> integer(std::string_view key) const;
  void setInteger(std::string_view key, long long value);
  std::optional<Date> date(std::string_view key) const;
  void setDate(std::string_view key, Date value);
  // The date as `date` reads it back after `setDate` (kept to 100 ns): compare in this form.
  static Date storedForm(Date value);
  // The text, or "" when the key is missing.
  std::string text(std::string_view key) const { return string(key).value_or(std::string()); }
};

// Values in memory only (tests, and until the host sets its own).
class VL_EXPORT MemoryPreferences final : public Preferences {
 public:
  std::optional<std::string> string(std::string_view key) const override;
  void setString(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

// The process-wide preferences the services use; memory preferences until the host sets them.
VL_EXPORT std::shared_ptr<Preferences> sharedPreferences();
VL_EXPORT void setSharedPreferences(std::shared_ptr<Preferences> preferences);

// Keys of the settings that say where the services are. Every one is empty by default: a
// service without an address sends nothing.
inline constexpr const char* BRVAnalyticsServiceURLKey = "analytics service URL";
inline constexpr const char* BRVFeedbackServiceURLKey = "feedback service URL";
inline constexpr const char* BRVNewsServiceURLKey = "news service URL";
inline constexpr const char* BRVUpdateServiceURLKey = "update service URL";
inline constexpr const char* BRVAnalysisServiceURLKey = "analysis service URL";

}  // namespace brv
