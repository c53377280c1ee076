#include <brvtag/CustomPropertyTable.h>
#include <brvtag/DataImage.h>
#include <brvtag/TagFLAC.h>

#include "PathExtension.h"
#include "families/FamilySupport.h"
#include "families/TagLibBytes.h"
#include "families/TagLibText.h"
#include "save/SwitchableStream.h"

#include <vlplatform/Log.h>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/tfilestream.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cmath>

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
  tag->flacfile_ = std::make_unique<FLAC::File>(tag->fileStream_.get(), ID3v2::FrameFactory::instance(), false,
                                                AudioProperties::Average);
  if (!tag->flacfile_->isValid()) return nullptr;
  tag->xiph_ = tag->flacfile_->xiphComment(true);
  if (tag->flacfile_->hasID3v2Tag()) tag->v2Tag_ = tag->flacfile_->ID3v2Tag(false);
  if (tag->flacfile_->hasID3v1Tag()) tag->v1Tag_ = tag->flacfile_->ID3v1Tag(false);
  tag->path_ = path;
  return tag;
}

bool BRVTagFLAC::readOnly() const { return flacfile_ ? flacfile_->readOnly() : false; }
bool BRVTagFLAC::hasID3v1Tag() const { return flacfile_ && flacfile_->hasID3v1Tag(); }
bool BRVTagFLAC::hasID3v2Tag() const { return flacfile_ && flacfile_->hasID3v2Tag(); }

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

std::optional<brvtag::Bytes> BRVTagFLAC::fieldBytes(const char* name) const {
  if (!name || !*name) return std::nullopt;
  auto text = field(name);
  if (!text) return std::nullopt;
  return brvtag::bytesOf(*text);
}

void BRVTagFLAC::setFieldBytes(const char* name, const brvtag::Bytes& bytes) {
  xiph_->addField(name, String(byteVectorOf(bytes), String::Latin1), true);
}

// Standard keys: the Xiph comment first, the ID3 tags behind it.

#define BRV_FLAC_TEXT_KEY(getter, setter)                                          \
  std::optional<std::string> BRVTagFLAC::getter() const {                          \
    if (xiph_) {                                                                   \
      auto v = stringWithTagLibString(xiph_->getter());                            \
      if (nonEmpty(v)) return v;                                                   \
    }                                                                              \
    return BRVTagID3::getter();                                                    \
  }                                                                                \
  void BRVTagFLAC::setter(const std::optional<std::string>& v) {                   \
    if (xiph_) xiph_->setter(TagLibString(v));                                     \
    BRVTagID3::setter(v);                                                          \
  }
BRV_FLAC_TEXT_KEY(title, setTitle)
BRV_FLAC_TEXT_KEY(artist, setArtist)
BRV_FLAC_TEXT_KEY(album, setAlbum)
#undef BRV_FLAC_TEXT_KEY

std::optional<std::string> BRVTagFLAC::comment() const {
  if (xiph_) {
    auto v = stringWithTagLibString(xiph_->comment());
    if (nonEmpty(v)) return v;
    auto f = field("COMMENT");
    if (nonEmpty(f)) return f;
  }
  return BRVTagID3::comment();
}

void BRVTagFLAC::setComment(const std::optional<std::string>& v) {
  if (xiph_) {
    xiph_->setComment(TagLibString(v));
    xiph_->addField("COMMENT", TagLibString(v), true);
  }
  BRVTagID3::setComment(v);
}

std::optional<std::string> BRVTagFLAC::genre() const {
  if (xiph_) {
    auto v = stringWithTagLibString(xiph_->genre());
    if (nonEmpty(v)) return v;
  }
  return BRVTagID3::genre();
}

void BRVTagFLAC::setGenre(const std::optional<std::string>& v) {
  if (xiph_) xiph_->setGenre(TagLibString(v));
}

std::int64_t BRVTagFLAC::year() const { return xiph_ ? xiph_->year() : 0; }
void BRVTagFLAC::setYear(std::int64_t v) {
  if (xiph_) xiph_->setYear(v < 1 ? 0u : static_cast<unsigned int>(v));
}

// Positive numbers in a field of their own; below 1 removes the field. The ID3 tag answers when
// the field has no positive number, and is written too.
#define BRV_FLAC_NUMBER_KEY(getter, setter, fieldName)                             \
  std::int64_t BRVTagFLAC::getter() const {                                        \
    if (auto f = field(fieldName)) {                                               \
      const std::int64_t v = TagLibString(f).toInt();                              \
      if (v >= 1) return v;                                                        \
    }                                                                              \
    return BRVTagID3::getter();                                                    \
  }                                                                                \
  void BRVTagFLAC::setter(std::int64_t v) {                                        \
    if (xiph_) {                                                                   \
      if (v < 1)                                                                   \
        xiph_->removeFields(fieldName);                                            \
      else                                                                         \
        xiph_->addField(fieldName, String::number(int(std::int32_t(v))), true);    \
    }                                                                              \
    BRVTagID3::setter(v);                                                          \
  }
BRV_FLAC_NUMBER_KEY(tempo, setTempo, "BPM")
BRV_FLAC_NUMBER_KEY(energyLevel, setEnergyLevel, "ENERGYLEVEL")
#undef BRV_FLAC_NUMBER_KEY

std::optional<std::string> BRVTagFLAC::initialKey() const {
  auto f = field("INITIALKEY");
  if (nonEmpty(f)) return f;
  return BRVTagID3::initialKey();
}

void BRVTagFLAC::setInitialKey(const std::optional<std::string>& v) {
  if (xiph_) {
    if (nonEmpty(v))
      xiph_->addField("INITIALKEY", TagLibString(v), true);
    else
      xiph_->removeFields("INITIALKEY");
  }
  BRVTagID3::setInitialKey(v);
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
  setRawSeratoCuePoints(cuePoints.empty() ? cuePoints : brvtag::cuePointsOnGrid(cuePoints, seratoGrid()));
}

void BRVTagFLAC::setRawSeratoCuePoints(const BRVTagCuePointList& cuePoints) {
  if (!xiph_) return;
  if (cuePoints.empty()) {
    xiph_->removeFields("SERATO_MARKERS_V2");
    return;
  }
  const auto marker = brvtag::markers2WithCuePoints(seratoMarker(), cuePoints);
  const auto encoded = marker.encodedMarkerData();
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

std::optional<BRVTagImage> BRVTagFLAC::originalImage() const {
  return brvtag::originalImageIn(allImageData(), true);
}

std::optional<BRVTagImage> BRVTagFLAC::customizedImage() const {
  return brvtag::customizedImageIn(allImageData());
}

bool BRVTagFLAC::replaceOriginalImage(const BRVTagImage& image) {
  if (hasCustomizedImage()) return false;
  return replacePrimaryImage(&image, false);
}

bool BRVTagFLAC::replacePrimaryImage(const BRVTagImage* image, bool markAsCustom) {
  if (!flacfile_) return false;
  if (!image) {
    flacfile_->removePictures();
    return true;
  }
  auto bytes = pngBytes(*image, markAsCustom);
  if (!bytes) return false;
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
  FLAC::Picture* last = pictures.back();
  if (!last) {
    vl::log::printf(vl::log::Level::Warning, "BRVTag: FLAC::Picture ignored after failed cast");
    return;
  }
  BRVTagDataImage original(bytesOf(last->data()));
  original.setIsOriginalImage(true);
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

void BRVTagFLAC::restoreOriginalImage() {
  if (!flacfile_) return;
  std::vector<FLAC::Picture*> copies;
  FLAC::Picture* original = nullptr;
  for (auto* p : flacfile_->pictureList()) {
    if (!p) continue;
    const brvtag::Bytes data = bytesOf(p->data());
    BRVTagDataImage record(data);
    if (record.isOriginalImage()) {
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
