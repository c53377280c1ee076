#include <brvtoolkit/WebService.h>

#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace brv {
namespace {

constexpr qint64 kReadBufferBytes = 1 << 20;
constexpr int kMaximumRedirects = 10;

bool isLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

int portOf(const QUrl& url) { return url.port(url.scheme() == QStringLiteral("https") ? 443 : 80); }

// Qt reports HTTP error statuses as reply errors in these ranges; they are replies all the same.
bool isHTTPStatusError(QNetworkReply::NetworkError error) {
  return (error >= 201 && error <= 299) || (error >= 401 && error <= 499);
}

// One transfer of one request on a given network manager; reports once through `done`.
class Transfer : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(TransferResult)>;

  Transfer(QNetworkAccessManager& network, URLRequest request, Done done)
      : network_(network), request_(std::move(request)), done_(std::move(done)) {}
  ~Transfer() override {
    if (reply_) {
      reply_->disconnect(this);
      reply_->abort();
      reply_->deleteLater();
    }
  }

  void start() {
    if (const auto refusal = refusalForServiceURL(request_.url)) {
      // Reported from the event loop, as a transfer failure would be.
      QTimer::singleShot(0, this, [this, why = *refusal] { fail({TransferError::NotPermitted, why}); });
      return;
    }
    if (request_.deadlineMilliseconds > 0)
      QTimer::singleShot(request_.deadlineMilliseconds, this, [this] {
        fail({TransferError::TimedOut, QStringLiteral("the transfer took longer than %1 ms").arg(request_.deadlineMilliseconds)});
      });
    send(request_.url);
  }

  void abort() {
    if (reported_) return;
    fail({TransferError::Cancelled, QStringLiteral("cancelled")});
  }

 private:
  // Redirects are followed here, each as a request of its own: the network layer's own following
  // starts the next request at a moment of its choosing, past the read limit (below).
  void send(const QUrl& url) {
    QNetworkRequest request(url);
    // A redirect that became a GET sends no body, so it names no body's type either.
    for (const auto& [name, value] : request_.headers)
      if (!sentBody_.isEmpty() || method_ != "GET" || name.compare("content-type", Qt::CaseInsensitive) != 0)
        request.setRawHeader(name, value);
    request.setTransferTimeout(request_.timeoutMilliseconds);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    bodyBytes_ = 0;
    body_.clear();
    reply_ = network_.sendCustomRequest(request, method_, sentBody_);
    // Bytes wait in the network layer only up to this much: a fast server cannot fill memory
    // faster than the body is counted and stored. The request starts from the event loop, and a
    // limit set before that start never reaches the layer's reading thread, which then reads a
    // reply without a length as fast as the server sends it, however little of it is taken (944
    // MB waited in one reply with 1 MiB taken). So it is set again from the event loop: after the
    // start, which was queued first, and before the request goes out.
    reply_->setReadBufferSize(kReadBufferBytes);
    QMetaObject::invokeMethod(
        this,
        [this, reply = QPointer<QNetworkReply>(reply_)] {
          if (reply && reply == reply_ && !reported_) reply->setReadBufferSize(kReadBufferBytes);
        },
        Qt::QueuedConnection);
    // By name, not through functors: a reply let go inside its own signal keeps its connections
    // until the network layer's thread frees them, and a functor of ours would then be freed there
    // in an order only Qt's own locks keep, which a race checker cannot see.
    QObject::connect(reply_, SIGNAL(metaDataChanged()), this, SLOT(checkDeclaredLength()));
    QObject::connect(reply_, SIGNAL(readyRead()), this, SLOT(readBody()));
    QObject::connect(reply_, SIGNAL(finished()), this, SLOT(finish()));
  }

  // The status of a reply that sends the request elsewhere (with the address it names).
  bool isRedirect() const {
    if (!reply_) return false;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
  }

  void failTooLarge() {
    fail({TransferError::TooLarge, QStringLiteral("reply larger than %1 bytes").arg(request_.maximumReplyBytes)});
  }

 private slots:
  // A reply that announces more than the cap is refused before its body arrives (a redirect's
  // own body too: it is read, if never kept).
  void checkDeclaredLength() {
    if (reported_ || !reply_) return;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > request_.maximumReplyBytes) failTooLarge();
  }

  void readBody() {
    if (reported_ || !reply_ || !reply_->isOpen()) return;
    char chunk[64 * 1024];
    for (;;) {
      const qint64 n = reply_->read(chunk, sizeof chunk);
      if (n <= 0) break;
      bodyBytes_ += n;
      if (bodyBytes_ > request_.maximumReplyBytes) {
        failTooLarge();
        return;
      }
      if (isRedirect()) continue;  // counted, not kept
      if (request_.bodyDescriptor < 0) {
        body_.append(chunk, n);
        continue;
      }
      for (qint64 written = 0; written < n;) {
        const ssize_t w = ::write(request_.bodyDescriptor, chunk + written, std::size_t(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          fail({TransferError::Network, QStringLiteral("the reply could not be stored: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))});
          return;
        }
        written += w;
      }
    }
  }

 private:
  // Follows a redirect within the first host (scheme, host and port), up to a bound.
  void followRedirect() {
    const QUrl target =
        reply_->url().resolved(reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    const QUrl& from = request_.url;
    const bool sameHost = target.scheme() == from.scheme() &&
                          target.host().compare(from.host(), Qt::CaseInsensitive) == 0 && portOf(target) == portOf(from);
    if (!sameHost || refusalForServiceURL(target)) {
      fail({TransferError::RedirectRefused, QStringLiteral("redirect to another host refused: %1").arg(target.host())});
      return;
    }
    if (++redirects_ > kMaximumRedirects) {
      fail({TransferError::RedirectRefused, QStringLiteral("more than %1 redirects").arg(kMaximumRedirects)});
      return;
    }
    // As browsers do: 303, and 301/302 after a POST, fetch the new address; 307/308 repeat the request.
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool asGet = status == 303 || ((status == 301 || status == 302) && method_ == "POST");
    if (asGet) {
      method_ = "GET";
      sentBody_.clear();
    }
    QNetworkReply* old = reply_;
    reply_ = nullptr;
    old->disconnect(this);
    old->deleteLater();
    send(target);
  }

 private slots:
  void finish() {
    if (reported_ || !reply_) return;
    readBody();
    if (reported_) return;
    if (isRedirect() && reply_->error() == QNetworkReply::NoError) {
      followRedirect();
      return;
    }
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply_->error();
    TransferResult result;
    if (error == QNetworkReply::NoError || (status.isValid() && isHTTPStatusError(error))) {
      result.hasResponse = true;
      result.statusCode = status.isValid() ? status.toInt() : 0;
      result.body = std::move(body_);
      result.bodyBytes = bodyBytes_;
    } else if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
      result.error = TransferError{TransferError::TimedOut, QStringLiteral("the request timed out")};
    } else {
      result.error = TransferError{TransferError::Network, reply_->errorString()};
    }
    report(std::move(result));
  }

 private:
  void fail(TransferError error) {
    TransferResult result;
    result.error = std::move(error);
    report(std::move(result));
  }

  void report(TransferResult result) {
    if (reported_) return;
    reported_ = true;
    body_.clear();
    if (reply_) {
      QNetworkReply* reply = reply_;
      reply_ = nullptr;
      reply->disconnect(this);
      reply->abort();
      reply->deleteLater();
    }
    auto done = std::move(done_);
    if (done) done(std::move(result));
  }

  QNetworkAccessManager& network_;
  URLRequest request_;
  Done done_;
  QNetworkReply* reply_ = nullptr;
  QByteArray method_ = request_.method;
  QByteArray sentBody_ = request_.body;
  int redirects_ = 0;
  QByteArray body_;
  qint64 bodyBytes_ = 0;
  bool reported_ = false;
};

QString lastPathComponent(const QUrl& url) {
  const QString path = url.path();
  return path.mid(path.lastIndexOf(u'/') + 1);
}

// The text re-indented when it is well-formed XML.
std::optional<QString> prettyXML(const QString& text) {
  QXmlStreamReader reader(text);
  QString out;
  QXmlStreamWriter writer(&out);
  writer.setAutoFormatting(true);
  bool any = false;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) any = true;
    if (!reader.hasError()) writer.writeCurrentToken(reader);
  }
  if (reader.hasError() || !any) return std::nullopt;
  return out;
}

}  // namespace

std::optional<QString> refusalForServiceURL(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("no valid service address");
  if (url.scheme() == QStringLiteral("https")) return std::nullopt;
  if (url.scheme() == QStringLiteral("http") && isLoopbackHost(url.host())) return std::nullopt;
  return QStringLiteral("only HTTPS addresses are used: %1").arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
}

namespace {

std::atomic<int> finishingBackgroundWork{0};

TransferResult cancelledAtQuit() {
  TransferResult result;
  result.error = TransferError{TransferError::Cancelled, QStringLiteral("cancelled: the application is quitting")};
  return result;
}

struct BackgroundThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct BackgroundThreads {
  std::mutex mutex;
  std::list<BackgroundThread> threads;
  // A backstop for a process that ends without finishBackgroundWork: still no thread is left.
  ~BackgroundThreads() {
    for (auto& t : threads)
      if (t.thread.joinable()) t.thread.join();
  }
};

BackgroundThreads& backgroundThreads() {
  static BackgroundThreads threads;
  return threads;
}

bool allBackgroundWorkDone() {
  auto& b = backgroundThreads();
  std::lock_guard lock(b.mutex);
  return std::all_of(b.threads.begin(), b.threads.end(), [](const auto& t) { return t.done->load(); });
}

}  // namespace

TransferResult sendSynchronously(const URLRequest& request) {
  if (!QCoreApplication::instance()) {
    TransferResult result;
    result.error = TransferError{TransferError::Network, QStringLiteral("no application event loop")};
    return result;
  }
  if (finishingBackgroundWork.load()) return cancelledAtQuit();
  QNetworkAccessManager network;
  QEventLoop loop;
  std::optional<TransferResult> outcome;
  // Quitting does not wait out a slow server: the transfer is given up.
  QTimer quitWatch;
  QObject::connect(&quitWatch, &QTimer::timeout, &loop, [&] {
    if (!finishingBackgroundWork.load() || outcome) return;
    outcome = cancelledAtQuit();
    loop.quit();
  });
  quitWatch.start(20);
  Transfer transfer(network, request, [&](TransferResult result) {
    if (outcome) return;
    outcome = std::move(result);
    loop.quit();
  });
  transfer.start();
  if (!outcome) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return std::move(*outcome);
}

void startBackgroundWork(std::function<void()> work) {
  auto& b = backgroundThreads();
  std::list<BackgroundThread> ended;
  {
    std::lock_guard lock(b.mutex);
    for (auto it = b.threads.begin(); it != b.threads.end();) {
      const auto next = std::next(it);
      if (it->done->load()) ended.splice(ended.end(), b.threads, it);
      it = next;
    }
    BackgroundThread entry;
    entry.thread = std::thread([work = std::move(work), done = entry.done] {
      work();
      done->store(true);
    });
    b.threads.push_back(std::move(entry));
  }
  for (auto& t : ended) t.thread.join();  // already at their end
}

void finishBackgroundWork() {
  ++finishingBackgroundWork;
  // Some work hands its result to the main queue and waits for it: the queue keeps running.
  vl::dispatch::mainQueue().drainUntil(allBackgroundWorkDone, std::chrono::seconds(30));
  std::list<BackgroundThread> threads;
  {
    auto& b = backgroundThreads();
    std::lock_guard lock(b.mutex);
    threads.swap(b.threads);
  }
  for (auto& t : threads)
    if (t.thread.joinable()) t.thread.join();
  --finishingBackgroundWork;
}

// --- BRVLoader

std::shared_ptr<BRVLoader> BRVLoader::loader() { return std::make_shared<BRVLoader>(); }

BRVLoader::BRVLoader() = default;

BRVLoader::~BRVLoader() {
  delete network_;  // aborts a transfer still running
}

void BRVLoader::loadRequest(const URLRequest& request, bool waitUntilDone) {
  request_ = request;
  attemptLoadingRequest();
  if (!waitUntilDone) return;
  // The delegate may drop the last reference to this loader when the load finishes (a client
  // lets its loader go once it has read the result), so the wait looks at the loader only
  // through a guard that its destruction clears.
  const QPointer<BRVLoader> self(this);
  QEventLoop loop;
  QTimer step;
  QObject::connect(&step, &QTimer::timeout, &loop, [&self, &loop] {
    if (!self || !self->loading_) loop.quit();
  });
  step.start(10);
  while (self && self->loading_) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void BRVLoader::attemptLoadingRequest() {
  ++attempts_;
  loading_ = true;
  error_.reset();
  data_ = QByteArray();
  hasResponse_ = false;
  statusCode_ = 0;
  if (!network_) network_ = new QNetworkAccessManager(this);
  auto* transfer = new Transfer(*network_, request_, [this](TransferResult result) {
    if (current_) current_->deleteLater();
    current_ = nullptr;
    if (result.error) {
      failAttempt(*result.error);
      return;
    }
    hasResponse_ = result.hasResponse;
    statusCode_ = result.statusCode;
    data_ = std::move(result.body);
    loading_ = false;
    if (delegate_) delegate_->loaderDidFinish(*this);
  });
  transfer->setParent(network_);
  transfer->start();
  current_ = transfer;
}

void BRVLoader::failAttempt(TransferError error) {
  error_ = error;
  if (error.code == TransferError::NotPermitted || error.code == TransferError::Cancelled ||
      attempts_ >= maxNumberOfAttempts_) {
    loading_ = false;
    if (delegate_) delegate_->loaderDidFinish(*this);
    return;
  }
  vl::log::printf(vl::log::Level::Info, "%s RE-TRYING: %s", "-[BRVLoader connection:didFailWithError:]",
                  lastPathComponent(request_.url).toUtf8().constData());
  // A new attempt from the event loop: the failed transfer is still unwinding.
  QTimer::singleShot(0, this, [this] {
    if (loading_) attemptLoadingRequest();
  });
}

void BRVLoader::cancel() {
  if (current_) {
    auto* transfer = current_.data();
    current_ = nullptr;
    // Stops the transfer without telling anyone.
    transfer->setParent(nullptr);
    delete transfer;
  }
  data_.reset();
  loading_ = false;
}

// --- BRVWebServiceClient

BRVWebServiceClient::BRVWebServiceClient(QObject* parent) : QObject(parent) {}

BRVWebServiceClient::~BRVWebServiceClient() {
  if (loader_) {
    loader_->setDelegate(nullptr);
    loader_->cancel();
  }
}

void BRVWebServiceClient::setLoader(std::shared_ptr<BRVLoader> loader) {
  if (loader == loader_) return;
  loader_ = std::move(loader);
  if (loader_) loader_->setDelegate(this);
}

QString BRVWebServiceClient::notificationName() const { return className() + QStringLiteral(" notification"); }

void BRVWebServiceClient::loaderDidFinish(BRVLoader& loader) {
  if (loader_.get() != &loader) return;
  auto keep = loader_;  // the hooks may replace the loader
  if (loader.error()) {
    vl::log::printf(vl::log::Level::Warning, "Loader received error: %s",
                    loader.error()->description.toUtf8().constData());
    loadingFailedWithError(*loader.error());
  } else if (const int status = loader.HTTPStatusCode(); status != 200 && status != 201) {
    const QByteArray body = loader.data().value_or(QByteArray());
    QJsonParseError jsonError;
    const auto json = QJsonDocument::fromJson(body, &jsonError);
    if (jsonError.error == QJsonParseError::NoError) {
      vl::log::printf(vl::log::Level::Info, "reply:\n%s", json.toJson().constData());
    } else {
      auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      const QString text = decoder(body);
      if (!decoder.hasError()) {
        const auto xml = prettyXML(text);
        vl::log::printf(vl::log::Level::Info, "reply:\n%s", xml.value_or(text).toUtf8().constData());
      }
    }
    vl::log::printf(vl::log::Level::Warning, "Server returned status code: %ld", long(status));
    HTTPStatusCode_ = status;
    loadingFailedWithStatusCode(status);
  } else {
    HTTPStatusCode_ = status;
    parseLoadedData(loader.data().value_or(QByteArray()));
  }
  if (loader_.get() == &loader) setLoader(nullptr);
  emit finished(notificationName());
}

void BRVWebServiceClient::loadingFailedWithError(const TransferError&) {}
void BRVWebServiceClient::loadingFailedWithStatusCode(int) {}
void BRVWebServiceClient::parseLoadedData(const QByteArray&) {
  throw std::logic_error("-[BRVWebServiceClient parseLoadedData:] is abstract implement it in your subclass!");
}

}  // namespace brv

#include "WebService.moc"
