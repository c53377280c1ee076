#include "ServiceTestSupport.h"
#include "ToolkitTestSupport.h"

#include "LiveHeap.h"

#include <brvtoolkit/WebService.h>

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using brv::test::HttpTestServer;
using brv::test::pumpUntil;

QUrl qurl(const std::string& text) { return QUrl(QString::fromStdString(text)); }

class RecordingClient : public brv::BRVWebServiceClient {
 public:
  std::vector<std::string> calls;
  std::optional<brv::TransferError> error;
  QByteArray parsed;

 protected:
  void loadingFailedWithError(const brv::TransferError& e) override {
    calls.push_back("error");
    error = e;
  }
  void loadingFailedWithStatusCode(int status) override { calls.push_back("status " + std::to_string(status)); }
  void parseLoadedData(const QByteArray& data) override {
    calls.push_back("parse");
    parsed = data;
  }
  QString className() const override { return QStringLiteral("RecordingClient"); }
};

// Loads through the client and runs events until the client is idle again.
void load(RecordingClient& client, const brv::URLRequest& request, unsigned attempts = 1) {
  auto loader = brv::BRVLoader::loader();
  loader->setMaxNumberOfAttempts(attempts);
  client.setLoader(loader);
  client.loader()->loadRequest(request, false);
  ASSERT_TRUE(pumpUntil([&] { return !client.isLoading(); }));
}

std::size_t countLines(const vl::log::Capture& capture, std::string_view fragment) {
  const auto lines = capture.lines();
  return std::size_t(std::count_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

TEST(BRVLoader, FailedTransfersAreRetriedUpToTheAttemptCount) {
  struct Case {
    unsigned attempts;
    std::size_t retryLines;
  };
  for (const Case c : {Case{1, 0}, Case{3, 2}}) {
    vl::log::Capture capture;
    RecordingClient client;
    brv::URLRequest request;
    request.url = qurl("http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/api/collect");
    load(client, request, c.attempts);
    EXPECT_EQ(client.calls, std::vector<std::string>{"error"}) << c.attempts;
    EXPECT_EQ(countLines(capture, "-[BRVLoader connection:didFailWithError:] RE-TRYING: collect"), c.retryLines);
    EXPECT_EQ(countLines(capture, "Loader received error: "), 1u) << c.attempts;  // once, after the last attempt
  }
}

TEST(BRVLoader, StatusDecidesTheHookAndErrorStatusesAreNotRetried) {
  struct Case {
    int status;
    std::string call;
  };
  for (const Case& c : {Case{200, "parse"}, Case{201, "parse"}, Case{204, "status 204"}, Case{500, "status 500"}}) {
    HttpTestServer server([&](const HttpTestServer::Request&) {
      HttpTestServer::Response r;
      r.status = c.status;
      if (c.status != 204) r.body = "{\"ok\":1}";
      return r;
    });
    RecordingClient client;
    brv::URLRequest request;
    request.url = qurl(server.url("/x"));
    vl::log::Capture capture;
    load(client, request, 3);
    EXPECT_EQ(client.calls, std::vector<std::string>{c.call});
    EXPECT_EQ(countLines(capture, "Server returned status code: " + std::to_string(c.status)), c.call == "parse" ? 0u : 1u)
        << c.status;
    EXPECT_EQ(client.HTTPStatusCode(), c.status);
    EXPECT_EQ(server.requests().size(), 1u) << c.status;
    if (c.call == "parse") { EXPECT_EQ(client.parsed, QByteArray("{\"ok\":1}")); }
  }
}

TEST(BRVLoader, ObserversSeeTheFinalStateAfterTheHook) {
  HttpTestServer server([](const HttpTestServer::Request&) { return HttpTestServer::Response{500, "oops", {}}; });
  RecordingClient client;
  std::vector<std::string> seen;
  QObject::connect(&client, &brv::BRVWebServiceClient::finished, [&](const QString& name) {
    seen.push_back(name.toStdString() + (client.isLoading() ? " loading " : " idle ") +
                   std::to_string(client.HTTPStatusCode()) + " after " + std::to_string(client.calls.size()));
  });
  brv::URLRequest request;
  request.url = qurl(server.url("/x"));
  load(client, request);
  EXPECT_EQ(seen, std::vector<std::string>{"RecordingClient notification idle 500 after 1"});

  // A transfer error keeps the earlier status.
  request.url = qurl("http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "/");
  load(client, request);
  EXPECT_EQ(client.HTTPStatusCode(), 500);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(BRVLoader, AReplacedLoaderChangesNothing) {
  HttpTestServer server([](const HttpTestServer::Request&) { return HttpTestServer::Response{200, "{}", {}}; });
  RecordingClient client;
  int notifications = 0;
  QObject::connect(&client, &brv::BRVWebServiceClient::finished, [&] { ++notifications; });
  auto first = brv::BRVLoader::loader();
  client.setLoader(first);
  brv::URLRequest request;
  request.url = qurl(server.url("/a"));
  first->loadRequest(request, false);
  auto second = brv::BRVLoader::loader();
  client.setLoader(second);
  ASSERT_TRUE(pumpUntil([&] { return !first->isLoading(); }));
  // The old loader still names the client as its delegate, but the client ignores it.
  EXPECT_TRUE(client.calls.empty());
  EXPECT_EQ(notifications, 0);
  EXPECT_TRUE(client.isLoading());
}

TEST(BRVLoader, CancelLeavesTheDelegateUninformed) {
  HttpTestServer server([](const HttpTestServer::Request&) {
    HttpTestServer::Response r;
    r.stall = true;
    return r;
  });
  RecordingClient client;
  auto loader = brv::BRVLoader::loader();
  client.setLoader(loader);
  brv::URLRequest request;
  request.url = qurl(server.url("/slow"));
  loader->loadRequest(request, false);
  ASSERT_TRUE(pumpUntil([&] { return !server.requests().empty(); }));
  loader->cancel();
  EXPECT_FALSE(loader->isLoading());
  EXPECT_FALSE(loader->data().has_value());
  brv::test::pumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(client.calls.empty());
}

// The client lets its loader go as soon as it has the result, which frees the loader while the
// wait is still running in it: the wait must end without touching the freed loader (the
// sanitizer build catches any read of it).
TEST(BRVLoader, WaitUntilDoneReturnsWithTheResult) {
  HttpTestServer server([](const HttpTestServer::Request&) { return HttpTestServer::Response{201, "made", {}}; });
  brv::test::serviceApplication();
  RecordingClient client;
  client.setLoader(brv::BRVLoader::loader());
  brv::URLRequest request;
  request.url = qurl(server.url("/w"));
  const std::weak_ptr<brv::BRVLoader> loader = client.loader();
  client.loader()->loadRequest(request, true);
  EXPECT_TRUE(loader.expired());
  EXPECT_FALSE(client.isLoading());
  EXPECT_EQ(client.parsed, QByteArray("made"));
}

// Outside replies and addresses that a transfer refuses: each ends as a transfer error and
// keeps nothing of the reply.
TEST(Transfer, RefusesUnsafeAddressesRedirectsAndReplies) {
  HttpTestServer server([](const HttpTestServer::Request& r) {
    HttpTestServer::Response response;
    if (r.path() == "/elsewhere") response = {302, "", {{"Location", "http://127.0.0.2:1/x"}}};
    else if (r.path() == "/moved") response = {301, "", {{"Location", "/landed"}}};
    else if (r.path() == "/landed") response = {200, "here", {}};
    else if (r.path() == "/huge") response = {200, std::string(64 * 1024, 'x'), {}, false, false, 64};
    else if (r.path() == "/stall") response.stall = true;
    else if (r.path() == "/loop") response = {302, "", {{"Location", "/loop"}}};
    else if (r.path() == "/endless-redirect") {
      response = {301, std::string(64 * 1024, 'r'), {{"Location", "/landed"}}};
      response.chunked = true;
      response.repeatBody = 1024;
    }
    return response;
  });
  brv::test::serviceApplication();
  struct Case {
    std::string url;
    std::optional<brv::TransferError::Code> error;
    QByteArray body;
  };
  const std::vector<Case> cases = {
      {"http://example.com/collect", brv::TransferError::NotPermitted, {}},
      {"ftp://127.0.0.1/x", brv::TransferError::NotPermitted, {}},
      {server.url("/elsewhere"), brv::TransferError::RedirectRefused, {}},
      {server.url("/huge"), brv::TransferError::TooLarge, {}},
      {server.url("/stall"), brv::TransferError::TimedOut, {}},
      {server.url("/moved"), std::nullopt, "here"},
      {server.url("/loop"), brv::TransferError::RedirectRefused, {}},
      {server.url("/endless-redirect"), brv::TransferError::TooLarge, {}},
  };
  for (const auto& c : cases) {
    brv::URLRequest request;
    request.url = qurl(c.url);
    request.timeoutMilliseconds = 500;
    const auto result = brv::sendSynchronously(request);
    ASSERT_EQ(result.error.has_value(), c.error.has_value()) << c.url;
    if (c.error) {
      EXPECT_EQ(result.error->code, *c.error) << c.url;
      EXPECT_TRUE(result.body.isEmpty());
      EXPECT_FALSE(result.delivered());
    } else {
      EXPECT_TRUE(result.delivered());
      EXPECT_EQ(result.body, c.body);
    }
  }
  for (const auto& r : server.requests()) EXPECT_NE(r.path(), "/x");
}

// A server that sends a byte now and then never trips the inactivity time-out: the deadline
// for the whole transfer ends it.
TEST(Transfer, ADribbledReplyEndsAtTheDeadline) {
  HttpTestServer server([](const HttpTestServer::Request&) {
    HttpTestServer::Response response{200, std::string(200, 'x'), {}};
    response.dribble = std::chrono::milliseconds(50);
    return response;
  });
  brv::test::serviceApplication();
  brv::URLRequest request;
  request.url = qurl(server.url("/slow"));
  request.timeoutMilliseconds = 2000;
  request.deadlineMilliseconds = 600;
  const auto result = brv::sendSynchronously(request);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, brv::TransferError::TimedOut);
  EXPECT_FALSE(result.delivered());
  server.stop();
}

// The live heap's highest value while it runs, sampled every millisecond on a thread of its own.
class LiveHeapPeak {
 public:
  LiveHeapPeak() : start_(vl::test::liveHeapBytes()), peak_(start_) {
    sampler_ = std::thread([this] {
      while (!done_) {
        const std::size_t now = vl::test::liveHeapBytes();
        if (now > peak_) peak_ = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~LiveHeapPeak() { stop(); }
  void stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  // How far above its starting value the heap went, in MiB.
  std::size_t riseMiB() const { return (peak_.load() > start_ ? peak_.load() - start_ : 0) >> 20; }

 private:
  std::size_t start_;
  std::atomic<std::size_t> peak_;
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

// A body written to a file as it arrives: counted against the cap byte by byte, never held in
// memory, whether the server announces its length or not.
TEST(Transfer, ABodyStreamedToAFileIsCountedNotHeld) {
  const std::string block(64 * 1024, 'v');
  HttpTestServer server([&](const HttpTestServer::Request& r) {
    HttpTestServer::Response response{200, block, {}};
    response.repeatBody = r.path() == "/small" ? 48 : 768;  // 3 MiB or 48 MiB
    response.announceLength = r.path() != "/unannounced";
    return response;
  });
  brv::test::serviceApplication();
  brv::test::TempFolder folder;
  const std::string file = (folder.path() / "body").string();

  for (const std::string path : {"/unannounced", "/announced"}) {
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(sink, 0);
    LiveHeapPeak heap;
    brv::URLRequest request;
    request.url = qurl(server.url(path));
    request.maximumReplyBytes = 32 << 20;
    request.bodyDescriptor = sink;
    const auto result = brv::sendSynchronously(request);
    heap.stop();
    ::close(sink);
    ASSERT_TRUE(result.error) << path;
    EXPECT_EQ(result.error->code, brv::TransferError::TooLarge) << path;
    // Holding the refused 32 MiB would have raised the live heap by at least that much.
    EXPECT_LT(heap.riseMiB(), 16u) << path;
  }

  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  brv::URLRequest request;
  request.url = qurl(server.url("/small"));
  request.maximumReplyBytes = 4 << 20;
  request.bodyDescriptor = fd;
  const auto result = brv::sendSynchronously(request);
  ::close(fd);
  ASSERT_TRUE(result.delivered());
  EXPECT_TRUE(result.body.isEmpty());
  EXPECT_EQ(result.bodyBytes, qint64(48 * block.size()));
  EXPECT_EQ(std::filesystem::file_size(file), 48 * block.size());
}

// A reply in chunks, without a length, that does not end (for the test, 1 GiB): the cap must end
// it as the bytes arrive. What the server could hand over before the connection closed is what the
// client took from the socket, held or counted: it may pass the cap by the sockets' and the
// network layer's buffers, never by the rest of the reply. Counted this way, and by the live heap,
// the measure holds under the sanitizers too. The network layer used to read on without limit (its
// read limit was set before the request started, and never reached it): with a 1 MiB cap up to
// 450 MB left the server, and an archive capped at 64 MiB took the whole GiB, 1.8 GB held at once.
TEST(Transfer, AnEndlessChunkedReplyEndsAtTheCapAsItArrives) {
  struct Case {
    const char* name;
    std::string path;
    std::size_t chunk;
    qint64 cap;
    bool toFile;
    bool chunked = true;
  };
  const std::size_t total = std::size_t(1) << 30;
  const std::size_t slack = 32u << 20;
  brv::test::serviceApplication();
  for (const Case& c : {Case{"a service reply in 64 KiB chunks", "/endless", 64u << 10, 1 << 20, false},
                        Case{"a service reply in 100-byte chunks", "/endless", 100, 1 << 20, false},
                        Case{"an archive streamed to disk in 1 MiB chunks", "/endless", 1u << 20, 64 << 20, true},
                        Case{"an archive after a redirect", "/moved", 1u << 20, 64 << 20, true},
                        Case{"a reply that ends with its connection", "/endless", 64u << 10, 1 << 20, false, false}}) {
    HttpTestServer server([&](const HttpTestServer::Request& r) {
      if (r.path() == "/moved") return HttpTestServer::Response{301, "", {{"Location", "/endless"}}};
      HttpTestServer::Response response{200, std::string(c.chunk, 'e'), {}};
      response.chunked = c.chunked;
      response.announceLength = false;
      response.repeatBody = total / c.chunk;
      return response;
    });
    const int sink = c.toFile ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    brv::URLRequest request;
    request.url = qurl(server.url(c.path));
    request.maximumReplyBytes = c.cap;
    request.bodyDescriptor = sink;
    request.deadlineMilliseconds = 60000;
    LiveHeapPeak heap;
    const auto result = brv::sendSynchronously(request);
    heap.stop();
    if (sink >= 0) ::close(sink);
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(result.error->code, brv::TransferError::TooLarge) << c.name << ": " << result.error->description.toStdString();
    server.stop();
    EXPECT_LT(server.sentBodyBytes(), std::size_t(c.cap) + slack) << c.name;
    EXPECT_LT(heap.riseMiB(), 32u) << c.name;
  }
}

}  // namespace

namespace {

// Sends were started on detached threads that waited out a slow server for up to a minute, on
// into the end of the application object and the process-wide state. Quitting now gives up the
// transfer and joins the thread.
TEST(BackgroundWork, FinishingCancelsATransferToASilentServerAndJoinsItsThread) {
  HttpTestServer server([](const HttpTestServer::Request&) {
    HttpTestServer::Response response;
    response.stall = true;  // never answers
    return response;
  });
  std::atomic<bool> sent{false};
  std::atomic<bool> ended{false};
  std::optional<brv::TransferResult> outcome;
  brv::startBackgroundWork([&] {
    brv::URLRequest request;
    request.url = qurl(server.url("/api/collect"));
    request.timeoutMilliseconds = 600000;  // far beyond any test: only quitting ends it
    sent = true;
    outcome = brv::sendSynchronously(request);
    ended = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return sent.load() && !server.requests().empty(); }));
  brv::finishBackgroundWork();
  // Returned only with the thread joined: its last step is visible here.
  ASSERT_TRUE(ended.load());
  ASSERT_TRUE(outcome && outcome->error);
  EXPECT_EQ(outcome->error->code, brv::TransferError::Cancelled);
  server.stop();

  // Work started afterwards runs as usual.
  std::atomic<bool> later{false};
  brv::startBackgroundWork([&] { later = true; });
  brv::finishBackgroundWork();
  EXPECT_TRUE(later.load());
}

}  // namespace
