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
#include <taglib/id3v1tag.h>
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
#include <tuple>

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
  // Each line names the copy by its function's signature and the side's path.
  const std::string signature = std::string("bool BRVCopyTag") + GetParam().name + "(const std::string &, const std::string &)";
  vl::log::Capture log;
  const std::string missingDestination = dir.file(std::string("missing.") + GetParam().out);
  EXPECT_FALSE(GetParam().copy(from, missingDestination));
  EXPECT_TRUE(log.contains(signature + ": destination file not valid '" + missingDestination + "'"));
  const std::string missingSource = dir.file(std::string("missing.") + GetParam().in);
  EXPECT_FALSE(GetParam().copy(missingSource, from));
  EXPECT_TRUE(log.contains(signature + ": source file not valid '" + missingSource + "'"));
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
// (DJ programs read the first value of a list alone) and stay two values in an MP3 or FLAC result.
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
      // A Xiph comment holds several genres as fields of their own, as an ID3v2.4 frame does.
      const bool several = mp3 || std::string(ext) == "flac";
      EXPECT_EQ(result.file()->properties()["GENRE"].toString("|").to8Bit(true), several ? c.sameFamily : c.otherFamily);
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
      EXPECT_EQ(saved.file()->properties()["GENRE"].toString("|").to8Bit(true), several ? c.sameFamily : c.otherFamily);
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

namespace {

// A RIFF INFO list holding the fields' bytes as they stand (each ends in a zero byte).
fixtures::Bytes infoList(const std::vector<std::pair<std::string, std::string>>& fields) {
  fixtures::Bytes list;
  putText(list, "INFO");
  for (const auto& [id, text] : fields) {
    fixtures::Bytes value(text.begin(), text.end());
    value.push_back(0);
    const fixtures::Bytes c = chunk(id, value);
    list.insert(list.end(), c.begin(), c.end());
  }
  return chunk("LIST", list);
}

// The text as UTF-8 the tag model gives, or "" for none.
std::string textOf(const std::optional<std::string>& s) { return s.value_or(""); }

}  // namespace

// A WAV file's INFO list written in Windows-1252 (as many Windows programs write it) lost its
// title, artist and comment in every result, WAV too: the bytes were read as UTF-8. Text that is
// not UTF-8 is read as Windows-1252; text that is UTF-8 stays UTF-8.
TEST(TagCopy, AWavsInfoTextThatIsNotUtf8IsReadAsWindows1252) {
  struct Case {
    const char* what;
    std::string title, artist, comment;            // the bytes in the file
    std::string wantTitle, wantArtist, wantComment;  // the text, as UTF-8
  };
  const std::vector<Case> cases{
      {"Windows-1252", "Caf\xE9 \x96 \x80uro", "Bj\xF6rk", "na\xEFve \x93quoted\x94", "Caf\xC3\xA9 \xE2\x80\x93 \xE2\x82\xACuro",
       "Bj\xC3\xB6rk", "na\xC3\xAFve \xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"UTF-8", "Caf\xC3\xA9", "Bj\xC3\xB6rk", "plain", "Caf\xC3\xA9", "Bj\xC3\xB6rk", "plain"},
  };
  for (const Case& c : cases) {
    for (const char* out : {"wav", "mp3", "m4a", "flac", "aiff"}) {
      SCOPED_TRACE(std::string(c.what) + " into " + out);
      ScratchDir dir;
      const std::string from = dir.file("from.wav");
      writeFile(from, riff("WAVE", {fmtChunk(), chunk("data", pcmData()),
                                    infoList({{"INAM", c.title}, {"IART", c.artist}, {"ICMT", c.comment}})}));
      {
        auto source = BRVTag::tagAtPath(from, true);
        ASSERT_TRUE(source);
        EXPECT_EQ(textOf(source->title()), c.wantTitle);
        EXPECT_EQ(textOf(source->artist()), c.wantArtist);
        EXPECT_EQ(textOf(source->comment()), c.wantComment);
      }
      const std::string to = makeEncodedFile(dir, std::string("to.") + out);
      ASSERT_TRUE(copyTags(from, to));
      auto result = BRVTag::tagAtPath(to, true);
      ASSERT_TRUE(result);
      EXPECT_EQ(textOf(result->title()), c.wantTitle);
      EXPECT_EQ(textOf(result->artist()), c.wantArtist);
      EXPECT_EQ(textOf(result->comment()), c.wantComment);
    }
  }
}

// A WAV file's whole date lives in its INFO list ("ICRD"), as ffmpeg and most WAV writers put it:
// every other format got the year alone.
TEST(TagCopy, AWavsInfoDateReachesEveryOtherFormatWhole) {
  ScratchDir dir;
  const std::string from = dir.file("from.wav");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i anullsrc=r=44100:cl=mono -t 0.2 "
                         "-metadata date=2019-05-17 -metadata title=Dated -y '" + from + "'").c_str()),
            0);
  {
    TagLib::RIFF::WAV::File f(from.c_str(), false);
    ASSERT_TRUE(f.hasInfoTag());
    ASSERT_EQ(f.InfoTag()->fieldText("ICRD").to8Bit(true), "2019-05-17") << "ffmpeg wrote no INFO date";
    ASSERT_FALSE(f.hasID3v2Tag());
  }
  for (const char* out : {"mp3", "m4a", "flac", "aiff"}) {
    SCOPED_TRACE(out);
    const std::string to = makeEncodedFile(dir, std::string("to.") + out);
    ASSERT_TRUE(copyTags(from, to));
    TagLib::FileRef result(to.c_str(), false);
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result.file()->properties()["DATE"].toString().to8Bit(true), "2019-05-17");
    auto tag = BRVTag::tagAtPath(to, true);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->year(), 2019);
    EXPECT_EQ(tag->title(), "Dated");
  }
}

// A FLAC file's own field ("MYFIELD=...") reached no other format, and an M4A file's freeform
// item did not reach an MP3, while an MP3's TXXX frames cross everywhere. Standard fields, the
// loudness of the input's audio and the encoder's name stay behind.
TEST(TagCopy, AFlacsOwnFieldsAndAnM4asFreeformItemsReachEveryOtherFormat) {
  const auto ownText = [](const std::string& path, const std::string& name) -> std::string {
    const std::string ext = extensionOf(path);
    if (ext == "m4a") {
      TagLib::MP4::File f(path.c_str(), false);
      const TagLib::String key("----:com.apple.iTunes:" + name, TagLib::String::UTF8);
      return f.tag()->contains(key) ? f.tag()->item(key).toStringList().toString(" ").to8Bit(true) : std::string();
    }
    if (ext == "flac") {
      TagLib::FLAC::File f(path.c_str(), false);
      std::string upper = name;
      for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      const auto fields = f.xiphComment() ? f.xiphComment()->fieldListMap() : TagLib::Ogg::FieldListMap();
      const auto found = fields.find(TagLib::String(upper, TagLib::String::UTF8));
      return found == fields.end() ? std::string() : found->second.toString(" ").to8Bit(true);
    }
    auto tag = BRVTag::tagAtPath(path, true);
    auto* id3 = dynamic_cast<BRVTagID3*>(tag.get());
    if (!id3 || !id3->v2Tag()) return {};
    auto* f = TagLib::ID3v2::UserTextIdentificationFrame::find(id3->v2Tag(), TagLib::String(name, TagLib::String::UTF8));
    return f ? f->fieldList().back().to8Bit(true) : std::string();
  };
  struct Case {
    const char* in;
    std::function<void(const std::string& path)> mark;
    const char* name;  // as the result names it
  };
  const std::vector<Case> cases{
      {"flac",
       [](const std::string& path) {
         TagLib::FLAC::File f(path.c_str(), false);
         f.xiphComment(true)->addField("MYFIELD", TagLib::String("Caf\xC3\xA9 mix", TagLib::String::UTF8));
         f.xiphComment()->addField("REPLAYGAIN_TRACK_GAIN", "-7.5 dB");
         f.xiphComment()->addField("TITLE", "Own");
         ASSERT_TRUE(f.save());
       },
       "MYFIELD"},
      {"m4a",
       [](const std::string& path) {
         TagLib::MP4::File f(path.c_str(), false);
         f.tag()->setItem("----:com.apple.iTunes:MyField",
                          TagLib::StringList(TagLib::String("Caf\xC3\xA9 mix", TagLib::String::UTF8)));
         f.tag()->setItem("----:com.apple.iTunes:replaygain_track_gain", TagLib::StringList(TagLib::String("-7.5 dB")));
         f.tag()->setTitle("Own");
         ASSERT_TRUE(f.save());
       },
       "MyField"},
  };
  for (const Case& c : cases) {
    for (const char* out : {"mp3", "m4a", "flac", "wav", "aiff"}) {
      if (std::string(c.in) == out) continue;
      SCOPED_TRACE(std::string(c.in) + " into " + out);
      ScratchDir dir;
      const std::string from = makeEncodedFile(dir, std::string("from.") + c.in);
      c.mark(from);
      const std::string to = makeEncodedFile(dir, std::string("to.") + out);
      ASSERT_TRUE(copyTags(from, to));
      EXPECT_EQ(ownText(to, c.name), "Caf\xC3\xA9 mix");
      EXPECT_EQ(ownText(to, std::string(c.in) == "flac" ? "REPLAYGAIN_TRACK_GAIN" : "replaygain_track_gain"), "")
          << "the input's loudness went along";
      if (std::string(out) != "flac") {
        EXPECT_EQ(ownText(to, "TITLE"), "") << "a standard field went as a field of its own";
      }
      auto tag = BRVTag::tagAtPath(to, true);
      ASSERT_TRUE(tag);
      EXPECT_EQ(tag->title(), "Own");
    }
  }
}

namespace {

// The chunks of an AIFF file after its form type, by id.
std::map<std::string, fixtures::Bytes> aiffChunks(const std::string& path) {
  std::map<std::string, fixtures::Bytes> chunks;
  const fixtures::Bytes file = readFile(path);
  for (std::size_t pos = 12; pos + 8 <= file.size();) {
    const std::string id(file.begin() + long(pos), file.begin() + long(pos) + 4);
    const std::uint32_t size = (std::uint32_t(file[pos + 4]) << 24) | (std::uint32_t(file[pos + 5]) << 16) |
                               (std::uint32_t(file[pos + 6]) << 8) | std::uint32_t(file[pos + 7]);
    if (pos + 8 + size > file.size()) break;
    if (!chunks.count(id)) chunks[id] = fixtures::Bytes(file.begin() + long(pos) + 8, file.begin() + long(pos + 8 + size));
    pos += 8 + size + (size % 2);
  }
  return chunks;
}

// Appends the chunks to an AIFF file and mends its form size.
void appendAiffChunks(const std::string& path, const std::vector<std::pair<std::string, fixtures::Bytes>>& chunks) {
  fixtures::Bytes file = readFile(path);
  for (const auto& [id, data] : chunks) {
    putText(file, id);
    putBE32(file, std::uint32_t(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    if (data.size() % 2) file.push_back(0);
  }
  const std::uint32_t form = std::uint32_t(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + std::size_t(i)] = std::uint8_t(form >> (8 * (3 - i)));
  writeFile(path, file);
}

}  // namespace

// AIFF to AIFF lost the markers (MARK), the loop (INST), the comments (COMT), the name (NAME) and
// the author (AUTH), also when the file had no ID3 tag at all. They go over whole; the three that
// count in sample frames only onto a result of the same sample rate.
TEST(TagCopy, AiffToAiffKeepsMarkersLoopCommentsNameAndAuthor) {
  fixtures::Bytes mark;
  putBE16(mark, 2);
  for (const auto& [id, at, name] : {std::tuple{1, 1000u, std::string("\x05Intro")}, {2, 30000u, std::string("\x04" "Drop")}}) {
    putBE16(mark, std::uint16_t(id));
    putBE32(mark, at);
    putText(mark, name);
    if ((name.size()) % 2) mark.push_back(0);
  }
  fixtures::Bytes inst{60, 0, 0, 127, 1, 127, 0, 0};
  for (const std::uint16_t v : {1, 1, 2, 0, 0, 0}) putBE16(inst, v);  // sustain loop 1 to 2, no release loop
  fixtures::Bytes comt;
  putBE16(comt, 1);
  putBE32(comt, 3'000'000'000u);
  putBE16(comt, 1);
  putBE16(comt, 4);
  putText(comt, "cue!");
  fixtures::Bytes name;
  putText(name, "Mix Name");
  fixtures::Bytes auth;
  putText(auth, "Some DJ");
  const std::vector<std::pair<std::string, fixtures::Bytes>> kept{
      {"MARK", mark}, {"INST", inst}, {"COMT", comt}, {"NAME", name}, {"AUTH", auth}};
  struct Case {
    const char* what;
    int destinationRate;
    bool id3;
  };
  for (const Case& c : {Case{"same rate", 44100, true}, Case{"same rate, no ID3 tag", 44100, false},
                        Case{"other rate", 48000, true}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string from = dir.file("from.aiff"), to = dir.file("to.aiff");
    // Without sox's own comment ("Processed by SoX"): the result the system writes has none.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 --comment '' '" + from + "' synth 1 sine 440 vol 0.5").c_str()), 0);
    ASSERT_EQ(std::system(("sox -n -r " + std::to_string(c.destinationRate) + " -c 2 -b 16 --comment '' '" + to +
                           "' synth 1 sine 440 vol 0.5").c_str()),
              0);
    appendAiffChunks(from, kept);
    if (c.id3) {
      auto source = BRVTag::tagAtPath(from);
      ASSERT_TRUE(source);
      source->setTitle("Marked");
      ASSERT_TRUE(source->save());
    }
    ASSERT_TRUE(BRVCopyTagAIFF(from, to));
    const auto chunks = aiffChunks(to);
    for (const auto& [id, data] : kept) {
      const bool positions = id == "MARK" || id == "INST" || id == "COMT";
      const bool expected = !positions || c.destinationRate == 44100;
      ASSERT_EQ(chunks.count(id) == 1, expected) << id;
      if (expected) {
        EXPECT_EQ(chunks.at(id), data) << id;
      }
    }
    auto result = BRVTag::tagAtPath(to, true);
    ASSERT_TRUE(result);
    if (c.id3) {
      EXPECT_EQ(result->title(), "Marked");
    }
    // The sound is the destination's own, and sox still reads it whole.
    ASSERT_EQ(std::system(("sox '" + to + "' -n stat 2>/dev/null").c_str()), 0);
  }
}

namespace {

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

}  // namespace

// FLAC to FLAC lost the cue sheet (a CD's or a mix's tracks, in samples). It goes into a result of
// the same rate and length, where every index still falls on the same music, and into no other.
TEST(TagCopy, FlacToFlacKeepsTheCueSheetOfAResultOfTheSameLength) {
  struct Case {
    const char* what;
    const char* destinationLength;  // seconds
    bool kept;
  };
  for (const Case& c : {Case{"same length", "2", true}, Case{"other length", "1.5", false}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string wav = dir.file("from.wav"), other = dir.file("to.wav");
    const std::string from = dir.file("from.flac"), to = dir.file("to.flac"), cue = dir.file("mix.cue");
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 2 sine 440").c_str()), 0);
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + other + "' synth " + c.destinationLength + " sine 330").c_str()), 0);
    ASSERT_EQ(std::system(("flac -s -f -o '" + from + "' '" + wav + "' && flac -s -f -o '" + to + "' '" + other + "'").c_str()), 0);
    writeFile(cue, [] {
      const std::string text =
          "FILE \"from.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:01:30\n";
      return fixtures::Bytes(text.begin(), text.end());
    }());
    ASSERT_EQ(std::system(("metaflac --import-cuesheet-from='" + cue + "' '" + from + "'").c_str()), 0);
    {
      auto source = BRVTag::tagAtPath(from);
      ASSERT_TRUE(source);
      source->setTitle("Cued");
      ASSERT_TRUE(source->save());
    }
    const std::string sheet = commandOutput("metaflac --export-cuesheet-to=- '" + from + "' 2>/dev/null");
    ASSERT_NE(sheet.find("TRACK 02"), std::string::npos) << sheet;
    ASSERT_TRUE(BRVCopyTagFLAC(from, to));
    const std::string got = commandOutput("metaflac --export-cuesheet-to=- '" + to + "' 2>/dev/null");
    // The sheet names its own file on its first line.
    const auto body = [](const std::string& s) { return s.substr(std::min(s.size(), s.find('\n') + 1)); };
    if (c.kept)
      EXPECT_EQ(body(got), body(sheet));
    else
      EXPECT_EQ(got.find("TRACK"), std::string::npos) << got;
    EXPECT_EQ(std::system(("flac -s -t '" + to + "' 2>/dev/null").c_str()), 0) << "the result does not decode";
    auto result = BRVTag::tagAtPath(to, true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title(), "Cued");
  }
}

// M4A to M4A lost the chapters (a DJ mix's track list). The chapter list goes into a result as
// long as the input, where each chapter still starts on the same music, and into no other.
TEST(TagCopy, M4aToM4aKeepsTheChaptersOfAResultOfTheSameLength) {
  struct Case {
    const char* what;
    const char* destinationLength;  // seconds
    bool kept;
  };
  for (const Case& c : {Case{"same length", "1", true}, Case{"other length", "0.5", false}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string chapters = dir.file("chapters.txt"), from = dir.file("from.m4a"), to = dir.file("to.m4a");
    writeFile(chapters, [] {
      const std::string text =
          ";FFMETADATA1\ntitle=Mix\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=Opening\n"
          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1000\ntitle=Second Track\n";
      return fixtures::Bytes(text.begin(), text.end());
    }());
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -f lavfi -t 1 -i anullsrc=r=44100:cl=stereo -i '" + chapters +
                           "' -map 0 -map_metadata 1 -map_chapters 1 -c:a aac -y '" + from + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -f lavfi -t " + std::string(c.destinationLength) +
                           " -i anullsrc=r=44100:cl=stereo -c:a aac -y '" + to + "'").c_str()),
              0);
    const auto chapterList = [](const std::string& path) {
      return commandOutput("ffprobe -v error -show_entries chapter=start_time:chapter_tags=title -of csv=p=0 '" + path + "'");
    };
    const std::string want = chapterList(from);
    ASSERT_NE(want.find("Second Track"), std::string::npos) << want;
    ASSERT_EQ(chapterList(to), "");
    ASSERT_TRUE(BRVCopyTagMP4(from, to));
    EXPECT_EQ(chapterList(to), c.kept ? want : std::string());
    EXPECT_EQ(commandOutput("ffmpeg -nostdin -v error -i '" + to + "' -f null - 2>&1"), "") << "the result does not decode";
    auto result = BRVTag::tagAtPath(to, true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title(), "Mix");
  }
}

// The frame rules of the MP3-to-MP3 copy, each from a source that shows one of them.
TEST(TagCopy, Mp3CopyKeepsOrDropsEachKindOfSourceTagAsItShould) {
  struct Case {
    const char* what;
    std::function<void(TagLib::MPEG::File&)> fillSource;
    std::function<void(TagLib::MPEG::File&)> check;
  };
  const auto comment = [](const char* description, const char* text) {
    auto* c = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    c->setDescription(description);
    c->setText(text);
    return c;
  };
  const std::vector<Case> cases{
      {"an ID3v1 tag alone: the result keeps only an ID3v1 tag, its own ID3v2 tag is stripped",
       [](TagLib::MPEG::File& f) {
         f.ID3v1Tag(true)->setTitle("Only V1");
         ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v1));
       },
       [](TagLib::MPEG::File& f) {
         ASSERT_TRUE(f.hasID3v1Tag());
         EXPECT_EQ(f.ID3v1Tag()->title(), "Only V1");
         EXPECT_FALSE(f.hasID3v2Tag());
       }},
      {"three frames of which only the plain comment travels",
       [&](TagLib::MPEG::File& f) {
         auto* v2 = f.ID3v2Tag(true);
         v2->addFrame(comment("iTunNORM", " 00000123"));
         v2->addFrame(comment("", "Keep me"));
         auto* autotags = new TagLib::ID3v2::GeneralEncapsulatedObjectFrame();
         autotags->setDescription("Serato Autotags");
         autotags->setObject(TagLib::ByteVector("x"));
         v2->addFrame(autotags);
         ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
       },
       [](TagLib::MPEG::File& f) {
         ASSERT_TRUE(f.hasID3v2Tag());
         const auto comments = f.ID3v2Tag()->frameList("COMM");
         ASSERT_EQ(comments.size(), 1u);
         EXPECT_EQ(comments.front()->toString(), "Keep me");
         EXPECT_TRUE(f.ID3v2Tag()->frameList("GEOB").isEmpty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string from = makeEncodedFile(dir, "from.mp3");
    const std::string to = makeEncodedFile(dir, "to.mp3");
    {
      TagLib::MPEG::File f(from.c_str(), false);
      c.fillSource(f);
    }
    {
      // The result's own ID3v2 tag, which an ID3v1-only source strips.
      TagLib::MPEG::File f(to.c_str(), false);
      f.ID3v2Tag(true)->setArtist("Result's own");
      ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
    }
    ASSERT_TRUE(BRVCopyTagID3(from, to));
    TagLib::MPEG::File f(to.c_str(), false);
    c.check(f);
  }
}

// A WAV source's first "LIST" chunk that is not an INFO list (the labels of its cue points) goes
// over byte for byte.
TEST(TagCopy, AWavsFirstAssociatedDataListGoesOverAsItIs) {
  ScratchDir dir;
  fixtures::Bytes adtl;
  putText(adtl, "adtl");
  fixtures::Bytes label;
  putLE32(label, 1);
  putText(label, "Verse");
  label.push_back(0);
  const fixtures::Bytes labl = chunk("labl", label);
  adtl.insert(adtl.end(), labl.begin(), labl.end());
  const std::string from = dir.file("from.wav");
  writeFile(from, riff("WAVE", {fmtChunk(), chunk("LIST", adtl), chunk("data", pcmData())}));
  const std::string to = makeEncodedFile(dir, "to.wav");
  ASSERT_TRUE(BRVCopyTagWAV(from, to));
  const fixtures::Bytes result = readFile(to);
  bool found = false;
  for (const auto& c : chunksOf(result)) {
    if (c.id != "LIST") continue;
    const fixtures::Bytes data(result.begin() + long(c.offset), result.begin() + long(c.offset) + c.size);
    if (data.size() >= 4 && std::string(data.begin(), data.begin() + 4) == "adtl") {
      EXPECT_EQ(data, adtl);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// An MP4 cover becomes a picture frame labelled by its bytes: JPEG and PNG as the item says,
// and a GIF as the GIF it is rather than as "image/png".
TEST(TagCopy, Mp4CoversBecomePictureFramesWithTheirImageType) {
  struct Case {
    const char* format;
    TagLib::MP4::CoverArt::Format itemFormat;
    const char* mime;
  };
  // Qt writes no GIF: a GIF's header and one-pixel screen are enough to tell its type.
  const fixtures::Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  for (const Case& c : {Case{"JPEG", TagLib::MP4::CoverArt::JPEG, "image/jpeg"},
                        Case{"PNG", TagLib::MP4::CoverArt::PNG, "image/png"},
                        Case{"GIF", TagLib::MP4::CoverArt::GIF, "image/gif"}}) {
    SCOPED_TRACE(c.format);
    ScratchDir dir;
    const std::string from = makeEncodedFile(dir, "a.m4a");
    const std::string to = makeEncodedFile(dir, "b.mp3");
    const fixtures::Bytes bytes = std::string(c.format) == "GIF" ? gif : encoded(Qt::red, c.format);
    {
      TagLib::MP4::File f(from.c_str(), false);
      TagLib::MP4::CoverArtList covers;
      covers.append(TagLib::MP4::CoverArt(c.itemFormat, bv(bytes)));
      f.tag()->setItem("covr", TagLib::MP4::Item(covers));
      ASSERT_TRUE(f.save());
    }
    ASSERT_TRUE(BRVCopyTagMP42ID3(from, to));
    TagLib::MPEG::File f(to.c_str(), false);
    ASSERT_TRUE(f.hasID3v2Tag());
    const auto pictures = f.ID3v2Tag()->frameList("APIC");
    ASSERT_EQ(pictures.size(), 1u);
    auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->mimeType(), c.mime);
    EXPECT_EQ(p->picture(), bv(bytes));
  }
}
