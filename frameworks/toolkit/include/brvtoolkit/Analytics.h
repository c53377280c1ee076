#pragma once

#include <brvtoolkit/Foundation.h>
#include <brvtoolkit/Preferences.h>
#include <brvtoolkit/WebService.h>

#include <vlplatform/Dispatch.h>
#include <vlplatform/Export.h>

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Usage hits for the analytics service's measurement protocol (version 1), sent as form-encoded
// POST bodies. Hits that cannot be delivered wait in "analytics.plist" and go out again later
// with their queue time.
namespace brv {

// User-defaults keys: the client identifier, and the date of the last crash sent as a hit.
inline constexpr const char* BRVAnalyticsUserID = "UserID";
inline constexpr const char* BRVAnalyticsRecentCrashDate = "CrashDate";
// The user's consent to usage data: no hit leaves without it, queued ones included.
inline constexpr const char* BRVCollectDataEnabledKey = "CollectDataEnabled";

// Queued hits kept at most; the oldest go first. A machine that stays offline for months would
// otherwise grow the queue file without end, past what a later start may read back (4 MiB).
inline constexpr std::size_t kMaximumQueuedAnalyticsHits = 1000;

// "Velmora/<version> (Linux) AnalyticsReportingClient/1.0", made once per process.
VL_EXPORT const std::string& analyticsUserAgent();

class VL_EXPORT BRVGoogleAnalyticsClient {
 public:
  enum HitType : unsigned { PageView = 0, AppView, Event, Transaction, Item, Social, Exception, Timing };
  // Parameter names and values in the order they are sent.
  using Values = std::vector<std::pair<std::string, std::string>>;

  explicit BRVGoogleAnalyticsClient(std::shared_ptr<Preferences> preferences = sharedPreferences());
  ~BRVGoogleAnalyticsClient();

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  const std::string& trackingID() const { return trackingID_; }
  void setTrackingID(std::string id) { trackingID_ = std::move(id); }
  const std::string& applicationName() const { return applicationName_; }
  void setApplicationName(std::string name) { applicationName_ = std::move(name); }
  const std::string& applicationVersion() const { return applicationVersion_; }
  void setApplicationVersion(std::string version) { applicationVersion_ = std::move(version); }
  const std::string& clientID() const { return clientID_; }
  const std::string& screenResolution() const { return screenResolution_; }
  void setScreenResolution(std::string resolution) { screenResolution_ = std::move(resolution); }
  const std::string& userLanguage() const { return userLanguage_; }
  void setUserLanguage(std::string language) { userLanguage_ = std::move(language); }
  // The size of the application's main window, while it has one ("vp").
  void setMainWindowSize(std::function<std::optional<std::pair<double, double>>()> size) {
    mainWindowSize_ = std::move(size);
  }

  // The hit's form-encoded text: every name and value escaped on its own.
  QByteArray hitText(unsigned type, const Values& values, bool nonInteractive) const;
  static const char* hitTypeName(unsigned type);

  void logEvent(unsigned type, const Values& values, bool nonInteractive, bool synchronous);
  void logEvent(unsigned type, const Values& values) { logEvent(type, values, false, false); }

  // Posts a prepared hit and queues it when the transfer fails.
  static void sendRequest(const URLRequest& request);

  // The location of "analytics.plist" (its folder made when missing), or nothing.
  static std::optional<std::string> analyticsQueueURL();
  // Sends the queued hits on a background worker while the user's consent holds; `done` runs
  // on that worker at the end.
  static void sendQueuedAnalytics(std::shared_ptr<Preferences> preferences = sharedPreferences(),
                                  std::function<void()> done = {});

  // The collect request for a hit, or nothing when no service address is set.
  static std::optional<URLRequest> collectRequest(const Preferences& preferences, const QByteArray& body,
                                                  int timeoutMilliseconds);

  // Waits until the hits handed to the serial queue so far have been sent (tests, quitting).
  void waitUntilSent();

 private:
  std::shared_ptr<Preferences> preferences_;
  bool enabled_ = false;
  std::string trackingID_;
  std::string applicationName_;
  std::string applicationVersion_;
  std::string clientID_;
  std::string screenResolution_;
  std::string userLanguage_;
  std::function<std::optional<std::pair<double, double>>()> mainWindowSize_;
  std::unique_ptr<vl::dispatch::SerialQueue> queue_;
};

}  // namespace brv
