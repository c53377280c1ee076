/*
 * Checks version comparison, its splitting step and a file resolver that answers through a
 * callback. The comparison gives 1 when the argument is newer and -1 when the receiver is.
 */
#include <brvtag/VersionCompare.h>

#include <gtest/gtest.h>

#include <algorithm>

// Numbers compare by value, so 3.10.1 beats 3.9 and 1.02 equals 1.2.
TEST(VersionCompare, DocumentedOrders) {
  struct Case {
    const char* receiver;
    const char* argument;
    int expected;
  } cases[] = {
      {"3.9", "3.10.1", 1},   {"3.10.1", "3.9", -1}, {"1.0", "1.0.0", 1},  {"2.0", "2.0b1", -1},
      {"2.0", "2.0 beta", 1}, {"1-2", "1.2", 0},     {"1..2", "1.2", 1},   {"", "", 0},
      {"", "1", 1},           {"1.02", "1.2", 0},    {"1.0b1", "1.0b2", 1}, {"1.0B1", "1.0b1", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brv_versionStringCompare(c.receiver, c.argument), c.expected) << c.receiver << " vs " << c.argument;
}

TEST(VersionCompare, SplitsIntoParts) {
  EXPECT_EQ(brv_splitVersionString(u"1.10b2"), (std::vector<std::u16string>{u"1", u".", u"10", u"b", u"2"}));
  // Adjacent separators stay separate parts.
  EXPECT_EQ(brv_splitVersionString(u"1..2"), (std::vector<std::u16string>{u"1", u".", u".", u"2"}));
  EXPECT_TRUE(brv_splitVersionString(u"").empty());
}

TEST(VersionCompare, SortingPutsTheNewestFirst) {
  std::vector<std::string> v{"3.9", "3.10.1", "2.4"};
  // A negative result means a is newer, so it sorts first.
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return brv_versionStringCompare(a, b) < 0; });
  EXPECT_EQ(v.front(), "3.10.1");
}

TEST(CloudFileResolver, PathComesBackAtOnce) {
  // The starting value shows whether the callback ran before the call returned.
  std::optional<std::string> got = "unset";
  BRVTagCloudFileResolver::resolveCloudBeforeUsingFileAtUrl("/a/b.xml", [&](const auto& p) { got = p; });
  EXPECT_EQ(got, "/a/b.xml");
  BRVTagCloudFileResolver::resolveCloudBeforeUsingFileAtUrl(std::nullopt, [&](const auto& p) { got = p; });
  EXPECT_FALSE(got);
}
