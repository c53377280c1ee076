/*
 * Runs tag objects against real FLAC files and then looks at the result with TagLib itself, so an
 * error shared by the library's reader and writer can't hide. The `flac` tool must be installed:
 * it encodes the input files and also tests that saved ones still decode. Inner scopes and
 * `reset()` calls end one user of a file before the next opens it.
 */
#include <brvtag/DataImage.h>
#include <brvtag/TagFLAC.h>

#include "Fixtures.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>


#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>

#include <cstdlib>

using namespace fixtures;
using namespace TagLib;

namespace {

bool flacTestPasses(const std::string& path) {
  // `-t` decodes without writing any output, and exit status 0 means the whole stream decoded
  // without error.
  return std::system(("flac -s -t '" + path + "' 2>/dev/null").c_str()) == 0;
}

brvtag::Bytes bytesOf(const ByteVector& v) { return brvtag::Bytes(v.data(), v.data() + v.size()); }
}  // namespace

TEST(FLACTag, OwnTagAndPropertiesRoundTripAndTheFileStaysValid) {
  ScratchDir dir;
  const std::string path = flacFile(dir, "a.flac");
  ASSERT_FALSE(path.empty());
  {
    auto tag = BRVTag::tagAtPath(path);
    ASSERT_TRUE(tag);
    // `tagAtPath` on the base class has to choose the FLAC subclass by itself; the cast checks the
    // dynamic type.
    ASSERT_TRUE(dynamic_cast<BRVTagFLAC*>(tag.get()));
    tag->setBrvVelmora(BRVTagVelmora("/Backups/a/b.flac", true));
    tag->setBrvEnergy(BRVTagEnergy(5, 1));
    tag->setTitle("Title");
    tag->setTempo(124);
    ASSERT_TRUE(tag->save());
  }
  EXPECT_TRUE(flacTestPasses(path));
  {
    FLAC::File f(path.c_str(), false);
    ASSERT_TRUE(f.xiphComment()->contains("VELMORA"));
    // The field is compared with the text of a freshly encoded equal value, so encoding the same
    // value twice must give the same bytes.
    EXPECT_EQ(f.xiphComment()->fieldListMap()["VELMORA"].front().to8Bit(),
              brvtag::stringOf(*BRVTagVelmora("/Backups/a/b.flac", true).tagData()));
    EXPECT_EQ(f.xiphComment()->fieldListMap()["BPM"].front(), "124");
    // Saving must not put an ID3v2 tag in front of the FLAC stream.
    EXPECT_FALSE(f.hasID3v2Tag());
  }
  auto tag = BRVTag::tagAtPath(path, true);
  EXPECT_EQ(tag->brvVelmora(), BRVTagVelmora("/Backups/a/b.flac", true));
  EXPECT_EQ(tag->brvEnergy(), BRVTagEnergy(5, 1));
  EXPECT_EQ(tag->tempo(), 124);
  tag.reset();
  tag = BRVTag::tagAtPath(path);
  tag->setBrvVelmora(std::nullopt);
  // Tempo 0 removes the BPM field here, whereas the ID3 tag stores it as the text "0".
  tag->setTempo(0);
  ASSERT_TRUE(tag->save());
  tag.reset();
  FLAC::File f(path.c_str(), false);
  EXPECT_FALSE(f.xiphComment()->contains("VELMORA"));
  EXPECT_FALSE(f.xiphComment()->contains("BPM"));
}

TEST(FLACTag, FieldsBehindTheGenericKeys) {
  ScratchDir dir;
  const std::string path = flacFile(dir, "k.flac");
  ASSERT_FALSE(path.empty());
  {
    FLAC::File f(path.c_str(), false);
    // The last argument says whether existing fields of that name are replaced; false adds this
    // one beside them.
    f.xiphComment(true)->addField("COMMENT", "first", false);
    f.xiphComment(true)->addField("KEY", "not base64 json", true);
    f.xiphComment(true)->addField("BPM", "0", true);
    f.xiphComment(true)->addField("SERATO_BEATGRID", "x", true);
    f.xiphComment(true)->addField("INITIALKEY", "Am", true);
    f.save();
  }
  auto tag = BRVTagFLAC::tagAtPath(path);
  EXPECT_EQ(tag->comment(), "first");
  EXPECT_EQ(tag->tempo(), 0);
  // A KEY value that can't be decoded reads as no key, not as an error.
  EXPECT_FALSE(tag->brvKey());
  EXPECT_TRUE(tag->hasSeratoMetadata());
  EXPECT_FALSE(tag->hasTraktorMetadata());
  EXPECT_EQ(tag->initialKey(), "Am");
  tag->setInitialKey("");  // an empty key removes the field
  EXPECT_FALSE(tag->xiphComment()->contains("INITIALKEY"));
  tag->setYear(-5);
  // A negative year is stored as 0.
  EXPECT_EQ(tag->year(), 0);
  ASSERT_EQ(tag->allComments().size(), 1u);
}

TEST(FLACTag, SeratoMarkersInTheXiphComment) {
  ScratchDir dir;
  const std::string path = flacFile(dir, "s.flac");
  ASSERT_FALSE(path.empty());
  auto tag = BRVTagFLAC::tagAtPath(path);
  tag->setSeratoCuePoints({BRVTagCuePoint(12.3456, "Drop")});
  auto cues = tag->seratoCuePoints();
  ASSERT_EQ(cues.size(), 1u);
  // Times are kept in whole milliseconds: 12.3456 s is 12345.6 ms, rounded to 12346, so 12.346 s
  // comes back.
  EXPECT_DOUBLE_EQ(cues[0].time(), 12.346);
  EXPECT_TRUE(tag->hasSeratoMetadata());
  // An empty list removes the field instead of writing a marker without cues.
  tag->setSeratoCuePoints({});
  EXPECT_FALSE(tag->xiphComment()->contains("SERATO_MARKERS_V2"));
}

TEST(FLACTag, BackupAndRestoreKeepThePictureOrder) {
  ScratchDir dir;
  const std::string path = flacFile(dir, "i.flac");
  ASSERT_FALSE(path.empty());
  {
    FLAC::File f(path.c_str(), false);
    // Three front covers, told apart later by the colour of their first pixel. Their order in the
    // file is blue, green, yellow.
    for (auto color : {Qt::blue, Qt::green, Qt::yellow}) {
      auto* p = new FLAC::Picture();
      p->setMimeType("image/png");
      p->setType(FLAC::Picture::FrontCover);
      const auto data = png(color);
      p->setData(ByteVector(reinterpret_cast<const char*>(data.data()), static_cast<unsigned int>(data.size())));
      // The file takes ownership of the picture, so it is not deleted here.
      f.addPicture(p);
    }
    f.save();
  }
  {
    auto tag = BRVTagFLAC::tagAtPath(path);
    EXPECT_EQ(firstPixel(*tag->originalImage()->pngData()), 0xFFFF00u);  // the last picture
    tag->backupOriginalImageAndSetCustomImage(*BRVTagImage::imageWithData(png(Qt::red)));
    ASSERT_TRUE(tag->save());
  }
  EXPECT_TRUE(flacTestPasses(path));
  {
    FLAC::File f(path.c_str(), false);
    const auto pictures = f.pictureList();
    // Three pictures plus the custom one. Blue and green keep their places, yellow becomes the
    // marked original, and red follows it.
    ASSERT_EQ(pictures.size(), 4u);
    auto it = pictures.begin();
    EXPECT_EQ(firstPixel(bytesOf((*it)->data())), 0x0000FFu);
    ++it;
    EXPECT_EQ(firstPixel(bytesOf((*it)->data())), 0x00FF00u);
    ++it;
    EXPECT_TRUE(BRVTagDataImage(bytesOf((*it)->data())).isOriginalImage());
    // The backed-up picture changes from front cover to `Other`; the custom one takes over the
    // front cover type.
    EXPECT_EQ((*it)->type(), FLAC::Picture::Other);
    ++it;
    EXPECT_TRUE(BRVTagDataImage(bytesOf((*it)->data())).isCustomImage());
    EXPECT_EQ((*it)->type(), FLAC::Picture::FrontCover);
  }
  auto tag = BRVTagFLAC::tagAtPath(path);
  // With a backed-up original and a custom image in place, replacing the original is refused.
  EXPECT_FALSE(tag->replaceOriginalImage(*BRVTagImage::imageWithData(png(Qt::red))));
  // A second custom image takes the place of the first and must not be backed up as the original.
  // If red had been taken for it, the last pixel checked below would be red, not yellow.
  tag->backupOriginalImageAndSetCustomImage(*BRVTagImage::imageWithData(png(Qt::magenta)));
  tag->restoreOriginalImage();
  const auto data = tag->allImageData();
  ASSERT_EQ(data.size(), 3u);
  // The restored picture still carries its mark as the original.
  EXPECT_TRUE(BRVTagDataImage(data[2]).isOriginalImage());
  EXPECT_EQ(firstPixel(data[2]), 0xFFFF00u);
}
