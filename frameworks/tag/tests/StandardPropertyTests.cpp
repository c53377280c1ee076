// Every standard text property, in a real file of each format, read back by TagLib alone: the
// key each one sits under and the value text it holds. Other programs read these keys, and
// files written earlier must keep reading the same, so these are fixed.
#include <brvtag/StandardPropertyTable.h>
#include <brvtag/Tag.h>

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

using fixtures::ScratchDir;

namespace {

using StoredKeys = std::map<std::string, std::string>;

// Everything an ID3v2 tag holds, as "frame id" -> text; user text frames as "TXXX:description",
// comment frames as "COMM" (or "COMM:description").
void standardKeysOfID3(const TagLib::ID3v2::Tag* tag, StoredKeys& out) {
  if (!tag) return;
  for (auto* frame : tag->frameList()) {
    const std::string id(frame->frameID().data(), frame->frameID().size());
    if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
      TagLib::StringList values = user->fieldList();
      if (!values.isEmpty()) values.erase(values.begin());
      out["TXXX:" + user->description().to8Bit(true)] = values.toString("|").to8Bit(true);
    } else if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
      const std::string description = comment->description().to8Bit(true);
      out[description.empty() ? "COMM" : "COMM:" + description] = comment->text().to8Bit(true);
    } else {
      out[id] = frame->toString().to8Bit(true);
    }
  }
}

StoredKeys standardKeysOfMP3(const std::string& path) {
  StoredKeys keys;
  TagLib::MPEG::File file(path.c_str());
  standardKeysOfID3(file.ID3v2Tag(false), keys);
  if (file.hasID3v1Tag()) keys["ID3v1"] = "present";
  return keys;
}

StoredKeys standardKeysOfAIFF(const std::string& path) {
  StoredKeys keys;
  TagLib::RIFF::AIFF::File file(path.c_str());
  if (file.hasID3v2Tag()) standardKeysOfID3(file.tag(), keys);
  return keys;
}

// The ID3v2 chunk's frames and the INFO list's fields as "INFO:id".
StoredKeys standardKeysOfWAV(const std::string& path) {
  StoredKeys keys;
  TagLib::RIFF::WAV::File file(path.c_str());
  if (file.hasID3v2Tag()) standardKeysOfID3(file.ID3v2Tag(), keys);
  if (file.hasInfoTag())
    for (const auto& [id, text] : file.InfoTag()->fieldListMap())
      keys["INFO:" + std::string(id.data(), id.size())] = text.to8Bit(true);
  return keys;
}

// The Xiph comment's fields; an ID3 tag in the file would show as "ID3v2"/"ID3v1".
StoredKeys standardKeysOfFLAC(const std::string& path) {
  StoredKeys keys;
  TagLib::FLAC::File file(path.c_str());
  if (auto* xiph = file.xiphComment(false))
    for (const auto& [name, values] : xiph->fieldListMap()) keys[name.to8Bit(true)] = values.toString("|").to8Bit(true);
  if (file.hasID3v2Tag()) keys["ID3v2"] = "present";
  if (file.hasID3v1Tag()) keys["ID3v1"] = "present";
  return keys;
}

// The item list; integer items as decimal text. The encoder's own "©too" item is left out.
StoredKeys standardKeysOfMP4(const std::string& path) {
  StoredKeys keys;
  TagLib::MP4::File file(path.c_str());
  if (!file.tag()) return keys;
  for (const auto& [name, item] : file.tag()->itemMap()) {
    if (name == TagLib::String("\xA9too", TagLib::String::Latin1)) continue;
    const std::string key = name.to8Bit(true);
    if (name == "tmpo")
      keys[key] = std::to_string(item.toInt());
    else
      keys[key] = item.toStringList().toString("|").to8Bit(true);
  }
  return keys;
}

std::string standardSampleOf(const ScratchDir& dir, const std::string& name, const fixtures::Bytes& bytes) {
  const std::string path = dir.file(name);
  fixtures::writeFile(path, bytes);
  return path;
}

// The values one step gives every standard property.
struct StandardValues {
  std::optional<std::string> text(const char* value) const {
    if (clear == Clear::Nothing) return std::string(value);
    if (clear == Clear::Empty) return std::string();
    return std::nullopt;
  }
  std::int64_t number(std::int64_t value) const {
    if (clear == Clear::Nothing) return value;
    return clear == Clear::Empty ? 0 : -3;
  }
  enum class Clear { Nothing, Empty, Null } clear;
};

void setEveryStandardProperty(BRVTag& tag, const StandardValues& v) {
  tag.setTitle(v.text("Title ä"));
  tag.setArtist(v.text("Artist"));
  tag.setAlbum(v.text("Album"));
  tag.setGenre(v.text("Ambient Dub"));
  tag.setComment(v.text("Comment"));
  tag.setYear(v.number(1997));
  tag.setTempo(v.number(124));
  tag.setInitialKey(v.text("8A"));
  tag.setModifiedBy(v.text("Remixer"));
  tag.setGrouping(v.text("Sets"));
  tag.setEnergyLevel(v.number(7));
}

struct StandardFamily {
  const char* name;
  std::function<std::string(const ScratchDir&)> make;
  std::function<StoredKeys(const std::string&)> stored;
  StoredKeys set;        // after every property got a value
  StoredKeys emptied;    // after every text was set empty and every number 0
  StoredKeys nulled;     // after every text was set to none and every number below 0
};

const StoredKeys kID3Set{{"TIT2", "Title ä"}, {"TPE1", "Artist"},  {"TALB", "Album"},  {"TCON", "Ambient Dub"},
                         {"COMM", "Comment"}, {"TDRC", "1997"},    {"TBPM", "124"},    {"TKEY", "8A"},
                         {"TPE4", "Remixer"}, {"GRP1", "Sets"},    {"TIT1", "Sets"},   {"TXXX:EnergyLevel", "7"}};
// Tempo and key stay as frames of their own even without a value.
const StoredKeys kID3Emptied{{"TBPM", "0"}, {"TKEY", ""}};
const StoredKeys kID3Nulled{{"TBPM", "-3"}, {"TKEY", ""}};

StoredKeys standardKeysWithInfo(StoredKeys keys, const StoredKeys& info) {
  keys.insert(info.begin(), info.end());
  return keys;
}

const StandardFamily kStandardFamilies[] = {
    {"mp3", [](const ScratchDir& d) { return standardSampleOf(d, "s.mp3", fixtures::mp3Frames()); }, standardKeysOfMP3,
     kID3Set, kID3Emptied, kID3Nulled},
    {"aiff", [](const ScratchDir& d) { return standardSampleOf(d, "s.aiff", fixtures::aiffFile()); }, standardKeysOfAIFF,
     kID3Set, kID3Emptied, kID3Nulled},
    {"wav", [](const ScratchDir& d) { return standardSampleOf(d, "s.wav", fixtures::wavFile()); }, standardKeysOfWAV,
     standardKeysWithInfo(kID3Set, {{"INFO:INAM", "Title ä"},
                        {"INFO:IART", "Artist"},
                        {"INFO:IPRD", "Album"},
                        {"INFO:IGNR", "Ambient Dub"},
                        {"INFO:ICMT", "Comment"},
                        {"INFO:ICRD", "1997"}}),
     kID3Emptied,
     // The INFO list keeps a year below 0 as TagLib writes it (the negative number).
     standardKeysWithInfo(kID3Nulled, {{"INFO:ICRD", "-3"}})},
    // A FLAC file without an ID3 tag has no place for the modifier and the grouping.
    {"flac", [](const ScratchDir& d) { return fixtures::flacFile(d, "s.flac"); }, standardKeysOfFLAC,
     {{"TITLE", "Title ä"},
      {"ARTIST", "Artist"},
      {"ALBUM", "Album"},
      {"GENRE", "Ambient Dub"},
      {"COMMENT", "Comment"},
      {"DATE", "1997"},
      {"BPM", "124"},
      {"INITIALKEY", "8A"},
      {"ENERGYLEVEL", "7"}},
     {},
     {}},
    {"m4a", [](const ScratchDir& d) { return fixtures::m4aFile(d, "s.m4a"); }, standardKeysOfMP4,
     {{"\xC2\xA9nam", "Title ä"},
      {"\xC2\xA9" "ART", "Artist"},
      {"\xC2\xA9" "alb", "Album"},
      {"\xC2\xA9gen", "Ambient Dub"},
      {"\xC2\xA9" "cmt", "Comment"},
      {"\xC2\xA9" "day", "1997"},
      {"tmpo", "124"},
      {"----:com.apple.iTunes:initialkey", "8A"},
      {"----:com.apple.iTunes:energylevel", "7"},
      {"\xC2\xA9grp", "Sets"}},
     // The tempo item stays; an empty key is kept as an empty item, no key removes it.
     {{"tmpo", "0"}, {"----:com.apple.iTunes:initialkey", ""}},
     {{"tmpo", "-3"}}},
};

void PrintTo(const StandardFamily& family, std::ostream* os) { *os << family.name; }

class StandardProperties : public ::testing::TestWithParam<StandardFamily> {};

TEST_P(StandardProperties, SitUnderTheirKeysWithTheirValues) {
  const StandardFamily& family = GetParam();
  ScratchDir dir;
  const std::string path = family.make(dir);
  ASSERT_FALSE(path.empty());
  const std::pair<StandardValues::Clear, const StoredKeys*> steps[] = {
      {StandardValues::Clear::Nothing, &family.set},
      {StandardValues::Clear::Empty, &family.emptied},
      {StandardValues::Clear::Nothing, &family.set},
      {StandardValues::Clear::Null, &family.nulled},
  };
  int step = 0;
  for (const auto& [clear, expected] : steps) {
    SCOPED_TRACE("step " + std::to_string(step++));
    {
      auto tag = BRVTag::tagAtPath(path);
      ASSERT_TRUE(tag);
      setEveryStandardProperty(*tag, StandardValues{clear});
      BRVTagError error;
      ASSERT_TRUE(tag->save(&error)) << error.description;
    }
    EXPECT_EQ(family.stored(path), *expected);
  }
}

// What the tag reads back from a file holding every property is what was set.
TEST_P(StandardProperties, ReadBackAsSet) {
  const StandardFamily& family = GetParam();
  ScratchDir dir;
  const std::string path = family.make(dir);
  ASSERT_FALSE(path.empty());
  {
    auto tag = BRVTag::tagAtPath(path);
    ASSERT_TRUE(tag);
    setEveryStandardProperty(*tag, StandardValues{StandardValues::Clear::Nothing});
    ASSERT_TRUE(tag->save());
  }
  auto tag = BRVTag::tagAtPath(path, true);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->title(), "Title ä");
  EXPECT_EQ(tag->artist(), "Artist");
  EXPECT_EQ(tag->album(), "Album");
  EXPECT_EQ(tag->genre(), "Ambient Dub");
  EXPECT_EQ(tag->comment(), "Comment");
  EXPECT_EQ(tag->year(), 1997);
  EXPECT_EQ(tag->tempo(), 124);
  EXPECT_EQ(tag->initialKey(), "8A");
  EXPECT_EQ(tag->energyLevel(), 7);
  const bool keepsCredits = std::string(family.name) != "flac";
  EXPECT_EQ(tag->grouping(), keepsCredits ? std::optional<std::string>("Sets") : std::nullopt);
  const bool keepsModifier = keepsCredits && std::string(family.name) != "m4a";
  EXPECT_EQ(tag->modifiedBy(), keepsModifier ? std::optional<std::string>("Remixer") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Families, StandardProperties, ::testing::ValuesIn(kStandardFamilies),
                         [](const ::testing::TestParamInfo<StandardFamily>& info) { return std::string(info.param.name); });

// The table's keys are the ones the values above sit under, in every container that has one.
TEST(StandardPropertyTable, KeysAreWhereTheValuesSit) {
  const auto expected = [](const char* family) {
    for (const auto& f : kStandardFamilies)
      if (std::string(f.name) == family) return f.set;
    return StoredKeys{};
  };
  const StoredKeys wav = expected("wav"), flac = expected("flac"), m4a = expected("m4a");
  for (const auto& row : brvtag::standardPropertyTable()) {
    SCOPED_TRACE(row.property);
    ASSERT_TRUE(row.id3.name);
    EXPECT_EQ(wav.count(row.id3.name), 1u);
    if (row.riffInfo.name) { EXPECT_EQ(wav.count(std::string("INFO:") + row.riffInfo.name), 1u); }
    if (row.xiph.name) { EXPECT_EQ(flac.count(row.xiph.name), 1u); }
    if (row.mp4.name) { EXPECT_EQ(m4a.count(TagLib::String(row.mp4.name, TagLib::String::Latin1).to8Bit(true)), 1u); }
  }
  EXPECT_EQ(wav.size(), brvtag::kStandardPropertyRows + 1u + 6u);  // grouping's TIT1 too; six INFO fields
}

}  // namespace
