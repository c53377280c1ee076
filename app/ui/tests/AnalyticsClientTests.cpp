/*
 * Runs the analytics client against a local HTTP server and compares the bodies it receives.
 * client() stands for one launch: it builds a client on the fixture's preferences and waits for
 * the hits of the start. sent() then gives what arrived since its last call, so a test acts, asks
 * and compares. Preferences and the count of seen requests belong to the fixture, so a second
 * client in the same test behaves as the next launch. The last test uses no server and checks how
 * preferences read and write through the user defaults file.
 */
#include "ServiceTestSupport.h"
#include "ToolkitTestSupport.h"

#include <vlui/AnalyticsClient.h>
#include <vlui/WebServices.h>

#include <vlpipeline/UserDefaults.h>

#include <brvtoolkit/QueueFile.h>

#include <gtest/gtest.h>

#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <random>

namespace {

using brv::test::HttpTestServer;
using vl::ui::BRVVLAnalyticsClient;
using namespace std::chrono_literals;

class AnalyticsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so afterwards `pattern` holds the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-analytics-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    data = pattern;
    // Set before a client is made, so that whatever it keeps under the user's data folder lands in
    // this test's own.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    preferences->setString(brv::BRVAnalyticsServiceURLKey, server.url(""));
    preferences->setBoolean(brv::BRVCollectDataEnabledKey, true);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(data);
  }

  std::unique_ptr<BRVVLAnalyticsClient> client() {
    BRVVLAnalyticsClient::Services services;
    services.preferences = preferences;
    services.sender = std::make_unique<brv::BRVGoogleAnalyticsClient>(preferences);
    services.sender->setApplicationVersion("10.1.0.1247");
    services.sender->setScreenResolution("1920x1080");
    services.sender->setUserLanguage("en-US");
    // Looks at `crash` when asked, so a test sets it before calling client().
    services.recentCrashReport = [this] { return crash; };
    auto c = std::make_unique<BRVVLAnalyticsClient>(std::move(services));
    vl::dispatch::mainQueue().drain();  // the crash check queued at creation
    c->googleAnalytics().waitUntilSent();
    return c;
  }

  // The hits sent since the last call, each cut after its common head.
  std::vector<std::string> sent(BRVVLAnalyticsClient& c) {
    // Hits go out in the background; without this wait the list below could lack the latest ones.
    c.googleAnalytics().waitUntilSent();
    std::vector<std::string> hits;
    const auto requests = server.requests();
    for (std::size_t i = seen; i < requests.size(); ++i) {
      const std::string& body = requests[i].body;
      // Takes the text between "&t=" (3 characters) and "&an=", then what follows "&ul=en-US" (9
      // characters). A body with "&t=event&an=" that ends in "&ul=en-US&ev=3" becomes
      // "event:&ev=3".
      const std::string type = body.substr(body.find("&t=") + 3, body.find("&an=") - body.find("&t=") - 3);
      const auto tail = body.find("&ul=en-US");
      hits.push_back(type + ":" + body.substr(tail + 9));
    }
    seen = requests.size();
    return hits;
  }

  std::filesystem::path data;
  std::shared_ptr<brv::MemoryPreferences> preferences = std::make_shared<brv::MemoryPreferences>();
  std::optional<brv::BRVCrashReport> crash;
  HttpTestServer server{[](const HttpTestServer::Request&) { return HttpTestServer::Response{200, "GIF89a", {}}; }};
  std::size_t seen = 0;
};

TEST_F(AnalyticsClientTest, EventsAndTheirHits) {
  auto c = client();
  // Also takes the start hit off the list, so the first row below sees just its own hits.
  EXPECT_EQ(sent(*c), std::vector<std::string>{"appview:&sc=start"});
  EXPECT_NE(server.requests()[0].body.find("&tid=UA-71926350-2&"), std::string::npos);
  EXPECT_NE(server.requests()[0].body.find("&an=Velmora&"), std::string::npos);

  struct Row {
    std::function<void()> operation;
    std::vector<std::string> hits;
  };
  // The rows depend on their order through the current page. Once "Process" is set, actions and
  // tracks carry it as "cd"; the empty page clears it, after which they send nothing, while an
  // exception still goes out bare. A track without an artist is labelled "/T&1", encoded as
  // "%2FT%261".
  const std::vector<Row> table = {
      {[&] { c->logAction("Open", "x"); }, {}},  // no current page yet
      {[&] { c->logPage("Process"); }, {"appview:&cd=Process"}},
      {[&] { c->logAnalysisCount(3); }, {"event:&ec=Process&ea=Files%20Added&ev=3"}},
      {[&] { c->logAction("Open", "x"); }, {"event:&ec=Command&ea=Open&cd=Process&el=x"}},
      {[&] { c->logAction("Open", ""); }, {"event:&ec=Command&ea=Open&cd=Process"}},
      {[&] { c->logTrackArtist(std::nullopt, std::string("T&1")); }, {"event:&ec=Music&ea=Play&el=%2FT%261&cd=Process"}},
      {[&] { c->logExceptionAtDate(std::nullopt); }, {"exception:&cd=Process&exd=Error&exf=0"}},
      {[&] { c->logPage(std::string()); }, {}},
      {[&] { c->logAction("Open", "x"); }, {}},
      {[&] { c->logTrackArtist("A", "T"); }, {}},
      {[&] { c->logExceptionAtDate(std::nullopt); }, {"exception:"}},
      {[&] { c->logSessionEnd(); }, {"appview:&sc=end"}},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i].operation();
    EXPECT_EQ(sent(*c), table[i].hits) << "row " << i;
  }
  EXPECT_FALSE(c->currentPage());
}

TEST_F(AnalyticsClientTest, HitsCarryTheMainWindowsSizeWhileItIsShown) {
  brv::test::serviceApplication();
  auto c = client();
  sent(*c);
  QWidget window;
  window.resize(912, 640);
  c->setMainWindow(&window);
  c->logPage("Process");
  EXPECT_EQ(sent(*c), std::vector<std::string>{"appview:&cd=Process"}) << "hidden: no size";
  // The size is looked up for each hit, so showing the window is enough and setMainWindow is not
  // called again.
  window.show();
  c->logPage("Settings");
  EXPECT_EQ(sent(*c), std::vector<std::string>{"appview:&vp=912x640&cd=Settings"});
}

TEST_F(AnalyticsClientTest, WithoutConsentNothingIsSent) {
  // Switched off before the client is made, so even the start hit is held back.
  preferences->setBoolean(brv::BRVCollectDataEnabledKey, false);
  crash = brv::BRVCrashReport("/x.ips", std::chrono::system_clock::now() - 1h);
  auto c = client();
  c->logPage("Settings");
  c->logAnalysisCount(2);
  c->logSessionEnd();
  EXPECT_TRUE(sent(*c).empty());
  EXPECT_EQ(c->currentPage(), "Settings");  // still kept
  // An untold crash must not be marked as told, or it would be lost once consent is given.
  EXPECT_FALSE(preferences->date(brv::BRVAnalyticsRecentCrashDate));
  // Consent is read at each hit, so the same client sends from here on. What was held back earlier
  // is dropped, not sent late: one hit arrives.
  preferences->setBoolean(brv::BRVCollectDataEnabledKey, true);
  c->logAnalysisCount(2);
  EXPECT_EQ(sent(*c), std::vector<std::string>{"event:&ec=Process&ea=Files%20Added&ev=2"});
}

TEST_F(AnalyticsClientTest, ACrashIsToldOnceWithItsAge) {
  const auto then = std::chrono::system_clock::now() - 10s;
  crash = brv::BRVCrashReport("/x.ips", then);
  auto first = client();
  auto hits = sent(*first);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], "appview:&sc=start");
  const std::string prefix = "exception:&qt=";
  // A prefix test; it stops here on other text, which stol could not read as a number.
  ASSERT_EQ(hits[1].rfind(prefix, 0), 0u) << hits[1];
  const long age = std::stol(hits[1].substr(prefix.size()));
  // The age is in milliseconds, so 10 s gives about 10000. The bounds leave 100 ms below and some
  // ten seconds above for a slow run.
  EXPECT_GE(age, 9900);
  EXPECT_LT(age, 20000);
  EXPECT_NE(hits[1].find("&exd=Crash&exf=1"), std::string::npos);
  EXPECT_EQ(preferences->date(brv::BRVAnalyticsRecentCrashDate), brv::Preferences::storedForm(then));

  // The crash is still reported to this client, but its date equals the stored one, so it is not
  // told again.
  auto second = client();  // the next launch
  EXPECT_EQ(sent(*second), std::vector<std::string>{"appview:&sc=start"});

  // Later than the stored date, so it counts as new; its age would be negative and is sent as 0.
  crash = brv::BRVCrashReport("/y.ips", std::chrono::system_clock::now() + 1h);  // a clock ahead
  auto third = client();
  hits = sent(*third);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1], "exception:&qt=0&exd=Crash&exf=1");
}

// The services read the application's user defaults: registered booleans count, and so do the
// forms a settings control may store.
TEST(UserDefaultsPreferences, ConsentAndValuesReadThroughTheApplicationDefaults) {
  brv::test::TempFolder folder;
  const auto ini = folder.path() / "velmora-prefs.conf";
  auto defaults = std::make_shared<vl::pipeline::UserDefaults>(ini.string());
  defaults->registerDefaults({{brv::BRVCollectDataEnabledKey, false}, {"analytics tracking ID", std::string("UA-71926350-2")}});
  const auto preferences = vl::ui::userDefaultsPreferences(defaults);
  // The registered false wins over the fallback true given here.
  EXPECT_FALSE(preferences->boolean(brv::BRVCollectDataEnabledKey, true));
  EXPECT_EQ(preferences->text("analytics tracking ID"), "UA-71926350-2");
  defaults->setInteger(brv::BRVCollectDataEnabledKey, 1);
  EXPECT_TRUE(preferences->boolean(brv::BRVCollectDataEnabledKey));
  preferences->setBoolean(brv::BRVCollectDataEnabledKey, false);
  EXPECT_FALSE(preferences->boolean(brv::BRVCollectDataEnabledKey, true));
  // Brought to the stored form first, so that the date read back can be compared for equality.
  const auto date = brv::Preferences::storedForm(std::chrono::system_clock::now());
  preferences->setDate(brv::BRVAnalyticsRecentCrashDate, date);
  preferences->synchronize();
  // A fresh instance on the same file shows that the date reached the disk, which is why
  // synchronize() comes before it.
  EXPECT_EQ(vl::ui::userDefaultsPreferences(std::make_shared<vl::pipeline::UserDefaults>(ini.string()))
                ->date(brv::BRVAnalyticsRecentCrashDate),
            date);
  EXPECT_FALSE(preferences->string("missing"));
  std::filesystem::remove(ini);
}

}  // namespace
