/*
 * Reads and writes the tags of a FLAC file through one open TagLib FLAC::File, with text in its
 * Xiph comment and pictures in its picture blocks. tagAtPath opens the stream, then the file on
 * it, and takes the raw tag pointers that the other methods use, so an object comes from there.
 * Text reads try the Xiph comment first and may fall back to the BRVTagID3 base; writes may go to
 * both. Edits change the tags in memory, and save puts them on disk. The picture methods work on
 * pointers that the FLAC::File owns, which sets the order of their steps.
 */
#include <brvtag/CustomPropertyTable.h>
#include <brvtag/DataImage.h>
#include <brvtag/TagFLAC.h>

#include "PathExtension.h"
#include "families/FamilySupport.h"
#include "families/TagLibBytes.h"
#include "families/TagLibCommonFields.h"
#include "families/TagLibText.h"
#include "save/SwitchableStream.h"

#include <vlplatform/Log.h>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/tfilestream.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using brvtag::stringWithTagLibString;
using brvtag::TagLibString;
using brvtag::bytesOf;
using brvtag::byteVectorOf;
using brvtag::pngBytes;
using namespace TagLib;

namespace {

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Whether a field's name holds the text (the DJ programs name their fields after themselves).
bool hasFieldNameContaining(const Ogg::XiphComment* xiph, const char* text) {
  if (!xiph) return false;
  for (const auto& [name, values] : xiph->fieldListMap())
    if (name.find(text) >= 0) return true;
  return false;
}

// The caller owns the result until addPicture hands it to the FLAC file, which then frees it. A
// negative type leaves the one the Picture constructor set.
FLAC::Picture* newPicture(const String& mime, const brvtag::Bytes& data, int type) {
  auto* p = new FLAC::Picture();
  p->setMimeType(mime);
  p->setData(byteVectorOf(data));
  if (type >= 0) p->setType(FLAC::Picture::Type(type));
  return p;
}

}  // namespace

BRVTagFLAC::BRVTagFLAC() = default;
BRVTagFLAC::~BRVTagFLAC() = default;

const std::vector<std::string>& BRVTagFLAC::supportedFileTypes() {
  static const std::vector<std::string> t{"flac"};
  return t;
}

bool BRVTagFLAC::canInitWithPath(const std::string& path) {
  return brvtag::pathHasExtensionIn(path, supportedFileTypes());
}

// Returns null for an empty path, another extension, a stream that does not open or a file TagLib
// finds invalid; of these, the empty path is logged here.
std::unique_ptr<BRVTagFLAC> BRVTagFLAC::tagAtPath(const std::string& path, bool readOnly) {
  if (path.empty()) {
    vl::log::printf(vl::log::Level::Error, "%s nil file path", "-[BRVTagFLAC initWithPath:readOnly:]");
    return nullptr;
  }
  if (!canInitWithPath(path)) return nullptr;
  std::unique_ptr<BRVTagFLAC> tag(new BRVTagFLAC());
  tag->fileStream_ = std::make_unique<brvtag::SwitchableStream>(path, readOnly);
  tag->streamReadOnly_ = readOnly;
  if (!tag->fileStream_->isOpen()) return nullptr;
  // TagLib does not take ownership of a stream passed by pointer, so fileStream_ has to outlive
  // flacfile_. The false skips reading the audio properties.
  tag->flacfile_ = std::make_unique<FLAC::File>(tag->fileStream_.get(), ID3v2::FrameFactory::instance(), false,
                                                AudioProperties::Average);
  if (!tag->flacfile_->isValid()) return nullptr;
  // Passing true makes TagLib create an empty comment where the file has none, so fields can be
  // added to a file without tags. The ID3 tags are asked for with false and fetched where the file
  // has them, so opening does not add one. flacfile_ owns what these pointers refer to.
  tag->xiph_ = tag->flacfile_->xiphComment(true);
  if (tag->flacfile_->hasID3v2Tag()) tag->v2Tag_ = tag->flacfile_->ID3v2Tag(false);
  if (tag->flacfile_->hasID3v1Tag()) tag->v1Tag_ = tag->flacfile_->ID3v1Tag(false);
  tag->path_ = path;
  return tag;
}

bool BRVTagFLAC::readOnly() const { return flacfile_ ? flacfile_->readOnly() : false; }
bool BRVTagFLAC::hasID3v1Tag() const { return flacfile_ && flacfile_->hasID3v1Tag(); }
bool BRVTagFLAC::hasID3v2Tag() const { return flacfile_ && flacfile_->hasID3v2Tag(); }

// The base class goes first, and its failure ends the save before the FLAC file is written. The
// lambda ignores the path it is given, since flacfile_ writes to the stream it was opened on.
bool BRVTagFLAC::save(BRVTagError* error) {
  if (!BRVTagID3::save(error)) return false;
  if (!flacfile_ || !xiph_) return saveFailed(error);
  return saveThroughCopy(fileStream_.get(), streamReadOnly_, [this](const std::string&) { return flacfile_->save(); },
                         error);
}

// Fields

std::optional<std::string> BRVTagFLAC::field(const char* name) const {
  if (!xiph_ || !xiph_->contains(name)) return std::nullopt;
  return xiph_->fieldListMap()[name].toString(" ").to8Bit(true);
}

// The name may be null or empty, as it is for a custom property without a Xiph field; that reads
// as no data. The bytes are the field's UTF-8 text.
std::optional<brvtag::Bytes> BRVTagFLAC::fieldBytes(const char* name) const {
  if (!name || !*name) return std::nullopt;
  auto text = field(name);
  if (!text) return std::nullopt;
  return brvtag::bytesOf(*text);
}

// Dereferences xiph_ unchecked, so callers test it first. A byte becomes one Latin-1 character,
// and fieldBytes reads UTF-8: bytes below 0x80 come back unchanged, while 0xE9 would come back as
// C3 A9. Payloads therefore need to be ASCII text. The true replaces earlier values.
void BRVTagFLAC::setFieldBytes(const char* name, const brvtag::Bytes& bytes) {
  xiph_->addField(name, String(byteVectorOf(bytes), String::Latin1), true);
}

// Standard keys: the Xiph comment first, the ID3 tags behind it.

std::optional<std::string> BRVTagFLAC::xiphText(const brvtag::StandardPropertyKeys& row) const {
  if (!xiph_) return std::nullopt;
  // TagLib's comment is the DESCRIPTION field where there is one; "COMMENT" stands behind it.
  if (std::strcmp(row.xiph.name, "COMMENT") == 0) {
    auto v = stringWithTagLibString(xiph_->comment());
    return nonEmpty(v) ? v : field("COMMENT");
  }
  if (row.common != brvtag::StandardCommonField::None) return brvtag::commonFieldText(*xiph_, row.common);
  return field(row.xiph.name);
}

// An Alone row returns the Xiph result even when it is missing, so an ID3 value does not show
// through. For other rows the ID3 tag answers when standardTextHasValue finds no value of the
// row's kind in the Xiph text.
std::optional<std::string> BRVTagFLAC::readStandardText(const brvtag::StandardPropertyKeys& row) const {
  if (!row.xiph.name) return BRVTagID3::readStandardText(row);
  auto v = xiphText(row);
  if (row.xiphOverID3 == brvtag::StandardXiphOverID3::Alone || brvtag::standardTextHasValue(row.kind, v)) return v;
  return BRVTagID3::readStandardText(row);
}

void BRVTagFLAC::writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>& text) {
  const char* name = row.xiph.name;
  if (name && xiph_) {
    if (std::strcmp(name, "COMMENT") == 0) {
      // setComment writes the field TagLib treats as the comment, which may be DESCRIPTION.
      // COMMENT is written as well so that both agree; otherwise xiphText could return the older
      // of the two. TagLib stores no empty value, so an empty text clears them.
      xiph_->setComment(TagLibString(text));
      xiph_->addField("COMMENT", TagLibString(text), true);
    } else if (row.common != brvtag::StandardCommonField::None) {
      brvtag::setCommonFieldText(*xiph_, row.common, text);
    } else if (brvtag::standardTextHasValue(row.kind, text) || row.xiph.noValue == brvtag::StandardNoValue::Kept) {
      xiph_->addField(name, TagLibString(text), true);
    } else {
      xiph_->removeFields(name);
    }
  }
  // The ID3 side is written for rows marked Both and for rows without a Xiph name, which have no
  // other place to go. For the remaining rows the ID3 tag keeps what it had.
  if (!name || row.xiphOverID3 == brvtag::StandardXiphOverID3::Both) BRVTagID3::writeStandardText(row, text);
}

std::vector<BRVTagComment> BRVTagFLAC::allComments() const {
  return brvtag::primaryCommentList(comment());
}

// Custom properties

// A field whose text is no property (no dictionary in it) gives way to the ID3 tag's.
std::optional<brvtag::Bytes> BRVTagFLAC::readCustomProperty(const brvtag::CustomPropertyKeys& keys) const {
  auto data = fieldBytes(keys.xiph);
  if (data && brvtag::jsonDictFromTagData(*data)) return data;
  return BRVTagID3::readCustomProperty(keys);
}

// Both: the Xiph field and, where the file has an ID3 tag, its frame.
void BRVTagFLAC::writeCustomProperty(const brvtag::CustomPropertyKeys& keys, const BRVTagCustomProperty* property) {
  const char* xiphName = keys.xiph;
  if (xiph_ && xiphName && *xiphName) {
    const auto data = property ? property->tagData() : std::nullopt;
    if (data)
      setFieldBytes(xiphName, *data);
    else
      xiph_->removeFields(xiphName);
  }
  BRVTagID3::writeCustomProperty(keys, property);
}

// Serato

std::optional<BRVTagSeratoMarker> BRVTagFLAC::seratoMarker() const {
  auto data = fieldBytes("SERATO_MARKERS_V2");
  if (!data) return std::nullopt;
  return BRVTagSeratoMarker::markerWithEncodedData(*data);
}

std::optional<BRVTagSeratoGrid> BRVTagFLAC::seratoGrid() const {
  auto data = fieldBytes("SERATO_BEATGRID");
  if (!data) return std::nullopt;
  return BRVTagSeratoGrid::gridWithEncodedData(*data);
}

BRVTagCuePointList BRVTagFLAC::seratoCuePoints() const {
  return brvtag::cuePointsOfMarker(seratoMarker());
}

void BRVTagFLAC::setSeratoCuePoints(const BRVTagCuePointList& cuePoints) {
  // An empty list means removal and skips the grid step; other lists are passed through
  // cuePointsOnGrid with the file's stored grid first.
  setRawSeratoCuePoints(cuePoints.empty() ? cuePoints : brvtag::cuePointsOnGrid(cuePoints, seratoGrid()));
}

void BRVTagFLAC::setRawSeratoCuePoints(const BRVTagCuePointList& cuePoints) {
  if (!xiph_) return;
  if (cuePoints.empty()) {
    xiph_->removeFields("SERATO_MARKERS_V2");
    return;
  }
  // The marker now in the file is read and passed in with the new cue points, so this has to come
  // before the field is replaced.
  const auto marker = brvtag::markers2WithCuePoints(seratoMarker(), cuePoints);
  const auto encoded = marker.encodedMarkerData();
  // When encoding fails, the return comes before setFieldBytes, so the field already in the file
  // stays as it was.
  if (!encoded) {
    brvtag::logMarkerNotSaved(marker.description());
    return;
  }
  setFieldBytes("SERATO_MARKERS_V2", *encoded);
}

bool BRVTagFLAC::hasSeratoMetadata() const { return hasFieldNameContaining(xiph_, "SERATO"); }

bool BRVTagFLAC::hasTraktorMetadata() const { return hasFieldNameContaining(xiph_, "TRAKTOR"); }

// Pictures

bool BRVTagFLAC::hasImages() const { return flacfile_ && !flacfile_->pictureList().isEmpty(); }

std::vector<brvtag::Bytes> BRVTagFLAC::allImageData() const {
  std::vector<brvtag::Bytes> list;
  if (!flacfile_) return list;
  for (auto* p : flacfile_->pictureList()) {
    if (!p) {
      vl::log::printf(vl::log::Level::Warning, "BRVTag: APIC frame ignored after failed cast");
      continue;
    }
    list.push_back(bytesOf(p->data()));
  }
  return list;
}

// Pictures that do not decode are left out, so positions here can differ from those in
// allImageData. With three pictures and an unreadable second one, this list has two entries and
// allImageData has three.
std::vector<BRVTagImageEntry> BRVTagFLAC::allImages() const {
  std::vector<BRVTagImageEntry> list;
  if (!flacfile_) return list;
  for (auto* p : flacfile_->pictureList()) {
    if (!p) continue;
    if (auto image = BRVTagImage::imageWithData(bytesOf(p->data())))
      list.push_back(BRVTagImageEntry{*image, std::uint32_t(p->type())});
  }
  return list;
}

void BRVTagFLAC::setAllImages(const std::vector<BRVTagImageEntry>& images) {
  if (!flacfile_) return;
  // The old pictures go before the new ones are encoded, so an entry that fails to become PNG is
  // skipped and an empty list leaves the file without pictures.
  flacfile_->removePictures();
  for (const auto& entry : images) {
    auto png = entry.image.pngData();
    if (!png) {
      vl::log::printf(vl::log::Level::Error, "%s unable to finalize the destination PNG data.",
                      "-[BRVTagFLAC setAllImages:]");
      continue;
    }
    flacfile_->addPicture(newPicture("image/png", *png, -1));
  }
}

std::vector<BRVTagPicture> BRVTagFLAC::allPictures() const {
  std::vector<BRVTagPicture> list;
  if (!flacfile_) return list;
  for (auto* p : flacfile_->pictureList())
    if (p)
      list.push_back(BRVTagPicture{bytesOf(p->data()), p->mimeType().to8Bit(true), std::uint32_t(p->type()),
                                   p->description().to8Bit(true)});
  return list;
}

void BRVTagFLAC::setAllPictures(const std::vector<BRVTagPicture>& pictures) {
  if (!flacfile_) return;
  flacfile_->removePictures();
  for (const auto& picture : pictures) {
    // FLAC picture types run from 0 to 20. A larger number from another tag format, say 25, is
    // stored as Other.
    auto* p = newPicture(String(brvtag::pictureMimeType(picture.data, picture.mimeType), String::UTF8), picture.data,
                         picture.type <= 20 ? int(picture.type) : int(FLAC::Picture::Other));
    p->setDescription(String(picture.description, String::UTF8));
    // The block states the picture's size; other families do not store it.
    if (const auto image = BRVTagImage::imageWithData(picture.data)) {
      p->setWidth(image->width());
      p->setHeight(image->height());
    }
    flacfile_->addPicture(p);
  }
}

std::optional<BRVTagImage> BRVTagFLAC::originalImage() const {
  return brvtag::originalImageIn(allImageData(), true);
}

std::optional<BRVTagImage> BRVTagFLAC::customizedImage() const {
  return brvtag::customizedImageIn(allImageData());
}

// Refuses while a customized image is present; the backed-up original must not be mistaken for the
// primary picture then.
bool BRVTagFLAC::replaceOriginalImage(const BRVTagImage& image) {
  if (hasCustomizedImage()) return false;
  return replacePrimaryImage(&image, false);
}

// A null image removes the whole picture list and counts as success. Encoding comes before the
// first change, so a failure returns false with the pictures untouched.
bool BRVTagFLAC::replacePrimaryImage(const BRVTagImage* image, bool markAsCustom) {
  if (!flacfile_) return false;
  if (!image) {
    flacfile_->removePictures();
    return true;
  }
  auto bytes = pngBytes(*image, markAsCustom);
  if (!bytes) return false;
  // The list is a copy, but its pointers are the file's own pictures, so changing the front one
  // edits the file's tag in place. Pictures after it are kept.
  const auto pictures = flacfile_->pictureList();
  FLAC::Picture* target = pictures.isEmpty() ? nullptr : pictures.front();
  if (target) {
    target->setData(byteVectorOf(*bytes));
    target->setType(FLAC::Picture::FrontCover);
  } else {
    flacfile_->addPicture(newPicture("image/png", *bytes, FLAC::Picture::FrontCover));
  }
  return true;
}

void BRVTagFLAC::backupOriginalImageAndSetCustomImage(const BRVTagImage& image) {
  if (!flacfile_) return;
  // With a custom image already there, the first one found is overwritten in place and no new
  // backup is made. Backing up again would mark a picture other than the true original.
  if (hasCustomizedImage()) {
    auto bytes = pngBytes(image, true);
    if (!bytes) return;
    for (auto* p : flacfile_->pictureList()) {
      if (p && BRVTagDataImage(bytesOf(p->data())).isCustomImage()) {
        p->setData(byteVectorOf(*bytes));
        p->setType(FLAC::Picture::FrontCover);
        break;
      }
    }
    return;
  }
  auto custom = pngBytes(image, true);
  if (!custom) return;
  const auto pictures = flacfile_->pictureList();
  if (pictures.isEmpty()) {
    flacfile_->addPicture(newPicture("image/png", *custom, FLAC::Picture::FrontCover));
    return;
  }
  // The last picture is the one taken as the original. For pictures A and B the result is A, then
  // B marked as original with type Other, then the custom image as FrontCover.
  FLAC::Picture* last = pictures.back();
  if (!last) {
    vl::log::printf(vl::log::Level::Warning, "BRVTag: FLAC::Picture ignored after failed cast");
    return;
  }
  BRVTagDataImage original(bytesOf(last->data()));
  original.setIsOriginalImage(true);
  // removePictures frees the file's pictures, which leaves the pointers in the list dangling.
  // Everything to be kept is therefore copied first, and the copies are added back in their old
  // order.
  std::vector<FLAC::Picture*> copies;
  for (auto it = pictures.begin(); it != pictures.end(); ++it) {
    if (*it == last || !*it) continue;
    copies.push_back(newPicture((*it)->mimeType(), bytesOf((*it)->data()), (*it)->type()));
  }
  FLAC::Picture* backup = newPicture(last->mimeType(), original.imageData(), FLAC::Picture::Other);
  flacfile_->removePictures();
  for (auto* p : copies) flacfile_->addPicture(p);
  flacfile_->addPicture(backup);
  flacfile_->addPicture(newPicture("image/png", *custom, FLAC::Picture::FrontCover));
}

// Undoes backupOriginalImageAndSetCustomImage: custom images are dropped, unmarked pictures keep
// their order, and the marked original goes last as FrontCover. From A, marked B and a custom
// image, A and B remain.
void BRVTagFLAC::restoreOriginalImage() {
  if (!flacfile_) return;
  std::vector<FLAC::Picture*> copies;
  FLAC::Picture* original = nullptr;
  for (auto* p : flacfile_->pictureList()) {
    if (!p) continue;
    const brvtag::Bytes data = bytesOf(p->data());
    BRVTagDataImage record(data);
    if (record.isOriginalImage()) {
      // With several marked originals the last one wins. The earlier copy has not been given to
      // the file yet, so it must be freed here.
      delete original;
      original = newPicture(p->mimeType(), data, FLAC::Picture::FrontCover);
    } else if (!record.isCustomImage()) {
      copies.push_back(newPicture(p->mimeType(), data, p->type()));
    }
  }
  flacfile_->removePictures();
  for (auto* p : copies) flacfile_->addPicture(p);
  if (original) flacfile_->addPicture(original);
}

// Takes the first DATE value, where field would join several with spaces. The isEmpty test guards
// front, which needs a non-empty list.
std::optional<std::string> BRVTagFLAC::storedDate() const {
  if (!xiph_) return std::nullopt;
  const auto fields = xiph_->fieldListMap();
  const auto found = fields.find("DATE");
  if (found == fields.end() || found->second.isEmpty()) return std::nullopt;
  return found->second.front().to8Bit(true);
}

void BRVTagFLAC::setStoredDate(const std::string& date) {
  // The true replaces earlier dates. An empty date thus removes the field, as TagLib adds no empty
  // value.
  if (xiph_) xiph_->addField("DATE", String(date, String::UTF8), true);
}

// Adds a field without overwriting: a known name, or one the comment already contains, is left
// alone. "Mood" is stored as "MOOD", while "A=B" is refused. Non-ASCII bytes fail the range test
// whether char is signed (negative, below 0x20) or unsigned (above 0x7D), so the later Latin-1
// conversion loses nothing.
void BRVTagFLAC::addUserTextField(const std::string& name, const std::string& value) {
  if (!xiph_ || name.empty() || brvtag::isKnownUserTextName(name)) return;
  std::string field;
  for (const char c : name) field += char(std::toupper(static_cast<unsigned char>(c)));
  // A Xiph field name is printable ASCII without "=".
  for (const char c : field)
    if (c < 0x20 || c > 0x7D || c == '=') return;
  if (xiph_->contains(String(field, String::Latin1))) return;
  xiph_->addField(String(field, String::Latin1), String(value, String::UTF8), false);
}

namespace {
// TagLib's table of the unified names it keeps in ID3 frames of their own.
struct FrameKeys : ID3v2::Frame {
  using ID3v2::Frame::keyToFrameID;
};

// Whether a Xiph field is one of the file's own beyond what the tag model copies by its keys: not
// a standard field (one TagLib names an ID3 frame for), not the system's or a DJ program's data,
// not the encoder's name, a picture or the loudness of the input's audio.
bool isOwnXiphField(const std::string& name) {
  if (name.empty() || brvtag::isKnownUserTextName(name)) return false;
  // This acceptance comes before the exclusions below, so a name with a named text frame passes
  // even if a later test would reject it.
  if (brvtag::namedTextFrameFor(name)) return true;
  if (!FrameKeys::keyToFrameID(String(name, String::UTF8)).isEmpty()) return false;
  for (const auto& keys : brvtag::customPropertyTable())
    if (keys.xiph && name == keys.xiph) return false;
  // rfind with position 0 matches at the start of the name, so "REPLAYGAIN_TRACK_GAIN" is
  // excluded. The names in the next list must match whole.
  for (const char* prefix : {"SERATO", "TRAKTOR", "REPLAYGAIN_", "METADATA_BLOCK_PICTURE", "COVERART"})
    if (name.rfind(prefix, 0) == 0) return false;
  for (const char* field : {"ENCODER", "ENCODED-BY", "ENCODED_BY", "DESCRIPTION", "COMMENT", "GENRE", "DATE", "YEAR"})
    if (name == field) return false;
  return true;
}
}  // namespace

// Xiph fields come first and the ID3 fields follow without merging, so a name held by both tags
// appears twice.
std::vector<std::pair<std::string, std::string>> BRVTagFLAC::userTextFields() const {
  std::vector<std::pair<std::string, std::string>> fields;
  if (xiph_) {
    for (const auto& [name, values] : xiph_->fieldListMap()) {
      const std::string n = name.to8Bit(true);
      if (!isOwnXiphField(n) || values.isEmpty()) continue;
      const std::string value = values.toString(" ").to8Bit(true);
      if (!value.empty()) fields.emplace_back(n, value);
    }
  }
  // The ID3v2 tag a FLAC file may carry has its own.
  for (auto& field : BRVTagID3::userTextFields()) fields.push_back(std::move(field));
  return fields;
}

// Keeps separate GENRE fields apart instead of joining them. The ID3 genres are used when the Xiph
// comment yields no non-empty value.
std::vector<std::string> BRVTagFLAC::copiedGenreValues() const {
  std::vector<std::string> values;
  if (xiph_) {
    const auto fields = xiph_->fieldListMap();
    if (const auto found = fields.find("GENRE"); found != fields.end())
      for (const auto& value : found->second)
        if (!value.isEmpty()) values.push_back(value.to8Bit(true));
  }
  return values.empty() ? BRVTagID3::copiedGenreValues() : values;
}

// A Xiph comment holds several genres as GENRE fields of their own, as players list them.
void BRVTagFLAC::setCopiedGenreValues(const std::vector<std::string>& values) {
  BRVTagID3::setCopiedGenreValues(values);
  // With fewer than two values the GENRE field stays as it is. For "House" and "Techno" the old
  // fields are removed once, then both are appended; the false matters, since replacing would
  // leave just "Techno".
  if (!xiph_ || values.size() < 2) return;
  xiph_->removeFields("GENRE");
  for (const auto& value : values)
    if (!value.empty()) xiph_->addField("GENRE", String(value, String::UTF8), false);
}
