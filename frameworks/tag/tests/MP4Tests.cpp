/*
 * Runs the MP4 tag class on small files made for each test and checks the outcome from two sides:
 * through a newly opened tag object, and through TagLib reading the file's items directly. Most
 * tests follow one path: make a file, change the tag, save, drop the object so the file is closed,
 * then open it again. The artwork tests work mainly on the open object and follow the order of the
 * covers, where a custom picture goes in front of the original it displaces.
 */
#include <brvtag/DataImage.h>
#include <brvtag/TagMP4.h>

#include "Fixtures.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>


#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>

#include <cstdlib>

using namespace fixtures;
using namespace TagLib;

namespace {

// Decodes the whole file to nowhere and reports whether ffmpeg exited with 0, so a machine without
// ffmpeg also gives false. The path stands between single quotes in a shell command and must not
// contain one itself.
bool decodes(const std::string& path) {
  return std::system(("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>/dev/null").c_str()) == 0;
}
}  // namespace

// The parameter is the codec name handed to m4aFile, so the same round trip runs once on an AAC
// and once on an ALAC file.
class MP4Codec : public ::testing::TestWithParam<const char*> {};

TEST_P(MP4Codec, OwnTagAndPropertiesRoundTripAndTheFileStillDecodes) {
  ScratchDir dir;
  const std::string path = m4aFile(dir, "a.m4a", GetParam());
  ASSERT_FALSE(path.empty());
  {
    // The block ends the tag object's life before ffmpeg and TagLib look at the file.
    auto tag = BRVTag::tagAtPath(path);
    ASSERT_TRUE(tag);
    ASSERT_TRUE(dynamic_cast<BRVTagMP4*>(tag.get()));
    EXPECT_FALSE(tag->brvVelmora());
    tag->setBrvVelmora(BRVTagVelmora("/Backups/a/b.m4a", true));
    tag->setBrvKey(BRVTagKey("8A", 1));
    tag->setBrvCuePoints(BRVTagCuePoints({BRVTagCuePoint(1.5, "x")}, 2));
    tag->setTitle("Title");
    ASSERT_TRUE(tag->save());
  }
  EXPECT_TRUE(decodes(path));
  {
    MP4::File f(path.c_str(), false);
    ASSERT_TRUE(f.tag()->contains("----:com.brevadin.velmora:data"));
    // The item must hold the same text that tagData gives for an equal value, which pins the
    // stored form and not just that the class can read its own output.
    EXPECT_EQ(f.tag()->item("----:com.brevadin.velmora:data").toStringList().front().to8Bit(),
              brvtag::stringOf(*BRVTagVelmora("/Backups/a/b.m4a", true).tagData()));
  }
  auto tag = BRVTag::tagAtPath(path, true);
  EXPECT_EQ(tag->brvVelmora(), BRVTagVelmora("/Backups/a/b.m4a", true));
  EXPECT_EQ(tag->brvKey(), BRVTagKey("8A", 1));
  EXPECT_EQ(tag->brvCuePoints(), BRVTagCuePoints({BRVTagCuePoint(1.5, "x")}, 2));
  EXPECT_EQ(tag->title(), "Title");
  // The read-only object is released before the same path is opened for writing.
  tag.reset();
  tag = BRVTag::tagAtPath(path);
  tag->setBrvVelmora(std::nullopt);
  ASSERT_TRUE(tag->save());
  tag.reset();  // closes the file, so that TagLib's writes are on disk
  MP4::File f(path.c_str(), false);
  EXPECT_FALSE(f.tag()->contains("----:com.brevadin.velmora:data"));
}

INSTANTIATE_TEST_SUITE_P(Codecs, MP4Codec, ::testing::Values("aac", "alac"));

TEST(MP4Tag, KeysAndItems) {
  ScratchDir dir;
  const std::string path = m4aFile(dir, "k.m4a", "aac");
  ASSERT_FALSE(path.empty());
  {
    MP4::File f(path.c_str(), false);
    // Two strings under one key are read joined by a space, as "8A Am". An energy level that is no
    // number reads as 0.
    f.tag()->setItem("----:com.apple.iTunes:initialkey", StringList(String("8A")).append("Am"));
    f.tag()->setItem("----:com.apple.iTunes:energylevel", StringList(String("loud")));
    f.save();
  }
  auto tag = BRVTagMP4::tagAtPath(path);
  EXPECT_EQ(tag->initialKey(), "8A Am");
  EXPECT_EQ(tag->energyLevel(), 0);
  EXPECT_EQ(tag->tempo(), 0);
  EXPECT_FALSE(tag->modifiedBy());
  // A tempo of 0 is stored as an item with the value 0 and does not remove the item. Since a
  // missing tempo also reads as 0, the check below asks for the key first and then for its value.
  tag->setTempo(0);
  // The empty key replaces the list of two strings with a single one, so the item stays but its
  // size drops to 1.
  tag->setInitialKey("");
  tag->setGrouping("Group");
  tag->setEnergyLevel(7);
  // A negative year must not wrap round to a huge unsigned number; it is read back as 0.
  tag->setYear(-5);
  tag->setComment("Note");
  ASSERT_TRUE(tag->save());
  tag.reset();
  {
    MP4::File f(path.c_str(), false);
    ASSERT_TRUE(f.tag()->contains("tmpo"));
    EXPECT_EQ(f.tag()->item("tmpo").toInt(), 0);
    EXPECT_EQ(f.tag()->item("----:com.apple.iTunes:initialkey").toStringList().size(), 1u);
    EXPECT_EQ(f.tag()->year(), 0u);
  }
  tag = BRVTagMP4::tagAtPath(path);
  EXPECT_EQ(tag->grouping(), "Group");
  EXPECT_EQ(tag->energyLevel(), 7);
  ASSERT_EQ(tag->allComments().size(), 1u);
  EXPECT_TRUE(tag->allComments()[0].isPrimary());
  tag->setGrouping("");
  tag->setEnergyLevel(0);
  EXPECT_FALSE(tag->grouping());
  EXPECT_EQ(tag->energyLevel(), 0);
  EXPECT_FALSE(tag->hasImages());
  EXPECT_THROW(tag->deleteExtraneousComments(), BRVTagAbstractMethodError);
}

TEST(MP4Tag, SeratoItems) {
  ScratchDir dir;
  const std::string path = m4aFile(dir, "s.m4a", "aac");
  ASSERT_FALSE(path.empty());
  auto tag = BRVTagMP4::tagAtPath(path);
  EXPECT_FALSE(tag->hasSeratoMetadata());
  // Times come back rounded to thousandths of a second: 12.3456 is read as 12.346, while 20 stays
  // as it is.
  tag->setSeratoCuePoints({BRVTagCuePoint(12.3456, "Drop"), BRVTagCuePoint(20, "B")});
  ASSERT_TRUE(tag->save());
  tag.reset();
  tag = BRVTagMP4::tagAtPath(path);
  EXPECT_TRUE(tag->hasSeratoMetadata());
  auto cues = tag->seratoCuePoints();
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_DOUBLE_EQ(cues[0].time(), 12.346);
  EXPECT_EQ(cues[0].name(), "Drop");
  // Setting the cue points once also fills the older marker data, which is decoded here on its own
  // and must hold both cues.
  auto old = BRVTagSeratoMarkerOld::markerWithDataForFileType(*tag->oldSeratoMarkerData(), "m4a");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->cuePoints().size(), 2u);
  // An empty list removes both marker items from the tag in memory; no save is needed for the two
  // checks below.
  tag->setSeratoCuePoints({});
  EXPECT_FALSE(tag->mp4Tag()->contains("----:com.serato.dj:markers"));
  EXPECT_FALSE(tag->mp4Tag()->contains("----:com.serato.dj:markersv2"));
  EXPECT_FALSE(tag->hasTraktorMetadata());
}

TEST(MP4Tag, BackupAndRestoreArtwork) {
  ScratchDir dir;
  const std::string path = m4aFile(dir, "i.m4a", "aac");
  ASSERT_FALSE(path.empty());
  {
    MP4::File f(path.c_str(), false);
    MP4::CoverArtList covers;
    // The order matters: blue becomes the first cover and so counts as the original, and green is
    // a further picture that has to survive both steps.
    for (auto color : {Qt::blue, Qt::green}) {
      const auto data = png(color);
      covers.append(MP4::CoverArt(MP4::CoverArt::PNG, ByteVector(reinterpret_cast<const char*>(data.data()),
                                                                 static_cast<unsigned int>(data.size()))));
    }
    f.tag()->setItem("covr", MP4::Item(covers));
    f.save();
  }
  auto tag = BRVTagMP4::tagAtPath(path);
  // The covers are now red marked as custom, blue marked as original, and green unchanged. PNG is
  // lossless, so the first pixel identifies each of them exactly.
  tag->backupOriginalImageAndSetCustomImage(*BRVTagImage::imageWithData(png(Qt::red)));
  auto data = tag->allImageData();
  ASSERT_EQ(data.size(), 3u);
  EXPECT_TRUE(BRVTagDataImage(data[0]).isCustomImage());
  EXPECT_TRUE(BRVTagDataImage(data[1]).isOriginalImage());
  EXPECT_EQ(firstPixel(data[1]), 0x0000FFu);
  EXPECT_EQ(firstPixel(data[2]), 0x00FF00u);
  // With a custom picture in front the call is refused, so the backed-up original is not
  // overwritten.
  EXPECT_FALSE(tag->replaceOriginalImage(*BRVTagImage::imageWithData(png(Qt::red))));
  tag->restoreOriginalImage();
  data = tag->allImageData();
  ASSERT_EQ(data.size(), 2u);
  // Restoring drops the custom picture and moves blue back to the front, where it still carries
  // its original marker.
  EXPECT_TRUE(BRVTagDataImage(data[0]).isOriginalImage());
  EXPECT_EQ(firstPixel(data[1]), 0x00FF00u);
  tag->setAllImages({});
  EXPECT_FALSE(tag->hasImages());
}

TEST(MP4Tag, RestoringOnlyACustomPictureLeavesAnEmptyCoverItemAndNoCoverIsWrittenWithoutOne) {
  ScratchDir dir;
  const std::string path = m4aFile(dir, "c.m4a", "aac");
  ASSERT_FALSE(path.empty());
  auto tag = BRVTagMP4::tagAtPath(path);
  EXPECT_FALSE(tag->hasImages());
  tag->setTitle("No cover");
  ASSERT_TRUE(tag->save());
  {
    MP4::File f(path.c_str(), false);
    EXPECT_FALSE(f.tag()->contains("covr"));
  }
  tag->backupOriginalImageAndSetCustomImage(*BRVTagImage::imageWithData(png(Qt::red)));
  // There was no cover to back up, so the custom picture stands alone and no original is reported.
  ASSERT_EQ(tag->allImageData().size(), 1u);
  EXPECT_FALSE(tag->originalImage());
  tag->restoreOriginalImage();
  // The key remains with an empty list after the only picture is taken out, so whether a tag has
  // images depends on the pictures and not on the presence of the key.
  ASSERT_TRUE(tag->mp4Tag()->contains("covr"));
  EXPECT_TRUE(tag->mp4Tag()->item("covr").toCoverArtList().isEmpty());
  EXPECT_FALSE(tag->hasImages());
}
