// Traktor collection entries, cue points, playlists and the collection file.
#include <brvtag/dj/Traktor.h>
#include <brvtag/VersionCompare.h>

#include "DJSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace brvtag::dj {

namespace fs = std::filesystem;

// Settings key under which setUserTraktorDatabaseFileURL stores the collection file the user
// picked. traktorDatabaseURL tries it before it searches the Documents folder. Renaming the string
// would orphan a value stored under the old key.
const char* const BRVTraktorFileUserSetLocationURL = "TraktorFileUserSetLocationURL";
// Settings key for the folder granted under the sandbox. traktorDatabaseFileURL consults it only
// when isSandboxed() is true, and then the key above plays no part.
const char* const BRVTraktorFileFolderSandboxedBookmarkDataKey = "TraktorFileFolderSandboxedBookmarkDataKey";
const char* const BRVTraktorBundleIdentifier = "com.native-instruments.Traktor";

namespace {

// Replaces from left to right and resumes after the inserted text, so output is not scanned again:
// "////" with "//" to ":" gives "::". The search text must not be empty, because an empty match is
// found at every position and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Writes only to an attribute the element already has. A missing one stays missing, so an update
// does not add attributes the collection entry never carried.
void setExistingAttribute(pugi::xml_node node, const char* name, const std::string& value) {
  if (pugi::xml_attribute a = node.attribute(name)) a.set_value(value.c_str());
}

}  // namespace

// ---- BRVTraktorCuePoint -------------------------------------------------------------------------

BRVTraktorCuePoint BRVTraktorCuePoint::traktorCueWithCuePoint(const CuePoint& cuePoint, std::int64_t index) {
  BRVTraktorCuePoint cue;
  cue.name_ = cuePoint.name;
  cue.startTime_ = cuePoint.time;
  cue.length_ = 0.0;
  cue.type_ = 0;
  // The index is later written as HOTCUE. readFromElement_ is not set here, which sends
  // appendXMLElement down the branch that builds the element from scratch.
  cue.index_ = index;
  return cue;
}

std::optional<BRVTraktorCuePoint> BRVTraktorCuePoint::initWithXMLElement(const pugi::xml_node& element) {
  if (!element || !nameIs(element, "CUE_V2")) return std::nullopt;
  BRVTraktorCuePoint cue;
  // Marks the cue as having a source element, so that appendXMLElement replays the attributes and
  // children saved below instead of using its fixed set.
  cue.readFromElement_ = true;
  if (const pugi::xml_attribute name = element.attribute("NAME")) cue.name_ = name.value();
  cue.type_ = readInt32(element.attribute("TYPE").value());
  // START and LEN are in milliseconds in the XML and in seconds in the object: "2500.000000"
  // becomes 2.5, and updateXMLElement multiplies by 1000 on the way back.
  cue.startTime_ = readDouble(element.attribute("START").value()) / 1000.0;
  cue.length_ = readDouble(element.attribute("LEN").value()) / 1000.0;
  cue.index_ = readInt64(element.attribute("HOTCUE").value());
  // Keeps every attribute in its original order, including those this class does not interpret.
  // The track deletes and recreates its CUE_V2 elements on update, so anything not copied here
  // would be lost from the collection.
  for (const pugi::xml_attribute& a : element.attributes()) cue.attributes_.emplace_back(a.name(), a.value());
  cue.children_ = childrenAsXml(element);
  return cue;
}

// Names the TYPE numbers. A number outside 0 to 5 has no name but is still kept and written back
// unchanged; description() prints it as "(null)". Type 4, the grid marker, is the one beatTimes()
// builds on.
std::optional<std::string> BRVTraktorCuePoint::typeName() const {
  switch (type_) {
    case 0: return "Cue";
    case 1: return "FadeIn";
    case 2: return "FadeOut";
    case 3: return "Load";
    case 4: return "Grid";
    case 5: return "Loop";
    default: return std::nullopt;
  }
}

void BRVTraktorCuePoint::updateXMLElement(pugi::xml_node element) const {
  if (!element) return;
  setExistingAttribute(element, "NAME", name_.value_or(""));
  setExistingAttribute(element, "TYPE", std::to_string(type_));
  setExistingAttribute(element, "START", formatFixed6(startTime_ * 1000.0));
  setExistingAttribute(element, "LEN", formatFixed6(length_ * 1000.0));
  // HOTCUE is never written below zero: an index of -1 goes out as "0", while an index of 3 stays
  // "3".
  setExistingAttribute(element, "HOTCUE", std::to_string(std::max<std::int64_t>(index(), 0)));
}

pugi::xml_node BRVTraktorCuePoint::appendXMLElement(pugi::xml_node parent) const {
  pugi::xml_node element = parent.append_child("CUE_V2");
  if (readFromElement_) {
    // The saved attributes must go in before updateXMLElement runs, since that call changes only
    // attributes that are present. A cue read without NAME therefore comes out without NAME, even
    // if it has been given a name since.
    for (const auto& [n, v] : attributes_) element.append_attribute(n.c_str()).set_value(v.c_str());
    appendChildrenFromXml(element, children_);
    updateXMLElement(element);
    return element;
  }
  // A cue made in code gets the full attribute set here. NAME is left out when it is unset or
  // empty, and DISPL_ORDER and REPEATS are constants because the class holds no values for them.
  if (name_ && !name_->empty()) element.append_attribute("NAME").set_value(name_->c_str());
  element.append_attribute("DISPL_ORDER").set_value("0");
  element.append_attribute("TYPE").set_value(std::to_string(type_).c_str());
  element.append_attribute("START").set_value(formatFixed6(startTime_ * 1000.0).c_str());
  element.append_attribute("LEN").set_value(formatFixed6(length_ * 1000.0).c_str());
  element.append_attribute("REPEATS").set_value("-1");
  element.append_attribute("HOTCUE").set_value(std::to_string(std::max<std::int64_t>(index(), 0)).c_str());
  return element;
}

// Compares type, index, name and both times, the times through microseconds() so that smaller
// floating-point differences do not count. Two separate cues without a name are not equal; a
// nameless cue equals only itself.
bool BRVTraktorCuePoint::isEqualToTraktorCuePoint(const BRVTraktorCuePoint& other) const {
  if (this == &other) return true;
  if (type_ != other.type_ || index() != other.index()) return false;
  if (microseconds(startTime_) != microseconds(other.startTime_)) return false;
  if (microseconds(length_) != microseconds(other.length_)) return false;
  return name_.has_value() && name_ == other.name_;
}

std::size_t BRVTraktorCuePoint::hash() const {
  // Built from the same fields, with the same rounding, that isEqualToTraktorCuePoint compares, so
  // equal cues get equal hashes. A field added to one of the two has to be added to the other.
  const std::string key = name_.value_or("(null)") + "-" + std::to_string(type_) + "-" +
                          formatDouble(microseconds(startTime_)) + "-" + formatDouble(microseconds(length_)) + "-" +
                          std::to_string(index());
  return std::hash<std::string>{}(key);
}

std::string BRVTraktorCuePoint::description() const {
  char buf[160];
  std::snprintf(buf, sizeof buf, " (i:%lld s: %f l: %f t: ", static_cast<long long>(index()), startTime_, length_);
  return "<BRVTraktorCuePoint> - " + name_.value_or("(null)") + buf + typeName().value_or("(null)") + ")";
}

// ---- BRVTraktorTrack ----------------------------------------------------------------------------

namespace {

std::mutex gVolumeMutex;
// The outer optional tells whether an override is in force, the inner one is the name it supplies.
// gVolumeMutex guards both.
std::optional<std::optional<std::string>> gVolumeOverride;

// Labels under /dev/disk/by-label escape bytes as "\xHH".
std::string unescapeLabel(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape counts only when the backslash, the x and both hex digits fit in the string, so a
    // cut-off "\x2" is copied as it stands. "My\x20Disk" becomes "My Disk".
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
      // Together with the loop's own increment this moves past the four characters of the escape.
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Finds the label of the root file system by device number: a by-label entry matches when the
// block device it leads to has the number that "/" reports as its containing device. Without a
// label, a readable directory or a match, the name is unknown.
std::optional<std::string> systemBootVolumeName() {
  struct stat root {};
  if (::stat("/", &root) != 0) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat dev {};
    if (::stat(it->path().c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) && dev.st_rdev == root.st_dev)
      return unescapeLabel(it->path().filename().string());
  }
  return std::nullopt;
}

}  // namespace

// Returns the override if there is one, otherwise the detected name. initWithXMLElement compares
// it with each entry's VOLUME to decide whether the path needs a "/Volumes" prefix.
std::optional<std::string> BRVTraktorTrack::bootVolumeName() {
  {
    std::lock_guard lock(gVolumeMutex);
    if (gVolumeOverride) return *gVolumeOverride;
  }
  // Detected once, on the first call that finds no override, and then kept for the life of the
  // process, an unknown name included. The lock is already released here, so the directory scan
  // does not hold up other callers.
  static const std::optional<std::string> name = systemBootVolumeName();
  return name;
}

// Passing nullopt removes the override and returns to the detected name; it does not force an
// unknown name. Tracks that are already loaded keep the path they computed earlier.
void BRVTraktorTrack::setBootVolumeNameOverride(std::optional<std::string> name) {
  std::lock_guard lock(gVolumeMutex);
  if (name) gVolumeOverride = std::move(name);
  else gVolumeOverride.reset();
}

std::shared_ptr<BRVTraktorTrack> BRVTraktorTrack::initWithXMLElement(const pugi::xml_node& element,
                                                                   std::shared_ptr<pugi::xml_document> owner) {
  if (!element) return nullptr;
  auto track = std::make_shared<BRVTraktorTrack>();
  // element_ is only a handle into the parsed document. Holding the document here keeps that
  // handle valid for as long as the track lives, even after the database has loaded another
  // collection.
  track->owner_ = std::move(owner);
  const pugi::xml_node location = element.child("LOCATION");
  const pugi::xml_attribute volume = location.attribute("VOLUME"), dir = location.attribute("DIR"),
                            file = location.attribute("FILE");
  // The raw attribute texts run together, as in "Backup/:Music/:a.mp3". Playlists look tracks up
  // by this string in their PRIMARYKEY, so it must stay undecoded. An entry without LOCATION gets
  // an empty ID and no path.
  track->uniqueID_ = std::string(volume.value()) + dir.value() + file.value();
  if (dir && file) {
    // Joined as path components: one "/" between the parts, whatever their own ends hold.
    auto join = [](std::string a, std::string_view b) {
      while (a.size() > 1 && a.back() == '/') a.pop_back();
      while (!b.empty() && b.front() == '/') b.remove_prefix(1);
      if (b.empty()) return a;
      return a.empty() || a.back() == '/' ? a + std::string(b) : a + "/" + std::string(b);
    };
    // DIR puts "/:" before each component and writes a colon within a name as "//". So
    // "/:Music/:A//B/:" becomes "/Music/A//B/" and then "/Music/A:B/".
    std::string folder = replaceAll(replaceAll(dir.value(), "/:", "/"), "//", ":");
    if (volume) {
      const auto boot = bootVolumeName();
      // Any volume other than the boot volume is placed under "/Volumes": volume "Backup", folder
      // "/Music/" and file "a.mp3" give "/Volumes/Backup/Music/a.mp3". When the boot volume is
      // unknown, every entry that names a volume gets the prefix.
      if (!boot || *boot != volume.value()) folder = join(join("/Volumes", volume.value()), folder);
    }
    const std::string path = join(folder, replaceAll(file.value(), "//", ":"));
    track->path_ = path;
    track->decomposed_ = decomposed(path);
  }
  for (const pugi::xml_node& c : element.children("CUE_V2"))
    if (auto cue = BRVTraktorCuePoint::initWithXMLElement(c)) track->internalCues_.push_back(std::move(*cue));
  // Orders the cues by index. The sort is stable, so cues that share an index keep their order
  // from the file, which beatTimes() relies on when it walks several grid markers.
  std::stable_sort(track->internalCues_.begin(), track->internalCues_.end(),
                   [](const auto& a, const auto& b) { return a.index() < b.index(); });
  track->element_ = element;
  return track;
}

// Brings the element up to date before handing it out, so a caller does not see cue elements older
// than the cue list.
pugi::xml_node BRVTraktorTrack::xmlElement() {
  updateXMLElement();
  return element_;
}

void BRVTraktorTrack::updateXMLElement() {
  // A track whose cues have not changed is left alone, so its cue elements and modification stamp
  // stay exactly as they were read.
  if (!element_ || !dirty_) return;
  while (pugi::xml_node c = element_.child("CUE_V2")) element_.remove_child(c);
  // The new cue elements go after the entry's remaining children, in list order. Children other
  // than CUE_V2 are not touched.
  for (const auto& cue : internalCues_) cue.appendXMLElement(element_);

  Date stamp;
  std::string error = "no path";
  const std::optional<Date> fileDate = path_ ? fileModificationTime(*path_, &error) : std::nullopt;
  if (!fileDate) {
    logLine("failed to get audio file mod date: %s %s", path_.value_or("(null)").c_str(), error.c_str());
    // With no path or no readable file date, the entry is stamped one hour before now.
    stamp = Clock::now() - std::chrono::seconds(3600);
  } else {
    // The entry is stamped one second older than the audio file. A file changed at 2024/3/5
    // 00:00:00 UTC gives date "2024/3/4" and time "86399".
    stamp = *fileDate - std::chrono::seconds(1);
  }
  using namespace std::chrono;
  // Splits the stamp into a UTC day and the seconds since its midnight, the two parts
  // modificationDate() puts together again. Rounding down keeps the seconds between 0 and 86399,
  // even for dates before 1970.
  const sys_days day = floor<days>(stamp);
  const long secondsOfDay = static_cast<long>(floor<seconds>(stamp - day).count());
  const year_month_day ymd(day);
  const std::string dayText = std::to_string(static_cast<int>(ymd.year())) + "/" +
                              std::to_string(static_cast<unsigned>(ymd.month())) + "/" +
                              std::to_string(static_cast<unsigned>(ymd.day()));
  setExistingAttribute(element_, "MODIFIED_DATE", dayText);
  setExistingAttribute(element_, "MODIFIED_TIME", std::to_string(secondsOfDay));
  dirty_ = false;
}

std::string BRVTraktorTrack::filename() const {
  if (!path_) return {};
  const auto slash = path_->find_last_of('/');
  return slash == std::string::npos ? *path_ : path_->substr(slash + 1);
}

// Reads back the stamp that updateXMLElement writes. Malformed text or an impossible date such as
// "2024/2/30" is logged and gives no date.
std::optional<Date> BRVTraktorTrack::modificationDate() const {
  const std::string_view text = element_.attribute("MODIFIED_DATE").value();
  // "yyyy/M/d": three unsigned numbers; years outside the clock's reach are not dates of a file.
  int parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    const std::size_t start = pos;
    long value = 0;
    // At most six digits are taken per number, so the value cannot overflow. A seventh digit then
    // fails the separator check below.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 6)
      value = value * 10 + (text[pos++] - '0');
    // The first two numbers must be followed by "/", and the third must end the text, so "2024/3/5
    // " with a trailing space is refused.
    ok = pos > start && (i == 2 ? pos == text.size() : pos < text.size() && text[pos] == '/');
    if (i < 2) ++pos;
    parts[i] = static_cast<int>(value);
  }
  using namespace std::chrono;
  const year_month_day ymd{year(parts[0]), month(static_cast<unsigned>(parts[1])), day(static_cast<unsigned>(parts[2]))};
  // The year is checked on the parsed number, not on ymd, because the calendar type holds only a
  // small range and a larger number could turn into a plausible year.
  if (!ok || !ymd.ok() || parts[0] < 1900 || parts[0] > 2200) {
    logLine("could not convert '%s'", std::string(text).c_str());
    return std::nullopt;
  }
  const std::int64_t time = readInt64(element_.attribute("MODIFIED_TIME").value());
  // Bounded to a year either way: a larger value is not a time of day.
  const std::int64_t bounded = std::clamp<std::int64_t>(time, -86400 * 366, 86400 * 366);
  return Date(sys_days(ymd)) + seconds(bounded);
}

// Lays beats one period apart from the first grid marker to the end of the track and restarts the
// count at each later marker. No marker, play time or positive tempo gives nullopt; a first marker
// at or beyond the end gives an empty list.
std::optional<std::vector<double>> BRVTraktorTrack::beatTimes() const {
  std::vector<double> markers;
  for (const auto& c : internalCues_)
    if (c.type() == 4) markers.push_back(c.startTime());
  if (markers.empty()) return std::nullopt;
  const pugi::xml_node info = element_.child("INFO");
  pugi::xml_attribute play = info.attribute("PLAYTIME_FLOAT");
  // The fractional play time is preferred, with PLAYTIME as the fallback.
  if (!play) play = info.attribute("PLAYTIME");
  if (!play) return std::nullopt;
  const double playTime = readDouble(play.value());
  const double bpm = readDouble(element_.child("TEMPO").attribute("BPM").value());
  // A negative tempo would walk backwards for ever: only a positive one lays a grid.
  if (!(bpm > 0.0)) return std::nullopt;

  constexpr double kNone = std::numeric_limits<double>::max();
  const double period = 60.0 / bpm;
  std::size_t next = 1;
  double t = markers[0];
  double nextTime = next < markers.size() ? markers[next] : kNone;
  std::vector<double> beats;
  // With markers at 0.5 and 2.2, 120 BPM and a play time of 4, the period is 0.5. Beats fall at
  // 0.5, 1.0, 1.5 and 2.0; the step to 2.5 passes the second marker, so counting resumes at 2.2,
  // 2.7, 3.2 and 3.7.
  while (playTime > t) {
    // The second test catches a period so small that adding it no longer changes t, as with an
    // infinite tempo. Without it the walk would stand still until the beat limit stopped it.
    if (beats.size() >= kMaxBeats || !(t + period > t)) {
      logLine("Traktor track '%s': tempo data gives no usable beat grid", path_.value_or("").c_str());
      return std::nullopt;
    }
    beats.push_back(t);
    t += period;
    // Only a step beyond the marker snaps back to it. A step that lands exactly on the marker
    // stays, and the next step then snaps to the same position.
    if (t > nextTime) {
      t = nextTime;
      ++next;
      nextTime = next < markers.size() ? markers[next] : kNone;
    }
  }
  return beats;
}

void BRVTraktorTrack::insertObjectInCuesAtIndex(const BRVTraktorCuePoint& cue, std::size_t index) {
  // An index beyond the end appends. The list is not sorted again, so the position given here is
  // the order in which the cues are written.
  internalCues_.insert(internalCues_.begin() + static_cast<std::ptrdiff_t>(std::min(index, internalCues_.size())), cue);
  dirty_ = true;
}

void BRVTraktorTrack::removeObjectFromCuesAtIndex(std::size_t index) {
  if (index >= internalCues_.size()) return;
  internalCues_.erase(internalCues_.begin() + static_cast<std::ptrdiff_t>(index));
  dirty_ = true;
}

void BRVTraktorTrack::addCuesObject(const BRVTraktorCuePoint& cue) { insertObjectInCuesAtIndex(cue, internalCues_.size()); }

void BRVTraktorTrack::removeCuesObject(const BRVTraktorCuePoint& cue) {
  // Removes only the first equal cue. If none is found, the track stays unmarked and its element
  // is not rewritten.
  const auto it = std::find(internalCues_.begin(), internalCues_.end(), cue);
  if (it == internalCues_.end()) return;
  internalCues_.erase(it);
  dirty_ = true;
}

void BRVTraktorTrack::removeAllCues() {
  internalCues_.clear();
  dirty_ = true;
}

std::string BRVTraktorTrack::description() const {
  std::string d = "<BRVTraktorTrack> - " + path_.value_or("(null)") + " Cues: (";
  for (std::size_t i = 0; i < internalCues_.size(); ++i) d += (i ? ", " : "") + internalCues_[i].description();
  return d + ")";
}

// ---- BRVTraktorPlaylist -------------------------------------------------------------------------

std::shared_ptr<BRVTraktorPlaylist> BRVTraktorPlaylist::initWithXMLElement(
    const pugi::xml_node& element, const std::unordered_map<std::string, std::shared_ptr<BRVTraktorTrack>>& trackMap) {
  if (!element) return nullptr;
  std::vector<std::shared_ptr<BRVTraktorTrack>> tracks;
  for (const pugi::xml_node& list : element.children("PLAYLIST"))
    for (const pugi::xml_node& entry : list.children("ENTRY"))
      for (const pugi::xml_node& key : entry.children("PRIMARYKEY")) {
        // Only TRACK keys are resolved. A key that matches no loaded track is logged and skipped,
        // so the playlist can be shorter than its entry list; a track listed twice appears twice,
        // as the same shared object.
        if (std::string_view(key.attribute("TYPE").value()) != "TRACK") continue;
        const pugi::xml_attribute k = key.attribute("KEY");
        const auto it = k ? trackMap.find(k.value()) : trackMap.end();
        if (it == trackMap.end()) {
          logLine("failed to find Traktor playlist track for key: %s", k ? k.value() : "(null)");
          continue;
        }
        tracks.push_back(it->second);
      }
  return std::make_shared<BRVTraktorPlaylist>(element.attribute("NAME").value(), std::move(tracks));
}

// ---- BRVTraktorDatabase: location -----------------------------------------------------------------

namespace {

// A version is a run of digits, then up to twice one further character (a line end excepted)
// followed by digits: "3.2.1", "2.11", "3 1". The folders are named "Traktor <version>". These are
// the patterns "Traktor [0-9]+.?[0-9]*.?[0-9]*" (the whole relative path) and
// "[0-9]+.?[0-9]*.?[0-9]*" (its first match), read by hand: a regular-expression engine walking a
// whole Documents folder of outside names is more than these two shapes need.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Names are UTF-8: a pattern's "." stands for one character, however many bytes it takes.
std::size_t traktorNameCharEnd(const std::string& text, std::size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// The first version in the text, as long as it reaches: empty when the text holds no digit.
std::string firstVersion(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && !isDigit(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && isDigit(text[end])) ++end;
  // Each round takes one further character and the digits after it. "Traktor 2.11" yields "2",
  // then ".11", and the second round finds nothing more, so the result is "2.11".
  for (int more = 0; more < 2 && end > start; ++more) {
    if (end < text.size() && !isLineEnd(text[end])) end = traktorNameCharEnd(text, end);
    while (end < text.size() && isDigit(text[end])) ++end;
  }
  return text.substr(start, end - start);
}

// The whole name is "Traktor " and a version: after the prefix a digit, and at most two characters
// that are not digits (each then stands for one of the version's two further characters).
bool isTraktorFolderName(const std::string& name) {
  constexpr std::string_view prefix = "Traktor ";
  // The length test also guarantees that there is a character after the prefix for the digit test
  // to read.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (!isDigit(name[prefix.size()])) return false;
  int others = 0;
  for (std::size_t i = prefix.size(); i < name.size();) {
    if (isDigit(name[i])) {
      ++i;
      continue;
    }
    if (isLineEnd(name[i]) || ++others > 2) return false;
    i = traktorNameCharEnd(name, i);
  }
  return true;
}

// A Documents folder is not a place to walk without end.
constexpr std::size_t kMaxWalkEntries = 200000;

}  // namespace

BRVTraktorDatabase& BRVTraktorDatabase::sharedDatabase() {
  // Never destroyed: the export queue's thread may still use it while the process exits.
  static BRVTraktorDatabase* shared = new BRVTraktorDatabase(traktorDatabaseFileURL());
  return *shared;
}

// Fills in the error only when Traktor is running and the caller passed one; otherwise the
// caller's error is left untouched.
bool BRVTraktorDatabase::canExportToTraktor(Error* error) {
  if (!isApplicationRunning(BRVTraktorBundleIdentifier)) return true;
  if (error) {
    *error = Error{};
    error->code = Error::TraktorRunning;
    error->description = "Error saving Traktor collection file.";
    error->recoverySuggestion =
        "Unable to export cue points to Traktor because Traktor is currently running. Please quit Traktor and try again.";
  }
  return false;
}

std::optional<fs::path> BRVTraktorDatabase::traktorDatabaseFileURL() {
  if (!isSandboxed()) return traktorDatabaseURL();
  const auto folder = traktorBookmarkURL();
  if (!folder) return std::nullopt;
  // The granted folder is a plain path: there is no security scope to start (nor its failure,
  // "Error accessing security scoped URL for Traktor collection.") on this platform.
  return traktorDBPathInPermittedFolder(*folder);
}

// A stored user choice wins over the search, which runs only when there is none.
std::optional<fs::path> BRVTraktorDatabase::traktorDatabaseURL() {
  if (auto url = storedLocation(BRVTraktorFileUserSetLocationURL)) return url;
  return pathToMostLikelyActiveTraktorCollectionFile();
}

void BRVTraktorDatabase::setUserTraktorDatabaseFileURL(const std::optional<fs::path>& url) {
  storeFileLocation(BRVTraktorFileUserSetLocationURL, url);
}

std::optional<fs::path> BRVTraktorDatabase::pathToMostLikelyActiveTraktorCollectionFile() {
  const fs::path base = documentsFolder() / "Native Instruments";
  std::error_code ec;
  if (!isSandboxed() && !fs::is_directory(base, ec)) return std::nullopt;
  return activeCollectionFileBelow(base);
}

std::optional<fs::path> BRVTraktorDatabase::activeCollectionFileBelow(const fs::path& base) {
  std::map<std::string, fs::path> folders;  // version -> folder
  std::error_code ec;
  std::size_t walked = 0;
  for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && walked < kMaxWalkEntries; it.increment(ec), ++walked) {
    // The path is matched relative to the base, so a folder counts by its whole relative path:
    // "Backup/Traktor 3.2.1" fails on the prefix and "Traktor 3.2.1/Settings" on its third
    // non-digit.
    const std::string relative = it->path().lexically_relative(base).string();
    if (!isTraktorFolderName(relative)) continue;
    folders[firstVersion(relative)] = it->path();
  }
  if (folders.empty()) return std::nullopt;
  auto newest = folders.begin();
  // The map is ordered as text, which puts "3.10" before "3.2", so its last entry is not
  // necessarily the newest. The version comparison decides instead: a positive result moves the
  // choice to the later entry.
  for (auto it = std::next(folders.begin()); it != folders.end(); ++it)
    if (brv_versionStringCompare(newest->first, it->first) > 0) newest = it;
  // Only the chosen folder is tried. If it holds no collection.nml the result is nullopt, with no
  // fallback to an older version's folder.
  const fs::path candidate = newest->second / "collection.nml";
  if (fs::exists(candidate, ec)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> BRVTraktorDatabase::traktorDBPathInPermittedFolder(const fs::path& folder) {
  const std::string last = folder.filename().string();
  std::error_code ec;
  // The granted folder may itself be a version folder such as "Traktor 3.2.1", in which case its
  // collection path is returned directly. Any other folder is searched like the Documents
  // location.
  if (isTraktorFolderName(last) && fs::exists(folder, ec)) return folder / "collection.nml";
  return activeCollectionFileBelow(folder);
}

std::optional<fs::path> BRVTraktorDatabase::traktorBookmarkURL() {
  return storedLocation(BRVTraktorFileFolderSandboxedBookmarkDataKey);
}

void BRVTraktorDatabase::setTraktorDatabasePermissionsFolder(const std::optional<fs::path>& folder) {
  storeFolderLocation(BRVTraktorFileFolderSandboxedBookmarkDataKey, folder);
}

// Tells only that a folder setting is stored, not that the folder still exists.
bool BRVTraktorDatabase::hasPermissionForTraktorFolder() {
  return settings().value(BRVTraktorFileFolderSandboxedBookmarkDataKey).has_value();
}

bool BRVTraktorDatabase::traktorDatabaseFileExists() {
  const auto folder = traktorBookmarkURL();
  return folder && traktorDBPathInPermittedFolder(*folder).has_value();
}

// ---- BRVTraktorDatabase: the collection -----------------------------------------------------------

BRVTraktorDatabase::BRVTraktorDatabase(std::optional<fs::path> url, FileLocator locator)
    : locator_(locator ? std::move(locator) : FileLocator(&BRVTraktorDatabase::traktorDatabaseFileURL)) {
  if (!url) return;
  Error error;
  traktorDBLoaded_ = loadTraktorDatabaseFromFileAtURL(url, &error);
  // A failed load leaves the object usable but empty, with traktorDBLoaded_ false, and save() then
  // refuses to write.
  if (!traktorDBLoaded_ && error.code != 0)
    logLine("Unable to open Trakor database at %s: %s", url->c_str(), error.text().c_str());
}

BRVTraktorDatabase::~BRVTraktorDatabase() { setTracks(std::nullopt); }

// Parses into local objects first and replaces the members only at the end. A file that cannot be
// read therefore leaves the present tracks, playlists and document in place. The callers store the
// result in traktorDBLoaded_.
bool BRVTraktorDatabase::loadTraktorDatabaseFromFileAtURL(const std::optional<fs::path>& url, Error* error) {
  if (!url) return false;
  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  const XmlLoadResult loaded = loadXmlFile(*url, *doc, &encoding);
  // Another program's XML is refused like a malformed collection: it is never rewritten.
  const bool isCollection = loaded.ok && std::string_view(doc->document_element().name()) == "NML";
  if (!isCollection) {
    setError(error, Error::TraktorParse, {}, loaded.ok ? "the root element is not NML" : loaded.error);
    return false;
  }
  const pugi::xml_node root = doc->document_element();
  std::vector<std::shared_ptr<BRVTraktorTrack>> tracks;
  for (const pugi::xml_node& collection : root.children("COLLECTION"))
    for (const pugi::xml_node& entry : collection.children("ENTRY"))
      if (auto track = BRVTraktorTrack::initWithXMLElement(entry, doc)) tracks.push_back(std::move(track));
  std::unordered_map<std::string, std::shared_ptr<BRVTraktorTrack>> byUniqueID;
  byUniqueID.reserve(tracks.size());
  // If two entries share an ID, the later one wins, and playlists refer to that one. Both remain
  // in the track list.
  for (auto& t : tracks) byUniqueID[t->uniqueID()] = t;
  // "/NML/PLAYLISTS/NODE/SUBNODES/NODE[@TYPE='PLAYLIST']" walked child by child: a walk of a
  // parsed document cannot fail as a query can, so "%s Failed to fetch playlists (%@)" has no
  // cause.
  std::vector<std::shared_ptr<BRVTraktorPlaylist>> playlists;
  for (const pugi::xml_node& lists : root.children("PLAYLISTS"))
    for (const pugi::xml_node& node : lists.children("NODE"))
      for (const pugi::xml_node& sub : node.children("SUBNODES"))
        for (const pugi::xml_node& p : sub.children("NODE"))
          if (std::string_view(p.attribute("TYPE").value()) == "PLAYLIST")
            if (auto playlist = BRVTraktorPlaylist::initWithXMLElement(p, byUniqueID)) playlists.push_back(std::move(playlist));

  // setTracks locks mutex_ again, and reload() already holds it when it calls this method, so the
  // mutex has to be a recursive one.
  std::lock_guard lock(mutex_);
  setTracks(std::move(tracks));
  playlists_ = std::move(playlists);
  xmlDocument_ = std::move(doc);
  encoding_ = encoding;
  byteOrderMark_ = loaded.byteOrderMark;
  openedURL_ = *url;
  openedModificationDate_ = fileModificationDate();
  return true;
}

bool BRVTraktorDatabase::save(Error* error) {
  std::lock_guard lock(mutex_);
  if (!traktorDBLoaded_ || !xmlDocument_) return false;
  // Checked before any element is updated, so a refusal leaves the document and the tracks' dirty
  // marks unchanged for the next attempt.
  if (!canExportToTraktor(error)) return false;
  // Moves pending cue edits into the document, which is what gets serialised. This clears the
  // dirty marks even if the write then fails, but the edits stay in the document and the next save
  // writes them.
  for (auto& t : tracks_) t->updateXMLElement();
  // The file keeps the encoding its declaration names.
  const std::string bytes = serialiseXml(*xmlDocument_, encoding_, byteOrderMark_);
  const auto url = locator_();
  std::string writeError;
  if (writeCollectionFile(url, openedURL_, openedModificationDate_, bytes, &writeError)) {
    // Records the place and date of the file just written, so that needsReloading() compares
    // against this write and not against the state at load time.
    openedURL_ = *url;
    openedModificationDate_ = fileModificationDate();
    return true;
  }
  // "Failed to write to Traktor DB (%@): %@" names the document by its size and place, not by its
  // text: the text is the user's whole library, and a failing save retries every three minutes,
  // so the log would grow by a collection's size each time.
  logLine("Failed to write to Traktor DB (%zu bytes for %s): %s", bytes.size(), url ? url->c_str() : "(none)",
          writeError.c_str());
  setError(error, Error::TraktorWrite, "Error saving Traktor collection file.", writeError);
  return false;
}

bool BRVTraktorDatabase::reload(Error* error) {
  std::lock_guard lock(mutex_);
  const auto url = locator_();
  if (!url) return false;
  // A failed reload clears the loaded flag while the old tracks stay in memory, so save() is
  // refused until a later reload succeeds. When no location is known, the early return above
  // leaves the flag as it was.
  traktorDBLoaded_ = loadTraktorDatabaseFromFileAtURL(url, error);
  return traktorDBLoaded_;
}

std::shared_ptr<BRVTraktorTrack> BRVTraktorDatabase::trackForSongFileAtURL(const std::string& path) {
  std::lock_guard lock(mutex_);
  return trackAtPath(tracksByPathCache_, hasTracks_, path);
}

// Replaces the track list, the path cache and hasTracks_ together under the lock, so
// trackForSongFileAtURL does not see a cache from one list beside the flag of another. The
// destructor passes nullopt to drop the tracks.
void BRVTraktorDatabase::setTracks(std::optional<std::vector<std::shared_ptr<BRVTraktorTrack>>> tracks) {
  std::lock_guard lock(mutex_);
  installTracks(tracks_, tracksByPathCache_, hasTracks_, std::move(tracks), this);
}

std::optional<Date> BRVTraktorDatabase::fileModificationDate() {
  // The location is asked for anew on each call, so a changed user setting or a newer Traktor
  // folder is picked up without rebuilding the database object.
  const auto url = locator_();
  if (!url) return std::nullopt;
  auto date = fileModificationTime(*url);
  if (!date)
    logLine("%s failed to get file attributes for '%s'", "-[BRVTraktorDatabase fileModificationDate]", url->c_str());
  return date;
}

bool BRVTraktorDatabase::needsReloading() {
  std::lock_guard lock(mutex_);
  return collectionNeedsReloading(openedURL_, locator_(), openedModificationDate_,
                                  [this] { return fileModificationDate(); });
}

}  // namespace brvtag::dj
