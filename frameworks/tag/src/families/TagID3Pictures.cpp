/*
 * Reads and writes the pictures of an ID3v2 tag as APIC frames. Readers cast the frames and copy
 * their bytes out; writers build new frames and hand them to the tag, which then owns them. Order
 * matters: the first picture is the primary one, and after a backup the custom picture stands
 * first with the original behind it. Which is which is marked in the picture bytes themselves
 * through BRVTagDataImage, so the marks are stored along with the pictures. Without a v2Tag_ the
 * readers find nothing and the writers change nothing.
 */
#include <brvtag/DataImage.h>
#include <brvtag/TagID3.h>

#include "families/FamilySupport.h"
#include "families/TagLibBytes.h"

#include <vlplatform/Log.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>

using brvtag::bytesOf;
using brvtag::byteVectorOf;
using brvtag::pngBytes;
using namespace TagLib;

namespace {

// The frame ID alone does not prove the class: TagLib can hold a frame it could not parse as an
// UnknownFrame under the same ID. Callers must handle null.
ID3v2::AttachedPictureFrame* pictureFrame(ID3v2::Frame* f) {
  auto* p = dynamic_cast<ID3v2::AttachedPictureFrame*>(f);
  if (!p) vl::log::printf(vl::log::Level::Warning, "BRVTag: APIC frame ignored after failed cast");
  return p;
}

// A new picture frame as TagLib makes it: empty description, ISO-8859-1, type 0 (other).
ID3v2::AttachedPictureFrame* newPictureFrame(const String& mimeType, const brvtag::Bytes& data) {
  auto* f = new ID3v2::AttachedPictureFrame();
  f->setTextEncoding(String::Latin1);
  f->setType(ID3v2::AttachedPictureFrame::Other);
  f->setMimeType(mimeType);
  f->setPicture(byteVectorOf(data));
  return f;
}

}  // namespace

// Counts frames by ID, without the cast that the readers below make.
bool BRVTagID3::hasImages() const { return v2Tag_ && !v2Tag_->frameList("APIC").isEmpty(); }

std::vector<brvtag::Bytes> BRVTagID3::allImageData() const {
  std::vector<brvtag::Bytes> list;
  if (!v2Tag_) return list;
  for (auto* f : v2Tag_->frameList("APIC"))
    if (auto* p = pictureFrame(f)) list.push_back(bytesOf(p->picture()));
  return list;
}

std::vector<BRVTagImageEntry> BRVTagID3::allImages() const {
  std::vector<BRVTagImageEntry> list;
  if (!v2Tag_) return list;
  for (auto* f : v2Tag_->frameList("APIC")) {
    auto* p = pictureFrame(f);
    if (!p) continue;
    // Data that yields no image is skipped, so positions here need not match those in
    // allImageData().
    if (auto image = BRVTagImage::imageWithData(bytesOf(p->picture())))
      list.push_back(BRVTagImageEntry{*image, std::uint32_t(p->type())});
  }
  return list;
}

void BRVTagID3::setAllImages(const std::vector<BRVTagImageEntry>& images) {
  if (!v2Tag_) return;
  // An empty list therefore just deletes the pictures. An entry whose PNG cannot be made is left
  // out, and the rest are still written.
  v2Tag_->removeFrames("APIC");
  for (const auto& entry : images) {
    auto png = entry.image.pngData();
    if (!png) {
      vl::log::printf(vl::log::Level::Error, "%s unable to finalize the destination PNG data.",
                      "-[BRVTagID3 setAllImages:]");
      continue;
    }
    // The picture type of the entry is not kept: every new frame is of type 0.
    v2Tag_->addFrame(newPictureFrame("image/png", *png));
  }
}

std::vector<BRVTagPicture> BRVTagID3::allPictures() const {
  std::vector<BRVTagPicture> list;
  if (!v2Tag_) return list;
  for (auto* f : v2Tag_->frameList("APIC"))
    if (auto* p = pictureFrame(f))
      list.push_back(BRVTagPicture{bytesOf(p->picture()), p->mimeType().to8Bit(true), std::uint32_t(p->type()),
                                   p->description().to8Bit(true)});
  return list;
}

void BRVTagID3::setAllPictures(const std::vector<BRVTagPicture>& pictures) {
  if (!v2Tag_) return;
  v2Tag_->removeFrames("APIC");
  for (const auto& picture : pictures) {
    auto* f = newPictureFrame(String(brvtag::pictureMimeType(picture.data, picture.mimeType), String::UTF8),
                              picture.data);
    // The ID3v2 picture types are 0 to 20 (the FLAC numbering is the same).
    f->setType(picture.type <= 20 ? ID3v2::AttachedPictureFrame::Type(picture.type)
                                  : ID3v2::AttachedPictureFrame::Other);
    const String description(picture.description, String::UTF8);
    // The new frame starts as Latin-1, which holds "Café" but not Japanese text; such a
    // description needs the wider encoding.
    if (!description.isLatin1()) f->setTextEncoding(String::UTF8);
    f->setDescription(description);
    v2Tag_->addFrame(f);
  }
}

std::optional<BRVTagImage> BRVTagID3::originalImage() const {
  return brvtag::originalImageIn(allImageData(), false);
}

std::optional<BRVTagImage> BRVTagID3::customizedImage() const {
  return brvtag::customizedImageIn(allImageData());
}

// Refused while a custom picture exists, because the first frame is then the custom one and not
// the original.
bool BRVTagID3::replaceOriginalImage(const BRVTagImage& image) {
  if (hasCustomizedImage()) return false;
  return replacePrimaryImage(&image, false);
}

bool BRVTagID3::replacePrimaryImage(const BRVTagImage* image, bool markAsCustom) {
  if (!v2Tag_) return false;
  if (!image) {
    v2Tag_->removeFrames("APIC");
    return true;
  }
  ID3v2::AttachedPictureFrame* target = nullptr;
  for (auto* f : v2Tag_->frameList("APIC"))
    if ((target = dynamic_cast<ID3v2::AttachedPictureFrame*>(f))) break;
  // Encoding comes before any change to the tag, so a failure returns false with the old picture
  // still in place.
  auto bytes = pngBytes(*image, markAsCustom);
  if (!bytes) return false;
  if (target) {
    target->setPicture(byteVectorOf(*bytes));  // keeps its MIME type and picture type
  } else {
    v2Tag_->addFrame(newPictureFrame("image/png", *bytes));
  }
  return true;
}

void BRVTagID3::backupOriginalImageAndSetCustomImage(const BRVTagImage& image) {
  if (!v2Tag_) return;
  // The original is already backed up here. Only the first frame, the custom one, gets new data.
  if (hasCustomizedImage()) {
    replacePrimaryImage(&image, true);
    return;
  }
  // A copy of the list, not a reference: the removals below change the tag's own list while this
  // one is still being walked.
  const ID3v2::FrameList frames = v2Tag_->frameList("APIC");
  auto custom = pngBytes(image, true);
  if (!custom) return;
  // Held by unique_ptr until the tag takes it, so the early return on a failed cast frees it.
  std::unique_ptr<ID3v2::AttachedPictureFrame> customFrame(newPictureFrame("image/png", *custom));
  if (frames.isEmpty()) {
    v2Tag_->addFrame(customFrame.release());
    return;
  }
  auto* first = pictureFrame(frames.front());
  if (!first) return;
  BRVTagDataImage original(bytesOf(first->picture()));
  original.setIsOriginalImage(true);
  // Must be built before the removal below, which deletes the frame that first points to.
  std::unique_ptr<ID3v2::AttachedPictureFrame> originalFrame(
      newPictureFrame(first->mimeType(), original.imageData()));
  v2Tag_->removeFrame(first, true);
  std::vector<ID3v2::AttachedPictureFrame*> others;
  for (auto it = std::next(frames.begin()); it != frames.end(); ++it) {
    auto* p = pictureFrame(*it);
    if (!p) continue;
    others.push_back(newPictureFrame(p->mimeType(), bytesOf(p->picture())));
    v2Tag_->removeFrame(p, true);
  }
  // TagLib appends each added frame, so the others are taken out and added again to get the custom
  // picture to the front: [A, B] becomes [custom, A marked as original, B].
  v2Tag_->addFrame(customFrame.release());
  v2Tag_->addFrame(originalFrame.release());
  for (auto* f : others) v2Tag_->addFrame(f);
}

void BRVTagID3::restoreOriginalImage() {
  if (!v2Tag_) return;
  const ID3v2::FrameList frames = v2Tag_->frameList("APIC");
  std::unique_ptr<ID3v2::AttachedPictureFrame> original;
  std::vector<std::unique_ptr<ID3v2::AttachedPictureFrame>> others;
  for (auto* f : frames) {
    auto* p = pictureFrame(f);
    if (!p) continue;
    const brvtag::Bytes data = bytesOf(p->picture());
    BRVTagDataImage record(data);
    if (record.isOriginalImage()) {
      // With several marked originals the last one wins, since reset() drops the one before.
      original.reset(newPictureFrame(p->mimeType(), data));
    } else if (!record.isCustomImage()) {
      others.emplace_back(newPictureFrame(p->mimeType(), data));
    }
    // Runs for custom pictures too, which were copied to neither holder and so vanish here. The
    // data was copied above, before this deletes the frame.
    v2Tag_->removeFrame(p, true);
  }
  // The original goes back first and becomes the primary picture again: [custom, original, B] ends
  // as [original, B].
  if (original) v2Tag_->addFrame(original.release());
  for (auto& f : others) v2Tag_->addFrame(f.release());
}
