/*
 * Turns application events into key/value lists for a sender that the client owns. The constructor
 * sets the sender up, logs the session start and queues the crash check; each event goes through
 * log(), which reads the user's consent anew. logPage keeps the current page, without which
 * actions and plays are dropped.
 */
#include <vlui/AnalyticsClient.h>

#include <vlplatform/Dispatch.h>

#include <QPointer>
#include <QWidget>

#include <cmath>

namespace vl::ui {

using brv::BRVGoogleAnalyticsClient;

BRVVLAnalyticsClient& BRVVLAnalyticsClient::sharedClient() {
  // Never deleted, so the destructor and its wait do not run for this instance.
  static auto* client = new BRVVLAnalyticsClient(Services{});
  return *client;
}

void BRVVLAnalyticsClient::sendQueuedAnalytics() { BRVGoogleAnalyticsClient::sendQueuedAnalytics(); }

BRVVLAnalyticsClient::BRVVLAnalyticsClient(Services services) : services_(std::move(services)) {
  googleAnalytics_ = services_.sender ? std::move(services_.sender)
                                      : std::make_unique<BRVGoogleAnalyticsClient>(preferences());
  const auto preferences = this->preferences();
  const std::string trackingID = preferences->string(kTrackingIDKey).value_or(kDefaultTrackingID);
  googleAnalytics_->setTrackingID(trackingID);
  googleAnalytics_->setApplicationName("Velmora");
  googleAnalytics_->setEnabled(preferences->boolean(brv::BRVCollectDataEnabledKey));
  logSessionStart();
  // The block may run after the client is gone: lock() then gives null and this is not touched.
  vl::dispatch::mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) logCrashIfNeeded();
  });
}

BRVVLAnalyticsClient::~BRVVLAnalyticsClient() {
  // Dropped before the wait, so a crash check still queued finds the client gone.
  alive_.reset();
  googleAnalytics_->waitUntilSent();
}

std::shared_ptr<brv::Preferences> BRVVLAnalyticsClient::preferences() const {
  return services_.preferences ? services_.preferences : brv::sharedPreferences();
}

void BRVVLAnalyticsClient::log(unsigned type, const BRVGoogleAnalyticsClient::Values& values, bool synchronous) {
  googleAnalytics_->setEnabled(preferences()->boolean(brv::BRVCollectDataEnabledKey));
  googleAnalytics_->logEvent(type, values, false, synchronous);
}

void BRVVLAnalyticsClient::setMainWindow(QWidget* window) {
  // The sender gets a function, not a size, so each call reads the window as it is then. A deleted
  // or hidden window gives no size.
  googleAnalytics_->setMainWindowSize(
      [window = QPointer<QWidget>(window)]() -> std::optional<std::pair<double, double>> {
        if (!window || !window->isVisible()) return std::nullopt;
        return std::pair<double, double>(window->width(), window->height());
      });
}

void BRVVLAnalyticsClient::logSessionStart() { log(BRVGoogleAnalyticsClient::AppView, {{"sc", "start"}}); }

void BRVVLAnalyticsClient::logSessionEnd() { log(BRVGoogleAnalyticsClient::AppView, {{"sc", "end"}}, true); }

void BRVVLAnalyticsClient::logPage(const std::optional<std::string>& page) {
  // An empty name counts as no page and clears the last one.
  currentPage_ = page && !page->empty() ? page : std::nullopt;
  if (!currentPage_) return;
  log(BRVGoogleAnalyticsClient::AppView, {{"cd", *currentPage_}});
}

void BRVVLAnalyticsClient::logAnalysisCount(std::uint64_t count) {
  log(BRVGoogleAnalyticsClient::Event, {{"ec", "Process"}, {"ea", "Files Added"}, {"ev", std::to_string(count)}});
}

void BRVVLAnalyticsClient::logAction(const std::string& action, const std::string& label) {
  if (action.empty() || !currentPage_) return;
  BRVGoogleAnalyticsClient::Values values{{"ec", "Command"}, {"ea", action}, {"cd", *currentPage_}};
  if (!label.empty()) values.emplace_back("el", label);
  log(BRVGoogleAnalyticsClient::Event, values);
}

void BRVVLAnalyticsClient::logTrackArtist(const std::optional<std::string>& artist, const std::optional<std::string>& title) {
  if (!currentPage_) return;
  log(BRVGoogleAnalyticsClient::Event, {{"ec", "Music"},
                                        {"ea", "Play"},
                                        {"el", artist.value_or("") + "/" + title.value_or("")},
                                        {"cd", *currentPage_}});
}

void BRVVLAnalyticsClient::logExceptionAtDate(const std::optional<brv::Date>& date) {
  if (date) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - *date).count();
    // A crash 2.5 s ago gives "2500"; a date ahead of the clock gives 0, not a negative time.
    const long long queueTime = std::max<long long>(0, std::llround(ms));
    log(BRVGoogleAnalyticsClient::Exception, {{"qt", std::to_string(queueTime)}, {"exd", "Crash"}, {"exf", "1"}});
    return;
  }
  if (currentPage_) log(BRVGoogleAnalyticsClient::Exception, {{"cd", *currentPage_}, {"exd", "Error"}, {"exf", "0"}});
  else log(BRVGoogleAnalyticsClient::Exception, {});
}

void BRVVLAnalyticsClient::logCrashIfNeeded() {
  const auto preferences = this->preferences();
  // Returns before the date is recorded, so a crash skipped without consent can still be logged at
  // a later start.
  if (!preferences->boolean(brv::BRVCollectDataEnabledKey)) return;
  const auto report = services_.recentCrashReport ? services_.recentCrashReport() : brv::BRVCrashReport::recentCrashReport();
  if (!report) return;
  const auto reported = preferences->date(brv::BRVAnalyticsRecentCrashDate);
  // The report's date is put in its stored form first: a raw date could differ from its own saved
  // copy, and the same crash would be logged again. An equal or older date counts as reported.
  if (reported && brv::Preferences::storedForm(report->date()) <= *reported) return;
  logExceptionAtDate(report->date());
  preferences->setDate(brv::BRVAnalyticsRecentCrashDate, report->date());
  preferences->synchronize();
}

}  // namespace vl::ui
