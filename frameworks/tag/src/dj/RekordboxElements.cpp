// rekordbox cue points, playlists, folders and collection tracks.
#include <brvtag/dj/Rekordbox.h>

#include "DJSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace brvtag::dj {

namespace {

// These are the attributes kept in fields of the cue and written from them. Any other attribute is
// carried along unchanged, so a name added here must also be read and written by the cue.
constexpr const char* kOwnedMarkAttributes[] = {"Name", "Type", "Start", "End", "Num"};

bool isOwnedMarkAttribute(const char* name) {
  for (const char* owned : kOwnedMarkAttributes)
    if (std::strcmp(owned, name) == 0) return true;
  return false;
}

// Changes the value in place if the attribute exists, which keeps the attribute order of elements
// read from the file.
void setAttribute(pugi::xml_node node, const char* name, const std::string& value) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) a = node.append_attribute(name);
  a.set_value(value.c_str());
}

// Nested folders deeper than this are left out of the object tree (their elements stay in the
// document); it bounds the recursion on hostile files.
constexpr int kMaxFolderDepth = 128;

}  // namespace

// ---- BRVRekordboxCuePoint ---------------------------------------------------------------------

BRVRekordboxCuePoint BRVRekordboxCuePoint::rekordboxCueWithCuePoint(const CuePoint& cuePoint, std::int64_t index) {
  BRVRekordboxCuePoint cue;
  cue.name_ = cuePoint.name.value_or("");
  cue.start_ = cuePoint.time;
  cue.end_ = 0.0;
  cue.type_ = 0;
  // The index becomes Num, which also decides the kind of cue: removeAllCues() treats -1 as a
  // memory cue and any other number as a hot cue.
  cue.num_ = index;
  return cue;
}

// Start is the only attribute that must be present. The other missing ones reach the readers as an
// empty string, because pugixml returns "" for an absent attribute.
std::optional<BRVRekordboxCuePoint> BRVRekordboxCuePoint::initWithXMLElement(const pugi::xml_node& element) {
  if (!element || !nameIs(element, "POSITION_MARK")) return std::nullopt;
  const pugi::xml_attribute start = element.attribute("Start");
  if (!start) return std::nullopt;
  BRVRekordboxCuePoint cue;
  cue.readFromElement_ = true;
  cue.name_ = element.attribute("Name").value();
  cue.type_ = readInt32(element.attribute("Type").value());
  cue.start_ = readDouble(start.value());
  cue.end_ = readDouble(element.attribute("End").value());
  cue.num_ = readInt32(element.attribute("Num").value());
  // The track deletes its POSITION_MARK elements before writing them again, so foreign attributes
  // and child elements must travel inside the cue to survive.
  for (const pugi::xml_attribute& a : element.attributes())
    if (!isOwnedMarkAttribute(a.name())) cue.otherAttributes_.emplace_back(a.name(), a.value());
  cue.children_ = childrenAsXml(element);
  return cue;
}

// An unknown type has no name here, but its number is kept in type_ and written back.
std::optional<std::string> BRVRekordboxCuePoint::typeName() const {
  switch (type_) {
    case 0: return "Cue";
    case 1: return "FadeIn";
    case 2: return "FadeOut";
    case 3: return "Load";
    case 4: return "Loop";
    default: return std::nullopt;
  }
}

// Rebuilds the attributes from scratch, which puts the owned ones first. The foreign ones are
// copied into strings beforehand because remove_attributes() frees the memory their names and
// values live in. End is written only for loops, type 4.
void BRVRekordboxCuePoint::updateXMLElement(pugi::xml_node element) const {
  if (!element) return;
  // Attributes this class does not own (rekordbox's colours, for example) are the user's data:
  // they stay, after the owned ones, in their own order.
  std::vector<std::pair<std::string, std::string>> others;
  for (const pugi::xml_attribute& a : element.attributes())
    if (!isOwnedMarkAttribute(a.name())) others.emplace_back(a.name(), a.value());
  element.remove_attributes();
  if (!name_.empty()) element.append_attribute("Name").set_value(name_.c_str());
  if (type_ == 4) element.append_attribute("End").set_value(formatDouble(end_).c_str());
  element.append_attribute("Start").set_value(formatDouble(start_).c_str());
  element.append_attribute("Type").set_value(std::to_string(type_).c_str());
  element.append_attribute("Num").set_value(std::to_string(num_).c_str());
  for (const auto& [n, v] : others) element.append_attribute(n.c_str()).set_value(v.c_str());
}

pugi::xml_node BRVRekordboxCuePoint::appendXMLElement(pugi::xml_node parent) const {
  pugi::xml_node element = parent.append_child("POSITION_MARK");
  // A cue read from a file first restores its foreign attributes and children; updateXMLElement()
  // then moves the owned attributes ahead of them. A cue made in the program has nothing to
  // restore and is written directly.
  if (readFromElement_) {
    for (const auto& [n, v] : otherAttributes_) element.append_attribute(n.c_str()).set_value(v.c_str());
    appendChildrenFromXml(element, children_);
    updateXMLElement(element);
    return element;
  }
  if (!name_.empty()) element.append_attribute("Name").set_value(name_.c_str());
  element.append_attribute("Type").set_value(std::to_string(type_).c_str());
  element.append_attribute("Start").set_value(formatDouble(start_).c_str());
  if (type_ == 4) element.append_attribute("End").set_value(formatDouble(end_).c_str());
  element.append_attribute("Num").set_value(std::to_string(num_).c_str());
  return element;
}

// Times are compared after microseconds() rather than as raw doubles, and the end counts only for
// loops. Foreign attributes and children play no part, so cues that differ only in those are
// equal.
bool BRVRekordboxCuePoint::isEqualToRekordboxCuePoint(const BRVRekordboxCuePoint& other) const {
  if (this == &other) return true;
  if (type_ != other.type_ || num_ != other.num_) return false;
  if (microseconds(start_) != microseconds(other.start_)) return false;
  if (type_ == 4 && microseconds(end_) != microseconds(other.end_)) return false;
  return name_ == other.name_;
}

// Must use the same fields and the same rounding as isEqualToRekordboxCuePoint(), so that equal
// cues hash alike. Two cues of type 0 with ends 0 and 5 are equal, and both put 0.0 into the key.
std::size_t BRVRekordboxCuePoint::hash() const {
  const std::string key = name_ + "-" + std::to_string(type_) + "-" + formatDouble(microseconds(start_)) + "-" +
                          formatDouble(type_ == 4 ? microseconds(end_) : 0.0) + "-" + std::to_string(num_);
  return std::hash<std::string>{}(key);
}

std::string BRVRekordboxCuePoint::description() const {
  char buf[128];
  // The name is joined outside the buffer, so its length does not matter. A number too long for
  // the buffer is cut off, since snprintf() never writes past the given size.
  std::snprintf(buf, sizeof buf, " (i:%lld t: %f t: ", static_cast<long long>(num_), start_);
  return "<BRVRekordboxCuePoint> - " + name_ + buf + typeName().value_or("(null)") + ")";
}

// ---- BRVRekordboxPlaylist ---------------------------------------------------------------------

BRVRekordboxPlaylist::BRVRekordboxPlaylist(std::string name) : name_(std::move(name)) {}

// Accepts only a NODE with a Name and a Type of exactly 1. The playlist starts clean, so its
// element is left alone until a track is added.
std::shared_ptr<BRVRekordboxPlaylist> BRVRekordboxPlaylist::initWithXMLElement(const pugi::xml_node& element) {
  if (!element) return nullptr;
  const pugi::xml_attribute type = element.attribute("Type"), name = element.attribute("Name");
  std::int64_t typeValue = 0;
  if (!type || !name || !scansAsInteger(type.value(), &typeValue) || typeValue != 1) return nullptr;
  auto playlist = std::make_shared<BRVRekordboxPlaylist>(name.value());
  playlist->element_ = element;
  std::int64_t keyType = 0;
  const pugi::xml_attribute keyTypeAttr = element.attribute("KeyType");
  // KeyType decides what the Key values are: any non-zero number means locations, while 0, a
  // missing attribute or unreadable text means track ids. Only one of the two sets is ever
  // created.
  if (keyTypeAttr && scansAsInteger(keyTypeAttr.value(), &keyType) && keyType != 0) {
    playlist->tracksAsLocation_.emplace();
    for (const pugi::xml_node& t : element.children("TRACK"))
      if (const pugi::xml_attribute key = t.attribute("Key")) playlist->tracksAsLocation_->insert(key.value());
  } else {
    playlist->tracksAsId_.emplace();
    for (const pugi::xml_node& t : element.children("TRACK"))
      if (const pugi::xml_attribute key = t.attribute("Key")) {
        const std::int32_t id = readInt32(key.value());
        // Negative ids are left out, the same limit addTrackAsId() applies.
        if (id >= 0) playlist->tracksAsId_->insert(id);
      }
  }
  return playlist;
}

// The parent is used only while the playlist has no element yet. Without either, the result is an
// empty node. A new element is marked dirty because updateXMLElement() would otherwise leave it
// blank.
pugi::xml_node BRVRekordboxPlaylist::xmlElement(pugi::xml_node parentForNewElement) {
  if (!element_) {
    if (!parentForNewElement) return {};
    element_ = parentForNewElement.append_child("NODE");
    dirty_ = true;
  }
  updateXMLElement();
  return element_;
}

void BRVRekordboxPlaylist::updateXMLElement() {
  // A clean playlist is skipped entirely, so one that nobody changed keeps its XML exactly as
  // read.
  if (!element_ || !dirty_) return;
  std::size_t entries = 0;
  int keyType = 0;
  if (tracksAsLocation_) {
    entries = tracksAsLocation_->size();
    keyType = 1;
  } else if (tracksAsId_) {
    entries = tracksAsId_->size();
  }
  // Attributes the playlist does not own are whatever rekordbox keeps there: they stay, after the
  // owned ones, in their own order.
  std::vector<std::pair<std::string, std::string>> others;
  for (const pugi::xml_attribute& a : element_.attributes()) {
    const std::string_view n = a.name();
    if (n != "Type" && n != "Name" && n != "Entries" && n != "KeyType") others.emplace_back(a.name(), a.value());
  }
  element_.remove_attributes();
  element_.append_attribute("Type").set_value("1");
  element_.append_attribute("Name").set_value(name_.c_str());
  element_.append_attribute("Entries").set_value(std::to_string(entries).c_str());
  element_.append_attribute("KeyType").set_value(std::to_string(keyType).c_str());
  for (const auto& [n, v] : others) element_.append_attribute(n.c_str()).set_value(v.c_str());
  while (pugi::xml_node t = element_.child("TRACK")) element_.remove_child(t);
  // All TRACK entries were removed above and are written again from the set, so they match the
  // Entries count computed from it.
  if (tracksAsLocation_) {
    for (const auto& location : *tracksAsLocation_)
      element_.append_child("TRACK").append_attribute("Key").set_value(location.c_str());
  } else if (tracksAsId_) {
    for (const std::int32_t id : *tracksAsId_)
      element_.append_child("TRACK").append_attribute("Key").set_value(std::to_string(static_cast<std::uint32_t>(id)).c_str());
  }
  dirty_ = false;
}

// True only if the id was really added: adding 7 twice gives true, then false, and the second call
// does not make the playlist dirty. A playlist keyed by location refuses ids, because its single
// KeyType applies to every entry.
bool BRVRekordboxPlaylist::addTrackAsId(std::int32_t trackId) {
  if (tracksAsLocation_ || trackId < 0) return false;
  if (!tracksAsId_) tracksAsId_.emplace();
  if (!tracksAsId_->insert(trackId).second) return false;
  dirty_ = true;
  return true;
}

// ---- BRVRekordboxPlaylistFolder ---------------------------------------------------------------

BRVRekordboxPlaylistFolder::BRVRekordboxPlaylistFolder(std::string name) : name_(std::move(name)) {}

std::shared_ptr<BRVRekordboxPlaylistFolder> BRVRekordboxPlaylistFolder::initWithXMLElement(const pugi::xml_node& element) {
  return fromElement(element, 0);
}

std::shared_ptr<BRVRekordboxPlaylistFolder> BRVRekordboxPlaylistFolder::fromElement(const pugi::xml_node& element, int depth) {
  // The root has depth 0, so a folder at depth 128 is still read and one at depth 129 gives null.
  if (!element || depth > kMaxFolderDepth) return nullptr;
  const pugi::xml_attribute type = element.attribute("Type"), name = element.attribute("Name");
  std::int64_t typeValue = -1;
  if (!type || !name || !scansAsInteger(type.value(), &typeValue) || typeValue != 0) return nullptr;
  auto folder = std::make_shared<BRVRekordboxPlaylistFolder>(name.value());
  std::vector<std::shared_ptr<BRVRekordboxPlaylist>> playlists;
  std::vector<std::shared_ptr<BRVRekordboxPlaylistFolder>> folders;
  for (const pugi::xml_node& child : element.children("NODE")) {
    const pugi::xml_attribute childType = child.attribute("Type");
    if (!childType) continue;
    // Non-zero types go to the playlist class, which accepts only 1. A child of type 2, for
    // example, gets no object but stays in the document.
    if (readInt64(childType.value()) != 0) {
      if (auto p = BRVRekordboxPlaylist::initWithXMLElement(child)) playlists.push_back(std::move(p));
    } else if (auto f = fromElement(child, depth + 1)) {
      folders.push_back(std::move(f));
    }
  }
  folder->element_ = element;
  folder->playlists_ = std::move(playlists);
  folder->folders_ = std::move(folders);
  return folder;
}

// Creates the NODE on first use and sets newElement_, which makes updateXMLElement() lay out the
// whole folder instead of just passing the call on.
pugi::xml_node BRVRekordboxPlaylistFolder::xmlElement(pugi::xml_node parentForNewElement) {
  if (!element_) {
    if (!parentForNewElement) return {};
    element_ = parentForNewElement.append_child("NODE");
    newElement_ = true;
  }
  updateXMLElement();
  return element_;
}

void BRVRekordboxPlaylistFolder::setCount() {
  // Counts direct children in the object tree only: two playlists and one folder give 3, whatever
  // that folder contains.
  setAttribute(element_, "Count", std::to_string(playlists_.size() + folders_.size()));
}

void BRVRekordboxPlaylistFolder::updateXMLElement() {
  if (!element_) return;
  // A folder that was read, or already laid out once, keeps its own attributes and the order of
  // its children. It only lets the playlists and folders below it write their changes.
  if (!newElement_) {
    for (auto& p : playlists_) p->updateXMLElement();
    for (auto& f : folders_) f->updateXMLElement();
    return;
  }
  element_.remove_attributes();
  element_.append_attribute("Type").set_value("0");
  element_.append_attribute("Name").set_value(name_.c_str());
  element_.append_attribute("Count").set_value(std::to_string(playlists_.size() + folders_.size()).c_str());
  // Child NODEs that are not part of the object tree go; the tree's own are laid out anew.
  std::unordered_set<pugi::xml_node_struct*> own;
  // Membership is tested by the node's internal pointer, not by name. Children without an element
  // contribute a null pointer, which matches no existing node.
  for (auto& p : playlists_) own.insert(p->element().internal_object());
  for (auto& f : folders_) own.insert(f->element().internal_object());
  for (pugi::xml_node child = element_.child("NODE"); child;) {
    // The successor has to be fetched first, because remove_child() destroys the node the loop is
    // standing on.
    pugi::xml_node next = child.next_sibling("NODE");
    if (!own.count(child.internal_object())) element_.remove_child(child);
    child = next;
  }
  for (auto& p : playlists_) {
    pugi::xml_node e = p->xmlElement(element_);
    // append_move() puts the node last, so after both loops the playlists come first and the
    // folders after them, each in the order of its vector.
    if (e) element_.append_move(e);
  }
  for (auto& f : folders_) {
    pugi::xml_node e = f->xmlElement(element_);
    if (e) element_.append_move(e);
  }
  newElement_ = false;
}

// Searches the direct children only and returns the first playlist with that name; subfolders are
// not entered.
std::shared_ptr<BRVRekordboxPlaylist> BRVRekordboxPlaylistFolder::getPlaylist(const std::string& name, bool createIfNotExist) {
  for (auto& p : playlists_)
    if (p->name() == name) return p;
  if (!createIfNotExist) return nullptr;
  auto playlist = std::make_shared<BRVRekordboxPlaylist>(name);
  // If the folder is already in the document, the new playlist gets its NODE now. Otherwise it
  // waits until the folder's own xmlElement() lays everything out.
  if (element_) playlist->xmlElement(element_);
  playlists_.push_back(playlist);
  // Must follow push_back(), or Count would miss the new playlist.
  if (element_) setCount();
  return playlist;
}

// ---- BRVRekordboxTrack ------------------------------------------------------------------------

std::shared_ptr<BRVRekordboxTrack> BRVRekordboxTrack::init() {
  // A track made from nothing still needs a document to hold its TRACK element. The track becomes
  // its owner, and the element belongs to no collection.
  auto owner = std::make_shared<pugi::xml_document>();
  const pugi::xml_node element = owner->append_child("TRACK");
  return initWithXMLElement(element, std::move(owner));
}

std::shared_ptr<BRVRekordboxTrack> BRVRekordboxTrack::initWithXMLElement(const pugi::xml_node& element,
                                                                       std::shared_ptr<pugi::xml_document> owner) {
  if (!element) return nullptr;
  auto track = std::make_shared<BRVRekordboxTrack>();
  track->owner_ = std::move(owner);
  if (const pugi::xml_attribute location = element.attribute("Location")) {
    // A Location that is missing or cannot be turned into a path leaves path_ empty, but the track
    // is still created.
    if (auto path = pathFromFileURL(location.value())) {
      track->path_ = *path;
      track->decomposed_ = decomposed(*path);
    }
  }
  track->trackId_ = readInt32(element.attribute("TrackID").value());
  bool hadMarks = false;
  std::vector<BRVRekordboxCuePoint> cues;
  for (const pugi::xml_node& mark : element.children("POSITION_MARK")) {
    hadMarks = true;
    if (auto cue = BRVRekordboxCuePoint::initWithXMLElement(mark)) cues.push_back(std::move(*cue));
  }
  // There were marks, but none could be read as a cue. The placeholder written by
  // updateXMLElement() has a Num and no Start, so it is recognised here and the flag survives
  // saving and loading.
  if (hadMarks && cues.empty()) track->forceDummyCuePoint_ = true;
  // Memory cues, with Num -1, come first. The sort is stable, so cues with equal numbers keep
  // their file order: -1, 2, -1, 0 becomes -1, -1, 0, 2.
  std::stable_sort(cues.begin(), cues.end(), [](const auto& a, const auto& b) { return a.num() < b.num(); });
  // Cues read from the file leave the track clean: a track is rewritten only when its cues
  // change, so the tracks nobody touched keep their marks and dates exactly as they were.
  track->internalCues_ = std::move(cues);
  track->element_ = element;
  return track;
}

pugi::xml_node BRVRekordboxTrack::xmlElement() {
  updateXMLElement();
  return element_;
}

void BRVRekordboxTrack::updateXMLElement() {
  // Only a track whose cues or placeholder flag changed passes here. This is what lets save() call
  // the method on every track without giving each a new DateModified.
  if (!element_ || !xmlNeedsUpdate_) return;
  setAttribute(element_, "DateModified", formatLocalDateTime(Clock::now()));
  while (pugi::xml_node mark = element_.child("POSITION_MARK")) element_.remove_child(mark);
  // The old marks are gone by now, so each cue creates a fresh element at the end of the TRACK.
  for (const auto& cue : internalCues_) cue.appendXMLElement(element_);
  // The placeholder is written only if no real cue remains, so a track whose cues were all removed
  // still has one mark.
  if (forceDummyCuePoint_ && internalCues_.empty())
    element_.append_child("POSITION_MARK").append_attribute("Num").set_value("0");
  xmlNeedsUpdate_ = false;
}

// "/a/b.mp3" gives "b.mp3". A path without a slash is returned whole, and one ending in a slash
// gives an empty name.
std::string BRVRekordboxTrack::filename() const {
  const auto slash = path_.find_last_of('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// Expands the TEMPO elements into a list of beat times in seconds. Each segment runs at its own
// tempo until the next one starts, and the last runs up to TotalTime. One incomplete or unusable
// TEMPO, or a missing TotalTime, means no grid at all.
std::optional<std::vector<double>> BRVRekordboxTrack::beatTimes() const {
  struct Segment {
    double start, bpm;
  };
  std::vector<Segment> segments;
  for (const pugi::xml_node& tempo : element_.children("TEMPO")) {
    const pugi::xml_attribute inizio = tempo.attribute("Inizio"), bpm = tempo.attribute("Bpm");
    if (!inizio || !bpm) return std::nullopt;
    const double b = readDouble(bpm.value());
    // Written as a negation so that NaN is refused along with zero and negative values; the
    // interval is later computed by dividing by this number.
    if (!(b > 0.0)) return std::nullopt;
    segments.push_back({readDouble(inizio.value()), b});
  }
  if (segments.empty()) return std::nullopt;
  const pugi::xml_attribute totalAttr = element_.attribute("TotalTime");
  if (!totalAttr) return std::nullopt;
  const double total = readDouble(totalAttr.value());

  // Stands for "no further segment". No ordinary beat time exceeds it, so the switch below is not
  // taken in the last segment.
  constexpr double kNone = std::numeric_limits<double>::max();
  std::size_t first = 0;
  double t = segments[0].start;
  double nextStart = segments.size() > 1 ? segments[1].start : kNone;
  double interval = 60.0 / segments[0].bpm;
  std::vector<double> beats;
  // The end is exclusive: a start of 0.5 at 120 bpm with a total of 2 gives 0.5, 1.0 and 1.5, but
  // not 2.0.
  while (total > t) {
    // A tempo so high that the beats stop advancing, or a list beyond any real track, is a
    // bad value: the track then has no beat grid rather than an endless one.
    if (beats.size() >= kMaxBeats || !(t + interval > t)) {
      logLine("rekordbox track '%s': tempo data gives no usable beat grid", path_.c_str());
      return std::nullopt;
    }
    beats.push_back(t);
    t += interval;
    // A beat due less than 0.1 s before the next segment, or after its start, is replaced by that
    // start, which avoids two beats almost on top of each other. With segments at 0 (120 bpm) and
    // 2.05 (60 bpm), the beats run 0, 0.5, 1.0, 1.5; the one due at 2.0 is dropped, and the grid
    // goes on with 2.05 and 3.05.
    if (t > nextStart - 0.1 && segments.size() - first >= 2) {
      ++first;
      interval = 60.0 / segments[first].bpm;
      t = nextStart;
      nextStart = first + 1 < segments.size() ? segments[first + 1].start : kNone;
    }
  }
  return beats;
}

void BRVRekordboxTrack::insertObjectInCuesAtIndex(const BRVRekordboxCuePoint& cue, std::size_t index) {
  // An index past the end is clamped, so index 10 in a list of three appends. The list is not
  // sorted again, so the cue is written at the position given.
  internalCues_.insert(internalCues_.begin() + static_cast<std::ptrdiff_t>(std::min(index, internalCues_.size())), cue);
  xmlNeedsUpdate_ = true;
}

void BRVRekordboxTrack::removeObjectFromCuesAtIndex(std::size_t index) {
  // An index out of range is ignored, and the track stays clean.
  if (index >= internalCues_.size()) return;
  internalCues_.erase(internalCues_.begin() + static_cast<std::ptrdiff_t>(index));
  xmlNeedsUpdate_ = true;
}

void BRVRekordboxTrack::addCuesObject(const BRVRekordboxCuePoint& cue) {
  insertObjectInCuesAtIndex(cue, internalCues_.size());
}

// Removes only the first equal cue. If there is none, the track is not marked for rewriting.
void BRVRekordboxTrack::removeCuesObject(const BRVRekordboxCuePoint& cue) {
  const auto it = std::find(internalCues_.begin(), internalCues_.end(), cue);
  if (it == internalCues_.end()) return;
  internalCues_.erase(it);
  xmlNeedsUpdate_ = true;
}

void BRVRekordboxTrack::removeAllCues(bool removeHotCues, bool removeMemoryCues) {
  if (removeHotCues && removeMemoryCues) {
    internalCues_.clear();
  } else {
    std::vector<BRVRekordboxCuePoint> kept;
    for (auto& c : internalCues_) {
      // Every number other than -1 counts as a hot cue here, including other negative ones.
      const bool memory = c.num() == -1;
      if ((memory && !removeMemoryCues) || (!memory && !removeHotCues)) kept.push_back(c);
    }
    internalCues_ = std::move(kept);
  }
  // Set even if no cue was removed, so any call causes the track to be written again with a new
  // DateModified.
  xmlNeedsUpdate_ = true;
  // Has an effect only if the list is empty when the track is written; any remaining or later
  // added cue suppresses the placeholder.
  forceDummyCuePoint_ = true;
}

void BRVRekordboxTrack::setForceDummyCuePoint(bool value) {
  // Setting the same value again must not mark the track, or it would be rewritten for nothing.
  if (value == forceDummyCuePoint_) return;
  forceDummyCuePoint_ = value;
  xmlNeedsUpdate_ = true;
}

std::string BRVRekordboxTrack::description() const {
  std::string d = "<BRVRekordboxTrack> - " + path_ + " Cues: (";
  for (std::size_t i = 0; i < internalCues_.size(); ++i) d += (i ? ", " : "") + internalCues_[i].description();
  return d + ")";
}

}  // namespace brvtag::dj
