#pragma once

#include <vlplatform/Export.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Requests to the maker's web services. Every transfer is held to the same rules: HTTPS with
// certificate checks (plain HTTP only to this machine), redirects only within the first host,
// a cap on the reply body (a larger reply is an error and nothing of it is kept), an
// inactivity time-out and a deadline for the whole transfer. What goes out (reports, logs,
// the machine's details) and what comes back (versions, news, updates) must not be read or
// changed on the way, and no server, however slow or large its answer, may hold a request or
// the memory without end.
namespace brv {

struct VL_EXPORT URLRequest {
  QUrl url;
  QByteArray method = "GET";
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
  int timeoutMilliseconds = 60000;  // without a byte arriving
  // The whole transfer, however steadily bytes arrive (0: none): a reply dribbled slowly
  // would otherwise never time out.
  int deadlineMilliseconds = 300000;
  qint64 maximumReplyBytes = 1 << 20;
  // When set (an open, writable descriptor the caller owns), the reply body is written there
  // as it arrives instead of being kept in memory.
  int bodyDescriptor = -1;

  bool hasBody() const { return !body.isEmpty(); }
};

struct VL_EXPORT TransferError {
  enum Code {
    NotPermitted = 1,    // address refused before anything was sent
    Network = 2,         // connection, TLS or protocol failure
    TimedOut = 3,
    TooLarge = 4,
    RedirectRefused = 5,
    Cancelled = 6,
  };
  Code code = Network;
  QString description;
};

// Why an address may not be used, or nothing when it may: HTTPS to any host, HTTP only to a
// loopback address.
VL_EXPORT std::optional<QString> refusalForServiceURL(const QUrl& url);

// The result of one transfer.
struct VL_EXPORT TransferResult {
  std::optional<TransferError> error;
  bool hasResponse = false;
  int statusCode = 0;  // 0 when no HTTP response arrived
  QByteArray body;             // empty when the body went to the request's descriptor
  qint64 bodyBytes = 0;        // the bytes of the body received

  // A reply arrived and the transfer itself did not fail (the HTTP status is not looked at).
  bool delivered() const { return !error && hasResponse; }
};

// Sends the request and waits on the calling thread (which needs no event loop of its own).
// While finishBackgroundWork runs, a transfer ends at once as Cancelled.
VL_EXPORT TransferResult sendSynchronously(const URLRequest& request);

// Work for a thread of its own (sending queued hits and reports, fetching feeds). Such threads
// are kept track of, never detached: quitting waits for them, so none runs on into the end of
// the application object and of the process-wide state it uses.
VL_EXPORT void startBackgroundWork(std::function<void()> work);
// Called on the main thread before the application object goes: cancels the transfers in
// progress (what they carried stays queued for the next start), runs the main queue for the
// work that waits on it, and joins every background thread. Work started later runs as usual.
VL_EXPORT void finishBackgroundWork();

class BRVLoader;

class BRVLoaderDelegate {
 public:
  virtual ~BRVLoaderDelegate() = default;
  virtual void loaderDidFinish(BRVLoader& loader) = 0;
};

// Runs one request asynchronously on the thread that starts it, retrying failed transfers
// (never HTTP error statuses) up to maxNumberOfAttempts times without delay.
class VL_EXPORT BRVLoader : public QObject {
  Q_OBJECT
 public:
  static std::shared_ptr<BRVLoader> loader();
  BRVLoader();
  ~BRVLoader() override;

  // Starts the first attempt; with waitUntilDone the calling thread's events run until the load
  // is no longer loading.
  void loadRequest(const URLRequest& request, bool waitUntilDone);
  // Stops the transfer and drops the data; the delegate is not told.
  void cancel();

  bool isLoading() const { return loading_; }
  BRVLoaderDelegate* delegate() const { return delegate_; }
  void setDelegate(BRVLoaderDelegate* delegate) { delegate_ = delegate; }
  const URLRequest& request() const { return request_; }
  bool hasResponse() const { return hasResponse_; }
  const std::optional<QByteArray>& data() const { return data_; }
  const std::optional<TransferError>& error() const { return error_; }
  unsigned maxNumberOfAttempts() const { return maxNumberOfAttempts_; }
  void setMaxNumberOfAttempts(unsigned attempts) { maxNumberOfAttempts_ = attempts; }
  unsigned attempts() const { return attempts_; }
  // The response's HTTP status, 0 without an HTTP response.
  int HTTPStatusCode() const { return statusCode_; }

 private:
  void attemptLoadingRequest();
  void finishAttempt(QNetworkReply* reply);
  void failAttempt(TransferError error);

  bool loading_ = false;
  BRVLoaderDelegate* delegate_ = nullptr;
  URLRequest request_;
  bool hasResponse_ = false;
  int statusCode_ = 0;
  std::optional<QByteArray> data_;
  std::optional<TransferError> error_;
  unsigned maxNumberOfAttempts_ = 1;
  unsigned attempts_ = 0;
  QNetworkAccessManager* network_ = nullptr;
  QPointer<QObject> current_;  // the transfer of the running attempt
};

// Base of the toolkit's web-service clients: one loader at a time; a finished load goes to
// exactly one hook, then the client is idle again and `finished` is emitted with the
// notification name.
class VL_EXPORT BRVWebServiceClient : public QObject, public BRVLoaderDelegate {
  Q_OBJECT
 public:
  explicit BRVWebServiceClient(QObject* parent = nullptr);
  ~BRVWebServiceClient() override;

  const std::shared_ptr<BRVLoader>& loader() const { return loader_; }
  void setLoader(std::shared_ptr<BRVLoader> loader);
  bool isLoading() const { return loader_ != nullptr; }
  int HTTPStatusCode() const { return HTTPStatusCode_; }
  // "<class name> notification".
  QString notificationName() const;

  void loaderDidFinish(BRVLoader& loader) override;

 signals:
  // Emitted after every finished load of the current loader, once the client is idle.
  void finished(const QString& notificationName);

 protected:
  virtual void loadingFailedWithError(const TransferError& error);
  virtual void loadingFailedWithStatusCode(int statusCode);
  // Subclasses must provide it; the base throws std::logic_error.
  virtual void parseLoadedData(const QByteArray& data);
  // The class name used in the notification name.
  virtual QString className() const { return QStringLiteral("BRVWebServiceClient"); }

 private:
  std::shared_ptr<BRVLoader> loader_;
  int HTTPStatusCode_ = 0;
};

}  // namespace brv
