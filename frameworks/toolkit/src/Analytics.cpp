#include <brvtoolkit/Analytics.h>
#include <brvtoolkit/QueueFile.h>

#include <brvtoolkit/WebService.h>
#include <vlplatform/Log.h>

#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <cmath>
#include <thread>

namespace brv {
namespace {

constexpr int kTimeoutMilliseconds = 60000;
constexpr int kSynchronousTimeoutMilliseconds = 2000;

// Qt's percent-encoding of UTF-16 text cannot fail (invalid UTF-8 in the input becomes U+FFFD
// first), so no hit is ever dropped here and "Failed to url-escape string: %@" has no cause.
QByteArray escaped(const std::string& text) {
  return QUrl::toPercentEncoding(QString::fromStdString(text));
}

std::string formatSize(double width, double height) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0fx%.0f", width, height);
  return text;
}

vl::plist::Date plistDate(Date date) { return vl::plist::Date{UTCDateString(date)}; }

std::optional<Date> dateOf(const vl::plist::Value& record) {
  const auto* value = record.find("date");
  if (!value || !value->date()) return std::nullopt;
  if (auto exact = dateWithUTCDateString(value->date()->iso8601)) return exact;
  // Dates written by others may lack the fraction.
  const QDateTime parsed = QDateTime::fromString(QString::fromStdString(value->date()->iso8601), Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  return Date(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
}

// Appends a record of a hit that did not go out, dropping the oldest beyond the limit.
void queueHit(const QByteArray& body) {
  const auto path = BRVGoogleAnalyticsClient::analyticsQueueURL();
  if (!path) return;  // the hit is lost; the folder failure is logged
  updateQueueFile(*path, [&](vl::plist::Array& records) {
    vl::plist::Dictionary record;
    record["parameters"] = vl::plist::Data(body.begin(), body.end());
    record["date"] = plistDate(std::chrono::system_clock::now());
    records.emplace_back(std::move(record));
    if (records.size() > kMaximumQueuedAnalyticsHits)
      records.erase(records.begin(), records.end() - std::ptrdiff_t(kMaximumQueuedAnalyticsHits));
  });
}

std::atomic<bool> loggedMissingAddress{false};

}  // namespace

const std::string& analyticsUserAgent() {
  static const std::string agent = "Velmora/" + applicationVersion() + " (Linux) AnalyticsReportingClient/1.0";
  return agent;
}

std::string BRVGoogleAnalyticsClient::userLanguageOf(const QLocale& locale) {
  // The language with its region, "en-US": bcp47Name leaves out a language's usual region. The
  // C locale has neither, and says so in its own words.
  if (locale.language() == QLocale::C) return locale.bcp47Name().toStdString();
  return locale.name().replace(u'_', u'-').toStdString();
}

BRVGoogleAnalyticsClient::BRVGoogleAnalyticsClient(std::shared_ptr<Preferences> preferences)
    : preferences_(preferences ? std::move(preferences) : sharedPreferences()),
      queue_(std::make_unique<vl::dispatch::SerialQueue>("GoogleAnalyticsQueue")) {
  auto id = preferences_->string(BRVAnalyticsUserID);
  if (!id || id->empty()) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    preferences_->setString(BRVAnalyticsUserID, *id);
    preferences_->synchronize();
  }
  clientID_ = *id;
  userLanguage_ = userLanguageOf(QLocale::system());
  screenResolution_ = "0x0";
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      screenResolution_ = formatSize(screen->size().width(), screen->size().height());
  // The four-part version of the application (the member of that name is its getter).
  applicationVersion_ = brv::applicationVersion();
  (void)analyticsUserAgent();
}

BRVGoogleAnalyticsClient::~BRVGoogleAnalyticsClient() { queue_.reset(); }

const char* BRVGoogleAnalyticsClient::hitTypeName(unsigned type) {
  static const char* const names[] = {"pageview", "appview", "event", "transaction",
                                      "item",     "social",  "exception", "timing"};
  return names[type > Timing ? Timing : type];
}

// Each name and value is escaped on its own: escaping the joined text as a whole would leave an
// "&" or "=" inside a value as it is, and the service would read it as the start of another
// parameter (a value "a&b=c" would arrive as "a" plus a parameter "b").
QByteArray BRVGoogleAnalyticsClient::hitText(unsigned type, const Values& values, bool nonInteractive) const {
  QByteArray text = "v=1";
  auto add = [&](const std::string& name, const std::string& value) {
    text += '&' + escaped(name) + '=' + escaped(value);
  };
  add("tid", trackingID_);
  add("cid", clientID_);
  add("t", hitTypeName(type));
  add("an", applicationName_);
  add("av", applicationVersion_);
  add("sr", screenResolution_);
  add("ul", userLanguage_);
  if (nonInteractive) text += "&ni=1";
  if (mainWindowSize_)
    if (const auto size = mainWindowSize_()) add("vp", formatSize(size->first, size->second));
  for (const auto& [name, value] : values) add(name, value);
  return text;
}

std::optional<URLRequest> BRVGoogleAnalyticsClient::collectRequest(const Preferences& preferences,
                                                                   const QByteArray& body, int timeoutMilliseconds) {
  const std::string base = preferences.text(BRVAnalyticsServiceURLKey);
  if (base.empty()) {
    if (!loggedMissingAddress.exchange(true))
      vl::log::info("analytics service address not set: usage hits are not sent");
    return std::nullopt;
  }
  QUrl url(QString::fromStdString(base));
  url.setPath(url.path().endsWith(u'/') ? url.path() + QStringLiteral("collect") : url.path() + QStringLiteral("/collect"));
  URLRequest request;
  request.url = url;
  request.method = "POST";
  request.body = body;
  request.headers = {{"User-Agent", QByteArray::fromStdString(analyticsUserAgent())},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.timeoutMilliseconds = timeoutMilliseconds;
  request.maximumReplyBytes = 64 * 1024;
  return request;
}

void BRVGoogleAnalyticsClient::logEvent(unsigned type, const Values& values, bool nonInteractive, bool synchronous) {
  if (!enabled_ || trackingID_.empty()) return;
  const QByteArray body = hitText(type, values, nonInteractive);
  const auto request =
      collectRequest(*preferences_, body, synchronous ? kSynchronousTimeoutMilliseconds : kTimeoutMilliseconds);
  if (!request) return;
  if (synchronous) sendRequest(*request);
  else queue_->async([request = *request] { sendRequest(request); });
}

void BRVGoogleAnalyticsClient::sendRequest(const URLRequest& request) {
  if (!request.hasBody()) return;
  const auto result = sendSynchronously(request);
  if (!result.delivered()) queueHit(request.body);
}

void BRVGoogleAnalyticsClient::waitUntilSent() {
  queue_->sync([] {});
}

std::optional<std::string> BRVGoogleAnalyticsClient::analyticsQueueURL() {
  const auto folder = toolkitSupportFolder();
  if (!folder) return std::nullopt;
  return *folder + "/analytics.plist";
}

void BRVGoogleAnalyticsClient::sendQueuedAnalytics(std::shared_ptr<Preferences> preferences,
                                                   std::function<void()> done) {
  if (!preferences) preferences = sharedPreferences();
  const auto path = analyticsQueueURL();
  // Without consent the queue stays as it is: nothing is sent and nothing is lost.
  if (!path || !preferences->boolean(BRVCollectDataEnabledKey)) {
    if (done) done();
    return;
  }
  auto records = takeQueueFile(*path);
  if (records.empty()) {
    if (done) done();
    return;
  }
  brv::startBackgroundWork([records = std::move(records), path = *path, preferences, done = std::move(done)]() mutable {
    std::size_t next = 0;
    for (; next < records.size(); ++next) {
      const auto& record = records[next];
      const auto* parameters = record.find("parameters");
      QByteArray text;
      if (parameters && parameters->data()) text = QByteArray(reinterpret_cast<const char*>(parameters->data()->data()),
                                                              qsizetype(parameters->data()->size()));
      auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      const QString decoded = decoder(text);
      if (text.isEmpty() || decoder.hasError()) {
        vl::log::warning("failed to deserialize analytics object");
        continue;
      }
      if (const auto date = dateOf(record)) {
        const auto waited = std::chrono::system_clock::now() - *date;
        if (waited > std::chrono::seconds(1)) {
          // A queue time of an earlier attempt, and whatever followed it, gives way to the new one.
          // Only the parameter named qt is cut (with its "&"): a match inside another parameter's
          // name, such as "xqt=", is not a queue time.
          qsizetype cut = text.startsWith("qt=") ? 0 : text.indexOf("&qt=");
          if (cut >= 0) text.truncate(cut);
          const double ms = std::chrono::duration<double, std::milli>(waited).count();
          text += "&qt=" + QByteArray::number(std::max<long long>(0, std::llround(ms)));
        }
      }
      const auto request = collectRequest(*preferences, text, kTimeoutMilliseconds);
      if (!request || !sendSynchronously(*request).delivered()) break;
    }
    if (next < records.size()) {
      // The rest goes back behind the hits queued meanwhile, in its order.
      updateQueueFile(path, [&](vl::plist::Array& current) {
        current.insert(current.end(), records.begin() + std::ptrdiff_t(next), records.end());
        if (current.size() > kMaximumQueuedAnalyticsHits)
          current.erase(current.begin(), current.end() - std::ptrdiff_t(kMaximumQueuedAnalyticsHits));
      });
    }
    if (done) done();
  });
}

}  // namespace brv
