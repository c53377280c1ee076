/*
 * Tests the custom properties stored in a tag as base64 text around JSON. Most tests write a
 * property and check either the decoded JSON or the property read back; others read from
 * hand-written JSON to pin down how odd or absent values are taken. Several compare serialized
 * text exactly, so the order of the keys is part of what they fix.
 */
#include <brvtag/CustomProperty.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace brvtag;

namespace {
// Both helpers dereference the tag data unchecked, so they suit only properties that have
// something to write.
std::string tagText(const BRVTagCustomProperty& p) { return stringOf(*p.tagData()); }
JsonValue decoded(const BRVTagCustomProperty& p) { return *jsonDictFromTagData(*p.tagData()); }
}  // namespace

TEST(OwnTag, BackupPathIsWrittenInTheStoredFormByteForByte) {
  BRVTagVelmora tag("/home/ann/Music/Velmora Backups/Artist A - A rather long song title (Extended Mix).mp3", true);
  // Compared with fixed text, because a round trip through the same code would not reveal a change
  // in key order, escaping or line breaks.
  EXPECT_EQ(tagText(tag),
            "eyJiYWNrdXBGaWxlTmFtZSI6IlwvaG9tZVwvYW5uXC9NdXNpY1wvVmVsbW9yYSBCYWNrdXBz\n"
            "XC9BcnRpc3QgQSAtIEEgcmF0aGVyIGxvbmcgc29uZyB0aXRsZSAoRXh0ZW5kZWQgTWl4KS5t\n"
            "cDMiLCJpc1Byb2Nlc3NlZCI6dHJ1ZX0=\n");
  auto back = propertyWithTagData<BRVTagVelmora>(*tag.tagData());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, tag);
  EXPECT_EQ(back->hash(), tag.hash());
}

// An absent name and an empty one share the same stored form, so they cannot be told apart after
// reading.
TEST(OwnTag, NoBackupNameIsWrittenAsEmptyTextAndReadAsNone) {
  BRVTagVelmora tag(std::nullopt, true);
  EXPECT_EQ(decoded(tag).serialize(), R"({"backupFileName":"","isProcessed":true})");
  auto back = propertyWithTagData<BRVTagVelmora>(*tag.tagData());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->backupFileName());
  EXPECT_TRUE(back->isProcessed());
}

// A value of the wrong type does not reject the property, it only falls back: the number 42 gives
// no name and the text "yes" gives false. The numbers 1 and 0 do count as booleans.
TEST(OwnTag, ReadingFromDictionaries) {
  struct Case {
    const char* json;
    std::optional<std::string> backup;
    bool processed;
  } cases[] = {
      {R"({"backupFileName":null,"isProcessed":true})", std::nullopt, true},
      {R"({"backupFileName":"b.mp3","isProcessed":1})", "b.mp3", true},
      {R"({"backupFileName":"b.mp3"})", "b.mp3", false},
      {R"({"backupFileName":42,"isProcessed":0})", std::nullopt, false},
      {R"({"isProcessed":"yes"})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto p = propertyWithJSONDict<BRVTagVelmora>(JsonValue::parse(c.json));
    ASSERT_TRUE(p) << c.json;
    EXPECT_EQ(p->backupFileName(), c.backup) << c.json;
    EXPECT_EQ(p->isProcessed(), c.processed) << c.json;
  }
}

// A key property without a key produces no data at all, instead of JSON with an empty field.
TEST(CustomProperties, KeyWithoutKeyWritesNoTagData) {
  EXPECT_FALSE(BRVTagKey(std::nullopt, 3).tagData());
  BRVTagKey key("8A", 3);
  EXPECT_EQ(decoded(key).serialize(), R"({"source":"brevadin","algorithm":3,"key":"8A"})");
  EXPECT_EQ(*propertyWithTagData<BRVTagKey>(*key.tagData()), key);
}

TEST(CustomProperties, EnergyRoundTrips) {
  BRVTagEnergy e(7, 2);
  EXPECT_EQ(decoded(e).serialize(), R"({"source":"brevadin","algorithm":2,"energyLevel":7})");
  EXPECT_EQ(*propertyWithTagData<BRVTagEnergy>(*e.tagData()), e);
  // The algorithm version takes part in equality, so the same energy level from another version is
  // a different value.
  EXPECT_FALSE(*propertyWithTagData<BRVTagEnergy>(*e.tagData()) == BRVTagEnergy(7, 3));
}

// Times are seconds in memory and whole milliseconds in the tag: 12.5 is stored as 12500. A
// missing name leaves its field out, and an empty list is still written, unlike a missing key.
TEST(CustomProperties, CuePointTimesAreStoredInMilliseconds) {
  BRVTagCuePoints cues({BRVTagCuePoint(12.5, "Drop"), BRVTagCuePoint(1.0, std::nullopt)}, 1);
  EXPECT_EQ(decoded(cues).serialize(),
            R"({"source":"brevadin","algorithm":1,"cues":[{"time":12500,"name":"Drop"},{"time":1000}]})");
  auto back = propertyWithTagData<BRVTagCuePoints>(*cues.tagData());
  ASSERT_TRUE(back);
  EXPECT_DOUBLE_EQ(back->cuePoints()[0].time(), 12.5);
  EXPECT_FALSE(back->cuePoints()[1].name());
  EXPECT_EQ(*back, cues);
  EXPECT_EQ(decoded(BRVTagCuePoints({}, 0)).serialize(), R"({"source":"brevadin","algorithm":0,"cues":[]})");
}

TEST(CustomProperties, BeatGridTempoIsReadInSinglePrecision) {
  auto grid = propertyWithJSONDict<BRVTagBeatGrid>(
      JsonValue::parse(R"({"source":"brevadin","algorithm":1,"beats":[0.5,1.0],"tempo":128.1})"));
  ASSERT_TRUE(grid);
  // 128.1 has no exact binary form, and its nearest float and nearest double differ. Reading
  // through a float therefore gives a value that is close to 128.1 but not equal to it.
  EXPECT_EQ(grid->tempo(), double(128.1f));
  EXPECT_NE(grid->tempo(), 128.1);
  EXPECT_FALSE(BRVTagBeatGrid(std::nullopt, 120, 1).tagData());
}

// Beats of an unexpected type are not offered as beats, but are held separately and written back
// unchanged, so rewriting a tag does not lose them. JSON null counts as such a value and is not
// the same as an absent field.
TEST(CustomProperties, BeatsThatAreNoListAreKeptAsRead) {
  for (const char* beats : {"7", R"("0.5 1.0")", "null", R"({"first":0.5})", "true"}) {
    const std::string json =
        std::string(R"({"source":"brevadin","algorithm":1,"beats":)") + beats + R"(,"tempo":120})";
    auto grid = propertyWithJSONDict<BRVTagBeatGrid>(*JsonValue::parse(json));
    ASSERT_TRUE(grid) << beats;
    EXPECT_FALSE(grid->beats()) << beats;
    ASSERT_TRUE(grid->otherBeats()) << beats;
    const auto dict = grid->JSONDict();
    ASSERT_TRUE(dict) << beats;
    ASSERT_TRUE(dict->find("beats")) << beats;
    EXPECT_EQ(dict->find("beats")->serialize(), JsonValue::parse(beats)->serialize());
    auto back = propertyWithTagData<BRVTagBeatGrid>(*grid->tagData());
    ASSERT_TRUE(back) << beats;
    EXPECT_EQ(*back, *grid) << beats;
  }
  const auto number = propertyWithJSONDict<BRVTagBeatGrid>(*JsonValue::parse(R"({"beats":7,"tempo":120})"));
  const auto text = propertyWithJSONDict<BRVTagBeatGrid>(*JsonValue::parse(R"({"beats":"7","tempo":120})"));
  const auto none = propertyWithJSONDict<BRVTagBeatGrid>(*JsonValue::parse(R"({"tempo":120})"));
  // The kept value takes part in equality with its type: the number 7 differs from the text "7",
  // and both differ from no beats. With no beats of any sort there is nothing to write.
  EXPECT_FALSE(*number == *text);
  EXPECT_FALSE(*number == *none);
  EXPECT_FALSE(none->JSONDict());
  // Beats given anew replace what was read.
  auto replaced = *number;
  replaced.setBeats(JsonArray{JsonValue(0.5)});
  EXPECT_FALSE(replaced.otherBeats());
  EXPECT_EQ(replaced.JSONDict()->find("beats")->serialize(), "[0.5]");
}

// The limit lies between the two differences tried, 5e-14 accepted and 1e-12 refused. Arrays of
// different length are unequal even when the shared part matches.
TEST(CustomProperties, BeatArraysCompareWithinATolerance) {
  JsonArray a{JsonValue(1.0), JsonValue(2.0)};
  JsonArray b{JsonValue(1.0 + 5e-14), JsonValue(2.0)};
  JsonArray c{JsonValue(1.0 + 1e-12), JsonValue(2.0)};
  EXPECT_TRUE(BRVTagBeatGrid::isBeatArrayPrettyMuchEqualToBeatArray(a, b));
  EXPECT_FALSE(BRVTagBeatGrid::isBeatArrayPrettyMuchEqualToBeatArray(a, c));
  EXPECT_TRUE(BRVTagBeatGrid::isBeatArrayPrettyMuchEqualToBeatArray({}, {}));
  EXPECT_FALSE(BRVTagBeatGrid::isBeatArrayPrettyMuchEqualToBeatArray(a, {JsonValue(1.0)}));
}

TEST(CustomProperties, LongJsonSpansSeveralLines) {
  // Sixty characters of key make the JSON longer than 54 bytes, which is what 72 base64 characters
  // hold, so the text must wrap. The last line ends with a newline as well.
  BRVTagKey key(std::string(60, 'k'), 1);
  const std::string text = tagText(key);
  EXPECT_EQ(text.find('\n'), 72u);
  EXPECT_EQ(text.back(), '\n');
}

TEST(AlgorithmVersions, AnswerSetsOnlyTheVersionsItNames) {
  // Versions are shared by the whole process, so they are set to 0 first to make the result
  // independent of earlier tests.
  BRVTagKey::setAlgorithmVersion(0);
  BRVTagEnergy::setAlgorithmVersion(0);
  // Text that cannot be parsed is reported by the return value. In the valid answer only energy is
  // named, and the key version must remain 0.
  EXPECT_FALSE(BRVTagApplyAlgorithmVersions("not json"));
  EXPECT_TRUE(BRVTagApplyAlgorithmVersions(R"({"Energy":4})"));
  EXPECT_EQ(BRVTagEnergy::algorithmVersion(), 4);
  EXPECT_EQ(BRVTagKey::algorithmVersion(), 0);
  EXPECT_TRUE(BRVTagValidAlgorithmVersions());
}
