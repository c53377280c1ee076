#include <brvtag/TagWAV.h>

#include "PathExtension.h"
#include "families/BRVWAVFile.h"
#include "families/Rf64View.h"
#include "families/TagLibText.h"
#include "families/WavChunks.h"
#include "save/SwitchableStream.h"

#include <vlplatform/Log.h>

#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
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
// RF64 and BW64 are WAV files past 4 GiB: "RF64" or "BW64", 0xFFFFFFFF, "WAVE".
enum class WaveForm { None, Riff, Rf64 };
WaveForm waveFormOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char h[12] = {};
  in.read(h, sizeof h);
  if (in.gcount() != 12 || std::memcmp(h + 8, "WAVE", 4) != 0) return WaveForm::None;
  if (std::memcmp(h, "RIFF", 4) == 0) return WaveForm::Riff;
  if (std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0) return WaveForm::Rf64;
  return WaveForm::None;
}

// The RIFF form of an RF64 file's tags, in memory; null when it has none that can be read.
std::unique_ptr<ByteVectorStream> shortFormOfRf64(brvtag::SwitchableStream& file) {
  const auto view = brvtag::wav::Rf64View::of(file);
  if (!view || view->length() > (64 << 20)) return nullptr;
  auto form = std::make_unique<ByteVectorStream>(view->readBlock(static_cast<unsigned long>(view->length())));
  return form;
}
}  // namespace

bool BRVTagWAV::openWAV(const std::string& path, bool readOnly) {
  openedReadOnly_ = readOnly;
  const WaveForm form = waveFormOf(path);
  if (form == WaveForm::None) return false;
  fileStream_ = std::make_unique<brvtag::SwitchableStream>(path, readOnly);
  streamReadOnly_ = readOnly;
  if (!fileStream_->isOpen()) return false;
  if (form == WaveForm::Rf64) {
    shortForm_ = shortFormOfRf64(*fileStream_);
    if (!shortForm_) return false;
  }
  IOStream* stream = shortForm_ ? static_cast<IOStream*>(shortForm_.get()) : fileStream_.get();
  wavfile_ = std::make_unique<RIFF::WAV::BRVFile>(stream, false, AudioProperties::Average);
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
  shortForm_.reset();
  fileStream_.reset();
}

bool BRVTagWAV::readOnly() const {
  if (shortForm_) return openedReadOnly_;
  return wavfile_ ? wavfile_->readOnly() : false;
}

// The INFO list

namespace {
RIFF::Info::Tag* info(const std::unique_ptr<RIFF::WAV::File>& f) { return f ? f->InfoTag() : nullptr; }
}  // namespace

std::optional<std::string> BRVTagWAV::infoText(const char* id) const {
  auto* list = info(wavfile_);
  if (!list) return std::nullopt;
  return stringWithTagLibString(list->fieldText(id));
}

std::uint32_t BRVTagWAV::infoYear() const {
  return static_cast<std::uint32_t>(brvtag::standardNumberOfText(infoText("ICRD")));
}

std::optional<std::string> BRVTagWAV::readStandardText(const brvtag::StandardPropertyKeys& row) const {
  auto v = BRVTagID3::readStandardText(row);
  if (!row.riffInfo.name || brvtag::standardTextHasValue(row.kind, v)) return v;
  auto text = infoText(row.riffInfo.name);
  // TagLib reads an INFO number as unsigned.
  if (row.kind == brvtag::StandardValueKind::Number)
    return std::to_string(static_cast<std::uint32_t>(brvtag::standardNumberOfText(text)));
  return text;
}

// An INFO number is written as TagLib writes its year: the low 32 bits, as a signed number, none
// for 0.
void BRVTagWAV::writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>& text) {
  BRVTagID3::writeStandardText(row, text);
  auto* list = info(wavfile_);
  if (!row.riffInfo.name || !list) return;
  if (row.kind == brvtag::StandardValueKind::Number) {
    const auto bits = static_cast<std::uint32_t>(brvtag::standardNumberOfText(text));
    list->setFieldText(row.riffInfo.name, bits ? String::number(static_cast<int>(bits)) : String());
  } else {
    list->setFieldText(row.riffInfo.name, TagLibString(text));
  }
}

std::optional<std::string> BRVTagWAV::storedDate() const {
  if (auto date = BRVTagID3::storedDate(); date && !date->empty()) return date;
  auto date = infoText("ICRD");
  if (!date || date->empty()) return std::nullopt;
  return date;
}

void BRVTagWAV::setStoredDate(const std::string& date) {
  BRVTagID3::setStoredDate(date);
  if (auto* list = info(wavfile_)) list->setFieldText("ICRD", String(date, String::UTF8));
}

// Saving

namespace {
bool replaceFileWith(const std::string& path, const ByteVector& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  bool ok = bytes.isEmpty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  ok = ok && ::ftruncate(::fileno(f), off_t(bytes.size())) == 0;
  return std::fclose(f) == 0 && ok;
}
}  // namespace

bool BRVTagWAV::save(BRVTagError* error) {
  if (!BRVTagID3::save(error)) return false;
  if (!wavfile_ || !v2Tag_) return saveFailed(error);
  // One copy carries TagLib's changes and the own-tag chunk, and replaces the file only when both
  // are in it: a save whose tags failed (or an object opened read-only) leaves the file as it
  // was rather than marking it processed with tags that never arrived.
  const bool ok = saveThroughCopy(fileStream_.get(), openedReadOnly_, [this](const std::string& copy) {
    if (!wavfile_->save()) return false;
    // An RF64 file's copy is the RIFF form of its tags (see GuardedSave.h): the one saved here
    // takes its place whole.
    if (shortForm_ && !replaceFileWith(copy, *shortForm_->data())) return false;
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
