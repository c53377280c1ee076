/*
 * Runs the analytics client and its on-disk queue against a local HTTP server that the fixture
 * owns, and judges the result by the requests that arrived and the records left in the file. A hit
 * goes from logEvent to the server, and a failed transfer puts its text into the queue, which
 * sendQueuedAnalytics later empties. Clients made in one test share the fixture's preferences, so
 * the address, the consent switch and the client identifier carry over from one to the next.
 * Sending can run in the background, so a test waits with waitUntilSent or sendQueued before it
 * looks at the outcome.
 */
#include "ServiceTestSupport.h"
#include "ToolkitTestSupport.h"

#include <brvtoolkit/Analytics.h>
#include <brvtoolkit/QueueFile.h>

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <QLocale>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace {

using brv::BRVGoogleAnalyticsClient;
using brv::test::HttpTestServer;
using namespace std::chrono_literals;

// Each test gets its own data folder and preferences pointing at its own server.
class AnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument overwrites a value inherited from the environment, so a queue left in the
    // user's own data folder stays out of the test.
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    preferences->setString(brv::BRVAnalyticsServiceURLKey, server.url(""));
    preferences->setBoolean(brv::BRVCollectDataEnabledKey, true);
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  // The values are fixed because the hit body test spells them out in full. Consent is held in the
  // preferences and setEnabled acts on this one client, so a test can turn off either by itself.
  std::unique_ptr<BRVGoogleAnalyticsClient> client() {
    auto c = std::make_unique<BRVGoogleAnalyticsClient>(preferences);
    c->setTrackingID("UA-71926350-2");
    c->setApplicationName("Velmora");
    c->setApplicationVersion("10.1.0.1247");
    c->setScreenResolution("1920x1080");
    c->setUserLanguage("en-US");
    c->setEnabled(true);
    return c;
  }

  std::string queuePath() const { return *BRVGoogleAnalyticsClient::analyticsQueueURL(); }

  // Writes the file directly and without a client, which lets a test choose dates in the past and
  // texts that no client would produce. The text is stored as raw bytes, so it need not be valid
  // UTF-8.
  void queueRecords(const std::vector<std::pair<std::string, brv::Date>>& hits) {
    vl::plist::Array records;
    for (const auto& [text, date] : hits) {
      vl::plist::Dictionary record;
      record["parameters"] = vl::plist::Data(text.begin(), text.end());
      record["date"] = vl::plist::Date{brv::UTCDateString(date)};
      records.emplace_back(std::move(record));
    }
    // A failed ASSERT leaves this helper but not the test that called it, so the test's later
    // checks would then fail too.
    ASSERT_TRUE(brv::writeQueueFile(queuePath(), records));
  }

  // Gives the texts in file order, which the tests on queue order rely on. A record without
  // "parameters" data is passed over, so the count can be lower than the number of records.
  std::vector<std::string> queuedTexts() const {
    std::vector<std::string> texts;
    for (const auto& record : brv::readQueueFile(queuePath()))
      if (const auto* p = record.find("parameters"); p && p->data()) texts.emplace_back(p->data()->begin(), p->data()->end());
    return texts;
  }

  // Completion is reported through a callback, so the flag is atomic and the test polls it for up
  // to 20 seconds. Without the wait, checks on the server's requests would race the transfer.
  void sendQueued() {
    std::atomic<bool> done{false};
    BRVGoogleAnalyticsClient::sendQueuedAnalytics(preferences, [&] { done = true; });
    ASSERT_TRUE(brv::test::pumpUntil([&] { return done.load(); }, 20s));
  }

  brv::test::TempFolder folder;
  // Answers 200 until a test replaces the handler. Members are built before SetUp runs, so the
  // server's address is known when it is written to the preferences.
  HttpTestServer server{[](const HttpTestServer::Request&) { return HttpTestServer::Response{200, "GIF89a", {}}; }};
  std::shared_ptr<brv::MemoryPreferences> preferences = std::make_shared<brv::MemoryPreferences>();
};

// The user's language went out without its region for most users ("en" for en_US).
TEST(AnalyticsLanguage, TheUserLanguageNamesTheLocalesLanguageAndRegion) {
  EXPECT_EQ(BRVGoogleAnalyticsClient::userLanguageOf(QLocale(QStringLiteral("en_US"))), "en-US");
  EXPECT_EQ(BRVGoogleAnalyticsClient::userLanguageOf(QLocale(QStringLiteral("de_DE"))), "de-DE");
  EXPECT_EQ(BRVGoogleAnalyticsClient::userLanguageOf(QLocale(QStringLiteral("en_GB"))), "en-GB");
  // The C locale stands for no particular country, so the expected value is Qt's own BCP 47 name
  // for it and not a fixed pair.
  EXPECT_EQ(BRVGoogleAnalyticsClient::userLanguageOf(QLocale::c()), QLocale::c().bcp47Name().toStdString());
}

TEST_F(AnalyticsTest, HitBodyHasItsFieldsInOrderWithEachValueEscaped) {
  auto c = client();
  // Sizes are rounded to the nearest whole number: 1024.4 gives 1024 and 700.6 gives 701, hence
  // vp=1024x701 below. Cutting off the fraction would give 700.
  c->setMainWindowSize([] { return std::optional<std::pair<double, double>>({1024.4, 700.6}); });
  const std::string id = c->clientID();
  // The last argument is false, so the call may return before the hit is out, and waitUntilSent
  // has to come before the requests are read.
  c->logEvent(BRVGoogleAnalyticsClient::Event, {{"ec", "Process"}, {"ea", "a&b=c d"}, {"ev", "3"}}, true, false);
  c->waitUntilSent();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/collect");
  EXPECT_EQ(requests[0].headers.at("user-agent"), brv::analyticsUserAgent());
  EXPECT_NE(brv::analyticsUserAgent().find(" (Linux) AnalyticsReportingClient/1.0"), std::string::npos);
  // The event's own parameters come last and in the order given (ec, ea, ev), not sorted by name.
  // In "a&b=c d" the ampersand, equals sign and space become %26, %3D and %20; left bare, the
  // first two would start a new field.
  EXPECT_EQ(requests[0].body, "v=1&tid=UA-71926350-2&cid=" + id +
                                  "&t=event&an=Velmora&av=10.1.0.1247&sr=1920x1080&ul=en-US&ni=1&vp=1024x701"
                                  "&ec=Process&ea=a%26b%3Dc%20d&ev=3");
  EXPECT_TRUE(queuedTexts().empty());
}

TEST_F(AnalyticsTest, HitTypeNames) {
  // The type 9 lies past the last name, at 7, and still gives "timing".
  const std::vector<std::pair<unsigned, std::string>> table = {
      {0, "pageview"}, {1, "appview"}, {2, "event"},  {3, "transaction"}, {4, "item"},
      {5, "social"},   {6, "exception"}, {7, "timing"}, {9, "timing"}};
  auto c = client();
  for (const auto& [type, name] : table) {
    const std::string text = c->hitText(type, {}, false).toStdString();
    // The ampersand after the name makes the whole value match, so a longer name with the same
    // beginning would not pass.
    EXPECT_NE(text.find("&t=" + name + "&"), std::string::npos) << type;
  }
}

TEST_F(AnalyticsTest, NothingIsSentWithoutSwitchTrackingIDOrAddress) {
  vl::log::Capture capture;
  // Removing the address changes the preferences shared by all three rounds, so it comes last; the
  // other two changes touch just that round's client.
  for (int variant = 0; variant < 3; ++variant) {
    auto c = client();
    if (variant == 0) c->setEnabled(false);
    if (variant == 1) c->setTrackingID("");
    if (variant == 2) preferences->remove(brv::BRVAnalyticsServiceURLKey);
    // Tries both ways of sending, first the one that waits and then the one in the background.
    c->logEvent(BRVGoogleAnalyticsClient::AppView, {{"sc", "start"}}, false, true);
    c->logEvent(BRVGoogleAnalyticsClient::AppView, {{"sc", "start"}});
    c->waitUntilSent();
  }
  EXPECT_TRUE(server.requests().empty());
  // A hit held back by a missing setting is dropped and not kept for later.
  EXPECT_TRUE(queuedTexts().empty());
}

TEST_F(AnalyticsTest, FailedTransferQueuesTheHitButAnErrorStatusDoesNot) {
  // A reply with status 500 still means that the hit reached the server, so nothing is queued. The
  // queue is for transfers that got no reply, as with the dropped connection further down.
  server.setHandler([](const HttpTestServer::Request&) { return HttpTestServer::Response{500, "no", {}}; });
  auto c = client();
  c->logEvent(BRVGoogleAnalyticsClient::AppView, {{"sc", "start"}}, false, true);
  EXPECT_TRUE(queuedTexts().empty());

  server.setHandler([](const HttpTestServer::Request&) {
    HttpTestServer::Response r;
    r.drop = true;
    return r;
  });
  c->logEvent(BRVGoogleAnalyticsClient::AppView, {{"sc", "end"}}, false, true);
  const auto queued = queuedTexts();
  ASSERT_EQ(queued.size(), 1u);
  // The queued text is the plain hit without a qt field; the queue time is added when the hit is
  // sent again.
  EXPECT_EQ(queued[0], c->hitText(BRVGoogleAnalyticsClient::AppView, {{"sc", "end"}}, false).toStdString());
}

TEST_F(AnalyticsTest, QueuedHitsCarryTheirQueueTime) {
  const auto now = std::chrono::system_clock::now();
  // Queue time is in milliseconds, so a hit dated 5 seconds back should carry about 5000; the
  // range of 4900 to 8000 leaves room for rounding and a slow machine. The hit dated now goes out
  // unchanged. The third already has qt=77, which must give way to the real time.
  queueRecords({{"v=1&t=appview&sc=start", now - 5s},
                {"v=1&t=appview&sc=end", now},
                {"v=1&t=exception&qt=77&exd=Crash&exf=1", now - 5s}});
  sendQueued();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  auto queueTime = [](const std::string& body, const std::string& prefix) {
    EXPECT_EQ(body.rfind(prefix, 0), 0u) << body;
    // stol stops at the first character that is not a digit, so fields after qt do no harm.
    return std::stol(body.substr(prefix.size()));
  };
  const long first = queueTime(requests[0].body, "v=1&t=appview&sc=start&qt=");
  EXPECT_GE(first, 4900);
  EXPECT_LT(first, 8000);
  EXPECT_EQ(requests[1].body, "v=1&t=appview&sc=end");
  const long third = queueTime(requests[2].body, "v=1&t=exception&qt=");
  EXPECT_GE(third, 4900);
  // Once all hits are sent the file itself is gone, not merely empty.
  EXPECT_FALSE(std::filesystem::exists(queuePath()));
}

TEST_F(AnalyticsTest, AFailedResendKeepsTheRestBehindHitsQueuedMeanwhile) {
  const auto now = std::chrono::system_clock::now();
  queueRecords({{"v=1&n=1", now}, {"v=1&n=2", now}, {"v=1&n=3", now}, {"v=1&n=4", now}, {"v=1&n=5", now}});
  const std::string path = queuePath();
  std::atomic<bool> liveQueued{false};
  // Hits 1 and 2 are accepted. Hit 3 is dropped, which ends the run, so 4 and 5 are not tried. The
  // live hit is written to the file while hit 3 is in flight, so the re-send must not write back
  // the list as it stood at the start.
  server.setHandler([&](const HttpTestServer::Request& r) {
    HttpTestServer::Response response{200, "ok", {}};
    // (The transfer may try a dropped connection once more.)
    if (r.body == "v=1&n=3" && !liveQueued.exchange(true)) {
      // A live hit fails while the re-send runs.
      brv::updateQueueFile(path, [](vl::plist::Array& records) {
        vl::plist::Dictionary record;
        const std::string text = "v=1&live=1";
        record["parameters"] = vl::plist::Data(text.begin(), text.end());
        records.emplace_back(std::move(record));
      });
    }
    // Applies to every attempt at hit 3, since a second try that succeeded would let the run go
    // on.
    if (r.body == "v=1&n=3") response.drop = true;
    return response;
  });
  sendQueued();
  // Checks the bodies and not their number, because hit 3 may arrive twice.
  for (const auto& r : server.requests()) EXPECT_TRUE(r.body == "v=1&n=1" || r.body == "v=1&n=2" || r.body == "v=1&n=3");
  EXPECT_EQ(queuedTexts(), (std::vector<std::string>{"v=1&live=1", "v=1&n=3", "v=1&n=4", "v=1&n=5"}));
}

TEST_F(AnalyticsTest, QueueWaitsWithoutConsentAndDropsUnreadableRecords) {
  const auto now = std::chrono::system_clock::now();
  // An empty text, two bytes that are not valid UTF-8, and one good hit. Without consent all three
  // stay in the file; with it, the good one alone reaches the server.
  queueRecords({{"", now}, {"\xff\xfe", now}, {"v=1&ok=1", now}});
  preferences->setBoolean(brv::BRVCollectDataEnabledKey, false);
  sendQueued();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(queuedTexts().size(), 3u);

  preferences->setBoolean(brv::BRVCollectDataEnabledKey, true);
  vl::log::Capture capture;
  sendQueued();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "v=1&ok=1");
  EXPECT_TRUE(capture.contains("failed to deserialize analytics object"));
}

TEST_F(AnalyticsTest, QueueKeepsTheNewestThousandAndIgnoresOversizedFiles) {
  server.setHandler([](const HttpTestServer::Request&) {
    HttpTestServer::Response r;
    r.drop = true;
    return r;
  });
  const auto now = std::chrono::system_clock::now();
  std::vector<std::pair<std::string, brv::Date>> hits;
  // The queue starts full with hits 0 to 999. The failed live hit would make 1001, so the oldest,
  // n=0, is dropped and n=1 moves to the front.
  for (int i = 0; i < 1000; ++i) hits.emplace_back("v=1&n=" + std::to_string(i), now);
  queueRecords(hits);
  auto c = client();
  c->logEvent(BRVGoogleAnalyticsClient::AppView, {{"sc", "start"}}, false, true);
  auto queued = queuedTexts();
  ASSERT_EQ(queued.size(), 1000u);
  EXPECT_EQ(queued.front(), "v=1&n=1");

  // One byte over the limit is enough for the file to count as holding no records.
  std::ofstream(queuePath(), std::ios::trunc) << std::string(brv::kMaximumQueueFileBytes + 1, ' ');
  EXPECT_TRUE(brv::readQueueFile(queuePath()).empty());
}

TEST_F(AnalyticsTest, ClientIdentifierIsMadeOnceAndKept) {
  const std::string first = client()->clientID();
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(QString::fromStdString(first).toUpper().toStdString(), first);
  EXPECT_EQ(preferences->text(brv::BRVAnalyticsUserID), first);
  // A second client with the same preferences has to find the stored identifier and not make a new
  // one.
  EXPECT_EQ(client()->clientID(), first);
}

}  // namespace
