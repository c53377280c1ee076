/*
 * Checks the text, URL-escaping, bookmark and bundle-information helpers by comparing their
 * results with fixed expectations. The number and escaping checks run tables of cases through the
 * helpers. The bookmark checks work on a real temporary folder and also read the captured log,
 * since a refused input must give both an empty result and one log line.
 */
#include <vlui/Utilities.h>

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace vl::ui {
namespace {

TEST(MetricCountTest, ThresholdsAndPrecision) {
  struct Case {
    std::uint64_t value;
    unsigned precision;
    // The unit changes only above a threshold, not at it: 1000 stays "1000", 1001 becomes "1.0K",
    // and 1000000 is still "1000.00K". Precision applies only once there is a unit, so 999 with
    // precision 2 has no decimals. The largest 64-bit value rounds up to 18446744074G.
    const char* expected;
  } cases[] = {
      {999, 2, "999"},          {1000, 3, "1000"},         {1001, 1, "1.0K"},        {1500, 1, "1.5K"},
      {1000000, 2, "1000.00K"}, {1000001, 2, "1.00M"},     {3000000000, 0, "3G"},    {0, 2, "0"},
      {1000000000, 1, "1000.0M"}, {18446744073709551615ull, 0, "18446744074G"},
  };
  for (const auto& c : cases) EXPECT_EQ(stringWithMetricUnit(c.value, c.precision).toStdString(), c.expected) << c.value;
  // The third argument replaces zero only; 5 still prints as a number.
  EXPECT_EQ(stringWithMetricUnit(0, 1, QStringLiteral("–")), QStringLiteral("–"));
  EXPECT_EQ(stringWithMetricUnit(5, 1, QStringLiteral("–")), QStringLiteral("5"));
}

TEST(PercentEscapingTest, HostAndQuerySets) {
  struct Case {
    const char* text;
    const char* host;
    // The two sets differ both ways: a host keeps the brackets of "[::1]:80" but escapes "/", "?"
    // and "@", while a query does the reverse. Both escape "#" and "%", and "é" becomes its two
    // UTF-8 bytes.
    const char* query;
  } cases[] = {
      {"a b", "a%20b", "a%20b"},
      {"x/y?z@w", "x%2Fy%3Fz%40w", "x/y?z@w"},
      {"[::1]:80", "[::1]:80", "%5B::1%5D:80"},
      {"é#%", "%C3%A9%23%25", "%C3%A9%23%25"},
      {"~a-b_c.d", "~a-b_c.d", "~a-b_c.d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostStringByAddingPercentEscapes(QString::fromUtf8(c.text)).toStdString(), c.host) << c.text;
    EXPECT_EQ(queryStringByAddingPercentEscapes(QString::fromUtf8(c.text)).toStdString(), c.query) << c.text;
  }
}

TEST(BookmarkTest, RoundTripAndFailures) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const auto data = bookmarkData(folder.path());
  ASSERT_TRUE(data);
  EXPECT_EQ(urlForBookmark(*data), QDir::cleanPath(folder.path()));
  EXPECT_EQ(BRVBookmarkTransformer::transformedValue(QVariant(data->toUtf8())), QDir::cleanPath(folder.path()));

  // Capturing starts after the round trip, so the line counts below cover the failures alone.
  vl::log::Capture capture;
  EXPECT_FALSE(bookmarkData(QStringLiteral("relative/folder")));
  EXPECT_FALSE(bookmarkData(folder.path() + QStringLiteral("/missing")));
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_NE(capture.lines()[0].find("Could not get bookmark data from url 'relative/folder'"), std::string::npos);

  // A bookmark of an item that is gone is stale: none, one line.
  const QString gone = folder.path() + QStringLiteral("/gone");
  ASSERT_TRUE(QDir().mkdir(gone));
  // The bookmark has to be made while the folder exists, as a missing path gives none.
  const auto goneData = bookmarkData(gone);
  ASSERT_TRUE(goneData);
  ASSERT_TRUE(QDir().rmdir(gone));
  EXPECT_FALSE(urlForBookmark(*goneData));
  // The count runs on from the two failures above, so making the bookmark logged nothing and
  // resolving it added one line.
  ASSERT_EQ(capture.lines().size(), 3u);
  EXPECT_NE(capture.lines()[2].find("Could not get url from bookmark data (stale)"), std::string::npos);
}

TEST(BookmarkTest, TransformerTakesOnlyData) {
  vl::log::Capture capture;
  EXPECT_FALSE(BRVBookmarkTransformer::transformedValue(QVariant()));
  EXPECT_TRUE(capture.lines().empty());
  // An unset value gives none silently, but a string is refused with a log line, even when it
  // holds a path.
  EXPECT_FALSE(BRVBookmarkTransformer::transformedValue(QVariant(QStringLiteral("/tmp"))));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("Value must be NSData!"), std::string::npos);
}

TEST(BundleInformationTest, TextsNeverNone) {
  vl::plist::Dictionary full{{"Edition", "Studio"},
                             {"CFBundleName", "Velmora"},
                             {"CFBundleShortVersionString", "1.2"},
                             {"CFBundleVersion", "345"}};
  const vl::plist::Value info(full);
  const BundleInformation bundle(info);
  EXPECT_EQ(bundle.appEdition(), QStringLiteral("Studio edition"));
  EXPECT_EQ(bundle.appName(), QStringLiteral("Velmora"));
  EXPECT_EQ(bundle.appVersion(), QStringLiteral("1.2"));
  EXPECT_EQ(bundle.bundleVersion(), QStringLiteral("345"));

  // An empty edition must give empty text, not a lone " edition". QString() equals any empty
  // string, so null and empty results both pass.
  for (const vl::plist::Value& sparse : {vl::plist::Value(vl::plist::Dictionary{}),
                                         vl::plist::Value(vl::plist::Dictionary{{"Edition", ""}})}) {
    const BundleInformation empty(sparse);
    EXPECT_EQ(empty.appEdition(), QString());
    EXPECT_EQ(empty.appName(), QString());
    EXPECT_EQ(empty.appVersion(), QString());
    EXPECT_EQ(empty.bundleVersion(), QString());
  }
}

}  // namespace
}  // namespace vl::ui
