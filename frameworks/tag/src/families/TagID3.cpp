/*
 * Reads and edits the tags of an MP3 file through TagLib and saves them back. Opening a file fills
 * a stream, a TagLib file on top of it, and pointers to its ID3v2 and ID3v1 tags, which belong to
 * the TagLib file. Standard texts are routed by their table row to a comment, grouping,
 * common-field, user-text or plain text-frame method; reads prefer ID3v2, then ID3v1, then an APE
 * tag. Setters change the tags in memory, and save() writes them out through a copy of the file.
 */
#include <brvtag/TagID3.h>
#include <brvtag/CustomPropertyTable.h>

#include "PathExtension.h"
#include "families/FamilySupport.h"
#include "families/TagLibCommonFields.h"
#include "families/TagLibGenre.h"
#include "families/TagLibText.h"
#include "save/SwitchableStream.h"

#include <vlplatform/Log.h>

#include <taglib/apetag.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/tfilestream.h>
#include <taglib/unknownframe.h>

#include <algorithm>
#include <cctype>
#include <typeinfo>
#include <cstdlib>
#include <cstring>

using brvtag::stringWithTagLibString;
using brvtag::TagLibString;
using namespace TagLib;

namespace {

// The comparison is exact on three bytes, so "XXX" and "xxx" are refused while "eng", and also an
// empty language, count as ordinary.
bool isOrdinaryLanguage(const ByteVector& lang) {
  for (const char* skip : {"XXX", "xxx", "und", "Pur", "lZ2"})
    if (lang == ByteVector(skip, 3)) return false;
  return true;
}

// The primary comment frame: the LAST comments frame with an empty description and an ordinary
// language.
ID3v2::CommentsFrame* primaryCommentFrame(ID3v2::Tag* tag) {
  if (!tag) return nullptr;
  ID3v2::CommentsFrame* primary = nullptr;
  for (auto* f : tag->frameList("COMM")) {
    // TagLib may hold a frame under this ID as another class; the cast then gives null and the
    // frame is passed over.
    auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f);
    if (c && c->description().isEmpty() && isOrdinaryLanguage(c->language())) primary = c;
  }
  return primary;
}

String::Type defaultEncoding() { return ID3v2::FrameFactory::instance()->defaultTextEncoding(); }

// Cuts a text to its first 25 characters when it has 26 or more.
String cut25(const String& s) { return s.size() >= 26 ? s.substr(0, 25) : s; }

}  // namespace

BRVTagID3::BRVTagID3() = default;
BRVTagID3::~BRVTagID3() = default;

const std::vector<std::string>& BRVTagID3::supportedFileTypes() {
  static const std::vector<std::string> t{"mp3"};
  return t;
}

bool BRVTagID3::canInitWithPath(const std::string& path) {
  return brvtag::pathHasExtensionIn(path, supportedFileTypes());
}

// Returns null for an empty path, an extension outside the list or a file that does not open as
// valid MPEG. Only the empty path is logged here. A half-opened object is dropped with the local
// pointer, so a caller gets an open tag or none.
std::unique_ptr<BRVTagID3> BRVTagID3::tagAtPath(const std::string& path, bool readOnly) {
  if (path.empty()) {
    vl::log::printf(vl::log::Level::Error, "%s nil file path", "-[BRVTagID3 initWithPath:readOnly:]");
    return nullptr;
  }
  if (!canInitWithPath(path)) return nullptr;
  std::unique_ptr<BRVTagID3> tag(new BRVTagID3());
  if (!tag->openMPEG(path, readOnly)) return nullptr;
  return tag;
}

bool BRVTagID3::openMPEG(const std::string& path, bool readOnly) {
  // TagLib does not take ownership of a stream handed to it, so this one has to live as long as
  // file_ uses it.
  fileStream_ = std::make_unique<brvtag::SwitchableStream>(path, readOnly);
  streamReadOnly_ = readOnly;
  if (!fileStream_->isOpen()) return false;
  // The false turns off the reading of audio properties; only the tags are wanted here.
  file_ = std::make_unique<MPEG::File>(fileStream_.get(), ID3v2::FrameFactory::instance(), false,
                                       AudioProperties::Average);
  if (!file_->isValid()) return false;
  v1Tag_ = file_->ID3v1Tag(false);
  // An empty ID3v1 tag is treated as absent, so the setters do not fill it and writeMPEG() does
  // not write it. A tag whose only content is genre byte 0 does not count as empty, since that
  // byte reads as "Blues"; copiedGenre() deals with it.
  if (v1Tag_ && v1Tag_->isEmpty()) v1Tag_ = nullptr;
  // The true makes TagLib create an ID3v2 tag in memory where the file has none, so after a
  // successful open v2Tag_ is set and new values have a place to go.
  v2Tag_ = file_->ID3v2Tag(true);
  // Rewriting the genre turns numeric and ID3v1-style references into plain text; each of
  // several genres stays a value of its own (TagLib's own genre text runs them together).
  if (v2Tag_ && !v2Tag_->frameList("TCON").isEmpty()) brvtag::setID3GenreValues(*v2Tag_, brvtag::id3GenreValues(*v2Tag_));
  path_ = path;
  return true;
}

// Standard keys

namespace {
bool isID3Key(const char* key, const char* id) { return std::strcmp(key, id) == 0; }
// User text frames are named "TXXX:" and their description.
const char* userTextDescription(const char* key) {
  // The result points into key and lives no longer than it. "TXXX:ABC" gives "ABC", "TPE1" gives
  // null, and a bare "TXXX:" gives an empty string rather than null.
  return std::strncmp(key, "TXXX:", 5) == 0 ? key + 5 : nullptr;
}
}  // namespace

// The exact type test keeps the APE fallback to plain MP3 tags; a class derived from this one gets
// the ID3 result alone.
std::optional<std::string> BRVTagID3::readStandardText(const brvtag::StandardPropertyKeys& row) const {
  std::optional<std::string> value = readID3Text(row);
  if (brvtag::standardTextHasValue(row.kind, value) || typeid(*this) != typeid(BRVTagID3) || !file_) return value;
  // An MP3 file may keep its values in an APE tag, alone or beside its ID3 tags: what the ID3
  // tags lack is read there, under the unified names the Xiph column holds.
  if (!row.xiph.name || !file_->hasAPETag()) return value;
  // The APE tag is requested without creating one, which does not give null because hasAPETag()
  // has just been checked.
  const PropertyMap properties = file_->APETag(false)->properties();
  const auto found = properties.find(String(row.xiph.name, String::UTF8));
  if (found == properties.end() || found->second.isEmpty()) return value;
  std::optional<std::string> ape = found->second.toString(" ").to8Bit(true);
  // The APE text is used only if it counts as a value for this kind of row. Otherwise the ID3
  // result goes back as it was, so a caller can still tell an empty text from a missing one.
  return brvtag::standardTextHasValue(row.kind, ape) ? ape : value;
}

std::optional<std::string> BRVTagID3::copiedGenre() const {
  // A blank ID3v1 tag still has a genre byte, 0 ("Blues") where a program left it unset: with
  // nothing else in that tag it is no genre of the user's, and no copy takes it along.
  if (!v2Tag_ || v2Tag_->frameList("TCON").isEmpty()) {
    // Any other filled ID3v1 field shows that the tag was really written, and its genre is then
    // left to the base class.
    if (v1Tag_ && v1Tag_->title().isEmpty() && v1Tag_->artist().isEmpty() && v1Tag_->album().isEmpty() &&
        v1Tag_->comment().isEmpty() && v1Tag_->year() == 0 && v1Tag_->track() == 0) {
      const auto& table = brvtag::standardPropertyTable();
      std::optional<std::string> ape = readStandardText(table[brvtag::kGenreRow]);
      const std::optional<std::string> v1 = brvtag::commonFieldText(*v1Tag_, brvtag::StandardCommonField::Genre);
      // A text equal to the ID3v1 genre adds nothing to the bare genre byte and is dropped:
      // "Blues" against "Blues" gives nullopt. Only a differing text is copied.
      return ape != v1 ? ape : std::nullopt;
    }
  }
  return BRVTag::copiedGenre();
}

std::vector<std::string> BRVTagID3::copiedGenreValues() const {
  // Without a TCON frame the base class decides. With one, each genre becomes an entry of its own,
  // so several genres are not merged on the way to the copy.
  if (!v2Tag_ || v2Tag_->frameList("TCON").isEmpty()) return BRVTag::copiedGenreValues();
  std::vector<std::string> values;
  for (const auto& value : brvtag::id3GenreValues(*v2Tag_)) values.push_back(value.to8Bit(true));
  return values;
}

std::optional<std::string> BRVTagID3::storedDate() const {
  if (!v2Tag_ || v2Tag_->frameList("TDRC").isEmpty()) return std::nullopt;
  // The frame text is returned whole, so "2004-05-01" keeps its month and day, which TagLib's
  // numeric year would lose.
  return v2Tag_->frameList("TDRC").front()->toString().to8Bit(true);
}

void BRVTagID3::setStoredDate(const std::string& date) {
  if (!v2Tag_) return;
  // A missing frame is added empty first, so that one line below sets the text in both cases. The
  // tag owns the frame once it is added.
  if (v2Tag_->frameList("TDRC").isEmpty()) {
    v2Tag_->addFrame(new ID3v2::TextIdentificationFrame("TDRC", ID3v2::FrameFactory::instance()->defaultTextEncoding()));
  }
  v2Tag_->frameList("TDRC").front()->setText(String(date, String::UTF8));
}

std::vector<std::pair<std::string, std::string>> BRVTagID3::userTextFields() const {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!v2Tag_) return fields;
  for (ID3v2::Frame* frame : v2Tag_->frameList("TXXX")) {
    auto* f = dynamic_cast<ID3v2::UserTextIdentificationFrame*>(frame);
    if (!f) continue;
    const std::string name = f->description().to8Bit(true);
    // Names that are handled elsewhere as known fields are left out, so a copy does not carry them
    // twice.
    if (name.empty() || brvtag::isKnownUserTextName(name)) continue;
    StringList values = f->fieldList();
    // TagLib keeps the description as the first entry of the field list. With the entries "MOOD",
    // "calm", "slow" the value becomes "calm slow".
    if (!values.isEmpty()) values.erase(values.begin());
    fields.emplace_back(name, values.toString(" ").to8Bit(true));
  }
  // Some fields have a text frame of their own instead of a TXXX frame. They join the same list
  // under their plain names, and addUserTextField() maps the names back to frame IDs.
  for (const auto& named : brvtag::kNamedTextFrames) {
    const auto& frames = v2Tag_->frameList(named.id3);
    if (frames.isEmpty()) continue;
    const std::string text = frames.front()->toString().to8Bit(true);
    if (!text.empty()) fields.emplace_back(named.name, text);
  }
  return fields;
}

// Only fills gaps: a field that the tag already holds keeps its value, whether it lives in a named
// text frame or in a TXXX frame.
void BRVTagID3::addUserTextField(const std::string& name, const std::string& value) {
  if (!v2Tag_ || name.empty()) return;
  if (const char* id = brvtag::namedTextFrameFor(name)) {
    if (!v2Tag_->frameList(id).isEmpty() || value.empty()) return;
    auto* frame = new ID3v2::TextIdentificationFrame(id, ID3v2::FrameFactory::instance()->defaultTextEncoding());
    frame->setText(String(value, String::UTF8));
    v2Tag_->addFrame(frame);
    return;
  }
  if (brvtag::isKnownUserTextName(name)) return;
  if (ID3v2::UserTextIdentificationFrame::find(v2Tag_, String(name, String::UTF8))) return;
  setUserText(name.c_str(), value);
}

// The GEOB frames of another ID3v2 tag (DJ programs keep their markers, loops and beat grids in
// them), in order, except the system's own properties, which the copy writes itself, and
// "Serato Autotags", whose tempo and gain are of the input's audio. A frame with a description
// the tag already holds stays as it is.
void BRVTagID3::addObjectFramesOf(const BRVTag& other) {
  const auto* source = dynamic_cast<const BRVTagID3*>(&other);
  // Both tags must be of a kind that keeps object frames and must have an ID3v2 tag; otherwise
  // nothing is copied.
  if (!source || !source->holdsObjectFrames() || !source->v2Tag_ || !holdsObjectFrames() || !v2Tag_) return;
  for (ID3v2::Frame* frame : source->v2Tag_->frameList("GEOB")) {
    auto* object = dynamic_cast<ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
    if (!object) continue;
    const std::string description = object->description().to8Bit(true);
    // The lookup runs against the growing target, so of two source frames with the same
    // description only the first is copied. findGEOB() gives null for an empty description, so
    // frames without one are not matched against each other.
    if (description == "Serato Autotags" || findGEOB(description.c_str())) continue;
    const auto& own = brvtag::customPropertyTable();
    if (std::any_of(own.begin(), own.end(), [&](const auto& keys) { return keys.id3 && description == keys.id3; }))
      continue;
    // A tag deletes its own frames, so the source's frame cannot be shared between two tags; its
    // parts are copied into a new one.
    auto* copy = new ID3v2::GeneralEncapsulatedObjectFrame();
    copy->setTextEncoding(object->textEncoding());
    copy->setMimeType(object->mimeType());
    copy->setFileName(object->fileName());
    copy->setDescription(object->description());
    copy->setObject(object->object());
    v2Tag_->addFrame(copy);
  }
}

// COMM and GRP1 are tested before the common fields because they follow rules of their own. TIT1
// is consulted only when the GRP1 read gives nullopt.
std::optional<std::string> BRVTagID3::readID3Text(const brvtag::StandardPropertyKeys& row) const {
  const char* id = row.id3.name;
  if (!id) return std::nullopt;
  if (isID3Key(id, "COMM")) return primaryComment();
  if (isID3Key(id, "GRP1")) {
    auto g = GRP1Grouping();
    return g ? g : TIT1Grouping();
  }
  if (row.common != brvtag::StandardCommonField::None) {
    if (v2Tag_) {
      auto v = brvtag::commonFieldText(*v2Tag_, row.common);
      // An ID3v2 result without a value gives way to the ID3v1 field. With no ID3v1 tag it is
      // returned as it is.
      if (brvtag::standardTextHasValue(row.kind, v) || !v1Tag_) return v;
    }
    if (v1Tag_) return brvtag::commonFieldText(*v1Tag_, row.common);
    return std::nullopt;
  }
  if (const char* description = userTextDescription(id)) return userText(description);
  return firstTextFrame(id);
}

void BRVTagID3::writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>& text) {
  const char* id = row.id3.name;
  if (!id) return;
  if (isID3Key(id, "COMM")) return setPrimaryComment(text);
  if (isID3Key(id, "GRP1")) return setGroupingFrames(text);
  // Both tags get the new text. If clearing a field reached only the ID3v2 tag, readID3Text()
  // would fall back to the old ID3v1 value and the field would seem to return.
  if (row.common != brvtag::StandardCommonField::None) {
    if (v2Tag_) brvtag::setCommonFieldText(*v2Tag_, row.common, text);
    if (v1Tag_) brvtag::setCommonFieldText(*v1Tag_, row.common, text);
    return;
  }
  // A row marked Removes loses its frame when the text counts as no value; other plain text rows
  // keep a frame with an empty text.
  const bool removes = row.id3.noValue == brvtag::StandardNoValue::Removes &&
                       !brvtag::standardTextHasValue(row.kind, text);
  // setUserText() removes the frame for nullopt, so a missing text deletes a user text even in a
  // row that is not marked Removes.
  if (const char* description = userTextDescription(id)) return setUserText(description, removes ? std::nullopt : text);
  if (removes)
    setFirstTextFrame(id, std::nullopt, true);
  else
    setFirstTextFrame(id, text.value_or(""), false);
}

std::optional<std::string> BRVTagID3::firstTextFrame(const char* id) const {
  if (!v2Tag_) return std::nullopt;
  const auto& frames = v2Tag_->frameList(id);
  if (frames.isEmpty()) return std::nullopt;
  return stringWithTagLibString(frames.front()->toString());
}

void BRVTagID3::setFirstTextFrame(const char* id, const std::optional<std::string>& v, bool emptyRemoves) {
  if (!v2Tag_) return;
  if (emptyRemoves && (!v || v->empty())) {
    // The list is copied because removeFrame() changes the tag's own list. Only the first frame is
    // removed, and the true also deletes it.
    const auto frames = v2Tag_->frameList(id);
    if (!frames.isEmpty()) v2Tag_->removeFrame(frames.front(), true);
    return;
  }
  if (v2Tag_->frameList(id).isEmpty()) v2Tag_->addFrame(new ID3v2::TextIdentificationFrame(id, defaultEncoding()));
  // The list is fetched again so that front() also finds a frame added just above. Further frames
  // with the same ID keep their text.
  v2Tag_->frameList(id).front()->setText(TagLibString(v.value_or("")));
}

std::optional<std::string> BRVTagID3::TIT1Grouping() const { return firstTextFrame("TIT1"); }
void BRVTagID3::setTIT1Grouping(const std::optional<std::string>& v) { setFirstTextFrame("TIT1", v, true); }

// The values after the description, joined by blanks.
std::optional<std::string> BRVTagID3::userText(const char* description) const {
  if (!v2Tag_) return std::nullopt;
  auto* f = ID3v2::UserTextIdentificationFrame::find(v2Tag_, description);
  // Nullopt means that there is no such frame; a frame holding nothing but its description gives
  // an empty string instead.
  if (!f) return std::nullopt;
  StringList values = f->fieldList();
  if (!values.isEmpty()) values.erase(values.begin());  // the description
  return values.toString(" ").to8Bit(true);
}

// A new frame is UTF-8; none removes the frame.
void BRVTagID3::setUserText(const char* description, const std::optional<std::string>& v) {
  if (!v2Tag_) return;
  auto* f = ID3v2::UserTextIdentificationFrame::find(v2Tag_, description);
  if (!v) {
    if (f) v2Tag_->removeFrame(f, true);
    return;
  }
  const String text(*v, String::UTF8);
  if (f) {
    // TagLib keeps the description here and replaces all values after it, so a frame with "a" and
    // "b" ends up with the single new text.
    f->setText(text);
    return;
  }
  auto* frame = new ID3v2::UserTextIdentificationFrame(String::UTF8);
  frame->setDescription(description);
  frame->setText(text);
  v2Tag_->addFrame(frame);
}

// Comments

std::optional<std::string> BRVTagID3::primaryComment() const {
  if (auto* primary = primaryCommentFrame(v2Tag_)) {
    // A primary frame with an empty text does not hide the ID3v1 comment, which is tried next.
    if (!primary->text().isEmpty()) return stringWithTagLibString(primary->text());
  }
  if (v1Tag_) return stringWithTagLibString(v1Tag_->comment());
  return std::nullopt;
}

void BRVTagID3::setPrimaryComment(const std::optional<std::string>& v) {
  const String text = TagLibString(v);
  if (v2Tag_) {
    ID3v2::CommentsFrame* primary = primaryCommentFrame(v2Tag_);
    bool moveOthers = true;
    if (text.isEmpty()) {
      if (primary) {
        v2Tag_->removeFrame(primary, true);
        // With primary null the loop below has no frame to stop at, so it passes all remaining
        // comment frames to the end in their present order.
        primary = nullptr;
      } else {
        // There was nothing to clear, so the frame order is left alone and the tag is not marked
        // for saving.
        moveOthers = false;
      }
    } else {
      if (!primary) {
        primary = new ID3v2::CommentsFrame(defaultEncoding());
        primary->setLanguage("eng");
        v2Tag_->addFrame(primary);
      }
      primary->setText(text);
    }
    if (moveOthers) {
      // Frames before the primary one go to the end of the tag, so that readers which take the
      // first comment frame find the primary one.
      bool moved = false;
      // The loop runs over a copy because it removes and adds frames in the tag's own list. With
      // frames A, P, B and P as the primary one, A is taken out and added again, which gives P, B,
      // A.
      const ID3v2::FrameList comments = v2Tag_->frameList("COMM");
      for (auto* f : comments) {
        if (f == primary) break;
        // The false keeps the frame alive, since the same object is added again on the next line.
        v2Tag_->removeFrame(f, false);
        v2Tag_->addFrame(f);
        moved = true;
      }
      if (moved) requiresSavingFlag_ = true;
    }
  }
  if (v1Tag_) v1Tag_->setComment(text);
}

std::vector<BRVTagComment> BRVTagID3::allComments() const {
  std::vector<BRVTagComment> list;
  if (v2Tag_) {
    ID3v2::CommentsFrame* primary = primaryCommentFrame(v2Tag_);
    for (auto* f : v2Tag_->frameList("COMM")) {
      auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f);
      if (!c) continue;
      // TagLib's find() gives -1 when the text is absent, so this skips descriptions with "iTun"
      // anywhere in them, such as "iTunNORM", which hold iTunes data and not a user's comment.
      if (c->description().find("iTun") >= 0) continue;
      const String text = c->text();
      if (text.isEmpty()) {
        vl::log::printf(vl::log::Level::Info, "BRVTag: Comment has no contents");
        continue;
      }
      BRVTagComment record;
      record.setOriginalComment(stringWithTagLibString(text));
      record.setComment(stringWithTagLibString(text));
      record.setLang(String(c->language(), String::Latin1).to8Bit(true));
      record.setTagVersion(1);
      // The match is by language and text, not by frame, so a second frame equal in both is marked
      // primary too.
      record.setIsPrimary(primary && primary->language() == c->language() && primary->text() == text);
      list.push_back(std::move(record));
    }
  }
  // ID3v1 has room for only a short comment, so it is often the cut-off start of an ID3v2 one.
  // Both sides are cut to 25 characters before comparing: a 60-character comment and its first 28
  // characters match. The first match is marked and the ID3v1 comment is not listed again;
  // otherwise it becomes a record with tag version 0.
  if (v1Tag_) {
    const String v1 = v1Tag_->comment();
    bool stop = v1.isEmpty();
    for (std::size_t i = 0; !stop && i < list.size(); ++i) {
      if (cut25(TagLibString(list[i].comment())) == cut25(v1)) {
        list[i].setV1CommentMatchesv2Comment(true);
        stop = true;
      }
    }
    if (!stop) {
      BRVTagComment record;
      record.setOriginalComment(stringWithTagLibString(v1));
      record.setComment(stringWithTagLibString(v1));
      record.setTagVersion(0);
      list.push_back(std::move(record));
    }
  }
  return list;
}

void BRVTagID3::deleteExtraneousComments() {
  if (!v2Tag_) return;
  ID3v2::CommentsFrame* primary = primaryCommentFrame(v2Tag_);
  // The copy keeps the loop valid while frames are deleted. The primary frame and the "iTun"
  // frames stay; without a primary frame, all but the "iTun" ones go.
  const ID3v2::FrameList comments = v2Tag_->frameList("COMM");
  for (auto* f : comments) {
    if (f == primary) continue;
    auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f);
    if (c && c->description().find("iTun") >= 0) continue;
    v2Tag_->removeFrame(f, true);
  }
  if (v1Tag_ && v1Tag_->comment() == " ") v1Tag_->setComment("");
}

void BRVTagID3::deleteID3v1Comment() {
  if (v1Tag_) v1Tag_->setComment("");
}

bool BRVTagID3::hasID3v1Tag() const { return v1Tag_ != nullptr; }
bool BRVTagID3::hasID3v2Tag() const { return v2Tag_ != nullptr; }
bool BRVTagID3::readOnly() const { return file_ ? file_->readOnly() : false; }

// Grouping

std::optional<std::string> BRVTagID3::GRP1Grouping() const {
  if (!v2Tag_) return std::nullopt;
  const auto& frames = v2Tag_->frameList("GRP1");
  if (frames.isEmpty()) return std::nullopt;
  // The first GRP1 frame may be held as a parsed text frame or as an unknown frame with its raw
  // bytes, depending on what TagLib made of it. Raw bytes still start with the encoding byte and
  // go through the decoder below.
  if (auto* t = dynamic_cast<ID3v2::TextIdentificationFrame*>(frames.front()))
    return stringWithTagLibString(t->toString());
  if (auto* u = dynamic_cast<ID3v2::UnknownFrame*>(frames.front())) {
    const ByteVector d = u->data();
    return BRVTagDecodeGRP1FrameData(reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
  }
  return std::nullopt;
}

void BRVTagID3::setGRP1Grouping(const std::optional<std::string>& v) {
  if (!v2Tag_) return;
  if (!v || v->empty()) {
    const auto frames = v2Tag_->frameList("GRP1");
    if (!frames.isEmpty()) v2Tag_->removeFrame(frames.front(), true);
    return;
  }
  // UTF-8 text is pure ASCII exactly when all its bytes are below 0x80. "House" is stored as
  // Latin-1, while "Café" has bytes above that limit and is stored as UTF-16.
  const bool ascii = std::all_of(v->begin(), v->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const String::Type encoding = ascii ? String::Latin1 : String::UTF16;
  ID3v2::TextIdentificationFrame* text = nullptr;
  const auto frames = v2Tag_->frameList("GRP1");
  if (!frames.isEmpty()) {
    text = dynamic_cast<ID3v2::TextIdentificationFrame*>(frames.front());
    // An unknown frame cannot take a new text, so it is deleted and a text frame is added in its
    // place.
    if (!text) v2Tag_->removeFrame(frames.front(), true);
  }
  if (!text) {
    text = new ID3v2::TextIdentificationFrame("GRP1", encoding);
    v2Tag_->addFrame(text);
  }
  // A reused frame may carry the encoding of its former text, so the encoding is set anew to suit
  // this one.
  text->setTextEncoding(encoding);
  text->setText(TagLibString(v));
}

// Each frame is compared and written by itself, and the save flag is raised only for a real
// change. With GRP1 "House", TIT1 "Old" and a new value "House", only TIT1 is written; with both
// already equal to the value, nothing happens.
void BRVTagID3::setGroupingFrames(const std::optional<std::string>& v) {
  const auto grp1 = GRP1Grouping();
  if ((grp1 || v) && (!grp1 || grp1 != v)) {
    setGRP1Grouping(v);
    requiresSavingFlag_ = true;
  }
  const auto tit1 = TIT1Grouping();
  if ((tit1 || v) && (!tit1 || tit1 != v)) {
    setTIT1Grouping(v);
    requiresSavingFlag_ = true;
  }
}

std::optional<std::string> BRVTagDecodeGRP1FrameData(const std::uint8_t* bytes, std::uint32_t length) {
  // The first byte names the encoding, so a lone byte has no text and gives nullopt. The bytes 00
  // 41 42 give "AB", 01 FF FE 41 00 gives "A", and 02 00 41 gives "A".
  if (!bytes || length < 2) return std::nullopt;
  const ByteVector body(reinterpret_cast<const char*>(bytes + 1), length - 1);
  if (bytes[0] == 0) return String(body, String::Latin1).to8Bit(true);
  // UTF-16: a byte-order mark chooses the order; without one, big-endian as in encoding 2.
  if (body.size() >= 2 && ((std::uint8_t(body[0]) == 0xFF && std::uint8_t(body[1]) == 0xFE) ||
                           (std::uint8_t(body[0]) == 0xFE && std::uint8_t(body[1]) == 0xFF)))
    return String(body, String::UTF16).to8Bit(true);
  return String(body, String::UTF16BE).to8Bit(true);
}

// Saving

bool BRVTagID3::saveFailed(BRVTagError* error) const {
  // The error pointer may be null. The result is false in either case, so that save() can return
  // this call directly.
  if (error) *error = saveError();
  return false;
}

bool BRVTagID3::save(BRVTagError* error) {
  if (!BRVTag::save(error)) return false;
  if (typeid(*this) != typeid(BRVTagID3)) return true;  // the container families save themselves
  if (!file_) return saveFailed(error);
  // The callback ignores the path it is given, because writeMPEG() writes through file_.
  if (!saveThroughCopy(fileStream_.get(), streamReadOnly_, [this](const std::string&) { return writeMPEG(); }, error))
    return false;
  // The flag is cleared only after a successful write, so a failed save leaves the tag marked as
  // changed.
  requiresSavingFlag_ = false;
  return true;
}

bool BRVTagID3::writeMPEG() {
  // Each tag is written as it stands. TagLib would otherwise fill the empty fields of each from
  // the other: an ID3v1 comment the file never had (a second comment to every reader that shows
  // both tags), an ID3v2 genre taken from the ID3v1 genre byte. The setters already write a
  // value into both tags where the file has both.
  const bool v1Passed = v1Tag_ ? file_->save(MPEG::File::ID3v1, File::StripNone, ID3v2::v4, File::DoNotDuplicate)
                               : v2Tag_ != nullptr;
  // Without an ID3v1 tag the first step counts as passed as long as there is an ID3v2 tag. If
  // writing ID3v1 failed, the ID3v2 tag is not written.
  if (v2Tag_ && v1Passed) {
    // Stripping "the others" would take an APE tag, and the values only it holds, with the
    // ID3v1 tag: only the ID3v1 tag goes.
    if (shouldStripID3v1Tag_ && file_->hasID3v1Tag() && !file_->strip(MPEG::File::ID3v1, false)) return false;
    return file_->save(MPEG::File::ID3v2, File::StripNone, ID3v2::v4, File::DoNotDuplicate);
  }
  // True only for a file with just an ID3v1 tag that was written; a failed ID3v1 write or no tag
  // at all gives false.
  return !v2Tag_ && v1Passed;
}
