/*
 * Checks the lookups, formatting and text recognisers built around a table of 24 keys, with rows 0
 * to 11 major and 12 to 23 minor, each half rising by semitones from A. A column number from 0 to
 * 4 picks the spelling: codes such as 8A, long flat, long sharp, short flat, short sharp. Most
 * tests walk a local array of cases and name the failing input in the message. They share no
 * objects, but one changes the process-wide numeric locale and has to put it back.
 */
#include <brvanalysis/BRVKeyTable.h>

#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>

namespace {

TEST(KeyTable, NamesAndRows) {
  for (std::uint32_t n = 0; n < 5; ++n) EXPECT_EQ(BRVKeyNames(n).size(), 24u);
  const auto korvel = BRVKeyNames(0);
  EXPECT_EQ(std::set<std::string>(korvel.begin(), korvel.end()).size(), 24u);  // all distinct
  EXPECT_EQ(korvel[12], "8A");
  EXPECT_EQ(BRVKeyNames(2)[1], "A-sharp Major");
  EXPECT_EQ(BRVKeyNames(4)[23], "G#m");
  // Row r + 12 is the minor key on the tonic of row r: the short names differ only by "m".
  const auto flat = BRVKeyNames(3);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(flat[r] + "m", flat[r + 12]);
}

// The general lookup takes every spelling but is case-sensitive, so "a major" and "8a" find
// nothing. The korvel lookup takes the codes alone: "Am" gives 12 in the first and not found in
// the second.
TEST(KeyTable, IndexLookups) {
  struct Case { std::optional<std::string_view> text; BRVKeyIndex any; BRVKeyIndex korvel; };
  const Case cases[] = {
      {"A", 0, BRVKeyNotFound},          {"Am", 12, BRVKeyNotFound},
      {"a major", BRVKeyNotFound, BRVKeyNotFound}, {"A Major", 0, BRVKeyNotFound},
      {"F-sharp Major", 9, BRVKeyNotFound}, {"Gb", 9, BRVKeyNotFound},
      {"G-flat Minor", 21, BRVKeyNotFound}, {"8A", 12, 12}, {"11B", 0, 0}, {"1A", 23, 23},
      {"8a", BRVKeyNotFound, BRVKeyNotFound}, {"", BRVKeyNotFound, BRVKeyNotFound},
      {std::nullopt, BRVKeyNotFound, BRVKeyNotFound}};
  for (const Case& c : cases) {
    EXPECT_EQ(BRVIndexForKey(c.text), c.any) << (c.text ? *c.text : "none");
    EXPECT_EQ(BRVIndexForKorvelKey(c.text), c.korvel) << (c.text ? *c.text : "none");
  }
  // These two keep the tonic and switch the mode: 8A is row 12, A minor, so its major is row 0. A
  // key already in the wanted mode keeps its row, as 1A does at 23.
  EXPECT_EQ(BRVMajorIndexForKorvelKey("8A"), 0u);
  EXPECT_EQ(BRVMinorIndexForKorvelKey("11B"), 12u);
  EXPECT_EQ(BRVMinorIndexForKorvelKey("1A"), 23u);
  EXPECT_EQ(BRVMajorIndexForKorvelKey("13A"), BRVKeyNotFound);
  EXPECT_EQ(BRVMinorIndexForKorvelKey(std::nullopt), BRVKeyNotFound);
}

TEST(KeyTable, StringsOfKeys) {
  EXPECT_EQ(BRVKeyString(BRVKeyNotFound, 1), "");
  EXPECT_EQ(BRVKeyString(21, 1), "G-flat Minor");
  EXPECT_EQ(BRVKeysString(3, 12, 0, "/"), "8B/8A");
  EXPECT_EQ(BRVKeysString(3, BRVKeyNotFound, 0, "/"), "8B");
  // The first key decides: without it the result is empty even though the second is valid, while a
  // missing second key just drops the separator.
  EXPECT_EQ(BRVKeysString(BRVKeyNotFound, 12, 0, "/"), "");
  EXPECT_EQ(BRVKeysString(1, 13, 4, " or "), "A# or A#m");
}

TEST(KeyTable, MatchesSearch) {
  struct Case { BRVKeyIndex key; const char* search; bool match; };
  // The search ignores case and looks inside the long names and the code, so "6b" hits row 1
  // through 6B. The short form "Bb" is no hit for that same row.
  const Case cases[] = {{1, "sharp", true}, {1, "FLAT", true}, {1, "Bb", false}, {1, "6b", true},
                        {BRVKeyNotFound, "A", false}, {12, "minor", true}, {12, "major", false}};
  for (const Case& c : cases) EXPECT_EQ(BRVKeyMatchesString(c.key, c.search), c.match) << c.search;
}

TEST(KeyTable, RecognisesTypedValues) {
  struct Case { const char* text; bool key; bool tempo; bool energy; bool energy1; };
  // The kinds overlap: "7" is both a tempo and an energy, while "11" is past the energy limit of
  // 10 and stays a tempo. Key text may hold two keys but not three, and ignores case except for
  // the word "All".
  const Case cases[] = {
      {"  a major  ", true, false, false, false}, {"Am or C", true, false, false, false},
      {"8A/9A", true, false, false, false},      {"8A/9A/10A", false, false, false, false},
      {"", false, false, false, false},           {"all", false, false, false, false},
      {"All", true, false, false, false},         {"128", false, true, false, false},
      {"127.95", false, true, false, false},      {"1000", false, false, false, false},
      {"-5", false, false, false, false},         {"1234567", false, false, false, false},
      {"12x", false, false, false, false}, {"12a", true, false, false, false},        {"0", false, true, true, false},
      {"7", false, true, true, false},            {"10", false, true, true, false},
      {"11", false, true, false, false},          {"100", false, true, false, false},
      {"-1", false, false, false, false},          {" Energy 7 ", false, false, false, true},
      {"Energy 11", false, false, false, false},  {"Energy7", false, false, false, false},
      {"Energy 0", false, false, false, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(BRVIsKeyString(c.text), c.key) << '"' << c.text << '"';
    EXPECT_EQ(BRVIsTempoString(c.text), c.tempo) << '"' << c.text << '"';
    EXPECT_EQ(BRVIsEnergyString(c.text), c.energy) << '"' << c.text << '"';
    EXPECT_EQ(BRVIsEnergyString1(c.text), c.energy1) << '"' << c.text << '"';
  }
}

// A tempo is a decimal number whatever the locale: under a comma locale "127.95" was refused and
// "127,95" taken, and a hex form passed as a number.
TEST(KeyTable, ATempoIsADecimalNumberInEveryLocale) {
  // Copied into a string because later setlocale calls may overwrite the buffer behind the
  // returned pointer.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  // Systems spell the locale name differently. A failed call leaves the locale unchanged, so the
  // skip has nothing to restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8"))
    GTEST_SKIP() << "no comma locale here";
  const bool plain = BRVIsTempoString("127.95"), comma = BRVIsTempoString("127,95"), hex = BRVIsTempoString("0x1F");
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_TRUE(plain);
  EXPECT_FALSE(comma);
  EXPECT_FALSE(hex);
}

TEST(KeyTable, Compatibility) {
  struct Case { const char* a; const char* b; bool ok; };
  // Neighbours on the wheel of 12 match within one letter, wrapping from 12 to 1, as does the same
  // number with the other letter. Changing both fails, as in 8A with 9B. "0" matches even the bare
  // "8", which is not a key.
  const Case cases[] = {{"8A", "9A", true},  {"8A", "7A", true},  {"8A", "8A", true},
                        {"8A", "8B", true},  {"12B", "1B", true}, {"1A", "12A", true},
                        {"8A", "9B", false}, {"8A", "10A", false}, {"0", "5B", true},
                        {"3A", "0", true},   {"8", "8A", false},  {"8", "0", true}};
  for (const Case& c : cases) {
    // Both orders are tried because the relation has to be symmetric.
    EXPECT_EQ(BRVKeyIsCompatibleToKey(c.a, c.b), c.ok) << c.a << " " << c.b;
    EXPECT_EQ(BRVKeyIsCompatibleToKey(c.b, c.a), c.ok) << c.b << " " << c.a;
  }
}

TEST(KeyTableDeathTest, IndexOutOfRange) {
  // 24 is the first index past the table. BRVKeyNotFound is handled separately and gives an empty
  // string or no match instead of aborting.
  EXPECT_DEATH(BRVKeyString(24, 0), "keyIndex < nkeys");
  EXPECT_DEATH(BRVKeyMatchesString(24, "A"), "index < nkeys");
}

}  // namespace
