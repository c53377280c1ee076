/*
 * Tests the query that fetches the latest algorithm versions, against a local HTTP server and with
 * preferences held in memory. Each test starts with the four versions at 3, triggers an update and
 * compares them afterwards, so a version changed by mistake stands out. The request runs in the
 * background, which is why the tests pump until an effect shows and finish outstanding work before
 * checking that nothing changed.
 */
#include "ServiceTestSupport.h"

#include <brvtag/CustomProperty.h>
#include <brvtag/Tag.h>

#include <brvtoolkit/Preferences.h>
#include <brvtoolkit/WebService.h>

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using brv::test::HttpTestServer;
using brv::test::pumpUntil;

HttpTestServer::Response reply(int status, std::string body) {
  HttpTestServer::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class AlgorithmVersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brv::test::serviceApplication();
    brv::setSharedPreferences(preferences);
    for (auto set : {BRVTagKey::setAlgorithmVersion, BRVTagEnergy::setAlgorithmVersion,
                     BRVTagBeatGrid::setAlgorithmVersion, BRVTagCuePoints::setAlgorithmVersion})
      set(3);
  }
  void TearDown() override {
    // Background work is finished before the preferences are withdrawn, so that a late request
    // does not run without them or reach into the next test.
    brv::finishBackgroundWork();
    brv::setSharedPreferences(nullptr);
  }
  // The order is key, energy, beat grid, cue points; {3, 4, 3, 3} therefore means that only energy
  // changed.
  std::vector<std::int64_t> versions() const {
    return {BRVTagKey::algorithmVersion(), BRVTagEnergy::algorithmVersion(), BRVTagBeatGrid::algorithmVersion(),
            BRVTagCuePoints::algorithmVersion()};
  }

  // GoogleTest builds a new fixture object for each test, so an address set in one test is not
  // seen by the next.
  std::shared_ptr<brv::MemoryPreferences> preferences = std::make_shared<brv::MemoryPreferences>();
};

// The query existed only as the half that applies an answer: nothing asked the service. It now
// asks the address the setting names, and an answer naming only the energy version sets that one.
TEST_F(AlgorithmVersionsTest, TheServiceIsAskedAndItsAnswerApplied) {
  HttpTestServer server([](const HttpTestServer::Request&) { return reply(200, R"({"Energy": 4})"); });
  // The address ends in a slash on purpose: the target checked below must have a single slash
  // where the service path is joined on.
  preferences->setString(brv::BRVAnalysisServiceURLKey, server.url("/maker/"));
  BRVTag::updateAlgorithmVersions();
  ASSERT_TRUE(pumpUntil([] { return BRVTagEnergy::algorithmVersion() == 4; }));
  EXPECT_EQ(versions(), (std::vector<std::int64_t>{3, 4, 3, 3}));
  EXPECT_TRUE(BRVTag::validAlgorithmVersions());
  // Asserted, not just expected, because the next lines index the first request.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/maker/Services/Analysis/LatestAlgorithmVersions");
}

// Whatever goes wrong is logged and changes no version.
TEST_F(AlgorithmVersionsTest, FailuresAreLoggedAndChangeNothing) {
  HttpTestServer server([](const HttpTestServer::Request& r) {
    if (r.path().starts_with("/broken")) return reply(200, "<html>not json</html>");
    // The body would be a valid answer. If the status were ignored, energy would become 9 and the
    // version check would fail.
    if (r.path().starts_with("/missing")) return reply(404, R"({"Energy": 9})");
    HttpTestServer::Response endless;
    endless.body = std::string(64 * 1024, '{');
    // A chunked reply announces no total length, so its size can only be noticed while the data
    // arrives.
    endless.chunked = true;
    endless.repeatBody = 64;
    return endless;
  });
  struct Case {
    std::string address;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()), "failed to get algorithm version from the server: "},
      {"http://analysis.example.org", "failed to get algorithm version from the server: only HTTPS addresses are used"},
      {server.url("/missing"), "failed to get algorithm version from the server: status 404"},
      {server.url("/endless"), "failed to get algorithm version from the server: reply larger than"},
      {server.url("/broken"), "failed to parse json data <html>not json</html> with error: "},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case matters because several messages share a beginning; one left
    // from an earlier case could satisfy the wait.
    vl::log::Capture capture;
    preferences->setString(brv::BRVAnalysisServiceURLKey, c.address);
    BRVTag::updateAlgorithmVersions();
    EXPECT_TRUE(pumpUntil([&] { return capture.contains(c.logged); })) << c.address;
    // The message may appear before the work has ended, so the work is finished first and a late
    // change would still be caught.
    brv::finishBackgroundWork();
    EXPECT_EQ(versions(), (std::vector<std::int64_t>{3, 3, 3, 3})) << c.address;
  }
}

TEST_F(AlgorithmVersionsTest, WithoutAnAddressNothingIsSent) {
  vl::log::Capture capture;
  BRVTag::updateAlgorithmVersions();
  // Checked without pumping: the missing address has to be reported before the update call
  // returns.
  EXPECT_TRUE(capture.contains("analysis service address not set"));
  brv::finishBackgroundWork();
  EXPECT_EQ(versions(), (std::vector<std::int64_t>{3, 3, 3, 3}));
}

}  // namespace
