/*
 * Builds the news service's addresses from a base address in the preferences and a list of channel
 * names, keeps the unread count, and shows the news page in a window. The client fetches in
 * background work, stores the count in the preferences on the main queue, and then emits didUpdate
 * there. The window controller loads its page through a BRVLoader and gets the answer in
 * loaderDidFinish, where a page that loaded makes the client count again. Channel names and
 * fetches have separate mutexes, so setting a channel need not wait for a running fetch.
 */
#include <brvtoolkit/News.h>

#include <brvtoolkit/WebService.h>
#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBrowser>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <thread>

namespace brv {
namespace {

constexpr int kNewsTimeoutMilliseconds = 60000;

// The channels as one query value: each name escaped on its own, joined by ",".
QString channelsValue(const QStringList& channels) {
  QStringList escaped;
  // Escaping before joining keeps the separator unambiguous: "a,b" and "c" become "a%2Cb,c", so a
  // comma inside a name cannot split it.
  for (const QString& channel : channels) escaped << QString::fromLatin1(QUrl::toPercentEncoding(channel));
  return escaped.join(u',');
}

// Gives an empty URL when no base address is set; callers test for that before sending. A trailing
// slash of the base path is dropped because `path` starts with one: "/x/" and "/news" give
// "/x/news".
QUrl serviceURL(const Preferences& preferences, const QString& path, const QString& query) {
  const std::string base = preferences.text(BRVNewsServiceURLKey);
  if (base.empty()) return {};
  QUrl url(QString::fromStdString(base));
  QString prefix = url.path();
  if (prefix.endsWith(u'/')) prefix.chop(1);
  url.setPath(prefix + path);
  // The query arrives already percent-encoded, so it must not be set in decoded mode, which would
  // escape the "%" signs again.
  url.setQuery(query, QUrl::StrictMode);
  return url;
}

// The page text itself is handed over with setHtml and does not pass through loadResource, so
// refusing every resource still leaves the text readable.
class NewsBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  // Images, style sheets and frames of the page are not fetched: the text browser would load
  // them from wherever the page points, with none of a web view's checks.
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

BRVNewsServiceClient::BRVNewsServiceClient(std::shared_ptr<Preferences> preferences)
    : preferences_(std::move(preferences)) {}

// Clearing the flag first makes didUpdate blocks still waiting in the main queue do nothing. They
// hold their own reference to the flag, so they can read it after the client is gone.
BRVNewsServiceClient::~BRVNewsServiceClient() {
  *alive_ = false;
  // A fetch may wait for the main queue (the unread count is written there): keep it running.
  vl::dispatch::mainQueue().drainUntil([running = running_] { return running->load() == 0; }, std::chrono::seconds(60));
}

BRVNewsServiceClient& BRVNewsServiceClient::sharedClient() {
  static auto* client = new BRVNewsServiceClient;
  return *client;
}

QString BRVNewsServiceClient::hostChannel() const {
  std::lock_guard lock(fieldsMutex_);
  return hostChannel_;
}
void BRVNewsServiceClient::setHostChannel(const QString& channel) {
  std::lock_guard lock(fieldsMutex_);
  hostChannel_ = channel;
}
QString BRVNewsServiceClient::userChannel() const {
  std::lock_guard lock(fieldsMutex_);
  return userChannel_;
}
void BRVNewsServiceClient::setUserChannel(const QString& channel) {
  std::lock_guard lock(fieldsMutex_);
  userChannel_ = channel;
}

// The default channel comes first, then the host's and the user's if set. The getters do the
// locking, one after the other, so this method takes no lock itself.
QStringList BRVNewsServiceClient::channels() const {
  QStringList list{defaultChannel()};
  if (const QString host = hostChannel(); !host.isEmpty()) list << host;
  if (const QString user = userChannel(); !user.isEmpty()) list << user;
  return list;
}

QUrl BRVNewsServiceClient::feedURL() const {
  return serviceURL(*preferences(), QStringLiteral("/news"), QStringLiteral("theme=BRV&channels=") + channelsValue(channels()));
}

QUrl BRVNewsServiceClient::unreadCountURL() const {
  return serviceURL(*preferences(), QStringLiteral("/api/news/unreadcount"),
                    QStringLiteral("channels=") + channelsValue(channels()));
}

long long BRVNewsServiceClient::unreadItemCount() const {
  return preferences()->integer(BRVNewsServiceUnreadCountKey).value_or(0);
}

// Blocks the calling thread until the main queue has run the write, which is why the lambda may
// capture by reference. Called from a fetch, it needs the main queue to be served meanwhile.
void BRVNewsServiceClient::setUnreadItemCount(long long count) {
  auto preferences = this->preferences();
  vl::dispatch::mainQueue().sync([&] {
    preferences->setInteger(BRVNewsServiceUnreadCountKey, count);
    preferences->synchronize();
  });
}

void BRVNewsServiceClient::runInBackground(bool withNews) {
  // Counted before the work starts, so the destructor also waits for work that was requested but
  // has not begun.
  ++*running_;
  brv::startBackgroundWork([this, withNews, alive = alive_, running = running_] {
    {
      // One fetch at a time: overlapping requests run one after another and do not interleave
      // their writes of the count.
      std::lock_guard lock(fetchMutex_);
      fetchChannelName();
      if (withNews) fetchNews();
      fetchUnreadCount();
    }
    // Posted whether or not the fetches succeeded, so didUpdate means that an attempt ended, not
    // that the count changed.
    vl::dispatch::mainQueue().async([this, alive] {
      if (*alive) emit didUpdate();
    });
    --*running;
  });
}

void BRVNewsServiceClient::updateUnreadCount() { runInBackground(false); }
void BRVNewsServiceClient::loadNewsFeed() { runInBackground(true); }

bool BRVNewsServiceClient::fetchChannelName() { return !userChannel().isEmpty(); }

// The stored count becomes 0 without a user channel or when the reply cannot be parsed. Without a
// service address, or when no reply is delivered, the previous count stays.
bool BRVNewsServiceClient::fetchUnreadCount() {
  if (userChannel().isEmpty()) {
    setUnreadItemCount(0);
    vl::log::printf(vl::log::Level::Info, "%s: %s", __func__, "No user channel");
    return false;
  }
  URLRequest request;
  request.url = unreadCountURL();
  request.timeoutMilliseconds = kNewsTimeoutMilliseconds;
  request.maximumReplyBytes = 64 * 1024;
  if (request.url.isEmpty()) {
    vl::log::printf(vl::log::Level::Info, "%s: %s", __func__, "news service address not set");
    return false;
  }
  const auto result = sendSynchronously(request);
  if (!result.delivered()) {
    vl::log::printf(vl::log::Level::Warning, "%s: %s", __func__,
                    result.error ? result.error->description.toUtf8().constData() : "no reply");
    return false;
  }
  QString why;
  const auto count = unreadCountFromReply(result.body, &why);
  if (!count) {
    setUnreadItemCount(0);
    vl::log::printf(vl::log::Level::Warning, "%s: %s", __func__,
                    QStringLiteral("Received error parsing news channel json data: %1").arg(why).toUtf8().constData());
    return false;
  }
  setUnreadItemCount(*count);
  return true;
}

// Only malformed JSON or a top level that is no object counts as a failure. An object whose
// "unreadCount" is absent or not an integer yields 0: {"unreadCount":3} gives 3,
// {"unreadCount":"3"} gives 0, and [] gives no value.
std::optional<long long> BRVNewsServiceClient::unreadCountFromReply(const QByteArray& reply, QString* why) {
  QJsonParseError error;
  const auto json = QJsonDocument::fromJson(reply, &error);
  if (error.error != QJsonParseError::NoError || !json.isObject()) {
    if (why) *why = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
    return std::nullopt;
  }
  return json.object().value(QStringLiteral("unreadCount")).toInteger(0);
}

bool BRVNewsServiceClient::fetchNews() {
  const QUrl url = sharedClient().feedURL();
  if (url.isEmpty()) {
    vl::log::printf(vl::log::Level::Info, "%s: %s", __func__, "No feed URL");
    return false;
  }
  URLRequest request;
  request.url = url;
  request.timeoutMilliseconds = kNewsTimeoutMilliseconds;
  request.maximumReplyBytes = 4 << 20;
  const auto result = sendSynchronously(request);
  if (!result.delivered()) {
    const QString why = result.error ? result.error->description : QStringLiteral("no reply");
    vl::log::printf(vl::log::Level::Warning, "%s: %s", __func__,
                    QStringLiteral("Received error while fetching news: %1").arg(why).toUtf8().constData());
    return false;
  }
  return true;
}

// --- the window

BRVNewsWindowController::BRVNewsWindowController(BRVNewsServiceClient& client) : client_(client) {
  opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

BRVNewsWindowController::~BRVNewsWindowController() { delete window_.data(); }

BRVNewsWindowController& BRVNewsWindowController::sharedController() {
  static auto* controller = new BRVNewsWindowController;
  return *controller;
}

// Creates the window on first use. The page is loaded last, because loadURL does nothing until
// webView_ exists.
QWidget* BRVNewsWindowController::window() {
  if (!window_) {
    window_ = new QWidget;
    window_->setObjectName(QStringLiteral("News"));
    window_->setWindowTitle(tr("News"));
    webView_ = new NewsBrowser(window_);
    webView_->setObjectName(QStringLiteral("webView"));
    // Clicks then only emit anchorClicked, and linkActivated decides where they lead; otherwise
    // the browser would try to open the link itself.
    webView_->setOpenLinks(false);
    webView_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);
    window_->resize(640, 720);
    QObject::connect(webView_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { linkActivated(url); });
    loadURL();
  }
  return window_;
}

void BRVNewsWindowController::showWindow() {
  window()->show();
  window_->raise();
  window_->activateWindow();
}

// Before the window exists the address is only remembered, and window() loads it later. Setting
// the same address again does not reload the page.
void BRVNewsWindowController::setNewsURL(const QUrl& url) {
  if (url == newsURL_) return;
  newsURL_ = url;
  if (window_) loadURL();
}

void BRVNewsWindowController::loadURL() {
  if (newsURL_.isEmpty() || !webView_) return;
  URLRequest request;
  request.url = newsURL_;
  request.timeoutMilliseconds = kNewsTimeoutMilliseconds;
  request.maximumReplyBytes = 4 << 20;
  // Only the newest load counts: the old one is cancelled and its pointer replaced, so a late
  // callback from it fails the identity test in loaderDidFinish.
  if (loader_) loader_->cancel();
  loader_ = BRVLoader::loader();
  loader_->setDelegate(this);
  loader_->loadRequest(request, false);
}

void BRVNewsWindowController::loaderDidFinish(BRVLoader& loader) {
  if (loader_.get() != &loader) return;
  // Empties the member but keeps the loader alive until this method returns, since `loader` is
  // still read below. A load started by a pageLoaded handler then finds no old loader to cancel.
  auto keep = std::move(loader_);
  // On an error or a status other than 200 the view keeps what it showed, and pageLoaded is not
  // emitted.
  if (loader.error() || loader.HTTPStatusCode() != 200) {
    vl::log::printf(vl::log::Level::Warning, "news page not loaded: %s",
                    loader.error() ? loader.error()->description.toUtf8().constData()
                                   : std::to_string(loader.HTTPStatusCode()).c_str());
    return;
  }
  webView_->setHtml(QString::fromUtf8(loader.data().value_or(QByteArray())));
  // Items read on the page no longer count.
  client_.updateUnreadCount();
  emit pageLoaded();
}

// The text browser knows no new-window targets and is no web browser: a page of the news
// service follows in place, and any other address goes to the user's browser, which can show
// it (and which, unlike this window, the user trusts with other sites).
void BRVNewsWindowController::linkActivated(const QUrl& link) {
  const QUrl url = newsURL_.resolved(link);
  const bool sameHost = url.scheme() == newsURL_.scheme() && url.host().compare(newsURL_.host(), Qt::CaseInsensitive) == 0 &&
                        url.port() == newsURL_.port();
  if (sameHost) {
    newsURL_ = url;
    loadURL();
  } else if (url.scheme() == QStringLiteral("https") || url.scheme() == QStringLiteral("http") ||
             url.scheme() == QStringLiteral("mailto")) {
    // A link with another scheme, such as file:, matches neither branch, so clicking it does
    // nothing.
    opener_(url);
  }
}

}  // namespace brv
