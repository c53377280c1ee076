/*
 * Runs appcast texts held in strings through brv::parseAppcast and the parsed feed through
 * brv::bestUpdate, without network or files: one case follows a good feed from text to chosen
 * update, the other gives texts that must yield no feed and a non-empty error.
 */
#include <brvupdate/Appcast.h>

#include <gtest/gtest.h>

namespace {

TEST(Appcast, ItemsAndTheBestUpdate) {
  const std::string xml = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:v="https://velmora.app/appcast"><channel>
  <item><title>Old</title><version>10.0.0.1000</version><enclosure url="https://u/old.tar.gz"/></item>
  <item><title>New</title><v:version>10.2.0.1300</v:version><v:required>true</v:required>
    <enclosure url="https://u/new.tar.gz" length="42" v:signature="c2ln"/></item>
  <item><title>Newer, no archive</title><version>11.0</version></item>
  <item><title>Mid</title><version>10.1.5</version><enclosure url="https://u/mid.tar.gz"/></item>
</channel></rss>)";
  std::string error;
  const auto appcast = brv::parseAppcast(xml, &error);
  ASSERT_TRUE(appcast) << error;
  ASSERT_EQ(appcast->items.size(), 4u);
  EXPECT_EQ(appcast->items[1].version, "10.2.0.1300");
  EXPECT_TRUE(appcast->items[1].required);
  EXPECT_FALSE(appcast->items[0].required);
  EXPECT_EQ(appcast->items[1].enclosureLength, 42u);
  EXPECT_EQ(appcast->items[1].signature, "c2ln");
  // With 10.1.0.1247 running, three items are newer. 11.0 is the highest but has no enclosure, and
  // 10.1.5 is below 10.2.0.1300, so New wins.
  const auto best = brv::bestUpdate(*appcast, "10.1.0.1247");
  ASSERT_TRUE(best);
  EXPECT_EQ(best->title, "New");
  // An equal version is no update, and 11.0 still can't be fetched.
  EXPECT_FALSE(brv::bestUpdate(*appcast, "10.2.0.1300"));
}

TEST(Appcast, MalformedFeedsAreRefused) {
  for (const std::string& xml : std::vector<std::string>{"", "<rss>", "<html><body/></html>", "<rss><item/></rss>",
                                std::string(brv::kMaximumAppcastBytes + 1, ' ')}) {
    std::string error;
    EXPECT_FALSE(brv::parseAppcast(xml, &error)) << xml.substr(0, 40);
    EXPECT_FALSE(error.empty());
  }
  // Entities of a document type are not expanded.
  const auto appcast = brv::parseAppcast(
      R"(<!DOCTYPE rss [<!ENTITY x "expanded">]><rss><channel><item><title>&x;</title></item></channel></rss>)");
  // Refusing the feed passes too; if it is accepted, the title must not hold the entity's text.
  if (appcast) {
    ASSERT_EQ(appcast->items.size(), 1u);
    EXPECT_EQ(appcast->items[0].title.find("expanded"), std::string::npos);
  }
}

}  // namespace
