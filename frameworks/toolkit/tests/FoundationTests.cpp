/*
 * Checks the toolkit's plain helpers: UTC date texts, hex and MD5 texts, version composition,
 * recursive file search and the recognition of trashed files. The tests share no objects, and the
 * two that touch the disk each build their own tree in a temporary folder. The trash test also
 * changes an environment variable, which is state of the whole process. Most expectations are
 * exact texts, so a change of format shows up here as well as a wrong value.
 */
#include "ToolkitTestSupport.h"

#include <brvtoolkit/Foundation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using namespace std::chrono;

TEST(Foundation, UTCDateStringsRoundTrip) {
  const brv::Date start2001 = sys_days(year(2001) / January / 1);
  EXPECT_EQ(brv::UTCDateString(start2001), "2001-01-01T00:00:00.0000000Z");
  EXPECT_EQ(brv::dateWithUTCDateString("2001-01-01T00:00:00.0000000Z"), start2001);
  EXPECT_TRUE(brv::isEqualToUTCDateString(start2001, "2001-01-01T00:00:00.0000000Z"));

  // 123456 microseconds plus 700 nanoseconds are 123456700 ns, or 1234567 steps of 100 ns, which
  // fill the seven decimals exactly. With nothing lost to rounding, the text can be read back to
  // an equal date.
  const brv::Date precise = sys_days(year(2026) / December / 17) + hours(2) + minutes(3) + seconds(4) +
                            duration_cast<brv::Date::duration>(microseconds(123456)) + nanoseconds(700);
  const std::string text = brv::UTCDateString(precise);
  EXPECT_EQ(text, "2026-12-17T02:03:04.1234567Z");
  EXPECT_EQ(brv::dateWithUTCDateString(text), precise);
  // Differs only in the last decimal, 700 ns in all, so the comparison has to reach the seventh
  // digit.
  EXPECT_FALSE(brv::isEqualToUTCDateString(precise, "2026-12-17T02:03:04.1234560Z"));
}

// After the empty text, each entry breaks one rule: a space for the T, six decimals, month 13, 30
// February, a letter among the decimals, no closing Z.
TEST(Foundation, MalformedUTCDateStringsGiveNone) {
  for (const char* text : {"", "2001-01-01 00:00:00.0000000Z", "2001-01-01T00:00:00.000000Z",
                           "2001-13-01T00:00:00.0000000Z", "2001-02-30T00:00:00.0000000Z",
                           "2001-01-01T00:00:00.00000x0Z", "2001-01-01T00:00:00.0000000"})
    EXPECT_FALSE(brv::dateWithUTCDateString(text)) << text;
}

TEST(Foundation, UTCDateStringsOutsideTheClocksYearsGiveNone) {
  // The clock counts nanoseconds: from late 1677 to early 2262.
  for (const char* text : {"2263-01-01T00:00:00.0000000Z", "9999-12-31T23:59:59.9999999Z",
                           "1677-01-01T00:00:00.0000000Z", "0000-01-01T00:00:00.0000000Z"})
    EXPECT_FALSE(brv::dateWithUTCDateString(text)) << text;
  // Signed 64-bit nanoseconds end in April 2262 and begin in September 1677, so these are the
  // outermost New Years that fit. A range check by whole years must still let both through.
  EXPECT_EQ(brv::dateWithUTCDateString("2262-01-01T00:00:00.0000000Z"), brv::Date(sys_days(year(2262) / January / 1)));
  EXPECT_EQ(brv::dateWithUTCDateString("1678-01-01T00:00:00.0000000Z"), brv::Date(sys_days(year(1678) / January / 1)));
}

TEST(Foundation, HexAndMD5Texts) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(brv::hexStringRepresentation(abc), "616263");
  EXPECT_EQ(brv::hexStringRepresentation({}), "");
  // RFC 1321 test suite.
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The text overload and the byte overload must agree. strlen leaves out the closing zero byte,
  // which would change the digest.
  for (const auto& [text, digest] : suite) {
    EXPECT_EQ(brv::md5Hash(std::string_view(text)), digest) << text;
    EXPECT_EQ(brv::md5Hash(std::span(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text))), digest);
  }
  // The two words differ only in their last UTF-8 byte, a9 against a8, so bytes outside ASCII must
  // count in the digest.
  EXPECT_NE(brv::md5Hash(std::string_view("Caf\xc3\xa9")), brv::md5Hash(std::string_view("Caf\xc3\xa8")));
}

TEST(Foundation, ApplicationVersionTable) {
  // A build that already has dots is used as it stands. A bare number is appended to the short
  // version filled up to three parts: "3.2" becomes 3.2.0 and then 3.2.0.77. Without a build the
  // result is "none", even when a short version is given.
  struct Case {
    std::optional<std::string> build, shortVersion;
    std::string expected;
  } cases[] = {
      {"3.2.1.77", "9.9", "3.2.1.77"},
      {"77", "3.2", "3.2.0.77"},
      {"1247", "10.1.0", "10.1.0.1247"},
      {"3.2", "1.0", "3.2"},
      {std::nullopt, "1.0", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(brv::applicationVersion(c.build, c.shortVersion), c.expected);
}

TEST(Foundation, RecursiveSearchKeepsFilesAndWalksFolders) {
  brv::test::TempFolder folder;
  const std::string single = folder.file("single.wav");
  folder.file("tree/a.wav");
  folder.file("tree/b.mp3");
  folder.file("tree/sub/c.flac");
  // This link to a file lies inside the tree and is absent from the expected list: the walk passes
  // over it.
  std::filesystem::create_symlink(folder.path() / "single.wav", folder.path() / "tree/link.wav");
  std::filesystem::create_directory_symlink(folder.path() / "tree/sub", folder.path() / "sublink");

  // The missing path adds nothing to the result and does not stop the search.
  auto found = brv::filePathsByRecursivelySearchingPaths(
      {single, (folder.path() / "missing").string(), (folder.path() / "tree").string()});
  // Has to end the test on an empty result, since front() and begin() + 1 below need an element.
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), single);
  // The order in which a folder lists its entries is not fixed, so the walked part is sorted. The
  // first element stays out of it, because a file named directly must keep its place.
  std::sort(found.begin() + 1, found.end());
  const std::vector<std::string> expected = {single, (folder.path() / "tree/a.wav").string(),
                                             (folder.path() / "tree/b.mp3").string(),
                                             (folder.path() / "tree/sub/c.flac").string()};
  EXPECT_EQ(found, expected);

  // A link to a folder counts as a folder.
  EXPECT_EQ(brv::filePathsByRecursivelySearchingPaths({(folder.path() / "sublink").string()}),
            std::vector<std::string>{(folder.path() / "sublink/c.flac").string()});

  // The web address is dropped, and what is found under the folder comes back as file URLs again.
  const auto urls = brv::fileURLsByRecursivelySearchingURLs(
      {"file://" + (folder.path() / "tree/sub").string(), "https://example.com/x.wav"});
  EXPECT_EQ(urls, std::vector<std::string>{"file://" + (folder.path() / "tree/sub/c.flac").string()});
}

TEST(Foundation, TrashedFilesAreRecognised) {
  brv::test::TempFolder folder;
  const std::string home = (folder.path() / "data").string();
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const std::string trashed = folder.file("data/Trash/files/song.wav");
  const std::string kept = folder.file("music/song.wav");
  EXPECT_TRUE(brv::isTrashedFileAtPath(trashed));
  // The trash folder itself counts as trashed, not only what lies in it.
  EXPECT_TRUE(brv::isTrashedFileAtPath(home + "/Trash"));
  // Has the same file name as the trashed one, so only the location can decide.
  EXPECT_FALSE(brv::isTrashedFileAtPath(kept));
  // The trash folder of a mounted volume carries the user's number: for user 1000 the path holds
  // ".Trash-1000". It lies outside XDG_DATA_HOME and has to be recognised by that name.
  EXPECT_TRUE(brv::isTrashedFileAtPath(folder.file(".Trash-" + std::to_string(getuid()) + "/files/x.wav")));
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
