// Every row of the custom-property table, in every family that stores the properties: set,
// saved, read back from the file by a new tag, and found under the row's own key of the
// family's container.
#include <brvtag/CustomPropertyTable.h>
#include <brvtag/Tag.h>

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <taglib/flacfile.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>

#include <cstdlib>
#include <functional>
#include <string>

using namespace fixtures;

namespace {

// A value for each row and the check that a tag holds it.
struct RowValue {
  // Goes through the typed setter of the row's property; holds compares the typed getter with an
  // equal value.
  std::function<void(BRVTag&)> set;
  std::function<bool(const BRVTag&)> holds;
};

// Gives each row a value of its own type behind one common interface, so a single loop can test
// the whole table. A row without a case records a failure, so a new row has to get a value here;
// the empty functions returned with it would throw if called.
RowValue rowValue(int row) {
  switch (row) {
    case brvtag::kKeyRow:
      return {[](BRVTag& t) { t.setBrvKey(BRVTagKey("8A", 1)); },
              [](const BRVTag& t) { return t.brvKey() == BRVTagKey("8A", 1); }};
    case brvtag::kEnergyRow:
      return {[](BRVTag& t) { t.setBrvEnergy(BRVTagEnergy(7, 2)); },
              [](const BRVTag& t) { return t.brvEnergy() == BRVTagEnergy(7, 2); }};
    case brvtag::kBeatGridRow: {
      // The lambdas keep their own copies of the grid, since they are called after this block has
      // ended.
      const BRVTagBeatGrid grid(brvtag::JsonArray{brvtag::JsonValue(0.5)}, 128.0f, 1);
      return {[grid](BRVTag& t) { t.setBrvBeatGrid(grid); }, [grid](const BRVTag& t) { return t.brvBeatGrid() == grid; }};
    }
    case brvtag::kCuePointsRow: {
      const BRVTagCuePoints cues({BRVTagCuePoint(12.5, "Drop")}, 1);
      return {[cues](BRVTag& t) { t.setBrvCuePoints(cues); }, [cues](const BRVTag& t) { return t.brvCuePoints() == cues; }};
    }
    case brvtag::kVelmoraRow:
      return {[](BRVTag& t) { t.setBrvVelmora(BRVTagVelmora("/Backups/a/b.flac", true)); },
              [](const BRVTag& t) { return t.brvVelmora() == BRVTagVelmora("/Backups/a/b.flac", true); }};
  }
  ADD_FAILURE() << "no value for row " << row;
  return {};
}

// The family's own container, read by TagLib: whether it holds something under the row's key.
bool id3HasKey(const std::string& path, const brvtag::CustomPropertyKeys& keys) {
  TagLib::MPEG::File file(path.c_str());
  // With false TagLib returns null for a file without a tag and does not make an empty one. The
  // key is the description of a GEOB frame, so the frames have to be searched one by one.
  auto* tag = file.ID3v2Tag(false);
  if (!tag) return false;
  for (auto* frame : tag->frameList("GEOB")) {
    auto* g = dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
    if (g && g->description().to8Bit(true) == keys.id3) return true;
  }
  return false;
}
bool xiphHasKey(const std::string& path, const brvtag::CustomPropertyKeys& keys) {
  TagLib::FLAC::File file(path.c_str());
  // The comment block is asked for without creating it, so a file that has none simply does not
  // hold the key.
  return file.xiphComment(false) && file.xiphComment(false)->contains(keys.xiph);
}
bool mp4HasKey(const std::string& path, const brvtag::CustomPropertyKeys& keys) {
  TagLib::MP4::File file(path.c_str());
  return file.tag() && file.tag()->contains(keys.mp4);
}

// Ties a file type to the function that makes a fresh sample and to the one that looks for a key
// in its container. The sample lies in the caller's ScratchDir, which has to outlive the use of
// the path.
struct Family {
  const char* name;
  std::function<std::string(const ScratchDir&)> make;
  std::function<bool(const std::string&, const brvtag::CustomPropertyKeys&)> hasKey;
};

std::string mp3Sample(const ScratchDir& dir) {
  const std::string path = dir.file("a.mp3");
  writeFile(path, mp3Frames());
  return path;
}

const Family kFamilies[] = {
    {"mp3", mp3Sample, id3HasKey},
    {"m4a", [](const ScratchDir& dir) { return m4aFile(dir, "a.m4a"); }, mp4HasKey},
    {"flac", [](const ScratchDir& dir) { return flacFile(dir, "a.flac"); }, xiphHasKey},
};

class PropertyTable : public ::testing::TestWithParam<Family> {};

TEST_P(PropertyTable, EveryRowRoundTripsUnderItsOwnKey) {
  const Family& family = GetParam();
  for (int row = 0; row < brvtag::kCustomPropertyRows; ++row) {
    const brvtag::CustomPropertyKeys& keys = brvtag::customPropertyTable()[static_cast<std::size_t>(row)];
    SCOPED_TRACE(std::string(family.name) + " " + keys.property);
    // Each row starts with a new folder and file; a key left by an earlier row would break the
    // check for other keys below.
    ScratchDir dir;
    const std::string path = family.make(dir);
    ASSERT_FALSE(path.empty());
    const RowValue value = rowValue(row);
    {
      auto tag = BRVTag::tagAtPath(path);
      ASSERT_TRUE(tag);
      // The value must be absent at first, or finding it after the save would prove nothing.
      EXPECT_FALSE(value.holds(*tag));
      value.set(*tag);
      EXPECT_TRUE(value.holds(*tag));
      BRVTagError error;
      ASSERT_TRUE(tag->save(&error)) << error.description;
    }
    // The tag object is gone by now, so this reads what the save put on disk.
    EXPECT_TRUE(family.hasKey(path, keys));
    // No other row's key may appear, which catches two rows that share a key or a setter that
    // writes under the wrong one.
    for (int other = 0; other < brvtag::kCustomPropertyRows; ++other)
      if (other != row) {
        EXPECT_FALSE(family.hasKey(path, brvtag::customPropertyTable()[static_cast<std::size_t>(other)])) << other;
      }
    {
      auto tag = BRVTag::tagAtPath(path);
      ASSERT_TRUE(tag);
      EXPECT_TRUE(value.holds(*tag));
      // Setting nothing removes the key again.
      switch (row) {
        // An empty optional stands for "no value", and after the next save the key itself has to
        // be gone from the container, not just its content.
        case brvtag::kKeyRow: tag->setBrvKey(std::nullopt); break;
        case brvtag::kEnergyRow: tag->setBrvEnergy(std::nullopt); break;
        case brvtag::kBeatGridRow: tag->setBrvBeatGrid(std::nullopt); break;
        case brvtag::kCuePointsRow: tag->setBrvCuePoints(std::nullopt); break;
        case brvtag::kVelmoraRow: tag->setBrvVelmora(std::nullopt); break;
      }
      ASSERT_TRUE(tag->save());
    }
    EXPECT_FALSE(family.hasKey(path, keys));
  }
}

// The family name becomes part of the test name, so a failure shows the file type at once.
INSTANTIATE_TEST_SUITE_P(Families, PropertyTable, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// The keys the families have always used: stored files keep being read.
TEST(PropertyTable, KeysAreTheStoredOnes) {
  const auto& t = brvtag::customPropertyTable();
  // The keys are spelled out because the round trip writes and reads through the same table: a
  // changed key would still pass there, while values in existing files would no longer be found.
  EXPECT_STREQ(t[brvtag::kKeyRow].id3, "Key");
  EXPECT_STREQ(t[brvtag::kVelmoraRow].xiph, "VELMORA");
  EXPECT_STREQ(t[brvtag::kCuePointsRow].mp4, "----:com.brevadin.brevadin:cuepoints");
  EXPECT_STREQ(t[brvtag::kVelmoraRow].mp4, "----:com.brevadin.velmora:data");
}

}  // namespace
