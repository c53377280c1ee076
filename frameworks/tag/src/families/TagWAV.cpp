#include <brvtag/TagWAV.h>

#include "PathExtension.h"
#include "families/BRVWAVFile.h"
#include "families/TagLibText.h"
#include "families/WavChunks.h"
#include "save/SwitchableStream.h"

#include <vlplatform/Log.h>

#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tfilestream.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using brvtag::stringWithTagLibString;
using brvtag::TagLibString;
using namespace TagLib;

BRVTagWAV::BRVTagWAV() = default;
BRVTagWAV::~BRVTagWAV() = default;

const std::vector<std::string>& BRVTagWAV::supportedFileTypes() {
  static const std::vector<std::string> t{"wav"};
  return t;
}

bool BRVTagWAV::canInitWithPath(const std::string& path) {
  return brvtag::pathHasExtensionIn(path, supportedFileTypes());
}

std::unique_ptr<BRVTagWAV> BRVTagWAV::tagAtPath(const std::string& path, bool readOnly) {
  if (path.empty()) {
    vl::log::printf(vl::log::Level::Error, "%s nil file path", "-[BRVTagWAV initWithPath:readOnly:]");
    return nullptr;
  }
  if (!canInitWithPath(path)) return nullptr;
  std::unique_ptr<BRVTagWAV> tag(new BRVTagWAV());
  if (!tag->openWAV(path, readOnly)) return nullptr;
  tag->vlTag_ = readVLTag(path);
  tag->path_ = path;
  return tag;
}

namespace {
// TagLib 1.13 takes almost any bytes for a RIFF file and would write its chunks into them; a
// WAV file starts with "RIFF", a size and "WAVE".
bool startsAsWave(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char h[12] = {};
  in.read(h, sizeof h);
  return in.gcount() == 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
}
}  // namespace

bool BRVTagWAV::openWAV(const std::string& path, bool readOnly) {
  openedReadOnly_ = readOnly;
  if (!startsAsWave(path)) return false;
  fileStream_ = std::make_unique<brvtag::SwitchableStream>(path, readOnly);
  streamReadOnly_ = readOnly;
  if (!fileStream_->isOpen()) return false;
  wavfile_ = std::make_unique<RIFF::WAV::BRVFile>(fileStream_.get(), false, AudioProperties::Average);
  if (!wavfile_->isValid()) return false;
  v2Tag_ = wavfile_->ID3v2Tag();
  if (!v2Tag_) {
    vl::log::printf(vl::log::Level::Error, "%s: no WAV tag found in '%s'", "-[BRVTagWAV initWithPath:readOnly:]",
                    path.c_str());
    return false;
  }
  return true;
}

void BRVTagWAV::closeWAV() {
  v2Tag_ = nullptr;
  wavfile_.reset();
  fileStream_.reset();
}

bool BRVTagWAV::readOnly() const { return wavfile_ ? wavfile_->readOnly() : false; }

// The INFO list

namespace {
RIFF::Info::Tag* info(const std::unique_ptr<RIFF::WAV::File>& f) { return f ? f->InfoTag() : nullptr; }
}  // namespace

#define BRV_WAV_INFO_TEXT(getter, setter, infoGetter, infoSetter)                  \
  std::optional<std::string> BRVTagWAV::getter() const {                         \
    return info(wavfile_) ? stringWithTagLibString(info(wavfile_)->infoGetter()) \
                          : std::nullopt;                                        \
  }                                                                              \
  void BRVTagWAV::setter(const std::optional<std::string>& v) {                  \
    if (info(wavfile_)) info(wavfile_)->infoSetter(TagLibString(v));             \
  }
BRV_WAV_INFO_TEXT(infoTitle, setInfoTitle, title, setTitle)
BRV_WAV_INFO_TEXT(infoArtist, setInfoArtist, artist, setArtist)
BRV_WAV_INFO_TEXT(infoAlbum, setInfoAlbum, album, setAlbum)
BRV_WAV_INFO_TEXT(infoGenre, setInfoGenre, genre, setGenre)
BRV_WAV_INFO_TEXT(infoComment, setInfoComment, comment, setComment)
#undef BRV_WAV_INFO_TEXT

std::uint32_t BRVTagWAV::infoYear() const { return info(wavfile_) ? info(wavfile_)->year() : 0; }
void BRVTagWAV::setInfoYear(std::uint32_t v) {
  if (info(wavfile_)) info(wavfile_)->setYear(v);
}

// Keys over both places: the ID3 value when it has text, else the INFO value.

namespace {
std::optional<std::string> either(const std::optional<std::string>& id3, const std::optional<std::string>& inf) {
  return (id3 && !id3->empty()) ? id3 : inf;
}
}  // namespace

std::optional<std::string> BRVTagWAV::title() const { return either(BRVTagID3::title(), infoTitle()); }
void BRVTagWAV::setTitle(const std::optional<std::string>& v) {
  BRVTagID3::setTitle(v);
  setInfoTitle(v);
}
std::optional<std::string> BRVTagWAV::artist() const { return either(BRVTagID3::artist(), infoArtist()); }
void BRVTagWAV::setArtist(const std::optional<std::string>& v) {
  BRVTagID3::setArtist(v);
  setInfoArtist(v);
}
std::optional<std::string> BRVTagWAV::album() const { return either(BRVTagID3::album(), infoAlbum()); }
void BRVTagWAV::setAlbum(const std::optional<std::string>& v) {
  BRVTagID3::setAlbum(v);
  setInfoAlbum(v);
}
std::optional<std::string> BRVTagWAV::genre() const { return either(BRVTagID3::genre(), infoGenre()); }
void BRVTagWAV::setGenre(const std::optional<std::string>& v) {
  BRVTagID3::setGenre(v);
  setInfoGenre(v);
}
std::optional<std::string> BRVTagWAV::comment() const { return either(BRVTagID3::comment(), infoComment()); }
void BRVTagWAV::setComment(const std::optional<std::string>& v) {
  BRVTagID3::setComment(v);
  setInfoComment(v);
}
std::int64_t BRVTagWAV::year() const {
  const std::int64_t y = BRVTagID3::year();
  return y != 0 ? y : infoYear();
}
void BRVTagWAV::setYear(std::int64_t v) {
  BRVTagID3::setYear(v);
  setInfoYear(std::uint32_t(v));
}

// Saving

bool BRVTagWAV::save(BRVTagError* error) {
  if (!BRVTagID3::save(error)) return false;
  if (!wavfile_ || !v2Tag_) return saveFailed(error);
  const bool ok = saveThroughCopy(fileStream_.get(), openedReadOnly_, [this](const std::string& copy) {
    if (!wavfile_->save()) return false;
    // TagLib's writes must be on disk before the chunk writer copies the file.
    fileStream_->switchTo(path_, true);
    return !writeVLTag(vlTag_, copy);  // a stamp that did not reach the file is a failed save
  }, error);
  // The chunk writer changed the file behind TagLib: open it again so that the object stays usable.
  closeWAV();
  openWAV(path_, openedReadOnly_);
  return ok;
}

std::optional<BRVTagVelmora> BRVTagWAV::readVLTag(const std::string& path) { return brvtag::wav::readVLTag(path); }

std::optional<BRVTagError> BRVTagWAV::writeVLTag(const std::optional<BRVTagVelmora>& tag, const std::string& path) {
  return brvtag::wav::writeVLTag(tag, path);
}
