#pragma once

#include <brvtoolkit/Preferences.h>
#include <brvtoolkit/WebService.h>

#include <vlplatform/Export.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <atomic>
#include <memory>
#include <mutex>

class QTextBrowser;
class QWidget;

// The maker's news service: the address of the news page for the user's channels and the
// number of unread items, kept in the user defaults for a badge.
namespace brv {

inline constexpr const char* BRVNewsServiceUnreadCountKey = "BRVNewsService.UnreadCount";
inline constexpr const char* BRVNewsServiceDidUpdateNotificationName = "BRVNewsServiceDidUpdateNotificationName";

class VL_EXPORT BRVNewsServiceClient : public QObject {
  Q_OBJECT
 public:
  // Without preferences of its own it uses the shared ones of the moment.
  explicit BRVNewsServiceClient(std::shared_ptr<Preferences> preferences = nullptr);
  // Waits for its background fetches (they use the client); their `didUpdate` is dropped.
  ~BRVNewsServiceClient() override;
  static BRVNewsServiceClient& sharedClient();

  QString hostChannel() const;
  void setHostChannel(const QString& channel);
  QString userChannel() const;
  void setUserChannel(const QString& channel);

  static QString defaultChannel() { return QStringLiteral("Main"); }
  QStringList channels() const;
  // The news page ("/news?theme=BRV&channels=..."), or an empty address without a service.
  QUrl feedURL() const;
  QUrl unreadCountURL() const;

  long long unreadItemCount() const;
  // Written on the main thread (the caller waits when it is elsewhere).
  void setUnreadItemCount(long long count);

  // In the background, one at a time; `didUpdate` follows on the main thread.
  void updateUnreadCount();
  void loadNewsFeed();

  // The count in an unread-count reply, or nothing (`error` says why) when it is no JSON object.
  static std::optional<long long> unreadCountFromReply(const QByteArray& reply, QString* error = nullptr);

  // The blocking steps.
  bool fetchChannelName();
  bool fetchUnreadCount();
  bool fetchNews();

 signals:
  void didUpdate();

 private:
  void runInBackground(bool withNews);
  std::shared_ptr<Preferences> preferences() const { return preferences_ ? preferences_ : sharedPreferences(); }
  std::shared_ptr<Preferences> preferences_;
  mutable std::mutex fieldsMutex_;
  QString hostChannel_;
  QString userChannel_;
  std::mutex fetchMutex_;
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread only
};

// Shows the news page: a text browser on the fetched page, which runs no script and loads no
// further resources. Links within the service's host load in the window; others open in the
// user's browser.
class VL_EXPORT BRVNewsWindowController : public QObject, private BRVLoaderDelegate {
  Q_OBJECT
 public:
  explicit BRVNewsWindowController(BRVNewsServiceClient& client = BRVNewsServiceClient::sharedClient());
  ~BRVNewsWindowController() override;
  static BRVNewsWindowController& sharedController();

  QUrl newsURL() const { return newsURL_; }
  // Stores the address and loads it when it changed.
  void setNewsURL(const QUrl& url);
  void loadURL();
  void showWindow();
  QWidget* window();
  QTextBrowser* webView() const { return webView_; }
  bool isLoading() const { return loader_ != nullptr; }

  // How a link for the user's browser is opened (tests record it).
  void setExternalOpener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }

 signals:
  void pageLoaded();

 private:
  void linkActivated(const QUrl& url);
  void loaderDidFinish(BRVLoader& loader) override;
  BRVNewsServiceClient& client_;
  QUrl newsURL_;
  QPointer<QWidget> window_;
  QTextBrowser* webView_ = nullptr;
  std::shared_ptr<BRVLoader> loader_;
  std::function<void(const QUrl&)> opener_;
};

}  // namespace brv
