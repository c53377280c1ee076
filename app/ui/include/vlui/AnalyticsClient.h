#pragma once

#include <brvtoolkit/Analytics.h>
#include <brvtoolkit/CrashReport.h>
#include <brvtoolkit/Preferences.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace vl::ui {

// The application's usage analytics: session start and end, pages, files added and crashes.
// Nothing leaves without the user's consent ("CollectDataEnabled"), which is read again for
// every hit so a change of the setting counts from the next hit on.
class BRVVLAnalyticsClient {
 public:
  // The tracking id is a setting, so an installation that sends its hits elsewhere (or a test)
  // needs no new build; its default is the product's property.
  static constexpr const char* kTrackingIDKey = "analytics tracking ID";
  static constexpr const char* kDefaultTrackingID = "UA-71926350-2";

  struct Services {
    std::shared_ptr<brv::Preferences> preferences;  // none: the shared ones
    std::unique_ptr<brv::BRVGoogleAnalyticsClient> sender;  // none: made with the preferences
    std::function<std::optional<brv::BRVCrashReport>()> recentCrashReport;  // none: the toolkit's search
  };

  static BRVVLAnalyticsClient& sharedClient();
  static void sendQueuedAnalytics();

  // Starts a session, and looks for a new crash once the current main-queue work is done.
  explicit BRVVLAnalyticsClient(Services services);
  ~BRVVLAnalyticsClient();

  // The window whose size hits carry ("vp") while it is shown.
  void setMainWindow(QWidget* window);
  void logPage(const std::optional<std::string>& page);
  void logAnalysisCount(std::uint64_t count);
  void logAction(const std::string& action, const std::string& label);
  void logTrackArtist(const std::optional<std::string>& artist, const std::optional<std::string>& title);
  void logExceptionAtDate(const std::optional<brv::Date>& date);
  void logSessionStart();
  // Sent on the calling thread before it returns (the application is quitting).
  void logSessionEnd();
  void logCrashIfNeeded();

  const std::optional<std::string>& currentPage() const { return currentPage_; }
  brv::BRVGoogleAnalyticsClient& googleAnalytics() { return *googleAnalytics_; }

 private:
  void log(unsigned type, const brv::BRVGoogleAnalyticsClient::Values& values, bool synchronous = false);
  std::shared_ptr<brv::Preferences> preferences() const;
  Services services_;
  std::unique_ptr<brv::BRVGoogleAnalyticsClient> googleAnalytics_;
  std::optional<std::string> currentPage_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vl::ui
