#include <brvtag/Tag.h>
#include <brvtag/CustomPropertyTable.h>
#include <brvtag/StandardPropertyTable.h>
#include <brvtag/TagAIFF.h>
#include <brvtag/TagFLAC.h>
#include <brvtag/TagID3.h>
#include <brvtag/TagMP4.h>
#include <brvtag/TagWAV.h>

#include "PathExtension.h"
#include "families/TagLibGenre.h"
#include "save/GuardedSave.h"
#include "save/SwitchableStream.h"

#include <vlplatform/Log.h>

#include <algorithm>
#include <cctype>
#include <cstring>

const char* const BRVTagErrorDomain = "BRVTagErrorDomain";
const char* const BRVTagErrorFailingTagKey = "BRVTagErrorFailingTagKey";

namespace {

// The families in the order of the creation search. A family without a creator takes its
// extensions but opens nothing yet.
struct Family {
  const std::vector<std::string>& (*types)();
  std::unique_ptr<BRVTag> (*create)(const std::string& path, bool readOnly);
};


template <class F>
std::unique_ptr<BRVTag> createFamily(const std::string& path, bool readOnly) {
  return F::tagAtPath(path, readOnly);
}

const std::vector<Family>& families() {
  static const std::vector<Family> f{
      {&BRVTagID3::supportedFileTypes, &createFamily<BRVTagID3>},
      {&BRVTagMP4::supportedFileTypes, &createFamily<BRVTagMP4>},
      {&BRVTagWAV::supportedFileTypes, &createFamily<BRVTagWAV>},
      {&BRVTagAIFF::supportedFileTypes, &createFamily<BRVTagAIFF>},
      {&BRVTagFLAC::supportedFileTypes, &createFamily<BRVTagFLAC>},
  };
  return f;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

BRVTag::~BRVTag() = default;

// --- custom properties ------------------------------------------------------------------------

const std::array<brvtag::CustomPropertyKeys, brvtag::kCustomPropertyRows>& brvtag::customPropertyTable() {
  static const std::array<CustomPropertyKeys, kCustomPropertyRows> table{{
      {"brvKey", "Key", "KEY", "----:com.brevadin.brevadin:key"},
      {"brvEnergy", "Energy", "ENERGY", "----:com.brevadin.brevadin:energy"},
      {"brvBeatGrid", "BeatGrid", "BEATGRID", "----:com.brevadin.brevadin:beatgrid"},
      {"brvCuePoints", "CuePoints", "CUEPOINTS", "----:com.brevadin.brevadin:cuepoints"},
      {"brvVelmora", "Velmora", "VELMORA", "----:com.brevadin.velmora:data"},
  }};
  return table;
}

std::optional<brvtag::Bytes> BRVTag::readCustomProperty(const brvtag::CustomPropertyKeys&) const { return std::nullopt; }
void BRVTag::writeCustomProperty(const brvtag::CustomPropertyKeys&, const BRVTagCustomProperty*) {}

template <class P>
std::optional<P> BRVTag::customProperty(int row, const std::optional<P>& plain) const {
  if (!storesCustomProperties()) return plain;
  const auto data = readCustomProperty(brvtag::customPropertyTable()[static_cast<std::size_t>(row)]);
  if (!data) return std::nullopt;
  return propertyWithTagData<P>(*data);
}

template <class P>
void BRVTag::setCustomProperty(int row, const std::optional<P>& value, std::optional<P>& plain) {
  if (!storesCustomProperties()) {
    plain = value;
    return;
  }
  writeCustomProperty(brvtag::customPropertyTable()[static_cast<std::size_t>(row)], value ? &*value : nullptr);
}

std::optional<BRVTagKey> BRVTag::brvKey() const { return customProperty(brvtag::kKeyRow, brvKey_); }
void BRVTag::setBrvKey(const std::optional<BRVTagKey>& v) { setCustomProperty(brvtag::kKeyRow, v, brvKey_); }
std::optional<BRVTagEnergy> BRVTag::brvEnergy() const { return customProperty(brvtag::kEnergyRow, brvEnergy_); }
void BRVTag::setBrvEnergy(const std::optional<BRVTagEnergy>& v) { setCustomProperty(brvtag::kEnergyRow, v, brvEnergy_); }
std::optional<BRVTagBeatGrid> BRVTag::brvBeatGrid() const { return customProperty(brvtag::kBeatGridRow, brvBeatGrid_); }
void BRVTag::setBrvBeatGrid(const std::optional<BRVTagBeatGrid>& v) {
  setCustomProperty(brvtag::kBeatGridRow, v, brvBeatGrid_);
}
std::optional<BRVTagCuePoints> BRVTag::brvCuePoints() const {
  return customProperty(brvtag::kCuePointsRow, brvCuePoints_);
}
void BRVTag::setBrvCuePoints(const std::optional<BRVTagCuePoints>& v) {
  setCustomProperty(brvtag::kCuePointsRow, v, brvCuePoints_);
}
std::optional<BRVTagVelmora> BRVTag::brvVelmora() const { return customProperty(brvtag::kVelmoraRow, brvVelmora_); }
void BRVTag::setBrvVelmora(const std::optional<BRVTagVelmora>& v) {
  setCustomProperty(brvtag::kVelmoraRow, v, brvVelmora_);
}

// --- standard properties ----------------------------------------------------------------------

const std::array<brvtag::StandardPropertyKeys, brvtag::kStandardPropertyRows>& brvtag::standardPropertyTable() {
  using K = StandardValueKind;
  using F = StandardCommonField;
  using X = StandardXiphOverID3;
  constexpr auto kept = StandardNoValue::Kept;
  static const std::array<StandardPropertyKeys, kStandardPropertyRows> table{{
      {"title", K::Text, F::Title, {"TIT2"}, {"INAM"}, {"TITLE"}, X::Both, {"\251nam"}},
      {"artist", K::Text, F::Artist, {"TPE1"}, {"IART"}, {"ARTIST"}, X::Both, {"\251ART"}},
      {"album", K::Text, F::Album, {"TALB"}, {"IPRD"}, {"ALBUM"}, X::Both, {"\251alb"}},
      {"genre", K::Text, F::Genre, {"TCON"}, {"IGNR"}, {"GENRE"}, X::ReadsBehind, {"\251gen"}},
      // ID3's comment is the primary comment frame; FLAC's is TagLib's comment field and "COMMENT".
      {"comment", K::Text, F::Comment, {"COMM"}, {"ICMT"}, {"COMMENT"}, X::Both, {"\251cmt"}},
      {"year", K::Number, F::Year, {"TDRC"}, {"ICRD"}, {"DATE"}, X::Alone, {"\251day"}},
      {"tempo", K::Number, F::None, {"TBPM", kept}, {}, {"BPM"}, X::Both, {"tmpo", kept}},
      {"initialKey", K::Text, F::None, {"TKEY", kept}, {}, {"INITIALKEY"}, X::Both,
       {"----:com.apple.iTunes:initialkey", kept}},
      {"modifiedBy", K::Text, F::None, {"TPE4"}, {}, {}, X::Alone, {}},
      // ID3's grouping is iTunes' GRP1 frame with the older TIT1 kept in step.
      {"grouping", K::Text, F::None, {"GRP1"}, {}, {}, X::Alone, {"\251grp"}},
      {"energyLevel", K::Number, F::None, {"TXXX:EnergyLevel"}, {}, {"ENERGYLEVEL"}, X::Both,
       {"----:com.apple.iTunes:energylevel"}},
  }};
  return table;
}

std::int64_t brvtag::standardNumberOfText(const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::string& s = *text;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v > (INT64_MAX - 9) / 10) return negative ? INT64_MIN : INT64_MAX;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

bool brvtag::standardTextHasValue(StandardValueKind kind, const std::optional<std::string>& text) {
  if (kind == StandardValueKind::Number) return standardNumberOfText(text) >= 1;
  return text && !text->empty();
}

namespace {
const brvtag::StandardPropertyKeys& standardRow(brvtag::StandardPropertyRow row) {
  return brvtag::standardPropertyTable()[static_cast<std::size_t>(row)];
}
}  // namespace

std::optional<std::string> BRVTag::readStandardText(const brvtag::StandardPropertyKeys& row) const {
  abstractMethod(("-[BRVTag " + std::string(row.property) + "]").c_str());
}

void BRVTag::writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>&) {
  std::string name = row.property;
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  abstractMethod(("-[BRVTag set" + name + ":]").c_str());
}

std::optional<std::string> BRVTag::standardText(brvtag::StandardPropertyRow row) const {
  return readStandardText(standardRow(row));
}
void BRVTag::setStandardText(brvtag::StandardPropertyRow row, const std::optional<std::string>& v) {
  writeStandardText(standardRow(row), v);
}
std::int64_t BRVTag::standardNumber(brvtag::StandardPropertyRow row) const {
  return brvtag::standardNumberOfText(readStandardText(standardRow(row)));
}
// The whole number as decimal text. A tempo or an energy level never nears 2^31, so cutting it to
// the 32 bits the formats' readers keep first would change no value a file can hold.
void BRVTag::setStandardNumber(brvtag::StandardPropertyRow row, std::int64_t v) {
  writeStandardText(standardRow(row), std::to_string(v));
}

std::string BRVTag::lowerExtension(const std::string& path) { return brvtag::lowerPathExtension(path); }

const std::vector<std::string>& BRVTag::standardPropertyKeys() {
  static const std::vector<std::string> keys{"artist", "album", "year", "title", "comment", "tempo", "initialKey"};
  return keys;
}

const std::vector<std::string>& BRVTag::supportedFileTypes() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> all;
    for (const auto& f : families()) all.insert(all.end(), f.types().begin(), f.types().end());
    return all;
  }();
  return types;
}

bool BRVTag::canInitWithPath(const std::string& path) { return contains(supportedFileTypes(), lowerExtension(path)); }

// Each family has its own tagAtPath and no object is made first and given a path later, so there
// is no initialiser a subclass could wrongly inherit: the "must not be called by subclasses" error
// of such a call cannot arise.
std::unique_ptr<BRVTag> BRVTag::tagAtPath(const std::string& path, bool readOnly) {
  if (path.empty()) return nullptr;
  const std::string ext = lowerExtension(path);
  for (const auto& f : families()) {
    if (!contains(f.types(), ext)) continue;
    return f.create ? f.create(path, readOnly) : nullptr;
  }
  return nullptr;
}

bool BRVTag::validAlgorithmVersions() { return BRVTagValidAlgorithmVersions(); }
bool BRVTag::updateAlgorithmVersionsFromJSON(std::string_view body) { return BRVTagApplyAlgorithmVersions(body); }

void BRVTag::abstractMethod(const char* name) { throw BRVTagAbstractMethodError(name); }

BRVTagError BRVTag::saveError() const {
  BRVTagError e;
  e.code = 1;
  e.description = "Could not save the tags of '" + brvtag::shownPath(path_) + "'.";
  e.failingTag = this;
  return e;
}

BRVTagError BRVTag::saveError(const std::string& why) const {
  BRVTagError e = saveError();
  e.description = "Could not save the tags of '" + brvtag::shownPath(path_) + "': " + why + ".";
  e.underlying = why;
  return e;
}

bool BRVTag::saveThroughCopy(brvtag::SwitchableStream* stream, bool readOnly,
                             const std::function<bool(const std::string& copy)>& write, BRVTagError* error) {
  auto fail = [&](const std::string& why) {
    vl::log::printf(vl::log::Level::Error, "The tags of '%s' were not saved: %s", brvtag::shownPath(path_).c_str(),
                    why.c_str());
    if (error) *error = saveError(why);
    return false;
  };
  if (!stream) return fail("the file is not open");
  if (readOnly) return fail("the tags were opened read-only");
  const auto container = brvtag::save::containerOfPath(path_);
  if (!container) return fail("the file type has no tag family");
  brvtag::save::Job job;
  job.path = path_;
  job.container = *container;
  job.write = [&](const std::string& copy) {
    const bool written = stream->switchTo(copy, false) && write(copy);
    // Off the copy again, so that TagLib's buffered writes are on disk before it is checked.
    stream->switchTo(path_, true);
    return written ? brvtag::save::Written::Done : brvtag::save::Written::Failed;
  };
  job.verify = [&](const std::string& copy) { return savedCopyProblem(copy); };
  const auto problem = brvtag::save::run(job);
  // On the file again: the new one after a success, the untouched original otherwise.
  stream->switchTo(path_, readOnly);
  if (problem) {
    if (error) *error = saveError(*problem);
    return false;
  }
  return true;
}

std::optional<std::string> BRVTag::savedCopyProblem(const std::string& copy) const {
  auto reread = tagAtPath(copy, true);
  if (!reread) return "the written file does not open as a tagged file";
  // The keys read back as this object holds them: a damaged frame that TagLib read one way and
  // writes another would otherwise change a tag nobody meant to change. (Comments are left out:
  // which comment frame is the primary one may rightly change with a save.)
  using Text = std::optional<std::string> (BRVTag::*)() const;
  const std::pair<const char*, Text> keys[] = {
      {"title", &BRVTag::title}, {"artist", &BRVTag::artist}, {"album", &BRVTag::album}, {"genre", &BRVTag::genre}};
  for (const auto& [name, get] : keys)
    if ((this->*get)() != (reread.get()->*get)())
      return std::string("the ") + name + " does not read back from the written file";
  if (year() != reread->year()) return "the year does not read back from the written file";
  const auto own = brvVelmora();
  if (own) {
    const auto back = reread->brvVelmora();
    if (!back || back->tagData() != own->tagData()) return "the own tag does not read back from the written file";
  }
  return std::nullopt;
}

std::vector<BRVTagImageEntry> BRVTag::allImages() const { abstractMethod("-[BRVTag allImages]"); }
void BRVTag::setAllImages(const std::vector<BRVTagImageEntry>&) { abstractMethod("-[BRVTag setAllImages:]"); }
std::optional<BRVTagImage> BRVTag::originalImage() const { abstractMethod("-[BRVTag originalImage]"); }
std::optional<BRVTagImage> BRVTag::customizedImage() const { abstractMethod("-[BRVTag customizedImage]"); }
bool BRVTag::supportsImages() const { abstractMethod("-[BRVTag supportsImages]"); }
bool BRVTag::hasImages() const { abstractMethod("-[BRVTag hasImages]"); }
bool BRVTag::hasOriginalImage() const { abstractMethod("-[BRVTag hasOriginalImage]"); }
bool BRVTag::hasCustomizedImage() const { abstractMethod("-[BRVTag hasCustomizedImage]"); }
bool BRVTag::replaceOriginalImage(const BRVTagImage&) { abstractMethod("-[BRVTag replaceOriginalImage:]"); }
void BRVTag::backupOriginalImageAndSetCustomImage(const BRVTagImage&) {
  abstractMethod("-[BRVTag backupOriginalImageAndSetCustomImage:]");
}
void BRVTag::restoreOriginalImage() { abstractMethod("-[BRVTag restoreOriginalImage]"); }
std::vector<BRVTagPicture> BRVTag::allPictures() const { abstractMethod("-[BRVTag allPictures]"); }
void BRVTag::setAllPictures(const std::vector<BRVTagPicture>&) { abstractMethod("-[BRVTag setAllPictures:]"); }
void BRVTag::setSeratoCuePoints(const BRVTagCuePointList&) { abstractMethod("-[BRVTag setSeratoCuePoints:]"); }
bool BRVTag::readOnly() const { abstractMethod("-[BRVTag readOnly]"); }
std::vector<BRVTagComment> BRVTag::allComments() const { abstractMethod("-[BRVTag allComments]"); }
void BRVTag::setCommentWithComment(const BRVTagComment&) { abstractMethod("-[BRVTag setCommentWithComment:]"); }
void BRVTag::deleteExtraneousComments() { abstractMethod("-[BRVTag deleteExtraneousComments]"); }
void BRVTag::deleteID3v1Comment() { abstractMethod("-[BRVTag deleteID3v1Comment]"); }
bool BRVTag::hasSeratoMetadata() const { abstractMethod("-[BRVTag hasSeratoMetadata]"); }
bool BRVTag::hasTraktorMetadata() const { abstractMethod("-[BRVTag hasTraktorMetadata]"); }
bool BRVTag::hasID3v1Tag() const { abstractMethod("-[BRVTag hasID3v1Tag]"); }
bool BRVTag::hasID3v2Tag() const { abstractMethod("-[BRVTag hasID3v2Tag]"); }

std::optional<BRVTagImage> BRVTag::primaryImage() const {
  auto custom = customizedImage();
  return custom ? custom : originalImage();
}

void BRVTag::copyValuesFromTag(const BRVTag& other) {
  // Only the values the other tag has are set: the families write an absent key as an empty
  // frame or a zero ("TBPM" 0, an empty "TKEY"), which would give the result a tempo or key the
  // other file never had. The keys go in the order of standardPropertyKeys (the order new frames
  // take in the file).
  for (const std::string& name : standardPropertyKeys()) {
    for (int r = 0; r < brvtag::kStandardPropertyRows; ++r) {
      const auto row = static_cast<brvtag::StandardPropertyRow>(r);
      if (name != standardRow(row).property) continue;
      if (standardRow(row).kind == brvtag::StandardValueKind::Number) {
        if (const auto n = other.standardNumber(row); n != 0) setStandardNumber(row, n);
      } else if (const auto text = other.standardText(row); text && !text->empty()) {
        setStandardText(row, text);
      }
    }
  }
  // The genre, the grouping and the energy level are not among the standard keys, yet they are a
  // user's own data that every family holds: lost, an MP3's genre was gone in every other format.
  if (const auto genres = other.copiedGenreValues(); !genres.empty()) setCopiedGenreValues(genres);
  // The system's own analysis and cue points, and a user's own text fields, belong to the music.
  if (const auto v = other.brvKey()) setBrvKey(v);
  if (const auto v = other.brvEnergy()) setBrvEnergy(v);
  if (const auto v = other.brvBeatGrid()) setBrvBeatGrid(v);
  if (const auto v = other.brvCuePoints()) setBrvCuePoints(v);
  for (const auto& [name, value] : other.userTextFields()) addUserTextField(name, value);
  addObjectFramesOf(other);
  // The year went as a number; a date with month and day goes whole where the family holds it.
  if (const auto date = other.storedDate(); date && date->size() > 4 && year() == other.year()) setStoredDate(*date);
  for (const auto row : {brvtag::kGroupingRow, brvtag::kEnergyLevelRow}) {
    if (standardRow(row).kind == brvtag::StandardValueKind::Number) {
      if (const auto n = other.standardNumber(row); n != 0) setStandardNumber(row, n);
    } else if (const auto text = other.standardText(row); text && !text->empty()) {
      setStandardText(row, text);
    }
  }
  // The pictures travel as they are stored: made into images and encoded again as PNG they
  // would grow, lose their type (players show a front cover as the album's art) and their
  // description.
  if (supportsImages() && other.hasImages()) setAllPictures(other.allPictures());
}

std::optional<std::string> BRVTag::copiedGenre() const { return standardText(brvtag::kGenreRow); }

std::vector<std::string> BRVTag::copiedGenreValues() const {
  const auto genre = copiedGenre();
  if (!genre || genre->empty()) return {};
  return {*genre};
}

void BRVTag::setCopiedGenreValues(const std::vector<std::string>& values) {
  std::string text;
  for (const auto& value : values) {
    if (value.empty()) continue;
    if (!text.empty()) text += brvtag::kGenreSeparator;
    text += value;
  }
  if (!text.empty()) setStandardText(brvtag::kGenreRow, text);
}

bool BRVTag::save(BRVTagError*) { return true; }

std::string BRVTag::description() const {
  auto text = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("(null)"); };
  std::string d = "<BRVTag " + path_ + ">{\n";
  d += "    artist = " + text(artist()) + ";\n";
  d += "    album = " + text(album()) + ";\n";
  d += "    year = " + std::to_string(year()) + ";\n";
  d += "    title = " + text(title()) + ";\n";
  d += "    comment = " + text(comment()) + ";\n";
  d += "    tempo = " + std::to_string(tempo()) + ";\n";
  d += "    initialKey = " + text(initialKey()) + ";\n}";
  return d;
}
