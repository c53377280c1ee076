/*
 * Runs the news client and its window against a local HTTP server and checks the addresses they
 * build, the unread count they keep and where links go. The client takes the service address from
 * the preferences, which the fixture fills with the server's port before each test. Updates finish
 * asynchronously, so the tests pump events until the client reports back. The server records its
 * requests, which shows whether and with what address the client asked.
 */
#include "ServiceTestSupport.h"

#include <brvtoolkit/News.h>

#include <vlplatform/Log.h>

#include <QTextBrowser>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using brv::BRVNewsServiceClient;
using brv::test::HttpTestServer;
using brv::test::pumpUntil;

// The handler runs on the server's threads and reads the reply mode, hence the atomic. The server
// is declared last, so it is destroyed first and joins its threads while the other members still
// exist.
class NewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brv::setSharedPreferences(preferences);
    preferences->setString(brv::BRVNewsServiceURLKey, server.url(""));
  }
  void TearDown() override { brv::setSharedPreferences(nullptr); }

  // Runs one update and waits for its notification.
  void update(BRVNewsServiceClient& client) {
    std::atomic<bool> updated{false};
    // Connected before the update starts, so that a report arriving at once is not missed.
    auto connection = QObject::connect(&client, &BRVNewsServiceClient::didUpdate, [&] { updated = true; });
    client.updateUnreadCount();
    ASSERT_TRUE(pumpUntil([&] { return updated.load(); }));
    QObject::disconnect(connection);
  }

  std::shared_ptr<brv::MemoryPreferences> preferences = std::make_shared<brv::MemoryPreferences>();
  std::atomic<int> reply{0};  // 0 count 7, 1 not JSON, 2 dropped
  HttpTestServer server{[this](const HttpTestServer::Request& r) {
    if (r.path() == "/news") return HttpTestServer::Response{200, "<h1>Velmora 10.2</h1><a href=\"https://example.org/x\">more</a>", {}};
    HttpTestServer::Response response{200, "{\"unreadCount\": 7}", {}};
    if (reply == 1) response.body = "<html>";
    if (reply == 2) response.drop = true;
    return response;
  }};
};

TEST_F(NewsTest, ChannelsAndAddresses) {
  struct Case {
    QString host, user, channels;
  };
  // Empty channels are left out and "Main" comes first. The & inside a channel is sent as %26,
  // since a bare one would end the value and begin a new query parameter.
  for (const Case& c : {Case{"", "", "Main"}, Case{"Ableton", "", "Main,Ableton"}, Case{"Ableton", "beta&x", "Main,Ableton,beta%26x"}}) {
    BRVNewsServiceClient client(preferences);
    client.setHostChannel(c.host);
    client.setUserChannel(c.user);
    EXPECT_EQ(client.feedURL().toString(QUrl::FullyEncoded).toStdString(),
              server.url("/news?theme=BRV&channels=") + c.channels.toStdString());
    EXPECT_EQ(client.unreadCountURL().toString(QUrl::FullyEncoded).toStdString(),
              server.url("/api/news/unreadcount?channels=") + c.channels.toStdString());
  }
  // Without a service address there is no partial URL, just an empty one.
  preferences->remove(brv::BRVNewsServiceURLKey);
  EXPECT_TRUE(BRVNewsServiceClient(preferences).feedURL().isEmpty());
}

TEST_F(NewsTest, UnreadCountRules) {
  BRVNewsServiceClient client(preferences);
  // A count left from before, which shows that the update clears it and does not merely find 0.
  preferences->setInteger(brv::BRVNewsServiceUnreadCountKey, 3);
  update(client);  // no user channel
  EXPECT_EQ(client.unreadItemCount(), 0);
  // Without a user channel the client still reports an update, but asks the server nothing.
  EXPECT_TRUE(server.requests().empty());

  client.setUserChannel("beta");
  update(client);
  EXPECT_EQ(client.unreadItemCount(), 7);
  EXPECT_EQ(server.requests().back().target, "/api/news/unreadcount?channels=Main,beta");

  // A dropped connection says nothing about the news, so the last known 7 is kept. An answer that
  // arrives but cannot be read, as below, sets the count to 0.
  reply = 2;  // unreachable: the count stays
  update(client);
  EXPECT_EQ(client.unreadItemCount(), 7);

  reply = 1;  // not JSON: 0
  update(client);
  EXPECT_EQ(client.unreadItemCount(), 0);
}

TEST_F(NewsTest, WindowShowsThePageAndSendsOtherLinksToTheBrowser) {
  brv::test::serviceApplication();
  auto& client = BRVNewsServiceClient::sharedClient();
  client.setUserChannel("beta");
  brv::BRVNewsWindowController controller(client);
  std::vector<QUrl> opened;
  // Takes the place of the real browser, so the test only collects the addresses.
  controller.setExternalOpener([&](const QUrl& url) { opened.push_back(url); });
  std::atomic<bool> updated{false};
  QObject::connect(&client, &BRVNewsServiceClient::didUpdate, [&] { updated = true; });
  controller.setNewsURL(client.feedURL());
  controller.showWindow();
  // Two things finish independently, the page and the unread count, so both are awaited.
  ASSERT_TRUE(pumpUntil([&] { return !controller.isLoading() && updated.load(); }));
  EXPECT_TRUE(controller.webView()->toPlainText().contains("Velmora 10.2"));
  EXPECT_EQ(controller.webView()->contextMenuPolicy(), Qt::NoContextMenu);
  // Emits the signal a click would cause, which spares finding the link's position on the page.
  emit controller.webView()->anchorClicked(QUrl("https://example.org/x"));
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://example.org/x")});
  // The shared client outlives this test, so its channel is cleared for whoever uses it next.
  client.setUserChannel({});
}

}  // namespace
