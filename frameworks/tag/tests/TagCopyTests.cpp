#include <brvtag/TagCopy.h>
#include <brvtag/TagFLAC.h>
#include <brvtag/TagMP4.h>

#include "Fixtures.h"
#include "ImageFixtures.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

using namespace fixtures;

namespace {

std::string makeEncodedFile(const ScratchDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  const std::string ext = name.substr(name.find_last_of('.') + 1);
  if (ext == "mp3") {
    writeFile(path, mp3Frames());
  } else if (ext == "wav") {
    writeFile(path, wavFile());
  } else if (ext == "aiff") {
    writeFile(path, aiffFile());
  } else if (ext == "m4a") {
    std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i anullsrc=r=44100:cl=mono -t 0.2 -c:a aac -y '" +
                 path + "'").c_str());
  } else if (ext == "flac") {
    const std::string wav = path + ".wav";
    writeFile(wav, wavFile());
    std::system(("flac -s -f -o '" + path + "' '" + wav + "' 2>/dev/null").c_str());
    std::remove(wav.c_str());
  }
  return path;
}

// The tags as ffprobe reads them, with the key names of the formats brought to one set:
// title, artist, album, year, comment, genre, tempo, key.
std::map<std::string, std::string> probe(const std::string& path) {
  std::map<std::string, std::string> tags;
  const std::string cmd = "ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return tags;
  char line[4096];
  static const std::map<std::string, std::string> names{
      {"title", "title"},   {"artist", "artist"}, {"album", "album"},     {"date", "year"},
      {"year", "year"},     {"comment", "comment"}, {"genre", "genre"},   {"tbpm", "tempo"},
      {"bpm", "tempo"},     {"tmpo", "tempo"},    {"tkey", "key"},        {"initialkey", "key"}};
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (s.rfind("TAG:", 0) != 0) continue;
    s = s.substr(4);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const auto eq = s.find('=');
    if (eq == std::string::npos) continue;
    std::string key = s.substr(0, eq);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto it = names.find(key);
    if (it != names.end()) tags[it->second] = s.substr(eq + 1);
  }
  ::pclose(p);
  return tags;
}

const std::map<std::string, std::string> kValues{{"title", "Copy Title"}, {"artist", "Copy Artist"},
                                                 {"album", "Copy Album"}, {"year", "2011"},
                                                 {"comment", "Copy Comment"}, {"genre", "Copy Genre"},
                                                 {"tempo", "126"},       {"key", "4A"}};

// A source file with every field, plus the loudness data that copies must drop.
void fillSource(const std::string& path) {
  {
    auto tag = BRVTag::tagAtPath(path);
    ASSERT_TRUE(tag) << path;
    tag->setTitle(kValues.at("title"));
    tag->setArtist(kValues.at("artist"));
    tag->setAlbum(kValues.at("album"));
    tag->setYear(2011);
    tag->setComment(kValues.at("comment"));
    tag->setGenre(kValues.at("genre"));
    tag->setTempo(126);
    tag->setInitialKey(kValues.at("key"));
    if (auto* id3 = dynamic_cast<BRVTagID3*>(tag.get()); id3 && id3->v2Tag() && !dynamic_cast<BRVTagFLAC*>(id3)) {
      auto* loud = new TagLib::ID3v2::CommentsFrame(TagLib::String::Latin1);
      loud->setDescription("iTunNORM");
      loud->setText(" 00000123");
      id3->v2Tag()->addFrame(loud);
      auto* autotags = new TagLib::ID3v2::GeneralEncapsulatedObjectFrame();
      autotags->setDescription("Serato Autotags");
      autotags->setObject(TagLib::ByteVector("x"));
      id3->v2Tag()->addFrame(autotags);
    }
    if (auto* mp4 = dynamic_cast<BRVTagMP4*>(tag.get())) {
      mp4->mp4Tag()->setItem("----:com.apple.iTunes:iTunNORM", TagLib::StringList(TagLib::String(" 00000123")));
      mp4->mp4Tag()->setItem("----:com.apple.iTunes:iTunSMPB", TagLib::StringList(TagLib::String(" 00000000")));
    }
    ASSERT_TRUE(tag->save());
  }
}

std::string extensionOf(const std::string& path) { return path.substr(path.find_last_of('.') + 1); }

// ffprobe 5.1 does not show an MP4 "tmpo" item, nor the ID3 chunk of a WAV file; those fields
// are read with TagLib's own classes instead.
std::map<std::string, std::string> readTags(const std::string& path) {
  auto tags = probe(path);
  const std::string ext = extensionOf(path);
  if (ext == "m4a") {
    TagLib::MP4::File f(path.c_str(), false);
    if (f.tag()->contains("tmpo")) tags["tempo"] = std::to_string(f.tag()->item("tmpo").toInt());
  }
  if (ext == "wav") {
    TagLib::RIFF::WAV::File f(path.c_str(), false);
    auto* id3 = f.ID3v2Tag();
    for (const auto& [frame, field] : {std::pair{"TBPM", "tempo"}, std::pair{"TKEY", "key"}, std::pair{"TCON", "genre"}})
      if (!id3->frameList(frame).isEmpty() && !tags.count(field))
        tags[field] = id3->frameList(frame).front()->toString().to8Bit(true);
  }
  return tags;
}

// The copy the pipeline makes for a pair: a whole-tag copy where one fits, else the tag model.
bool copyTags(const std::string& from, const std::string& to) {
  const std::string in = extensionOf(from), out = extensionOf(to);
  if (in == out) {
    if (in == "mp3") return BRVCopyTagID3(from, to);
    if (in == "m4a") return BRVCopyTagMP4(from, to);
    if (in == "wav") return BRVCopyTagWAV(from, to);
    if (in == "aiff") return BRVCopyTagAIFF(from, to);
    if (in == "flac") return BRVCopyTagFLAC(from, to);
  }
  if (in == "m4a" && out == "mp3") return BRVCopyTagMP42ID3(from, to);
  auto source = BRVTag::tagAtPath(from, true);
  auto target = BRVTag::tagAtPath(to);
  if (!source || !target) return false;
  target->copyValuesFromTag(*source);
  return target->save();
}

std::set<std::string> expectedFields(const std::string& in, const std::string& out) {
  if (in == out) return {"title", "artist", "album", "year", "comment", "genre", "tempo", "key"};
  if (in == "m4a" && out == "mp3") return {"title", "artist", "album", "year", "comment", "genre", "tempo"};
  // The genre is no standard key, yet a user's own data that every family holds: it goes too.
  return {"title", "artist", "album", "year", "comment", "genre", "tempo", "key"};
}

}  // namespace

struct Pair {
  const char* in;
  const char* out;
};

class TagCopyPair : public ::testing::TestWithParam<Pair> {};

TEST_P(TagCopyPair, ExactlyTheFieldsOfThePairArrive) {
  ScratchDir dir;
  const std::string from = makeEncodedFile(dir, std::string("source.") + GetParam().in);
  const std::string to = makeEncodedFile(dir, std::string("result.") + GetParam().out);
  fillSource(from);
  ASSERT_TRUE(copyTags(from, to));

  const auto got = readTags(to);
  const auto expected = expectedFields(GetParam().in, GetParam().out);
  for (const auto& [field, value] : kValues) {
    if (expected.count(field)) {
      std::string all;
      for (const auto& [k, v] : got) all += k + "=" + v + "; ";
      ASSERT_TRUE(got.count(field)) << field << " missing; ffprobe read: " << all;
      EXPECT_EQ(got.at(field), value) << field;
    } else {
      EXPECT_FALSE(got.count(field) && got.at(field) == value) << field << " should not be copied";
    }
  }
  // Loudness data and Serato's autotags never arrive.
  if (std::string(GetParam().out) == "mp3") {
    TagLib::MPEG::File f(to.c_str(), false);
    for (auto* frame : f.ID3v2Tag(true)->frameList("COMM"))
      EXPECT_NE(dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)->description(), "iTunNORM");
    for (auto* frame : f.ID3v2Tag(true)->frameList("GEOB"))
      EXPECT_NE(dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame)->description(),
                "Serato Autotags");
  }
  if (std::string(GetParam().out) == "m4a") {
    TagLib::MP4::File f(to.c_str(), false);
    EXPECT_FALSE(f.tag()->contains("----:com.apple.iTunes:iTunNORM"));
    EXPECT_FALSE(f.tag()->contains("----:com.apple.iTunes:iTunSMPB"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllPairs, TagCopyPair,
    ::testing::ValuesIn([] {
      std::vector<Pair> pairs;
      for (const char* in : {"mp3", "m4a", "wav", "aiff", "flac"})
        for (const char* out : {"mp3", "m4a", "wav", "aiff", "flac"}) pairs.push_back({in, out});
      return pairs;
    }()),
    [](const auto& info) { return std::string(info.param.in) + "_to_" + info.param.out; });

struct CopyFunction {
  const char* name;
  const char* in;
  const char* out;
  bool (*copy)(const std::string&, const std::string&);
};

class TagCopyFailure : public ::testing::TestWithParam<CopyFunction> {};

TEST_P(TagCopyFailure, MissingFilesGiveFalse) {
  ScratchDir dir;
  const std::string from = makeEncodedFile(dir, std::string("source.") + GetParam().in);
  fillSource(from);
  vl::log::Capture log;
  EXPECT_FALSE(GetParam().copy(from, dir.file(std::string("missing.") + GetParam().out)));
  EXPECT_TRUE(log.contains("destination file not valid"));
  EXPECT_FALSE(GetParam().copy(dir.file(std::string("missing.") + GetParam().in), from));
  EXPECT_FALSE(GetParam().copy("", from));
  EXPECT_FALSE(GetParam().copy(from, ""));
}

TEST_P(TagCopyFailure, ReadOnlyDestinationGivesFalse) {
  ScratchDir dir;
  const std::string from = makeEncodedFile(dir, std::string("source.") + GetParam().in);
  fillSource(from);
  const std::string to = makeEncodedFile(dir, std::string("result.") + GetParam().out);
  ::chmod(to.c_str(), 0444);
  if (::access(to.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore file modes";
  const auto before = readFile(to);
  EXPECT_FALSE(GetParam().copy(from, to));
  EXPECT_EQ(readFile(to), before);
}

INSTANTIATE_TEST_SUITE_P(Functions, TagCopyFailure,
                         ::testing::Values(CopyFunction{"ID3", "mp3", "mp3", &BRVCopyTagID3},
                                           CopyFunction{"MP4", "m4a", "m4a", &BRVCopyTagMP4},
                                           CopyFunction{"MP42ID3", "m4a", "mp3", &BRVCopyTagMP42ID3},
                                           CopyFunction{"WAV", "wav", "wav", &BRVCopyTagWAV},
                                           CopyFunction{"AIFF", "aiff", "aiff", &BRVCopyTagAIFF},
                                           CopyFunction{"FLAC", "flac", "flac", &BRVCopyTagFLAC}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TagCopy, NothingToCopyLeavesTheDestinationUntouched) {
  ScratchDir dir;
  const std::string from = makeEncodedFile(dir, "a.mp3");
  const std::string to = makeEncodedFile(dir, "b.mp3");
  const auto before = readFile(to);
  EXPECT_TRUE(BRVCopyTagID3(from, to));
  EXPECT_EQ(readFile(to), before);
  const std::string wavFrom = makeEncodedFile(dir, "a.wav");
  const std::string wavTo = makeEncodedFile(dir, "b.wav");
  EXPECT_TRUE(BRVCopyTagWAV(wavFrom, wavTo));
  EXPECT_EQ(readFile(wavTo), wavFile());
  EXPECT_TRUE(BRVCopyTagAIFF(makeEncodedFile(dir, "a.aiff"), dir.file("never-opened.aiff")));
}

TEST(TagCopy, MP4TrackBecomesANumberPair) {
  ScratchDir dir;
  const std::string from = makeEncodedFile(dir, "a.m4a");
  const std::string to = makeEncodedFile(dir, "b.mp3");
  {
    TagLib::MP4::File f(from.c_str(), false);
    f.tag()->setItem("trkn", TagLib::MP4::Item(3, 0));
    f.tag()->setItem("tmpo", TagLib::MP4::Item(0));
    f.save();
  }
  ASSERT_TRUE(BRVCopyTagMP42ID3(from, to));
  TagLib::MPEG::File f(to.c_str(), false);
  EXPECT_EQ(f.ID3v2Tag()->frameList("TRCK").front()->toString(), "3/0");
  EXPECT_TRUE(f.ID3v2Tag()->frameList("TBPM").isEmpty());
}

namespace {

TagLib::ByteVector bytesOfPicture(const fixtures::Bytes& b) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(b.data()), unsigned(b.size()));
}

void addCoverFrame(TagLib::ID3v2::Tag* tag, const fixtures::Bytes& picture) {
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
  frame->setMimeType("image/jpeg");
  frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  frame->setPicture(bytesOfPicture(picture));
  tag->addFrame(frame);
}

}  // namespace

TEST(TagCopy, FlacCopyKeepsThePictureBlocks) {
  ScratchDir dir;
  const std::string from = makeEncodedFile(dir, "from.flac");
  const std::string to = makeEncodedFile(dir, "to.flac");
  const auto cover = encoded(Qt::darkGreen, "JPEG");
  {
    TagLib::FLAC::File f(from.c_str(), false);
    f.xiphComment(true)->setTitle("Green");
    auto* picture = new TagLib::FLAC::Picture();
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/jpeg");
    picture->setData(bytesOfPicture(cover));
    f.addPicture(picture);
    ASSERT_TRUE(f.save());
  }
  ASSERT_TRUE(BRVCopyTagFLAC(from, to));
  TagLib::FLAC::File f(to.c_str(), false);
  ASSERT_EQ(f.pictureList().size(), 1u);
  EXPECT_EQ(f.pictureList().front()->data(), bytesOfPicture(cover));
  EXPECT_EQ(f.pictureList().front()->type(), TagLib::FLAC::Picture::FrontCover);
  EXPECT_EQ(f.xiphComment()->title(), "Green");
}

// The tag model carries a cover into and out of a WAV file's ID3v2 chunk.
TEST(TagCopy, CoversTravelIntoAndOutOfWav) {
  ScratchDir dir;
  const std::string mp3 = makeEncodedFile(dir, "from.mp3");
  const std::string wav = makeEncodedFile(dir, "to.wav");
  const std::string back = makeEncodedFile(dir, "back.mp3");
  {
    TagLib::MPEG::File f(mp3.c_str(), false);
    f.ID3v2Tag(true)->setTitle("Blue");
    addCoverFrame(f.ID3v2Tag(true), encoded(Qt::blue, "PNG"));
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
  }
  for (const auto& [from, to] : {std::pair{mp3, wav}, std::pair{wav, back}}) {
    auto source = BRVTag::tagAtPath(from, true);
    auto target = BRVTag::tagAtPath(to);
    ASSERT_TRUE(source && target) << from << " -> " << to;
    target->copyValuesFromTag(*source);
    ASSERT_TRUE(target->save()) << to;
    auto reread = BRVTag::tagAtPath(to, true);
    ASSERT_TRUE(reread->hasImages()) << to;
    ASSERT_EQ(reread->allImages().size(), 1u) << to;
    EXPECT_EQ(firstPixel(*reread->allImages().front().image.pngData()), 0x0000FFu) << to;
    EXPECT_EQ(reread->title(), "Blue") << to;
  }
}

// An MP3 whose only tag is APEv2 lost its title, artist and tempo in every result, and beside an
// ID3 tag its APE values were dropped.
TEST(TagCopy, AnMp3sApeValuesReachEveryResult) {
  for (const bool withID3 : {false, true}) {
    for (const char* ext : {"mp3", "m4a", "wav", "aiff", "flac"}) {
      SCOPED_TRACE(std::string(ext) + (withID3 ? " with ID3" : " APE alone"));
      ScratchDir dir;
      const std::string from = makeEncodedFile(dir, "from.mp3");
      const std::string to = makeEncodedFile(dir, std::string("to.") + ext);
      {
        TagLib::MPEG::File f(from.c_str(), false);
        TagLib::APE::Tag* ape = f.APETag(true);
        ape->addValue("Title", "Ape Title");
        ape->addValue("Artist", "Ape Artist");
        ape->addValue("BPM", "124");
        if (withID3) f.ID3v2Tag(true)->setAlbum("Id3 Album");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::APE | (withID3 ? TagLib::MPEG::File::ID3v2 : 0), TagLib::File::StripNone));
      }
      ASSERT_TRUE(copyTags(from, to));
      auto result = BRVTag::tagAtPath(to, true);
      ASSERT_TRUE(result);
      EXPECT_EQ(result->title(), "Ape Title");
      EXPECT_EQ(result->artist(), "Ape Artist");
      EXPECT_EQ(result->tempo(), 124);
      if (withID3) {
        EXPECT_EQ(result->album(), "Id3 Album");
      }
    }
  }
}

// Across formats a recording date was cut to its year: it goes whole where the result holds it.
TEST(TagCopy, AWholeDateCrossesFormatsWhole) {
  const char* kinds[] = {"mp3", "m4a", "flac", "wav", "aiff"};
  for (const char* in : kinds) {
    for (const char* out : kinds) {
      if (std::string(in) == out) continue;
      SCOPED_TRACE(std::string(in) + " into " + out);
      ScratchDir dir;
      const std::string from = makeEncodedFile(dir, std::string("from.") + in);
      const std::string to = makeEncodedFile(dir, std::string("to.") + out);
      {
        TagLib::FileRef f(from.c_str(), false);
        ASSERT_FALSE(f.isNull());
        TagLib::PropertyMap properties = f.file()->properties();
        properties.replace("DATE", TagLib::StringList("2019-05-17"));
        properties.replace("TITLE", TagLib::StringList("Dated"));
        f.file()->setProperties(properties);
        ASSERT_TRUE(f.save());
      }
      ASSERT_TRUE(copyTags(from, to));
      TagLib::FileRef result(to.c_str(), false);
      ASSERT_FALSE(result.isNull());
      EXPECT_EQ(result.file()->properties()["DATE"].toString().to8Bit(true), "2019-05-17");
    }
  }
}

// An MP3's own text frames (TXXX, where DJ programs keep markers) and the system's cue points
// were lost whenever it became another format.
TEST(TagCopy, UserTextFramesAndCuePointsCrossFormats) {
  const BRVTagCuePoints cues({BRVTagCuePoint(12.5, "Drop")}, 1);
  for (const char* ext : {"m4a", "flac", "wav", "aiff"}) {
    SCOPED_TRACE(ext);
    ScratchDir dir;
    const std::string from = makeEncodedFile(dir, "from.mp3");
    const std::string to = makeEncodedFile(dir, std::string("to.") + ext);
    {
      auto source = BRVTag::tagAtPath(from);
      ASSERT_TRUE(source);
      source->setTitle("Marked");
      source->setBrvCuePoints(cues);
      auto* id3 = dynamic_cast<BRVTagID3*>(source.get());
      ASSERT_TRUE(id3 && id3->v2Tag());
      auto* marker = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
      marker->setDescription("DJ Marker");
      marker->setText("intro 0:32");
      id3->v2Tag()->addFrame(marker);
      ASSERT_TRUE(source->save());
    }
    ASSERT_TRUE(copyTags(from, to));
    auto result = BRVTag::tagAtPath(to, true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->brvCuePoints(), cues);
    std::string marker;
    if (std::string(ext) == "m4a") {
      TagLib::MP4::File f(to.c_str(), false);
      if (f.tag()->contains("----:com.apple.iTunes:DJ Marker"))
        marker = f.tag()->item("----:com.apple.iTunes:DJ Marker").toStringList().toString(" ").to8Bit(true);
    } else if (std::string(ext) == "flac") {
      TagLib::FLAC::File f(to.c_str(), false);
      if (f.xiphComment() && f.xiphComment()->contains("DJ MARKER"))
        marker = f.xiphComment()->fieldListMap()["DJ MARKER"].toString(" ").to8Bit(true);
    } else {
      auto* id3 = dynamic_cast<BRVTagID3*>(result.get());
      ASSERT_TRUE(id3 && id3->v2Tag());
      if (auto* f = TagLib::ID3v2::UserTextIdentificationFrame::find(id3->v2Tag(), "DJ Marker"))
        marker = f->fieldList().back().to8Bit(true);
    }
    EXPECT_EQ(marker, "intro 0:32");
  }
}

// A key the source does not have is not written as an empty text or a zero.
TEST(TagCopy, KeysTheSourceLacksAreNotInvented) {
  for (const char* ext : {"mp3", "m4a", "wav", "aiff", "flac"}) {
    ScratchDir dir;
    const std::string from = makeEncodedFile(dir, "from.mp3");
    const std::string to = makeEncodedFile(dir, std::string("to.") + ext);
    {
      auto source = BRVTag::tagAtPath(from);
      source->setTitle("Only a title");
      ASSERT_TRUE(source->save());
    }
    auto source = BRVTag::tagAtPath(from, true);
    auto target = BRVTag::tagAtPath(to);
    ASSERT_TRUE(target) << ext;
    target->copyValuesFromTag(*source);
    ASSERT_TRUE(target->save()) << ext;
    const auto got = readTags(to);
    EXPECT_EQ(got.count("tempo"), 0u) << ext << ": tempo " << (got.count("tempo") ? got.at("tempo") : "");
    EXPECT_EQ(got.count("key"), 0u) << ext;
    EXPECT_EQ(got.count("year"), 0u) << ext;
    EXPECT_EQ(got.count("comment"), 0u) << ext;
    ASSERT_TRUE(got.count("title")) << ext;
    EXPECT_EQ(got.at("title"), "Only a title") << ext;
  }
}

namespace {

// An MP3 file whose only tag is an ID3v2.2 tag (three-letter frame ids) with a title and the
// genre reference "(17)", as older encoders wrote it.
fixtures::Bytes id3v22Mp3(const std::string& genre) {
  fixtures::Bytes frames;
  for (const auto& [id, text] : {std::pair<std::string, std::string>{"TT2", "Old Tag"}, {"TCO", genre}}) {
    putText(frames, id);
    const std::size_t size = text.size() + 1;
    frames.push_back(std::uint8_t(size >> 16));
    frames.push_back(std::uint8_t(size >> 8));
    frames.push_back(std::uint8_t(size));
    frames.push_back(0);  // ISO-8859-1
    putText(frames, text);
  }
  fixtures::Bytes file;
  putText(file, "ID3");
  file.insert(file.end(), {2, 0, 0});
  const std::size_t size = frames.size();
  for (int shift : {21, 14, 7, 0}) file.push_back(std::uint8_t((size >> shift) & 0x7F));
  file.insert(file.end(), frames.begin(), frames.end());
  const auto audio = mp3Frames();
  file.insert(file.end(), audio.begin(), audio.end());
  return file;
}

}  // namespace

// An MP3's genre was lost or run together whenever it became another format: an ID3v2.2 "(17)"
// is "Rock", and two ID3v2.4 values are "Rock; Techno" in a format that keeps one genre text
// (DJ programs read the first value of a list alone) and stay two values in an MP3 result.
TEST(TagCopy, GenreReferencesAndSeveralGenresReachEveryFormatWhole) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* sameFamily;  // the genre values an MP3 result holds, joined by "|"
    const char* otherFamily;
  };
  const std::vector<Case> cases{
      {"ID3v2.2 reference", [](const std::string& path) { writeFile(path, id3v22Mp3("(17)")); }, "Rock", "Rock"},
      {"two ID3v2.4 values",
       [](const std::string& path) {
         writeFile(path, mp3Frames());
         TagLib::MPEG::File f(path.c_str(), false);
         auto* genre = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::UTF8);
         genre->setText(TagLib::StringList(TagLib::String("Rock")).append("Techno"));
         f.ID3v2Tag(true)->addFrame(genre);
         f.ID3v2Tag()->setTitle("Two Genres");
         ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
       },
       "Rock|Techno", "Rock; Techno"},
  };
  for (const Case& c : cases) {
    for (const char* ext : {"mp3", "m4a", "wav", "aiff", "flac"}) {
      SCOPED_TRACE(std::string(c.name) + " into " + ext);
      ScratchDir dir;
      const std::string from = dir.file("from.mp3");
      c.make(from);
      const std::string to = makeEncodedFile(dir, std::string("to.") + ext);
      ASSERT_TRUE(copyTags(from, to));
      const bool mp3 = std::string(ext) == "mp3";
      TagLib::FileRef result(to.c_str(), false);
      ASSERT_FALSE(result.isNull());
      EXPECT_EQ(result.file()->properties()["GENRE"].toString("|").to8Bit(true), mp3 ? c.sameFamily : c.otherFamily);
      auto tag = BRVTag::tagAtPath(to, true);
      ASSERT_TRUE(tag);
      EXPECT_EQ(tag->genre(), std::string(c.otherFamily));
      if (std::string(ext) == "wav") {
        TagLib::RIFF::WAV::File f(to.c_str(), false);
        EXPECT_EQ(f.InfoTag()->genre().to8Bit(true), c.otherFamily) << "the INFO list";
      }
      // Saved again by the tag model (as the pipeline does with its own tag), the values stay.
      auto again = BRVTag::tagAtPath(to);
      ASSERT_TRUE(again && again->save());
      TagLib::FileRef saved(to.c_str(), false);
      EXPECT_EQ(saved.file()->properties()["GENRE"].toString("|").to8Bit(true), mp3 ? c.sameFamily : c.otherFamily);
    }
  }
}

// DJ programs keep cue points, loops and beat grids in GEOB frames ("Serato Markers2" among
// them): they were lost whenever an MP3, WAV or AIFF file became another of these formats. The
// frame goes whole (bytes, MIME type, file name) into every result with an ID3v2 tag readers look
// in; "Serato Autotags" (tempo and gain of the input's audio) and the system's own tag stay
// behind. MP4 and FLAC results hold no GEOB frame.
TEST(TagCopy, DjObjectFramesReachEveryResultWithAnId3Tag) {
  static constexpr char kMarkers[] = "\x01\x01" "AQBDT0xPUgAAAAAE\0\xff\xfe binary";
  const TagLib::ByteVector markers(kMarkers, sizeof kMarkers - 1);  // the zero inside included
  for (const char* in : {"mp3", "wav", "aiff"}) {
    for (const char* out : {"mp3", "wav", "aiff"}) {
      SCOPED_TRACE(std::string(in) + " into " + out);
      ScratchDir dir;
      const std::string from = makeEncodedFile(dir, std::string("from.") + in);
      const std::string to = makeEncodedFile(dir, std::string("to.") + out);
      {
        auto source = BRVTag::tagAtPath(from);
        auto* id3 = dynamic_cast<BRVTagID3*>(source.get());
        ASSERT_TRUE(id3 && id3->v2Tag());
        source->setTitle("Marked");
        source->setBrvVelmora(BRVTagVelmora("from_backup." + std::string(in), true));
        for (const char* description : {"Serato Markers2", "Serato Autotags"}) {
          auto* g = new TagLib::ID3v2::GeneralEncapsulatedObjectFrame();
          g->setTextEncoding(TagLib::String::Latin1);
          g->setMimeType("application/octet-stream");
          g->setFileName("markers.bin");
          g->setDescription(description);
          g->setObject(markers);
          id3->v2Tag()->addFrame(g);
        }
        ASSERT_TRUE(source->save());
      }
      ASSERT_TRUE(copyTags(from, to));
      auto result = BRVTag::tagAtPath(to, true);
      auto* id3 = dynamic_cast<BRVTagID3*>(result.get());
      ASSERT_TRUE(id3 && id3->v2Tag());
      std::vector<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*> found;
      for (auto* frame : id3->v2Tag()->frameList("GEOB")) {
        auto* g = dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
        ASSERT_TRUE(g);
        EXPECT_NE(g->description(), "Serato Autotags");
        if (std::string(in) != out) {
          EXPECT_NE(g->description(), "Velmora") << "the input's own tag went along";
        }
        if (g->description() == "Serato Markers2") found.push_back(g);
      }
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found.front()->object(), markers);
      EXPECT_EQ(found.front()->mimeType(), "application/octet-stream");
      EXPECT_EQ(found.front()->fileName(), "markers.bin");
      EXPECT_EQ(result->title(), "Marked");
      if (std::string(in) != out) {
        EXPECT_FALSE(result->brvVelmora()) << "the input's own tag went along";
      }
    }
  }
}
