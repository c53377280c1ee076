/*
 * Keeps a record of named, dated checkpoints in memory, saves it as a property list and derives
 * achievement levels from it. The base tracker loads the archive while it is constructed, appends
 * each passed checkpoint under a mutex and posts a notification. Saving takes a snapshot of the
 * record and hands it to a serial queue, so disk writes never hold the mutex. The product's
 * tracker sums numbers out of the stored details, compares the achievement levels before and after
 * a checkpoint is added, and posts one more notification for an achievement whose level changed.
 */
#include <vlui/Checkpoints.h>

#include <vlui/Links.h>

#include <vlpipeline/FileOperations.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <QDateTime>
#include <QGuiApplication>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace vl::ui {

namespace {

namespace fs = std::filesystem;

// These keys are the archive's format: encode() writes them and decode() looks for the same ones.
// Changing one makes existing archives decode to nothing, because entries without the expected
// class, name or date are skipped.
constexpr const char* kClassKey = "$class";
constexpr const char* kCheckpointClass = "BRVCheckpoint";
constexpr const char* kNameKey = "BRVCheckpoint_name";
constexpr const char* kDateKey = "BRVCheckpoint_date";
constexpr const char* kUserInfoKey = "BRVCheckpoint_userInfo";
// An archive larger than this is no archive of ours; it is read as empty (and kept aside).
constexpr std::uintmax_t kMaximumArchiveBytes = 256u << 20;

// Keeps milliseconds and is used for the printed description only; the archive goes through
// archiveDate(), which drops them.
std::string isoDate(CheckpointDate date) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// A property list's date holds whole seconds ("2026-12-29T21:03:36Z"): readers of the format
// refuse a fraction, so the archive drops it. Reading takes either form.
std::string archiveDate(CheckpointDate date) {
  // Floor rounds towards the past on both sides of 1970: 36.789 s becomes 36, and -0.5 s becomes
  // -1, where a plain duration_cast would give 0.
  const auto s = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(s, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// Returns nothing for text that is no date and for a date the clock can't hold, so decode() drops
// that one checkpoint instead of storing a wrong time.
std::optional<CheckpointDate> parseDate(const std::string& text) {
  const QDateTime parsed = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  // The text can name any year; the clock counts nanoseconds, about 292 years either side of 1970.
  constexpr auto kLimit =
      std::chrono::duration_cast<std::chrono::milliseconds>(CheckpointDate::duration::max()).count() - 1;
  // The range must be checked while the value is still in milliseconds. Building the
  // CheckpointDate multiplies it up to the clock's finer unit, and a far year would overflow a
  // signed integer there.
  const qint64 ms = parsed.toMSecsSinceEpoch();
  if (ms > kLimit || ms < -kLimit) return std::nullopt;
  return CheckpointDate(std::chrono::milliseconds(ms));
}

// Text for display, not for storage: %g keeps six significant digits, so 1234567.0 prints as
// 1.23457e+06. The archive stores the number itself.
std::string valueText(const CheckpointValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  char text[64];
  std::snprintf(text, sizeof text, "%g", std::get<double>(value));
  return text;
}

// A number of the details as a double; texts count as nothing.
double numberOf(const CheckpointUserInfo& info, std::string_view key) {
  // A missing key counts as 0, so checkpoints with and without a given detail can be summed
  // together.
  const auto it = info.find(key);
  if (it == info.end()) return 0;
  if (const auto* i = std::get_if<std::int64_t>(&it->second)) return double(*i);
  // A single NaN or infinity would spoil the whole sum it is added to, so such values count as 0.
  if (const auto* d = std::get_if<double>(&it->second)) return std::isfinite(*d) ? *d : 0;
  return 0;
}

// Drops the fraction; nothing below zero and nothing beyond the largest count.
std::uint64_t truncatedCount(double value) {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up as 0.
  if (!(value > 0)) return 0;
  // The constant is 2^64 - 2048, the largest double below 2^64. Converting a double of 2^64 or
  // more to a 64-bit integer is undefined, so large values are caught before the cast.
  if (value >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(value);
}

// Puts the spaces around the level itself, so the texts passed in need none at that joint. The
// level is written as bare digits, 100000, without the grouping that achievementsText() applies.
std::string format(const std::string& prefix, std::uint64_t level, const std::string& suffix) {
  return prefix + " " + std::to_string(level) + " " + suffix;
}

// Looks the text up in the "Achievements" translation context; without a matching translation Qt
// returns the source text unchanged.
std::string localized(const char* text) { return QCoreApplication::translate("Achievements", text).toStdString(); }

}  // namespace

// --- the checkpoint ---------------------------------------------------------------------------------

BRVCheckpoint::BRVCheckpoint(std::string name, CheckpointDate date, std::optional<CheckpointUserInfo> userInfo)
    : name_(std::move(name)), date_(date), userInfo_(std::move(userInfo)) {}

// Builds a readable, multi-line dump. The userInfo block is left out when there are no details,
// but printed as an empty block when the details exist and hold nothing.
std::string BRVCheckpoint::description() const {
  std::string text = "<BRVCheckpoint> {\n    date = \"" + isoDate(date_) + "\";\n    name = \"" + name_ + "\";\n";
  if (userInfo_) {
    text += "    userInfo = {\n";
    for (const auto& [key, value] : *userInfo_) text += "        " + key + " = " + valueText(value) + ";\n";
    text += "    };\n";
  }
  return text + "}";
}

// The counterpart of decode(). Absent details write no key at all while empty details write an
// empty dictionary, so the two stay distinct after a round trip. The date loses its fraction of a
// second on the way.
vl::plist::Value BRVCheckpoint::encode() const {
  vl::plist::Dictionary d;
  d[kClassKey] = vl::plist::Value(kCheckpointClass);
  d[kNameKey] = vl::plist::Value(name_);
  // Wrapped as a property list date, not a plain string, because decode() accepts only a value
  // whose date() is set.
  d[kDateKey] = vl::plist::Value(vl::plist::Date{archiveDate(date_)});
  if (userInfo_) {
    vl::plist::Dictionary info;
    for (const auto& entry : *userInfo_) {
      const auto& key = entry.first;  // a plain reference: lambdas capture it on every compiler
      // The visitor is instantiated for each type a detail can hold, so a text, an integer and a
      // real each reach the matching plist Value constructor and keep their type.
      std::visit([&info, &key](const auto& v) { info[key] = vl::plist::Value(v); }, entry.second);
    }
    d[kUserInfoKey] = vl::plist::Value(std::move(info));
  }
  return vl::plist::Value(std::move(d));
}

// Class, name and date are required, and a missing or wrongly typed one rejects the entry. The
// details are optional: if they are missing or not a dictionary, the checkpoint is still returned,
// without details.
std::optional<BRVCheckpoint> BRVCheckpoint::decode(const vl::plist::Value& archive) {
  if (!archive.dictionary() || archive.stringAt(kClassKey) != kCheckpointClass) return std::nullopt;
  const auto* name = archive.find(kNameKey);
  const auto* date = archive.find(kDateKey);
  if (!name || !name->string() || !date || !date->date()) return std::nullopt;
  const auto when = parseDate(date->date()->iso8601);
  if (!when) return std::nullopt;
  std::optional<CheckpointUserInfo> userInfo;
  if (const auto* info = archive.find(kUserInfoKey); info && info->dictionary()) {
    // Created before the loop, so a dictionary that is empty or holds nothing usable gives empty
    // details rather than none.
    userInfo.emplace();
    // Texts and numbers only; anything else in the details is left out.
    for (const auto& [key, value] : *info->dictionary()) {
      // The stored type is tested directly so that integers stay integers and reals stay reals. A
      // boolean has no type of its own among the details and becomes 1 or 0, which numberOf() can
      // then read.
      const auto& storage = value.storage();
      if (const auto* s = std::get_if<std::string>(&storage)) (*userInfo)[key] = *s;
      else if (const auto* i = std::get_if<std::int64_t>(&storage)) (*userInfo)[key] = *i;
      else if (const auto* r = std::get_if<double>(&storage)) (*userInfo)[key] = *r;
      else if (const auto* b = std::get_if<bool>(&storage)) (*userInfo)[key] = std::int64_t(*b);
    }
  }
  return BRVCheckpoint(*name->string(), *when, std::move(userInfo));
}

// Writes one array per checkpoint name and passes over null pointers. A name with an empty list
// still gets an empty array, which decoding drops again.
vl::plist::Value encodeCheckpointArchive(const CheckpointMap& checkpoints) {
  vl::plist::Dictionary root;
  for (const auto& [name, list] : checkpoints) {
    vl::plist::Array array;
    array.reserve(list.size());
    for (const auto& checkpoint : list)
      if (checkpoint) array.push_back(checkpoint->encode());
    root[name] = vl::plist::Value(std::move(array));
  }
  return vl::plist::Value(std::move(root));
}

// Fails only when the root is no dictionary. Damage further down is tolerated: a name whose value
// is no array is skipped, and so is a single entry that doesn't decode. An empty dictionary is a
// valid, empty record, which matters because a failure makes the loader set the file aside.
std::optional<CheckpointMap> decodeCheckpointArchive(const vl::plist::Value& root) {
  const auto* dictionary = root.dictionary();
  if (!dictionary) return std::nullopt;
  CheckpointMap checkpoints;
  for (const auto& [name, value] : *dictionary) {
    const auto* array = value.array();
    if (!array) continue;
    std::vector<CheckpointPtr> list;
    // Grows with what decodes; the parsed document bounds the count.
    for (const auto& entry : *array)
      if (auto checkpoint = BRVCheckpoint::decode(entry))
        list.push_back(std::make_shared<const BRVCheckpoint>(std::move(*checkpoint)));
    // A name with no readable entry is not added, so lookups report it as never passed instead of
    // returning an empty list.
    if (!list.empty()) checkpoints.emplace(name, std::move(list));
  }
  return checkpoints;
}

// Parses the text first, then decodes the tree; text that doesn't parse fails in the same way as a
// wrong root.
std::optional<CheckpointMap> decodeCheckpointArchive(std::string_view xml) {
  const auto root = vl::plist::parse(xml);
  if (!root) return std::nullopt;
  return decodeCheckpointArchive(*root);
}

// --- the tracker ------------------------------------------------------------------------------------

BRVCheckpointTracker& BRVCheckpointTracker::sharedCheckpointTracker() {
  // Created on first use and deliberately held by pointer: it is never destroyed, so no destructor
  // runs during static teardown after the application object has gone. The last save therefore
  // depends on the aboutToQuit connection, not on the destructor.
  static BRVVelmoraCheckpointTracker* tracker = new BRVVelmoraCheckpointTracker(Environment{});
  return *tracker;
}

// The archive is read before the timer starts and before the application signals are connected, so
// no save can replace the file with a record that hasn't been loaded yet. The timer needs a thread
// with a running Qt event loop to fire.
BRVCheckpointTracker::BRVCheckpointTracker(Environment environment)
    : environment_(std::move(environment)),
      saveQueue_(std::make_unique<vl::dispatch::SerialQueue>("checkpoint archive")) {
  load();
  // QTimer reads this number as milliseconds.
  saveTimer_.setInterval(int(environment_.saveInterval.count()));
  connect(&saveTimer_, &QTimer::timeout, this, [this] { saveCheckpointsToDiskAsynchronously(true); });
  saveTimer_.start();
  if (environment_.followApplication) {
    // Only a GUI application reports an application state. With a plain QCoreApplication the cast
    // gives null and just the aboutToQuit connection below is made.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Leaving the active state saves and waits for the write, since the process may get no
        // later chance to finish one.
        if (state != Qt::ApplicationActive) saveCheckpointsToDiskAsynchronously(false);
      });
    if (auto* app = QCoreApplication::instance())
      connect(app, &QCoreApplication::aboutToQuit, this, [this] { saveCheckpointsToDiskAsynchronously(false); });
  }
}

BRVCheckpointTracker::~BRVCheckpointTracker() {
  // Stopped first so that no further periodic save is queued. The empty block below then returns
  // once the writes queued before it are done; the destructor queues no save itself.
  saveTimer_.stop();
  // Every queued write ends before the queue goes.
  saveQueue_->sync([] {});
}

void BRVCheckpointTracker::load() {
  // File access happens before the lock is taken, so the mutex is held only for the exchange of
  // the two maps.
  CheckpointMap loaded = checkpointsLoadedFromDisk();
  std::lock_guard lock(mutex_);
  checkpoints_ = std::move(loaded);
}

// Creates the folder when needed and returns the full path of the archive. If the folder can't be
// had, the reason is logged and nothing is returned: loading then starts empty and saving skips
// the write.
std::optional<std::string> BRVCheckpointTracker::checkpointsfilePath() const {
  std::string folder;
  if (environment_.folder) {
    std::error_code ec;
    fs::create_directories(*environment_.folder, ec);
    // The error code decides, not the return value: create_directories() also returns false when
    // the folder already exists, which is the normal case.
    if (ec) {
      vl::log::error("Unable to save checkpoints to disk. Error creating application support folder: " + ec.message());
      return std::nullopt;
    }
    folder = *environment_.folder;
  } else {
    std::string error;
    const auto support = vl::pipeline::BRVAppSupportFolder("Brevadin", &error);
    if (!support) {
      vl::log::error("Unable to save checkpoints to disk. Error creating application support folder: " + error);
      return std::nullopt;
    }
    folder = *support;
  }
  return (fs::path(folder) / checkpointsDataFilename()).string();
}

// Tells three cases apart. No folder or no file gives an empty record without touching anything,
// as on a first start. A readable archive gives its contents. A file that is there but can't be
// read or decoded is copied aside before the empty record is returned.
CheckpointMap BRVCheckpointTracker::checkpointsLoadedFromDisk() const {
  const auto path = checkpointsfilePath();
  if (!path) return {};
  std::error_code ec;
  if (!fs::exists(*path, ec)) return {};
  std::optional<CheckpointMap> decoded;
  const auto size = fs::file_size(*path, ec);
  // The size is checked before the buffer is allocated, so an oversized file costs no memory. The
  // read must deliver all the bytes: a file that got shorter in the meantime fails here and is
  // treated as damaged.
  if (!ec && size <= kMaximumArchiveBytes) {
    std::ifstream in(*path, std::ios::binary);
    std::string text(size, '\0');
    if (in.read(text.data(), std::streamsize(size))) decoded = decodeCheckpointArchive(std::string_view(text));
  }
  if (decoded) return std::move(*decoded);
  // A damaged archive: start empty. The next save replaces it; the old bytes are kept aside.
  // Each damaged archive keeps its own copy, the first free of ".unreadable", ".unreadable-2", ...:
  // an earlier one set aside is never written over.
  std::string aside;
  // Starts as EEXIST so that the loop runs at least once, and continues only while the name is
  // taken. With ".unreadable" present the second round tries ".unreadable-2". Success or another
  // error ends the loop at once; after 1000 taken names EEXIST remains and is logged as not kept.
  int copied = EEXIST;
  for (int index = 1; index <= 1000 && copied == EEXIST; ++index) {
    aside = *path + ".unreadable" + (index == 1 ? std::string() : "-" + std::to_string(index));
    copied = vl::pipeline::FileOperations::system()->copyExclusive(*path, aside);
  }
  if (copied == 0)
    vl::log::error("Unable to read the checkpoint archive " + *path + "; starting with an empty record (kept as " +
                   aside + ")");
  else
    vl::log::error("Unable to read the checkpoint archive " + *path + "; starting with an empty record (not kept: " +
                   std::strerror(copied) + ")");
  return {};
}

// Adds the checkpoint to the record in memory and announces it. Nothing is written here; it
// reaches the disk with the next save.
CheckpointPtr BRVCheckpointTracker::passCheckpointWithName(const std::string& name,
                                                         std::optional<CheckpointUserInfo> userInfo) {
  auto checkpoint = std::make_shared<const BRVCheckpoint>(name, std::chrono::system_clock::now(), std::move(userInfo));
  {
    // The lock covers just the append. The notification is posted after it is released, so an
    // observer can call back into the tracker without meeting a mutex this thread still holds.
    std::lock_guard lock(mutex_);
    checkpoints_[name].push_back(checkpoint);
  }
  vl::pipeline::NotificationCenter::defaultCenter().post(BRVCheckpointWasPassedNotification, checkpoint);
  return checkpoint;
}

// Derives a readable name from the control. A button titled "Open" gives "Open button pressed"; an
// untitled one whose target identifier is "ShowSettingsSegue" gives "ShowSettings button pressed";
// a sender that is no button gives the action followed by "action triggered".
CheckpointPtr BRVCheckpointTracker::registerControlAction(const std::string& action, const ControlActionParty& sender,
                                                        const ControlActionParty& target) {
  std::string name = action + " action triggered";
  if (sender.isButton) {
    if (!sender.title.empty()) {
      name = sender.title + " button pressed";
    } else if (target.identifier) {
      std::string identifier = *target.identifier;
      // Searches from the start after each removal, because erasing the five letters can join a
      // new match: "SegSegueue" becomes "Segue" and then nothing. An identifier left empty keeps
      // the default name set at the top.
      for (std::size_t at; (at = identifier.find("Segue")) != std::string::npos;) identifier.erase(at, 5);
      if (!identifier.empty()) name = identifier + " button pressed";
    } else {
      name = action + " action triggered button pressed";
    }
  }
  return passCheckpointWithName(name, CheckpointUserInfo{{BRVCheckpointActionDescriptionKey, action},
                                                         {BRVCheckpointActionSenderDescriptionKey, sender.description},
                                                         {BRVCheckpointActionTargetDescriptionKey, target.description}});
}

// Returns a copy of the list, made under the lock, so the caller can walk it while other
// checkpoints are added. The checkpoints themselves are shared and const. No value means that the
// name isn't in the record.
std::optional<std::vector<CheckpointPtr>> BRVCheckpointTracker::allCheckpointsWithName(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = checkpoints_.find(name);
  if (it == checkpoints_.end()) return std::nullopt;
  return it->second;
}

std::size_t BRVCheckpointTracker::countOfCheckpointWithName(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = checkpoints_.find(name);
  return it == checkpoints_.end() ? 0 : it->second.size();
}

std::vector<std::string> BRVCheckpointTracker::allCheckpointNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, list] : checkpoints_) names.push_back(name);
  return names;
}

// The copy is finished before the lock is released. It duplicates the map and its lists but shares
// the checkpoints, which keeps a snapshot for saving fairly cheap.
CheckpointMap BRVCheckpointTracker::checkpoints() const {
  std::lock_guard lock(mutex_);
  return checkpoints_;
}

// Clears the record and waits until the empty one has been written, so old checkpoints don't
// return at the next start. The inner scope matters: saving locks the same mutex again through
// checkpoints().
void BRVCheckpointTracker::resetAllCheckpoints() {
  {
    std::lock_guard lock(mutex_);
    checkpoints_.clear();
  }
  saveCheckpointsToDiskAsynchronously(false);
}

// The snapshot and the path are taken on the calling thread and only the write runs on the queue,
// so later changes don't leak into a save under way. Must not be called with the mutex held.
void BRVCheckpointTracker::saveCheckpointsToDiskAsynchronously(bool async) {
  const CheckpointMap copy = checkpoints();
  const auto path = checkpointsfilePath();
  if (path) {
    // The block captures its own copies and no pointer to the tracker, so it depends on nothing
    // that can change while it waits.
    saveQueue_->async([copy, path = *path] {
      // Written beside the archive and renamed into place: a reader never sees half a file.
      std::string error;
      if (!vl::plist::writeFile(path, encodeCheckpointArchive(copy), &error))
        vl::log::error("Unable to save checkpoints to disk. Error archiving data.");
    });
  }
  // On a serial queue an empty synchronous block returns after all earlier ones, which turns the
  // queued write into a blocking one.
  if (!async) saveQueue_->sync([] {});
}

// --- the product's tracker ------------------------------------------------------------------------------

std::string BRVVelmoraCheckpointTracker::webSiteAddress() {
  return linkAddress(Link::Website, *vl::pipeline::UserDefaults::standard()).toString().toStdString();
}

// Built once, on first use, and then shared by all calls. The translations and the web site
// address are those in force at that moment, so translators have to be installed before the first
// checkpoint is passed.
const BRVVelmoraCheckpointTracker::AchievementsInfo& BRVVelmoraCheckpointTracker::achievementsInfo() {
  static const AchievementsInfo info = [] {
    const std::string site = webSiteAddress();
    AchievementInfo peaks;
    peaks.name = BRVAchievementClippedPeaksFixed;
    peaks.description = "Number of fixed clipped peaks";
    peaks.promptPrefix = localized("Congratulations, you have repaired");
    peaks.promptSuffix = localized("clipped peaks.");
    peaks.shareDescriptionPrefix = localized("I just repaired");
    // The web site is a setting with no value by default; without one the sentence ends where
    // the address would stand, rather than on a colon followed by nothing ("too: .").
    peaks.shareDescriptionSuffix =
        site.empty() ? localized("clipped peaks in my music collection. You can make your music sound better too.")
                     : localized("clipped peaks in my music collection. You can make your music sound better too: ") +
                           site + ".";
    peaks.shareCaptionPrefix = "";
    peaks.shareCaptionSuffix = "clipped peaks repaired.";
    // Must match a key of the table in countForAchievement(); an unknown name makes the
    // achievement count 0 for good.
    peaks.method = "numberOfFixedClippedPeaks";
    // Must stay in ascending order: one reader takes the last level not above the count, another
    // stops at the first level above it.
    peaks.levels = {100000, 500000, 1000000, 5000000, 10000000};
    return AchievementsInfo{{peaks.name, peaks}};
  }();
  return info;
}

BRVVelmoraCheckpointTracker::BRVVelmoraCheckpointTracker(Environment environment)
    : BRVCheckpointTracker(std::move(environment)) {}

// Adds up one detail over the checkpoints recorded under BRVCheckpointFileAnalyzed, working on a
// copied list without the lock. Fractions are kept here and dropped by the callers after summing,
// so 0.6 and 0.6 count as 1, not 0.
double BRVVelmoraCheckpointTracker::sumOf(std::string_view key) const {
  double sum = 0;
  if (const auto list = allCheckpointsWithName(BRVCheckpointFileAnalyzed))
    for (const auto& checkpoint : *list)
      if (checkpoint->userInfo()) sum += numberOf(*checkpoint->userInfo(), key);
  return sum;
}

std::uint64_t BRVVelmoraCheckpointTracker::numberOfAnalyzedFiles() const {
  return countOfCheckpointWithName(BRVCheckpointFileAnalyzed);
}
std::uint64_t BRVVelmoraCheckpointTracker::numberOfFixedClippedPeaks() const {
  return truncatedCount(sumOf(BRVCheckpointNumberOfFixedClippedPeaksKey));
}
std::uint64_t BRVVelmoraCheckpointTracker::numberOfDecibelsAdjusted() const {
  return truncatedCount(sumOf(BRVCheckpointVolumeAdjustmentInDecibelsKey));
}
std::uint64_t BRVVelmoraCheckpointTracker::numberOfCentsPitchAdjusted() const {
  return truncatedCount(sumOf(BRVCheckpointPitchCorrectionInCentsKey));
}
std::uint64_t BRVVelmoraCheckpointTracker::numberOfFilesDynamicallyExpanded() const {
  // Counts checkpoints rather than adding values: any number other than 0 counts once, and a
  // missing key reads as 0 and doesn't count.
  std::uint64_t count = 0;
  if (const auto list = allCheckpointsWithName(BRVCheckpointFileAnalyzed))
    for (const auto& checkpoint : *list)
      if (checkpoint->userInfo() && numberOf(*checkpoint->userInfo(), BRVCheckpointExpansionAppliedKey) != 0) ++count;
  return count;
}

// Goes from the achievement to its method name and from there to a member function. An unknown
// achievement or method gives 0 instead of an error.
std::uint64_t BRVVelmoraCheckpointTracker::countForAchievement(std::string_view name) const {
  const auto& table = achievementsInfo();
  const auto it = table.find(name);
  if (it == table.end()) return 0;
  const std::string& method = it->second.method;
  static const std::map<std::string, std::uint64_t (BRVVelmoraCheckpointTracker::*)() const, std::less<>> counters = {
      {"numberOfAnalyzedFiles", &BRVVelmoraCheckpointTracker::numberOfAnalyzedFiles},
      {"numberOfFixedClippedPeaks", &BRVVelmoraCheckpointTracker::numberOfFixedClippedPeaks},
      {"numberOfDecibelsAdjusted", &BRVVelmoraCheckpointTracker::numberOfDecibelsAdjusted},
      {"numberOfCentsPitchAdjusted", &BRVVelmoraCheckpointTracker::numberOfCentsPitchAdjusted},
      {"numberOfFilesDynamicallyExpanded", &BRVVelmoraCheckpointTracker::numberOfFilesDynamicallyExpanded},
  };
  const auto counter = counters.find(method);
  return counter == counters.end() ? 0 : (this->*(counter->second))();
}

// Returns the highest level not above the current count, or 0 below the first: 750000 gives 500000
// and 99999 gives 0. The count is worked out afresh from the record on each call.
std::uint64_t BRVVelmoraCheckpointTracker::lastPassedAchievementLevelForAchievement(std::string_view name) const {
  const auto& table = achievementsInfo();
  const auto it = table.find(name);
  if (it == table.end()) return 0;
  const std::uint64_t count = countForAchievement(name);
  std::uint64_t passed = 0;
  for (const std::uint64_t level : it->second.levels)
    if (level <= count) passed = level;
  return passed;
}

// Plain English with ungrouped digits, one line per achievement; achievementsText() is the
// translated form.
std::string BRVVelmoraCheckpointTracker::checkpointSummary() const {
  const auto& table = achievementsInfo();
  if (table.empty()) return "No achievement info available";
  std::string summary;
  for (const auto& [name, info] : table)
    summary += info.description + ": " + std::to_string(countForAchievement(name)) + " (last achievement " +
               std::to_string(lastPassedAchievementLevelForAchievement(name)) + ")\n";
  return summary;
}

std::string BRVVelmoraCheckpointTracker::achievementsText() const {
  const auto& table = achievementsInfo();
  if (table.empty()) return localized("There are no achievements to earn yet.");
  const QLocale locale;
  auto number = [&locale](std::uint64_t n) { return locale.toString(qulonglong(n)); };
  QStringList paragraphs;
  for (const auto& [name, info] : table) {
    const std::uint64_t count = countForAchievement(name);
    const std::uint64_t reached = lastPassedAchievementLevelForAchievement(name);
    std::optional<std::uint64_t> next;
    // Finds the first level still ahead; it stays unset once the count has reached the last one.
    // At 750000 the level reached is 500000 and the next is 1000000, which selects the middle
    // sentence below.
    for (const std::uint64_t level : info.levels)
      if (level > count) {
        next = level;
        break;
      }
    const QString title = name == BRVAchievementClippedPeaksFixed
                              ? QCoreApplication::translate("Achievements", "Clipped peaks repaired")
                              : QString::fromStdString(info.description);
    // Both values go into a single arg() call, which replaces the markers in one pass, so a
    // percent sequence inside the title isn't taken for a marker.
    QString text = QStringLiteral("%1: %2").arg(title, number(count));
    if (reached == 0 && next)
      text += QStringLiteral("\n") + QCoreApplication::translate("Achievements", "The first milestone is at %1.").arg(number(*next));
    else if (next)
      text += QStringLiteral("\n") + QCoreApplication::translate("Achievements", "Milestone %1 reached; the next one is at %2.")
                                         .arg(number(reached), number(*next));
    else
      text += QStringLiteral("\n") + QCoreApplication::translate("Achievements", "Every milestone reached, up to %1.").arg(number(reached));
    paragraphs << text;
  }
  return paragraphs.join(QStringLiteral("\n\n")).toStdString();
}

// Notes the level of each achievement, lets the base class record and announce the checkpoint,
// then compares. With 99990 peaks recorded, a checkpoint bringing 20 more raises the count to
// 100010 and the level from 0 to 100000, which is announced.
CheckpointPtr BRVVelmoraCheckpointTracker::passCheckpointWithName(const std::string& name,
                                                                std::optional<CheckpointUserInfo> userInfo) {
  const auto& table = achievementsInfo();
  std::map<std::string, std::uint64_t, std::less<>> before;
  for (const auto& [achievement, info] : table) before[achievement] = lastPassedAchievementLevelForAchievement(achievement);
  CheckpointPtr checkpoint = BRVCheckpointTracker::passCheckpointWithName(name, std::move(userInfo));
  std::vector<BRVAchievementPassed> passed;
  for (const auto& [achievement, info] : table) {
    const std::uint64_t level = lastPassedAchievementLevelForAchievement(achievement);
    // Compares levels, not counts, so an increase within the same level stays quiet. A jump across
    // several levels is announced once, with the highest: from 400000 to 1200000 reports 1000000.
    if (level == before[achievement]) continue;
    BRVAchievementPassed p;
    p.name = info.name;
    p.currentLevel = countForAchievement(achievement);
    p.levelPassed = level;
    p.passingCheckpoint = checkpoint;
    p.congratulations = format(info.promptPrefix, level, info.promptSuffix);
    p.shareDescription = format(info.shareDescriptionPrefix, level, info.shareDescriptionSuffix);
    p.shareCaption = format(info.shareCaptionPrefix, level, info.shareCaptionSuffix);
    passed.push_back(std::move(p));
  }
  // Posted after the comparison is complete, so an observer that passes another checkpoint can't
  // disturb the loop above.
  for (auto& p : passed) vl::pipeline::NotificationCenter::defaultCenter().post(BRVVelmoraAchievementPassedNotification, p);
  return checkpoint;
}

}  // namespace vl::ui
