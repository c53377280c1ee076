/*
 * Checks how pictures are marked as custom or original and how ID3 tags store, replace, back up,
 * restore and copy them. The marker is text in the picture's own Exif lens make field, so the
 * first tests work on bare image bytes and let exiv2 confirm the result. The ID3 tests build an
 * MP3 with chosen picture frames, change it through the tag class, and in many cases save, close
 * and read the frames again with TagLib. Solid colours tell the pictures apart, and the leading
 * bytes tell PNG from JPEG.
 */
#include <brvtag/DataImage.h>
#include <brvtag/TagID3.h>

#include "Fixtures.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cstdio>

using namespace fixtures;
using namespace TagLib;

namespace {

// Looks at the first four bytes of the PNG signature; the size test comes first so that short data
// is never indexed past its end.
bool isPNG(const brvtag::Bytes& b) { return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G'; }
bool isJPEG(const brvtag::Bytes& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8; }

// Returns what the command prints, gathered in pieces of up to 255 characters. The exit status is
// not looked at: a command that cannot start or prints nothing gives an empty string, which then
// fails the caller's comparison.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}


// One attached picture frame in plain values, used both to describe the frames mp3() writes and to
// return those picturesOf() finds. The type is the ID3v2 picture type, where 3 is the front cover
// and 0 is "other".
struct Picture {
  std::string mime;
  int type;
  brvtag::Bytes data;
};

// Reads the frames from disk in their stored order without using the tag class under test. Passing
// true makes TagLib supply an empty tag when the file has none, so such a file gives an empty list
// and no null pointer. The bytes are copied because the frames go away with the file object.
std::vector<Picture> picturesOf(const std::string& path) {
  MPEG::File f(path.c_str(), false);
  std::vector<Picture> out;
  for (auto* frame : f.ID3v2Tag(true)->frameList("APIC")) {
    auto* p = dynamic_cast<ID3v2::AttachedPictureFrame*>(frame);
    const ByteVector picture = p->picture();
    out.push_back({p->mimeType().to8Bit(), int(p->type()),
                   brvtag::Bytes(picture.data(), picture.data() + picture.size())});
  }
  return out;
}

}  // namespace

TEST(DataImage, PngGetsTheCustomMarkerThatExiv2Reads) {
  BRVTagDataImage png(encoded(Qt::red, "PNG"));
  EXPECT_FALSE(png.lensMake());
  EXPECT_FALSE(png.isCustomImage());
  png.setIsCustomImage(true);
  EXPECT_TRUE(isPNG(png.imageData()));
  EXPECT_EQ(png.lensMake(), BRVTagDataImage::customizedLensMakeString);
  EXPECT_TRUE(png.isCustomImage());
  EXPECT_FALSE(png.isOriginalImage());
  EXPECT_EQ(firstPixel(png.imageData()), 0xFF0000u);

  ScratchDir dir;
  const std::string file = dir.file("art.png");
  writeFile(file, png.imageData());
  // exiv2 prints the bare value and a line feed, so the marker is shown to be ordinary Exif data
  // that other programs can read.
  EXPECT_EQ(run("exiv2 -q -K Exif.Photo.LensMake -Pv '" + file + "' 2>/dev/null"),
            std::string(BRVTagDataImage::customizedLensMakeString) + "\n");
}

TEST(DataImage, JpegWithACameraLensMake) {
  BRVTagDataImage jpeg(encoded(Qt::blue, "JPEG"));
  // A lens make that is neither marker sets neither flag. Marking the picture afterwards
  // overwrites this value, as both share the one field.
  jpeg.setLensMake(std::string("Canon"));
  ASSERT_EQ(jpeg.lensMake(), "Canon");
  EXPECT_FALSE(jpeg.isOriginalImage());
  EXPECT_FALSE(jpeg.isCustomImage());
  jpeg.setIsOriginalImage(true);
  EXPECT_TRUE(isJPEG(jpeg.imageData()));
  EXPECT_EQ(jpeg.lensMake(), BRVTagDataImage::originalLensMakeString);

  ScratchDir dir;
  const std::string file = dir.file("art.jpg");
  writeFile(file, jpeg.imageData());
  EXPECT_EQ(run("exiv2 -q -K Exif.Photo.LensMake -Pv '" + file + "' 2>/dev/null"),
            std::string(BRVTagDataImage::originalLensMakeString) + "\n");
}

TEST(DataImage, ClearingFlags) {
  BRVTagDataImage custom(encoded(Qt::green, "PNG"));
  custom.setIsCustomImage(true);
  // Comparing all bytes shows that clearing a flag that is not set neither removes the other
  // marker nor encodes the picture again.
  const auto before = custom.imageData();
  custom.setIsOriginalImage(false);  // already false: nothing happens
  EXPECT_EQ(custom.imageData(), before);
  custom.setIsOriginalImage(true);  // replaces the custom marker
  EXPECT_TRUE(custom.isOriginalImage());
  EXPECT_FALSE(custom.isCustomImage());
  // Clearing the flag that is set removes the field altogether, so there is no lens make left
  // instead of an empty one.
  custom.setIsOriginalImage(false);
  EXPECT_FALSE(custom.lensMake());
}

TEST(DataImage, BytesThatAreNoPicture) {
  const brvtag::Bytes junk{1, 2, 3, 4, 5};
  BRVTagDataImage image(junk);
  EXPECT_FALSE(image.isOriginalImage());
  EXPECT_FALSE(image.isCustomImage());
  // Data that cannot be read as a picture is left byte for byte as it was, and setting the flag
  // raises no error.
  image.setIsCustomImage(true);
  EXPECT_EQ(image.imageData(), junk);
  EXPECT_FALSE(BRVTagImage::imageWithData(junk));
}

// Runs on files whose tag TagLib wrote as ID3v2.3 and as ID3v2.4.
class ID3Pictures : public ::testing::TestWithParam<int> {
 protected:
  // Writes bare MP3 frames, adds the given pictures in order and saves in the ID3 version of the
  // test parameter. The counter gives each call its own name, p1.mp3 and then p2.mp3, so one test
  // can hold several files. The TagLib file is closed on return, before the tag class opens the
  // path.
  std::string mp3(const std::vector<Picture>& pictures = {}) {
    const std::string path = dir.file("p" + std::to_string(++count) + ".mp3");
    writeFile(path, mp3Frames());
    MPEG::File f(path.c_str(), false);
    for (const auto& p : pictures) {
      auto* frame = new ID3v2::AttachedPictureFrame();
      frame->setMimeType(p.mime);
      frame->setType(ID3v2::AttachedPictureFrame::Type(p.type));
      frame->setPicture(bv(p.data));
      // The tag takes ownership of the frame, so it is not deleted here.
      f.ID3v2Tag(true)->addFrame(frame);
    }
    f.save(MPEG::File::ID3v2, File::StripOthers, GetParam() == 3 ? ID3v2::v3 : ID3v2::v4);
    return path;
  }
  // Takes the pointer by reference to empty it: the object has to be gone, and its file closed,
  // before picturesOf() reads the path.
  void saveAndClose(std::unique_ptr<BRVTagID3>& tag) {
    EXPECT_TRUE(tag->save());
    tag.reset();
  }
  ScratchDir dir;
  int count = 0;
};

TEST_P(ID3Pictures, SetAllImagesWritesPngFramesOfTypeZero) {
  const std::string path = mp3({{"image/jpeg", 3, encoded(Qt::blue, "JPEG")}});
  auto tag = BRVTagID3::tagAtPath(path);
  EXPECT_TRUE(tag->hasImages());
  const auto image = BRVTagImage::imageWithData(encoded(Qt::red, "PNG"));
  // The entry asks for type 3, but the frame is written with type 0 and as PNG.
  tag->setAllImages({BRVTagImageEntry{*image, 3}});
  saveAndClose(tag);
  auto pictures = picturesOf(path);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].mime, "image/png");
  EXPECT_EQ(pictures[0].type, 0);
  EXPECT_TRUE(isPNG(pictures[0].data));

  tag = BRVTagID3::tagAtPath(path);
  tag->setAllImages({});
  saveAndClose(tag);
  EXPECT_TRUE(picturesOf(path).empty());
}

TEST_P(ID3Pictures, ReplacePrimaryImage) {
  const std::string path = mp3({{"image/jpeg", 3, encoded(Qt::blue, "JPEG")}});
  auto tag = BRVTagID3::tagAtPath(path);
  // A picture without any marker counts as the original as long as no custom one is there.
  EXPECT_TRUE(tag->hasOriginalImage());
  const auto red = BRVTagImage::imageWithData(encoded(Qt::red, "PNG"));
  EXPECT_TRUE(tag->replaceOriginalImage(*red));
  saveAndClose(tag);
  auto pictures = picturesOf(path);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].mime, "image/jpeg");  // the frame keeps its MIME type and type
  EXPECT_EQ(pictures[0].type, 3);
  EXPECT_TRUE(isPNG(pictures[0].data));

  tag = BRVTagID3::tagAtPath(path);
  // A null picture removes the primary one, and as it was the only frame, the tag is left without
  // images.
  EXPECT_TRUE(tag->replacePrimaryImage(nullptr, false));
  EXPECT_FALSE(tag->hasImages());
}

TEST_P(ID3Pictures, BackupAndRestoreTheOriginal) {
  const std::string path =
      mp3({{"image/jpeg", 3, encoded(Qt::blue, "JPEG")}, {"image/png", 4, encoded(Qt::green, "PNG")}});
  auto tag = BRVTagID3::tagAtPath(path);
  EXPECT_GT(qBlue(firstPixel(*tag->originalImage()->pngData())), 200);  // the JPEG, lossy
  const auto red = BRVTagImage::imageWithData(encoded(Qt::red, "PNG"));
  tag->backupOriginalImageAndSetCustomImage(*red);
  saveAndClose(tag);

  auto pictures = picturesOf(path);
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_TRUE(BRVTagDataImage(pictures[0].data).isCustomImage());
  EXPECT_EQ(firstPixel(pictures[0].data), 0xFF0000u);
  EXPECT_TRUE(BRVTagDataImage(pictures[1].data).isOriginalImage());
  // The backed-up picture is still a JPEG with its MIME type; just its marker was added.
  EXPECT_EQ(pictures[1].mime, "image/jpeg");
  EXPECT_FALSE(BRVTagDataImage(pictures[2].data).isOriginalImage());
  // The backup writes all frames anew with type 0, including those that came in as 3 and 4.
  for (const auto& p : pictures) EXPECT_EQ(p.type, 0);

  tag = BRVTagID3::tagAtPath(path);
  EXPECT_TRUE(tag->hasCustomizedImage());
  EXPECT_EQ(firstPixel(*tag->customizedImage()->pngData()), 0xFF0000u);
  EXPECT_EQ(firstPixel(*tag->primaryImage()->pngData()), 0xFF0000u);
  EXPECT_TRUE(isJPEG(tag->allImageData()[1]));
  EXPECT_FALSE(tag->replaceOriginalImage(*red));  // a custom picture is in front
  tag->restoreOriginalImage();
  saveAndClose(tag);

  // Two pictures remain: the blue JPEG in front, still marked as the original, and the green one
  // behind it.
  pictures = picturesOf(path);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_TRUE(BRVTagDataImage(pictures[0].data).isOriginalImage());
  EXPECT_TRUE(isJPEG(pictures[0].data));
  EXPECT_FALSE(BRVTagDataImage(pictures[1].data).isCustomImage());
}

TEST_P(ID3Pictures, BackupOnAFileWithoutPictures) {
  auto tag = BRVTagID3::tagAtPath(mp3());
  EXPECT_FALSE(tag->hasImages());
  EXPECT_FALSE(tag->originalImage());
  tag->backupOriginalImageAndSetCustomImage(*BRVTagImage::imageWithData(encoded(Qt::red, "PNG")));
  EXPECT_EQ(tag->allImageData().size(), 1u);
  EXPECT_TRUE(tag->hasCustomizedImage());
  // The single picture is the custom one, and it is not passed off as an original.
  EXPECT_FALSE(tag->originalImage());
}

TEST_P(ID3Pictures, CopyingBringsPicturesIntoAnotherID3TagAsTheyAre) {
  const brvtag::Bytes jpeg = encoded(Qt::blue, "JPEG");
  auto source = BRVTagID3::tagAtPath(mp3({{"image/jpeg", 3, jpeg}}));
  auto target = BRVTagID3::tagAtPath(mp3());
  // Copying between ID3 tags keeps the bytes, the type 3 and the MIME type, unlike setAllImages,
  // which writes PNG frames of type 0.
  target->copyValuesFromTag(*source);
  ASSERT_EQ(target->allImageData().size(), 1u);
  EXPECT_EQ(target->allImageData()[0], jpeg) << "not encoded again";
  ASSERT_EQ(target->allPictures().size(), 1u);
  EXPECT_EQ(target->allPictures()[0].type, 3u);
  EXPECT_EQ(target->allPictures()[0].mimeType, "image/jpeg");
}

INSTANTIATE_TEST_SUITE_P(Versions, ID3Pictures, ::testing::Values(3, 4), [](const auto& i) {
  return "v2_" + std::to_string(i.param);
});
