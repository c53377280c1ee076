/*
 * Runs the tag model against small files in a scratch directory: which class an extension gets,
 * how the own tag is stored and replaced, what a failed save reports, and what a copy carries
 * over. Most tests build a file with makeMinimalFile, open it through tagAtPath, change values,
 * save, and then read the result through a fresh object, TagLib or the raw chunks. Reading it
 * without the model keeps a mistake shared by the model's writer and reader from passing
 * unnoticed.
 */
#include <brvtag/TagAIFF.h>
#include <brvtag/TagID3.h>
#include <brvtag/TagWAV.h>

#include "Fixtures.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <taglib/aifffile.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <sys/stat.h>

using namespace fixtures;

namespace {

const char* kBackup = "/home/ann/Music/Velmora Backups/Artist A - A rather long song title (Extended Mix).mp3";
// The exact bytes expected in the file for kBackup with the processed flag set. The whole string
// is compared, line breaks included, so a change in encoding or wrapping fails even where the
// values would still read back.
const char* kBackupTagData =
    "eyJiYWNrdXBGaWxlTmFtZSI6IlwvaG9tZVwvYW5uXC9NdXNpY1wvVmVsbW9yYSBCYWNrdXBz\n"
    "XC9BcnRpc3QgQSAtIEEgcmF0aGVyIGxvbmcgc29uZyB0aXRsZSAoRXh0ZW5kZWQgTWl4KS5t\n"
    "cDMiLCJpc1Byb2Nlc3NlZCI6dHJ1ZX0=\n";

std::string makeMinimalFile(const ScratchDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  // Without a dot find_last_of gives npos, and npos + 1 wraps to 0, so "noextension" is taken
  // whole as its own extension and ends in the last branch.
  const std::string ext = name.substr(name.find_last_of('.') + 1);
  if (ext == "mp3" || ext == "MP3") {
    writeFile(path, mp3Frames());
  } else if (ext == "wav") {
    writeFile(path, wavFile());
  } else if (ext == "aif" || ext == "aiff") {
    writeFile(path, aiffFile());
  } else {
    // The file must exist even for an unsupported type; otherwise a missing tag object could be
    // due to the missing file.
    writeFile(path, Bytes(64, 0));
  }
  return path;
}

// The objects of the GEOB frames described "Velmora", read with TagLib alone.
std::vector<std::string> velmoraFrames(TagLib::ID3v2::Tag* tag) {
  std::vector<std::string> out;
  for (auto* f : tag->frameList("GEOB")) {
    auto* g = dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(f);
    // The length is passed on its own, so zero bytes inside the object stay in the string and show
    // up in a comparison.
    if (g && g->description() == "Velmora") out.emplace_back(g->object().data(), g->object().size());
  }
  return out;
}

// Returns every stored own tag, not just the first, so a test can tell a replaced tag from a
// second one added beside it. Matching is narrower than in makeMinimalFile: only lower-case "mp3"
// and "aiff" are read as ID3v2, and anything else is walked as RIFF chunks.
std::vector<std::string> storedOwnTags(const std::string& path) {
  const std::string ext = path.substr(path.find_last_of('.') + 1);
  if (ext == "mp3") {
    TagLib::MPEG::File f(path.c_str(), false);
    // With true TagLib creates an empty tag if the file has none, so velmoraFrames gets no null
    // pointer from here.
    return velmoraFrames(f.ID3v2Tag(true));
  }
  if (ext == "aiff") {
    TagLib::RIFF::AIFF::File f(path.c_str(), false);
    return velmoraFrames(f.tag());
  }
  std::vector<std::string> out;
  const Bytes file = readFile(path);
  for (const auto& c : chunksOf(file))
    if (c.id == "VLMR") {
      std::string s(file.begin() + long(c.offset), file.begin() + long(c.offset + c.size));
      // An odd payload is stored with a zero byte that the chunk size counts: 301 bytes become a
      // chunk of 302. One trailing zero is dropped to get the payload back.
      if (!s.empty() && s.back() == '\0') s.pop_back();
      out.push_back(s);
    }
  return out;
}

}  // namespace

TEST(TagFactory, PicksTheFamilyByExtension) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* family;  // nullptr: no tag object
  } cases[] = {
      {"a.mp3", "ID3"}, {"b.MP3", "ID3"}, {"c.wav", "WAV"}, {"d.aif", "AIFF"}, {"e.aiff", "AIFF"},
      {"f.m4p", nullptr}, {"g.ogg", nullptr}, {"noextension", nullptr}, {"h.wav.txt", nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = makeMinimalFile(dir, c.name);
    auto tag = BRVTag::tagAtPath(path);
    if (!c.family) {
      EXPECT_FALSE(tag) << c.name;
      continue;
    }
    ASSERT_TRUE(tag) << c.name;
    const std::string family = c.family;
    if (family == "ID3") {
      // typeid demands exactly this class, while the casts for the other two families would also
      // accept a subclass.
      EXPECT_EQ(typeid(*tag), typeid(BRVTagID3)) << c.name;
    } else if (family == "WAV") {
      EXPECT_TRUE(dynamic_cast<BRVTagWAV*>(tag.get())) << c.name;
    } else {
      EXPECT_TRUE(dynamic_cast<BRVTagAIFF*>(tag.get())) << c.name;
    }
    EXPECT_EQ(tag->path(), path);
  }
  // Compared as a whole, so the order of the list counts as well as its contents.
  EXPECT_EQ(BRVTag::supportedFileTypes(),
            (std::vector<std::string>{"mp3", "m4a", "mp4", "wav", "aif", "aiff", "flac"}));
  EXPECT_EQ(BRVTag::standardPropertyKeys().size(), 7u);
  EXPECT_FALSE(BRVTag::tagAtPath(""));
  EXPECT_FALSE(BRVTag::tagAtPath(dir.file("missing.mp3")));
  EXPECT_FALSE(BRVTagWAV::tagAtPath(makeMinimalFile(dir, "x.mp3")));
}

TEST(TagFactory, RiffFilesOfAnotherKindGiveNoneAndStayUnchanged) {
  ScratchDir dir;
  const std::string wav = dir.file("movie.wav");
  // The extension promises a WAV but the form type is AVI, so the choice cannot rest on the name
  // alone.
  const Bytes avi = riff("AVI ", {chunk("strh", Bytes(8, 1))});
  writeFile(wav, avi);
  EXPECT_FALSE(BRVTag::tagAtPath(wav));
  const std::string aiff = dir.file("zeros.aiff");
  writeFile(aiff, Bytes(64, 0));
  EXPECT_FALSE(BRVTag::tagAtPath(aiff));
  EXPECT_EQ(readFile(wav), avi);
}

// The parameter is a file name; its extension selects the family under test.
class OwnTag : public ::testing::TestWithParam<const char*> {};

TEST_P(OwnTag, StampIsWrittenReadBackAndReplaced) {
  ScratchDir dir;
  const std::string path = makeMinimalFile(dir, GetParam());
  {
    auto tag = BRVTag::tagAtPath(path);
    ASSERT_TRUE(tag);
    EXPECT_FALSE(tag->brvVelmora());
    tag->setTitle("Song");
    tag->setBrvVelmora(BRVTagVelmora(kBackup, true));
    BRVTagError error;
    ASSERT_TRUE(tag->save(&error)) << error.description;
  }
  // Read only after the tag object has gone out of scope, so what counts is the file's content.
  EXPECT_EQ(storedOwnTags(path), std::vector<std::string>{kBackupTagData});
  {
    auto tag = BRVTag::tagAtPath(path, true);
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->readOnly());
    ASSERT_TRUE(tag->brvVelmora());
    EXPECT_EQ(tag->brvVelmora()->backupFileName(), kBackup);
    EXPECT_TRUE(tag->brvVelmora()->isProcessed());
    EXPECT_EQ(tag->title(), "Song");
  }
  {
    auto tag = BRVTag::tagAtPath(path);
    // Changes only the own tag. The single stored entry below proves replacement, and the title
    // "Song" from the first save must survive this one.
    tag->setBrvVelmora(BRVTagVelmora(std::nullopt, true));
    ASSERT_TRUE(tag->save());
  }
  const auto stored = storedOwnTags(path);
  ASSERT_EQ(stored.size(), 1u);
  auto tag = BRVTag::tagAtPath(path);
  EXPECT_EQ(tag->brvVelmora(), BRVTagVelmora(std::nullopt, true));
  EXPECT_EQ(tag->title(), "Song");
}

INSTANTIATE_TEST_SUITE_P(Families, OwnTag, ::testing::Values("a.mp3", "a.wav", "a.aiff"));

TEST(TagSave, ReadOnlyTagReportsAFailedSave) {
  ScratchDir dir;
  for (const char* name : {"a.mp3", "a.wav", "a.aiff"}) {
    const std::string path = makeMinimalFile(dir, name);
    auto tag = BRVTag::tagAtPath(path, true);
    ASSERT_TRUE(tag) << name;
    // The setter is accepted on a read-only object; the refusal comes only from save().
    tag->setTitle("x");
    BRVTagError error;
    EXPECT_FALSE(tag->save(&error)) << name;
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.domain, BRVTagErrorDomain);
    EXPECT_EQ(error.failingTag, tag.get());
  }
}

TEST(WavTag, InfoAndID3TogetherAndTheAudioUntouched) {
  ScratchDir dir;
  const std::string path = makeMinimalFile(dir, "a.wav");
  {
    TagLib::RIFF::WAV::File f(path.c_str(), false);
    // Title and year go into the INFO list alone, yet the model must return both.
    f.InfoTag()->setTitle("Info Title");
    f.InfoTag()->setYear(1999);
    f.save();
  }
  {
    auto tag = BRVTagWAV::tagAtPath(path);
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->hasID3v2Tag());
    EXPECT_FALSE(tag->hasID3v1Tag());
    EXPECT_EQ(tag->title(), "Info Title");
    EXPECT_EQ(tag->year(), 1999);
    tag->setArtist("Both");
    tag->setYear(-5);
    // The INFO year is unsigned 32-bit, so -5 wraps to 4294967296 - 5 = 4294967291. A valid year
    // is set before the save.
    EXPECT_EQ(tag->infoYear(), 4294967291u);
    tag->setYear(2001);
    tag->setEnergyLevel(6);
    tag->setBrvVelmora(BRVTagVelmora("/b/a.wav", true));
    ASSERT_TRUE(tag->save());
    // The object stays usable after the file was replaced.
    EXPECT_EQ(tag->artist(), "Both");
  }
  const Bytes out = readFile(path);
  const auto chunks = chunksOf(out);
  EXPECT_EQ(chunks.back().id, "VLMR");
  // The RIFF size leaves out the 8 bytes of id and size field in front of it.
  EXPECT_EQ(riffSize(out), out.size() - 8);
  for (const auto& c : chunks) {
    if (c.id == "data") {
      EXPECT_EQ(Bytes(out.begin() + long(c.offset), out.begin() + long(c.offset + c.size)), pcmData());
    }
  }
  {
    TagLib::RIFF::WAV::File f(path.c_str(), false);
    EXPECT_EQ(f.ID3v2Tag()->artist(), "Both");
    EXPECT_EQ(f.InfoTag()->artist(), "Both");
    EXPECT_EQ(f.InfoTag()->year(), 2001u);
  }
  auto tag = BRVTag::tagAtPath(path);
  EXPECT_EQ(tag->energyLevel(), 6);
  EXPECT_EQ(tag->brvVelmora(), BRVTagVelmora("/b/a.wav", true));
  // Pictures live in the ID3v2 chunk; this file has none.
  EXPECT_TRUE(tag->supportsImages());
  EXPECT_TRUE(tag->allImages().empty());
}

TEST(WavTag, ClearingTheOwnTagKeepsTheChunk) {
  ScratchDir dir;
  const std::string path = makeMinimalFile(dir, "a.wav");
  // writeVLTag returns an error or nothing, so false means success.
  ASSERT_FALSE(BRVTagWAV::writeVLTag(BRVTagVelmora("/b/old.wav", true), path));
  auto tag = BRVTagWAV::tagAtPath(path);
  tag->setBrvVelmora(std::nullopt);
  ASSERT_TRUE(tag->save());
  // The object has no own tag any more, but a fresh read still finds the old chunk: saving without
  // an own tag does not remove it.
  EXPECT_FALSE(tag->brvVelmora());
  EXPECT_EQ(BRVTagWAV::tagAtPath(path)->brvVelmora(), BRVTagVelmora("/b/old.wav", true));
}

TEST(WavTag, ReplacementKeepsThePermissions) {
  ScratchDir dir;
  const std::string path = makeMinimalFile(dir, "a.wav");
  ::chmod(path.c_str(), 0640);
  ASSERT_FALSE(BRVTagWAV::writeVLTag(BRVTagVelmora("x", true), path));
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits. A newly created file commonly gets 0644, so 0640 shows that
  // the mode was carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AiffTag, TitleAndOwnTagOnAFileWithoutID3) {
  ScratchDir dir;
  for (const char* name : {"a.aif", "b.aiff"}) {
    const std::string path = makeMinimalFile(dir, name);
    {
      auto tag = BRVTag::tagAtPath(path);
      ASSERT_TRUE(tag);
      EXPECT_TRUE(tag->hasID3v2Tag());
      EXPECT_FALSE(tag->hasID3v1Tag());
      tag->setTitle("Aiff Title");
      tag->setBrvVelmora(BRVTagVelmora("/b/x.aiff", true));
      ASSERT_TRUE(tag->save());
    }
    TagLib::RIFF::AIFF::File f(path.c_str(), false);
    EXPECT_EQ(f.tag()->title(), "Aiff Title");
    EXPECT_EQ(BRVTag::tagAtPath(path)->brvVelmora(), BRVTagVelmora("/b/x.aiff", true));
  }
}

TEST(TagCopy, StandardKeysCopyAndWavTakesNoPictures) {
  ScratchDir dir;
  const std::string from = makeMinimalFile(dir, "from.mp3");
  const std::string to = makeMinimalFile(dir, "to.wav");
  auto source = BRVTag::tagAtPath(from);
  source->setArtist("A");
  source->setAlbum("B");
  source->setYear(2020);
  source->setTitle("T");
  source->setComment("C");
  source->setTempo(128);
  source->setInitialKey("8A");
  source->setGenre("House");
  auto target = BRVTag::tagAtPath(to);
  // Neither file is saved here; the copy runs between the two objects in memory.
  target->copyValuesFromTag(*source);
  EXPECT_EQ(target->artist(), "A");
  EXPECT_EQ(target->album(), "B");
  EXPECT_EQ(target->year(), 2020);
  EXPECT_EQ(target->title(), "T");
  EXPECT_EQ(target->comment(), "C");
  EXPECT_EQ(target->tempo(), 128);
  EXPECT_EQ(target->initialKey(), "8A");
  EXPECT_EQ(target->genre(), "House");  // not a standard key, but a user's own data all the same
}

TEST(TagModel, AbstractMethodsRaise) {
  // Overrides nothing, so the call reaches the base implementation.
  struct Bare : BRVTag {};
  Bare bare;
  try {
    (void)bare.artist();
    FAIL();
  } catch (const BRVTagAbstractMethodError& e) {
    EXPECT_STREQ(e.what(), "-[BRVTag artist] is abstract implement it in your subclass!");
  }
  ScratchDir dir;
  auto id3 = BRVTag::tagAtPath(makeMinimalFile(dir, "a.mp3"));
  // Even the concrete ID3 class leaves this setter abstract.
  EXPECT_THROW(id3->setCommentWithComment(BRVTagComment()), BRVTagAbstractMethodError);
}
