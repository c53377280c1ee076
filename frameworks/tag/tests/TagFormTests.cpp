// The form in which tags reach a result, for every pair of tag families through the copy the
// pipeline makes for it: pictures keep their bytes, type and description wherever the result's
// family holds them; the result keeps the encoder name its own writer gave it; no value is
// written twice; a WAV file's first list of cue labels travels as it is.
#include <brvtag/Tag.h>
#include <brvtag/TagCopy.h>

#include "Fixtures.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <string>
#include <vector>

// Named, not anonymous: the unity build puts this file beside the other tag tests.
namespace tag_form {

using namespace fixtures;
using namespace TagLib;

const char* const kFamilies[] = {"mp3", "m4a", "wav", "aiff", "flac"};
const char* const kForeignEncoder = "Harbour Encoder 2.1";
// What this system's own writer (libavformat) puts into the WAV and MP4 results it writes.
const char* const kOwnEncoder = "Lavf59.27.100";
const String kMP4EncoderItem("\251too", String::Latin1);

std::string extensionOf(const std::string& path) { return path.substr(path.find_last_of('.') + 1); }

// An untagged file of the family.
std::string makeFile(const ScratchDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  const std::string ext = extensionOf(name);
  if (ext == "mp3") writeFile(path, mp3Frames());
  if (ext == "wav") writeFile(path, wavFile());
  if (ext == "aiff") writeFile(path, aiffFile());
  if (ext == "m4a") return m4aFile(dir, name);
  if (ext == "flac") return flacFile(dir, name);
  return path;
}

// The copy the pipeline makes for the pair: the family's whole-tag copy, the MP4 to ID3 mapping,
// or the tag model; then the own tag, saved as the pipeline stamps every result.
bool copyAndStamp(const std::string& from, const std::string& to) {
  const std::string in = extensionOf(from), out = extensionOf(to);
  bool copied = false;
  if (in == out) {
    if (in == "mp3") copied = BRVCopyTagID3(from, to);
    if (in == "m4a") copied = BRVCopyTagMP4(from, to);
    if (in == "wav") copied = BRVCopyTagWAV(from, to);
    if (in == "aiff") copied = BRVCopyTagAIFF(from, to);
    if (in == "flac") copied = BRVCopyTagFLAC(from, to);
  } else if (in == "m4a" && out == "mp3") {
    copied = BRVCopyTagMP42ID3(from, to);
  } else {
    auto source = BRVTag::tagAtPath(from, true);
    auto target = BRVTag::tagAtPath(to);
    if (!source || !target) return false;
    target->copyValuesFromTag(*source);
    copied = target->save();
  }
  if (!copied) return false;
  auto result = BRVTag::tagAtPath(to);
  if (!result) return false;
  result->setBrvVelmora(BRVTagVelmora(std::nullopt, true));
  return result->save();
}

// The file's ID3v2 tag, for the families that keep one (the file object must outlive it).
ID3v2::Tag* id3v2Of(File* file) {
  if (auto* m = dynamic_cast<MPEG::File*>(file)) return m->ID3v2Tag(true);
  if (auto* w = dynamic_cast<RIFF::WAV::File*>(file)) return w->ID3v2Tag();
  if (auto* a = dynamic_cast<RIFF::AIFF::File*>(file)) return a->tag();
  return nullptr;
}

std::unique_ptr<File> open(const std::string& path) {
  const std::string ext = extensionOf(path);
  if (ext == "mp3") return std::make_unique<MPEG::File>(path.c_str(), false);
  if (ext == "wav") return std::make_unique<RIFF::WAV::File>(path.c_str(), false);
  if (ext == "aiff") return std::make_unique<RIFF::AIFF::File>(path.c_str(), false);
  if (ext == "m4a") return std::make_unique<MP4::File>(path.c_str(), false);
  if (ext == "flac") return std::make_unique<FLAC::File>(path.c_str(), false);
  return nullptr;
}

struct Stored {
  Bytes data;
  std::string mime;
  int type = 0;
  std::string description;
};

Bytes bytes(const ByteVector& v) { return Bytes(v.begin(), v.end()); }

// The pictures as the file holds them, read with TagLib's own classes.
std::vector<Stored> picturesOf(const std::string& path) {
  std::vector<Stored> out;
  auto file = open(path);
  if (auto* tag = id3v2Of(file.get())) {
    for (auto* f : tag->frameList("APIC"))
      if (auto* p = dynamic_cast<ID3v2::AttachedPictureFrame*>(f))
        out.push_back({bytes(p->picture()), p->mimeType().to8Bit(true), int(p->type()), p->description().to8Bit(true)});
  } else if (auto* flac = dynamic_cast<FLAC::File*>(file.get())) {
    for (auto* p : flac->pictureList())
      out.push_back({bytes(p->data()), p->mimeType().to8Bit(true), int(p->type()), p->description().to8Bit(true)});
  } else if (auto* mp4 = dynamic_cast<MP4::File*>(file.get())) {
    if (mp4->tag()->contains("covr"))
      for (const auto& c : mp4->tag()->item("covr").toCoverArtList())
        out.push_back({bytes(c.data()), c.format() == MP4::CoverArt::JPEG  ? "image/jpeg"
                                        : c.format() == MP4::CoverArt::PNG ? "image/png"
                                                                           : "other",
                       0, ""});
  }
  return out;
}

// A front cover (JPEG) and a back cover (PNG), each with a description, in the family's form;
// MP4 keeps only the pictures and their formats. A title too, so that every copy has work.
void addPictures(const std::string& path, const Bytes& front, const Bytes& back) {
  auto file = open(path);
  const String frontText("Vorderseite \u2013 H\u00fclle", String::UTF8), backText("Back");
  if (auto* tag = id3v2Of(file.get())) {
    tag->setTitle("Covers");
    for (const auto& [mime, type, text, data] :
         {std::tuple{"image/jpeg", ID3v2::AttachedPictureFrame::FrontCover, frontText, &front},
          std::tuple{"image/png", ID3v2::AttachedPictureFrame::BackCover, backText, &back}}) {
      auto* f = new ID3v2::AttachedPictureFrame();
      f->setTextEncoding(String::UTF8);
      f->setMimeType(mime);
      f->setType(type);
      f->setDescription(text);
      f->setPicture(bv(*data));
      tag->addFrame(f);
    }
  } else if (auto* flac = dynamic_cast<FLAC::File*>(file.get())) {
    flac->xiphComment(true)->setTitle("Covers");
    for (const auto& [mime, type, text, data] :
         {std::tuple{"image/jpeg", FLAC::Picture::FrontCover, frontText, &front},
          std::tuple{"image/png", FLAC::Picture::BackCover, backText, &back}}) {
      auto* p = new FLAC::Picture();
      p->setMimeType(mime);
      p->setType(type);
      p->setDescription(text);
      p->setData(bv(*data));
      flac->addPicture(p);
    }
  } else if (auto* mp4 = dynamic_cast<MP4::File*>(file.get())) {
    mp4->tag()->setTitle("Covers");
    MP4::CoverArtList covers;
    covers.append(MP4::CoverArt(MP4::CoverArt::JPEG, bv(front)));
    covers.append(MP4::CoverArt(MP4::CoverArt::PNG, bv(back)));
    mp4->tag()->setItem("covr", MP4::Item(covers));
  }
  if (auto* w = dynamic_cast<RIFF::WAV::File*>(file.get()))
    w->save(RIFF::WAV::File::ID3v2);
  else if (auto* m = dynamic_cast<MPEG::File*>(file.get()))
    m->save(MPEG::File::ID3v2);
  else
    file->save();
}

// Every field of the file that names the program that wrote it.
std::vector<std::string> encoderNames(const std::string& path) {
  std::vector<std::string> names;
  auto file = open(path);
  if (auto* tag = id3v2Of(file.get()))
    for (auto* f : tag->frameList("TSSE")) names.push_back("TSSE " + f->toString().to8Bit(true));
  if (auto* w = dynamic_cast<RIFF::WAV::File*>(file.get()))
    if (const String isft = w->InfoTag()->fieldText("ISFT"); !isft.isEmpty()) names.push_back("ISFT " + isft.to8Bit(true));
  if (auto* mp4 = dynamic_cast<MP4::File*>(file.get()))
    if (mp4->tag()->contains(kMP4EncoderItem))
      names.push_back("too " + mp4->tag()->item(kMP4EncoderItem).toStringList().toString().to8Bit(true));
  if (auto* flac = dynamic_cast<FLAC::File*>(file.get()))
    if (flac->xiphComment() && flac->xiphComment()->contains("ENCODER"))
      names.push_back("ENCODER " + flac->xiphComment()->fieldListMap()["ENCODER"].toString().to8Bit(true));
  return names;
}

// The source names another program in every field its family has for it.
void nameForeignEncoder(const std::string& path) {
  auto file = open(path);
  if (auto* tag = id3v2Of(file.get())) {
    tag->setTitle("Named");
    auto* f = new ID3v2::TextIdentificationFrame("TSSE", String::Latin1);
    f->setText(kForeignEncoder);
    tag->addFrame(f);
  }
  if (auto* w = dynamic_cast<RIFF::WAV::File*>(file.get())) {
    w->InfoTag()->setTitle("Named");
    w->InfoTag()->setFieldText("ISFT", kForeignEncoder);
    w->save(RIFF::WAV::File::AllTags);
    return;
  }
  if (auto* mp4 = dynamic_cast<MP4::File*>(file.get())) {
    mp4->tag()->setTitle("Named");
    mp4->tag()->setItem(kMP4EncoderItem, MP4::Item(StringList(kForeignEncoder)));
  }
  if (auto* flac = dynamic_cast<FLAC::File*>(file.get())) {
    flac->xiphComment(true)->setTitle("Named");
    flac->xiphComment(true)->addField("ENCODER", kForeignEncoder);
  }
  if (auto* m = dynamic_cast<MPEG::File*>(file.get()))
    m->save(MPEG::File::ID3v2);
  else
    file->save();
}

// A result as this system's writers leave it: WAV and MP4 results name libavformat.
void nameOwnEncoder(const std::string& path) {
  const std::string ext = extensionOf(path);
  if (ext == "wav") {
    RIFF::WAV::File f(path.c_str(), false);
    f.InfoTag()->setFieldText("ISFT", kOwnEncoder);
    f.save(RIFF::WAV::File::Info);
  } else if (ext == "m4a") {
    MP4::File f(path.c_str(), false);
    f.tag()->setItem(kMP4EncoderItem, MP4::Item(StringList(kOwnEncoder)));
    f.save();
  }
}

struct FamilyPair {
  const char* in;
  const char* out;
};

void PrintTo(const FamilyPair& pair, std::ostream* os) { *os << pair.in << " to " << pair.out; }

std::vector<FamilyPair> allPairs() {
  std::vector<FamilyPair> pairs;
  for (const char* in : kFamilies)
    for (const char* out : kFamilies) pairs.push_back({in, out});
  return pairs;
}

class TagForm : public ::testing::TestWithParam<FamilyPair> {};

TEST_P(TagForm, PicturesArriveWithTheirBytesTypeAndDescription) {
  const std::string in = GetParam().in, out = GetParam().out;
  ScratchDir dir;
  const std::string from = makeFile(dir, "source." + in);
  const std::string to = makeFile(dir, "result." + out);
  ASSERT_FALSE(from.empty() || to.empty());
  const Bytes front = encoded(Qt::blue, "JPEG", 16), back = encoded(Qt::red, "PNG", 8);
  addPictures(from, front, back);
  ASSERT_EQ(picturesOf(from).size(), 2u);
  ASSERT_TRUE(copyAndStamp(from, to));

  const auto got = picturesOf(to);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, front) << "the front cover, not encoded again";
  EXPECT_EQ(got[1].data, back);
  EXPECT_EQ(got[0].mime, "image/jpeg");
  EXPECT_EQ(got[1].mime, "image/png");
  if (out == "m4a") return;  // a cover item holds neither type nor description
  // An MP4 source has no types: its first cover is the front cover.
  EXPECT_EQ(got[0].type, 3);
  EXPECT_EQ(got[1].type, in == "m4a" ? 0 : 4);
  EXPECT_EQ(got[0].description, in == "m4a" ? "" : "Vorderseite \u2013 H\u00fclle");
  EXPECT_EQ(got[1].description, in == "m4a" ? "" : "Back");
}

TEST_P(TagForm, TheResultKeepsTheEncoderNameOfItsOwnWriter) {
  const std::string in = GetParam().in, out = GetParam().out;
  ScratchDir dir;
  const std::string from = makeFile(dir, "source." + in);
  const std::string to = makeFile(dir, "result." + out);
  ASSERT_FALSE(from.empty() || to.empty());
  nameForeignEncoder(from);
  nameOwnEncoder(to);
  const auto own = encoderNames(to);
  ASSERT_TRUE(copyAndStamp(from, to));
  EXPECT_EQ(encoderNames(to), own);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, TagForm, ::testing::ValuesIn(allPairs()),
                         [](const auto& info) { return std::string(info.param.in) + "_to_" + info.param.out; });

// The comment frames of an MP3 file's ID3v2 tag, and whether it has an ID3v1 tag.
struct Mp3Tags {
  std::size_t comments = 0;
  std::size_t genres = 0;
  bool hasID3v1 = false;
  std::string v1Comment, v1Title, v1Genre;
};

Mp3Tags mp3TagsOf(const std::string& path) {
  MPEG::File f(path.c_str(), false);
  Mp3Tags t;
  t.comments = f.ID3v2Tag(true)->frameList("COMM").size();
  t.genres = f.ID3v2Tag(true)->frameList("TCON").size();
  t.hasID3v1 = f.hasID3v1Tag();
  if (t.hasID3v1) {
    t.v1Comment = f.ID3v1Tag()->comment().to8Bit(true);
    t.v1Title = f.ID3v1Tag()->title().to8Bit(true);
    t.v1Genre = f.ID3v1Tag()->genre().to8Bit(true);
  }
  return t;
}

TEST(TagFormMP3, NoValueIsWrittenTwiceIntoAnMP3Result) {
  ScratchDir dir;
  // An M4A input has no ID3v1 tag: the result gets none either (TagLib's default save added
  // one, with a second copy of the comment).
  const std::string m4a = makeFile(dir, "source.m4a");
  ASSERT_FALSE(m4a.empty());
  {
    MP4::File f(m4a.c_str(), false);
    f.tag()->setTitle("Harbour Lights");
    f.tag()->setComment("first take");
    ASSERT_TRUE(f.save());
  }
  const std::string fromM4a = makeFile(dir, "from-m4a.mp3");
  ASSERT_TRUE(copyAndStamp(m4a, fromM4a));
  const auto a = mp3TagsOf(fromM4a);
  EXPECT_FALSE(a.hasID3v1);
  EXPECT_EQ(a.comments, 1u);

  // An MP3 input whose ID3v1 tag holds nothing but its genre byte (0), as blank ones do: the
  // result's ID3v1 tag is that one, not filled with the ID3v2 comment and title, and the ID3v2
  // tag gains no genre from the byte.
  const std::string mp3 = makeFile(dir, "source.mp3");
  {
    MPEG::File f(mp3.c_str(), false);
    f.ID3v2Tag(true)->setTitle("Harbour Lights");
    auto* comment = new ID3v2::CommentsFrame(String::Latin1);
    comment->setLanguage("eng");
    comment->setText("first take");
    f.ID3v2Tag(true)->addFrame(comment);
    f.ID3v1Tag(true)->setGenre("Blues");
    ASSERT_TRUE(f.save(MPEG::File::AllTags, File::StripOthers, ID3v2::v4, File::DoNotDuplicate));
  }
  ASSERT_TRUE(mp3TagsOf(mp3).hasID3v1);
  const std::string fromMp3 = makeFile(dir, "from-mp3.mp3");
  ASSERT_TRUE(copyAndStamp(mp3, fromMp3));
  const auto b = mp3TagsOf(fromMp3);
  EXPECT_TRUE(b.hasID3v1);
  EXPECT_EQ(b.v1Comment, "");
  EXPECT_EQ(b.v1Title, "");
  EXPECT_EQ(b.v1Genre, "Blues");
  EXPECT_EQ(b.comments, 1u);
  EXPECT_EQ(b.genres, 0u);
}

// The chunks of a RIFF file: id and data.
std::vector<std::pair<std::string, Bytes>> chunkList(const std::string& path) {
  const Bytes file = readFile(path);
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& c : chunksOf(file))
    out.emplace_back(c.id, Bytes(file.begin() + std::ptrdiff_t(c.offset), file.begin() + std::ptrdiff_t(c.offset + c.size)));
  return out;
}

std::vector<Bytes> listsOfType(const std::string& path, const std::string& type) {
  std::vector<Bytes> lists;
  for (const auto& [id, data] : chunkList(path))
    if (id == "LIST" && data.size() >= 4 && std::string(data.begin(), data.begin() + 4) == type) lists.push_back(data);
  return lists;
}

// An associated-data list: a label for cue point 1.
Bytes cueLabels() {
  Bytes labl;
  putLE32(labl, 1);
  putText(labl, "Drop");
  labl.push_back(0);
  Bytes adtl;
  putText(adtl, "adtl");
  const Bytes sub = chunk("labl", labl);
  adtl.insert(adtl.end(), sub.begin(), sub.end());
  return adtl;
}

Bytes infoList(const std::vector<std::pair<std::string, std::string>>& fields) {
  Bytes info;
  putText(info, "INFO");
  for (const auto& [id, text] : fields) {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    const Bytes sub = chunk(id, value);
    info.insert(info.end(), sub.begin(), sub.end());
  }
  return info;
}

TEST(TagFormWAV, TheFirstListOfCueLabelsArrivesAsItIs) {
  ScratchDir dir;
  // Nothing but the labels: the copy still saves them (it answered "done" and saved nothing).
  const std::string labelsOnly = dir.file("labels.wav");
  writeFile(labelsOnly, riff("WAVE", {fmtChunk(), chunk("LIST", cueLabels()), chunk("data", pcmData())}));
  const std::string result = dir.file("result.wav");
  writeFile(result, wavFile());
  ASSERT_TRUE(BRVCopyTagWAV(labelsOnly, result));
  EXPECT_EQ(listsOfType(result, "adtl"), std::vector<Bytes>{cueLabels()});

  // Labels first, then an INFO list naming another program; the result names its own writer.
  const std::string both = dir.file("both.wav");
  writeFile(both, riff("WAVE", {fmtChunk(), chunk("LIST", cueLabels()),
                                chunk("LIST", infoList({{"INAM", "Harbour Lights"}, {"ISFT", kForeignEncoder}})),
                                chunk("data", pcmData())}));
  const std::string named = dir.file("named.wav");
  writeFile(named, riff("WAVE", {fmtChunk(), chunk("LIST", infoList({{"ISFT", kOwnEncoder}})), chunk("data", pcmData())}));
  ASSERT_TRUE(BRVCopyTagWAV(both, named));
  EXPECT_EQ(listsOfType(named, "adtl"), std::vector<Bytes>{cueLabels()});
  RIFF::WAV::File f(named.c_str(), false);
  EXPECT_EQ(f.InfoTag()->title(), "Harbour Lights");
  EXPECT_EQ(f.InfoTag()->fieldText("ISFT"), kOwnEncoder);
  EXPECT_EQ(listsOfType(named, "INFO").size(), 1u);
}

}  // namespace tag_form
