/*
 * Implements the tag of an MP4 file on top of TagLib's item map: text fields, custom properties,
 * Serato data, cover art and free-form user fields. tagAtPath() opens a switchable stream, parses
 * it and keeps a tag_ pointer that belongs to file_, so the two must be replaced together. Setters
 * change items in memory, and save() writes them and parses the file anew. Binary payloads travel
 * as ASCII text inside items. Cover art is one "covr" item with an ordered list, where the first
 * picture is the primary one and custom or original marks sit in the picture bytes.
 */
#include <brvtag/CustomPropertyTable.h>
#include <brvtag/DataImage.h>
#include <brvtag/TagMP4.h>

#include "PathExtension.h"
#include "families/FamilySupport.h"
#include "families/TagLibBytes.h"
#include "families/TagLibCommonFields.h"
#include "families/TagLibText.h"
#include "save/SwitchableStream.h"

#include <vlplatform/Log.h>

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/tfilestream.h>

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

const char* const kMarkersOld = "----:com.serato.dj:markers";
const char* const kMarkers2 = "----:com.serato.dj:markersv2";
const char* const kBeatGrid = "----:com.serato.dj:beatgrid";

// Item names are Latin-1: the grouping atom starts with the byte A9.
String itemName(const char* name) { return String(name, String::Latin1); }

// Of the items the standard properties use, the one MP4 keeps as an integer rather than text.
bool isIntegerAtom(const char* name) { return std::strcmp(name, "tmpo") == 0; }

MP4::CoverArt pngCover(const brvtag::Bytes& data) { return MP4::CoverArt(MP4::CoverArt::PNG, byteVectorOf(data)); }

}  // namespace

BRVTagMP4::BRVTagMP4() = default;
BRVTagMP4::~BRVTagMP4() = default;

const std::vector<std::string>& BRVTagMP4::supportedFileTypes() {
  static const std::vector<std::string> t{"m4a", "mp4"};
  return t;
}

// Looks at the path's extension alone; whether the content is MP4 is found out when tagAtPath()
// parses it.
bool BRVTagMP4::canInitWithPath(const std::string& path) {
  return brvtag::pathHasExtensionIn(path, supportedFileTypes());
}

// Returns null on an empty path, an unsupported extension, a stream that does not open, an invalid
// file or a missing tag. The half-built object is freed by its unique_ptr on each of these
// returns.
std::unique_ptr<BRVTagMP4> BRVTagMP4::tagAtPath(const std::string& path, bool readOnly) {
  if (path.empty()) {
    vl::log::printf(vl::log::Level::Error, "%s nil file path", "-[BRVTagMP4 initWithPath:readOnly:]");
    return nullptr;
  }
  if (!canInitWithPath(path)) return nullptr;
  std::unique_ptr<BRVTagMP4> tag(new BRVTagMP4());
  tag->fileStream_ = std::make_unique<brvtag::SwitchableStream>(path, readOnly);
  tag->streamReadOnly_ = readOnly;
  if (!tag->fileStream_->isOpen()) return nullptr;
  // TagLib does not take ownership of a stream passed in, so fileStream_ has to outlive file_. The
  // false skips reading the audio properties.
  tag->file_ = std::make_unique<MP4::File>(tag->fileStream_.get(), false, AudioProperties::Average);
  if (!tag->file_->isValid()) return nullptr;
  tag->tag_ = tag->file_->tag();
  if (!tag->tag_) {
    vl::log::printf(vl::log::Level::Error, "%s: no MP4 tag found in '%s'", "-[BRVTagMP4 initWithPath:readOnly:]",
                    path.c_str());
    return nullptr;
  }
  // Set last, so path_ is filled only in an object that opened completely.
  tag->path_ = path;
  return tag;
}

bool BRVTagMP4::readOnly() const { return file_ ? file_->readOnly() : false; }

bool BRVTagMP4::save(BRVTagError* error) {
  if (!BRVTag::save(error)) return false;
  if (!file_ || !tag_) {
    if (error) *error = saveError();
    return false;
  }
  // The lambda reads file_ when it is called, so file_ must stay in place until saveThroughCopy
  // returns.
  if (!saveThroughCopy(fileStream_.get(), streamReadOnly_, [this](const std::string&) { return file_->save(); },
                       error))
    return false;
  // TagLib keeps the box positions it parsed before the save; a second save on them would write
  // into the wrong places. Parse the new file again (it holds exactly what this object held).
  tag_ = nullptr;
  file_ = std::make_unique<MP4::File>(fileStream_.get(), false, AudioProperties::Average);
  // If the new parse is not valid, tag_ stays null and the accessors treat the object as having no
  // tag.
  tag_ = file_->isValid() ? file_->tag() : nullptr;
  return true;
}

// Items

std::optional<std::string> BRVTagMP4::itemText(const char* name) const {
  if (!tag_ || !tag_->contains(itemName(name))) return std::nullopt;
  // Several values are joined by a space: "a" and "b" read as "a b". A missing item gives nullopt,
  // while an item with empty text gives an empty string.
  return tag_->item(itemName(name)).toStringList().toString(" ").to8Bit(true);
}

std::optional<brvtag::Bytes> BRVTagMP4::itemBytes(const char* name) const {
  // A property with no MP4 atom has a null or empty name and reads as absent.
  if (!name || !*name) return std::nullopt;
  auto text = itemText(name);
  if (!text) return std::nullopt;
  return brvtag::bytesOf(*text);
}

// Does not check tag_; callers must have done so. The ASCII rule matters because itemBytes() reads
// back UTF-8: a byte E9 would be written as one character and come back as the two bytes C3 A9.
void BRVTagMP4::setItemBytes(const char* name, const brvtag::Bytes& bytes) {
  // Tag data and Serato payloads are ASCII; each byte becomes one Latin-1 character.
  tag_->setItem(itemName(name), StringList(String(byteVectorOf(bytes), String::Latin1)));
}

// Standard keys

std::optional<std::string> BRVTagMP4::readStandardText(const brvtag::StandardPropertyKeys& row) const {
  const char* name = row.mp4.name;
  if (!tag_ || !name) return std::nullopt;
  // Common fields are handled before the atom kinds, so for them the atom name only tells that MP4
  // supports the row.
  if (row.common != brvtag::StandardCommonField::None) return brvtag::commonFieldText(*tag_, row.common);
  if (isIntegerAtom(name)) {
    if (!tag_->contains(name)) return std::nullopt;
    // An integer item has no string list to read, so itemText() would not give its number; a tempo
    // of 128 comes back as "128".
    return std::to_string(tag_->item(name).toInt());
  }
  return itemText(name);
}

void BRVTagMP4::writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>& text) {
  const char* name = row.mp4.name;
  if (!tag_ || !name) return;
  if (row.common != brvtag::StandardCommonField::None) return brvtag::setCommonFieldText(*tag_, row.common, text);
  // Kept applies only to a text that is present: an empty string is then stored as an empty item,
  // while nullopt still goes on to the value test.
  const bool kept = text && row.mp4.noValue == brvtag::StandardNoValue::Kept;
  if (!kept && !brvtag::standardTextHasValue(row.kind, text))
    tag_->removeItem(itemName(name));
  else if (isIntegerAtom(name))
    tag_->setItem(name, MP4::Item(int(brvtag::standardNumberOfText(text))));
  else
    tag_->setItem(itemName(name), StringList(TagLibString(text)));
}

std::vector<BRVTagComment> BRVTagMP4::allComments() const {
  return brvtag::primaryCommentList(comment());
}

// Custom properties

std::optional<brvtag::Bytes> BRVTagMP4::readCustomProperty(const brvtag::CustomPropertyKeys& keys) const {
  return itemBytes(keys.mp4);
}

// A null property and a property without tag data both remove the item.
void BRVTagMP4::writeCustomProperty(const brvtag::CustomPropertyKeys& keys, const BRVTagCustomProperty* property) {
  const char* atomName = keys.mp4;
  if (!tag_ || !atomName || !*atomName) return;
  const auto data = property ? property->tagData() : std::nullopt;
  if (data)
    setItemBytes(atomName, *data);
  else
    tag_->removeItem(itemName(atomName));
}

// Serato

std::optional<BRVTagSeratoMarker> BRVTagMP4::seratoMarker() const {
  auto data = itemBytes(kMarkers2);
  if (!data) return std::nullopt;
  return BRVTagSeratoMarker::markerWithEncodedData(*data);
}

// Decodes the stored item and encodes it again for "m4a", so data that cannot be decoded gives
// nullopt rather than raw bytes.
std::optional<brvtag::Bytes> BRVTagMP4::oldSeratoMarkerData() const {
  auto data = itemBytes(kMarkersOld);
  if (!data) return std::nullopt;
  auto marker = BRVTagSeratoMarkerOld::markerWithEncodedData(*data);
  if (!marker) return std::nullopt;
  return marker->markerDataForFileType("m4a");
}

std::optional<BRVTagSeratoGrid> BRVTagMP4::seratoGrid() const {
  auto data = itemBytes(kBeatGrid);
  if (!data) return std::nullopt;
  return BRVTagSeratoGrid::gridWithEncodedData(*data);
}

BRVTagCuePointList BRVTagMP4::seratoCuePoints() const {
  return brvtag::cuePointsOfMarker(seratoMarker());
}

void BRVTagMP4::setSeratoCuePoints(const BRVTagCuePointList& cuePoints) {
  if (!tag_) return;
  // An empty list means removal and needs no grid, so the stored grid is not read for it.
  setRawSeratoCuePoints(cuePoints.empty() ? cuePoints : brvtag::cuePointsOnGrid(cuePoints, seratoGrid()));
}

// Writes the cue points as given, into both marker items. The two are encoded separately, so one
// failing to encode does not stop the other.
void BRVTagMP4::setRawSeratoCuePoints(const BRVTagCuePointList& cuePoints) {
  if (!tag_) return;
  setSeratoCuePointsOld(cuePoints);
  setSeratoCuePointsNew(cuePoints);
}

void BRVTagMP4::setSeratoCuePointsOld(const BRVTagCuePointList& cuePoints) {
  if (!tag_) return;
  if (cuePoints.empty()) {
    tag_->removeItem(kMarkersOld);
    return;
  }
  std::optional<BRVTagSeratoMarkerOld> read;
  // The stored marker is read first and passed on as the base for the new one. Without a readable
  // one, the helper receives nullopt.
  if (auto data = itemBytes(kMarkersOld)) read = BRVTagSeratoMarkerOld::markerWithEncodedData(*data);
  const auto marker = brvtag::oldMarkersWithCuePoints(std::move(read), cuePoints);
  const auto encoded = marker.encodedMarkerDataForFileType("m4a");
  // On failure the item already stored is left as it was.
  if (!encoded) {
    brvtag::logMarkerNotSaved(marker.description());
    return;
  }
  setItemBytes(kMarkersOld, *encoded);
}

void BRVTagMP4::setSeratoCuePointsNew(const BRVTagCuePointList& cuePoints) {
  if (!tag_) return;
  if (cuePoints.empty()) {
    tag_->removeItem(kMarkers2);
    return;
  }
  const auto marker = brvtag::markers2WithCuePoints(seratoMarker(), cuePoints);
  const auto encoded = marker.encodedMarkerData();
  if (!encoded) {
    brvtag::logMarkerNotSaved(marker.description());
    return;
  }
  setItemBytes(kMarkers2, *encoded);
}

bool BRVTagMP4::hasSeratoMetadata() const {
  if (!tag_) return false;
  for (const auto& [name, item] : tag_->itemMap())
    if (name.find("serato") >= 0) return true;
  return false;
}

bool BRVTagMP4::hasTraktorMetadata() const {
  // Searches the raw bytes of the file from offset 10000 and gives up if "free" comes first. It
  // therefore sees what is stored in the file, not items changed since the last save.
  return file_ && file_->find(ByteVector("NITR"), 10000, ByteVector("free")) >= 0;
}

// Artwork

bool BRVTagMP4::hasImages() const {
  // The item may exist with an empty list, as after setAllImages() with no images, so its presence
  // alone is not enough.
  return tag_ && tag_->contains("covr") && !tag_->item("covr").toCoverArtList().isEmpty();
}

std::vector<brvtag::Bytes> BRVTagMP4::allImageData() const {
  std::vector<brvtag::Bytes> list;
  if (!tag_ || !tag_->contains("covr")) return list;
  for (const auto& cover : tag_->item("covr").toCoverArtList()) list.push_back(bytesOf(cover.data()));
  return list;
}

std::vector<BRVTagImageEntry> BRVTagMP4::allImages() const {
  std::vector<BRVTagImageEntry> list;
  for (const auto& data : allImageData())
    if (auto image = BRVTagImage::imageWithData(data)) list.push_back(BRVTagImageEntry{*image, 0});
  return list;
}

void BRVTagMP4::setAllImages(const std::vector<BRVTagImageEntry>& images) {
  if (!tag_) return;
  MP4::CoverArtList covers;
  for (const auto& entry : images) {
    auto png = entry.image.pngData();
    if (!png) {
      vl::log::printf(vl::log::Level::Error, "%s unable to finalize the destination PNG data.",
                      "-[BRVTagMP4 setAllImages:]");
      continue;
    }
    covers.append(pngCover(*png));
  }
  // The whole list is replaced, and an empty one leaves an empty "covr" item instead of removing
  // it.
  tag_->setItem("covr", MP4::Item(covers));
}

std::vector<BRVTagPicture> BRVTagMP4::allPictures() const {
  std::vector<BRVTagPicture> list;
  if (!tag_ || !tag_->contains("covr")) return list;
  for (const auto& cover : tag_->item("covr").toCoverArtList()) {
    const brvtag::Bytes data = bytesOf(cover.data());
    std::string mime;
    switch (cover.format()) {
      case MP4::CoverArt::JPEG: mime = "image/jpeg"; break;
      case MP4::CoverArt::PNG: mime = "image/png"; break;
      case MP4::CoverArt::GIF: mime = "image/gif"; break;
      case MP4::CoverArt::BMP: mime = "image/bmp"; break;
      // For other formats mime stays empty, and pictureMimeType() gets the data with no declared
      // type.
      default: break;
    }
    // A cover item has no picture type: its first picture is the one players show as the
    // album's front cover.
    list.push_back(BRVTagPicture{data, brvtag::pictureMimeType(data, mime), list.empty() ? 3u : 0u, {}});
  }
  return list;
}

void BRVTagMP4::setAllPictures(const std::vector<BRVTagPicture>& pictures) {
  if (!tag_) return;
  MP4::CoverArtList covers;
  for (const auto& picture : pictures) {
    const std::string mime = brvtag::pictureMimeType(picture.data, picture.mimeType);
    if (mime == "-->") continue;  // a link to a picture elsewhere: a cover item holds only pictures
    // A MIME type not matched below is still stored, with its bytes unchanged and the format
    // Unknown.
    MP4::CoverArt::Format format = MP4::CoverArt::Unknown;
    if (mime == "image/jpeg" || mime == "image/jpg") format = MP4::CoverArt::JPEG;
    else if (mime == "image/png") format = MP4::CoverArt::PNG;
    else if (mime == "image/gif") format = MP4::CoverArt::GIF;
    else if (mime == "image/bmp") format = MP4::CoverArt::BMP;
    covers.append(MP4::CoverArt(format, byteVectorOf(picture.data)));
  }
  tag_->setItem("covr", MP4::Item(covers));
}

std::optional<BRVTagImage> BRVTagMP4::originalImage() const {
  return brvtag::originalImageIn(allImageData(), false);
}

std::optional<BRVTagImage> BRVTagMP4::customizedImage() const {
  return brvtag::customizedImageIn(allImageData());
}

// With a custom picture present the first cover is not the original, so nothing is replaced and
// false is returned.
bool BRVTagMP4::replaceOriginalImage(const BRVTagImage& image) {
  if (hasCustomizedImage()) return false;
  return replacePrimaryImage(&image, false);
}

bool BRVTagMP4::replacePrimaryImage(const BRVTagImage* image, bool markAsCustom) {
  if (!tag_) return false;
  // Null removes the whole item, the pictures after the first included.
  if (!image) {
    tag_->removeItem("covr");
    return true;
  }
  auto bytes = pngBytes(*image, markAsCustom);
  if (!bytes) return false;
  MP4::CoverArtList covers;
  if (tag_->contains("covr")) covers = tag_->item("covr").toCoverArtList();
  // Only the first cover is exchanged: [A, B] becomes [new, B], and an empty list becomes [new].
  if (!covers.isEmpty()) covers.erase(covers.begin());
  covers.prepend(pngCover(*bytes));
  tag_->setItem("covr", MP4::Item(covers));
  return true;
}

void BRVTagMP4::backupOriginalImageAndSetCustomImage(const BRVTagImage& image) {
  if (!tag_) return;
  // Backing up again would mark the current custom picture as the original, so only the first
  // cover is replaced and the backup behind it stays.
  if (hasCustomizedImage()) {
    replacePrimaryImage(&image, true);
    return;
  }
  auto custom = pngBytes(image, true);
  if (!custom) return;
  MP4::CoverArtList covers;
  if (tag_->contains("covr")) covers = tag_->item("covr").toCoverArtList();
  if (!covers.isEmpty()) {
    BRVTagDataImage original(bytesOf(covers.front().data()));
    original.setIsOriginalImage(true);
    covers.erase(covers.begin());
    covers.prepend(pngCover(original.imageData()));
  }
  // Goes in after the marked original, which puts it in front: [A, B] ends as [custom, A marked as
  // original, B]. With no cover before, the list is just [custom].
  covers.prepend(pngCover(*custom));
  tag_->setItem("covr", MP4::Item(covers));
}

void BRVTagMP4::restoreOriginalImage() {
  if (!tag_) return;
  MP4::CoverArtList restored;
  for (const auto& data : allImageData()) {
    BRVTagDataImage record(data);
    // The original is put in front wherever it stood, unmarked pictures keep their order behind
    // it, and custom ones are dropped: [custom, original, B] becomes [original, B].
    if (record.isOriginalImage())
      restored.prepend(pngCover(data));
    else if (!record.isCustomImage())
      restored.append(pngCover(data));
  }
  tag_->setItem("covr", MP4::Item(restored));
}

// Gives the first value as stored, such as a full "2021-05-03", where the common Year field gives
// just a number.
std::optional<std::string> BRVTagMP4::storedDate() const {
  // Octal 251 is the byte A9. An octal escape ends after three digits, whereas a hex escape would
  // also swallow the "da" that follows.
  if (!tag_ || !tag_->contains("\251day")) return std::nullopt;
  const StringList values = tag_->item("\251day").toStringList();
  if (values.isEmpty()) return std::nullopt;
  return values.front().to8Bit(true);
}

void BRVTagMP4::setStoredDate(const std::string& date) {
  if (tag_) tag_->setItem("\251day", MP4::Item(StringList(String(date, String::UTF8))));
}

namespace {
constexpr std::string_view kUserTextMean = "----:com.apple.iTunes:";
}  // namespace

std::vector<std::pair<std::string, std::string>> BRVTagMP4::userTextFields() const {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!tag_) return fields;
  for (const auto& [key, item] : tag_->itemMap()) {
    const std::string k = key.to8Bit(true);
    // rfind() with position 0 tests the start of the key only, so this is a prefix check. Items
    // under another prefix, such as the Serato ones, are passed over.
    if (k.rfind(kUserTextMean, 0) != 0) continue;
    // What follows the prefix is the field name: "----:com.apple.iTunes:MOOD" gives "MOOD". Names
    // known to isKnownUserTextName() are left out here and refused by addUserTextField().
    const std::string name = k.substr(kUserTextMean.size());
    if (name.empty() || brvtag::isKnownUserTextName(name)) continue;
    const StringList values = item.toStringList();
    // An item without text values is skipped; several values become one text joined by spaces.
    if (!values.isEmpty()) fields.emplace_back(name, values.toString(" ").to8Bit(true));
  }
  return fields;
}

void BRVTagMP4::addUserTextField(const std::string& name, const std::string& value) {
  if (!tag_ || name.empty() || brvtag::isKnownUserTextName(name)) return;
  const String key(std::string(kUserTextMean) + name, String::UTF8);
  // Adds but does not overwrite: a field already stored under this exact key keeps its value.
  if (tag_->contains(key)) return;
  tag_->setItem(key, MP4::Item(StringList(String(value, String::UTF8))));
}
