#pragma once

// Private helpers of the DJ-collection code: text and number forms of the collection files,
// Unicode decomposition, file URLs, dates, the XML file layer (pugixml) with atomic saving,
// the running-application list and the settings store.

#include <brvtag/dj/DJTypes.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vl::bundle {
class Bundle;
}

namespace brvtag::dj {

// The name and version in the main bundle's Info.plist (defaults where it has none).
HostInfo hostInfoFromMainBundle();
HostInfo hostInfoFromBundle(const vl::bundle::Bundle* bundle);

// ---- text and numbers ----------------------------------------------------------------------

// Unicode canonical decomposition (NFD) of UTF-8 text.
std::string decomposed(std::string_view utf8);

// The decoded path of a "file:" URL text ("file://localhost/a%20b" -> "/a b"); none when the
// text is not a valid file URL or its path is empty.
std::optional<std::string> pathFromFileURL(std::string_view url);
// "file://" + the path percent-encoded (unreserved characters and "/" stay as they are).
std::string fileURLFromPath(std::string_view path);

// Leading-number reading in the manner of the platform's text-to-number conversions: leading
// white space is skipped, the longest valid prefix is read, no number reads as 0. Integers
// outside the range clamp to it.
double readDouble(std::string_view text);
std::int32_t readInt32(std::string_view text);
std::int64_t readInt64(std::string_view text);
// Whether the text starts (after white space) with an integer.
bool scansAsInteger(std::string_view text, std::int64_t* value = nullptr);

// Seconds rounded to whole microseconds, halves away from zero: positions that round alike are
// the same position in a collection file.
inline double microseconds(double seconds) { return std::round(seconds * 1000000.0); }

// Bounds a beat list read from a collection file: ten hours at 300 BPM is 180,000 beats.
inline constexpr std::size_t kMaxBeats = 1000000;

// Shortest decimal text that reads back as the same double ("3", "12.5", "0.1").
std::string formatDouble(double value);
// "%.6lf"
std::string formatFixed6(double value);

// ---- dates -----------------------------------------------------------------------------------

// "yyyy-MM-dd HH:mm:ssZ" in local time, the zone as a signed four-digit offset.
std::string formatLocalDateTime(Date date);
// The file's modification time (nanosecond precision); none when it cannot be read.
std::optional<Date> fileModificationTime(const std::filesystem::path& path, std::string* error = nullptr);

// ---- XML files -------------------------------------------------------------------------------

struct XmlLoadResult {
  bool ok = false;
  bool opened = false;  // the file could be read at all
  std::string error;    // parser's error text with its offset
  bool byteOrderMark = false;  // the file began with one; a rewrite keeps it
};

// Reads a collection file into a document. External entities and document-type declarations are
// never processed (pugixml reads a DOCTYPE as opaque text), and the file size is bounded.
XmlLoadResult loadXmlFile(const std::filesystem::path& path, pugi::xml_document& doc,
                          pugi::xml_encoding* encoding = nullptr);
XmlLoadResult loadXmlBuffer(const void* data, std::size_t size, pugi::xml_document& doc,
                            pugi::xml_encoding* encoding = nullptr);

// Serialises the document indented for reading.
std::string serialiseXml(const pugi::xml_document& doc, pugi::xml_encoding encoding = pugi::encoding_utf8,
                         bool byteOrderMark = false);

// Writes the bytes to a new file in the target's folder and renames it over the target, so the
// target is either the old file or the complete new one. A symbolic link as target is followed
// (its destination file is replaced). The replaced file's permission bits are kept.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string* error);

// Case-insensitive element name test.
bool nameIs(const pugi::xml_node& node, const char* name);

// The child nodes of an element (elements, text, comments, processing instructions) as XML text,
// and their copies appended to another element. A cue point keeps its element's children this way:
// a rewritten cue then holds everything it was read with (a grid marker's GRID, whatever a newer
// version of the DJ program adds) for the price of a string, and none for the usual childless cue.
std::string childrenAsXml(const pugi::xml_node& element);
void appendChildrenFromXml(pugi::xml_node element, const std::string& xml);

// ---- running applications ---------------------------------------------------------------------

struct RunningApplication {
  int pid = 0;
  std::string executableName;  // basename of the program (Windows-style paths too)
  std::string bundleIdentifier;  // known applications only; empty otherwise
};
using ProcessListProvider = std::function<std::vector<RunningApplication>()>;

// The processes of this machine from /proc, with the bundle identifiers of the DJ programs this
// library knows filled in.
std::vector<RunningApplication> runningApplications();
// The bundle identifier a program name stands for ("Traktor.exe" -> the Traktor identifier).
std::string bundleIdentifierForExecutable(std::string_view executableName);
// Tests replace the process list; an empty function restores the real one.
void setProcessListProvider(ProcessListProvider provider);
bool isApplicationRunning(std::string_view bundleIdentifier);

// ---- settings -----------------------------------------------------------------------------------

// The per-user settings keys of the collections ("RekordboxFileUserSetLocationURL", ...).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<std::string> value(const std::string& key) = 0;
  virtual void setValue(const std::string& key, const std::optional<std::string>& value) = 0;
  virtual void sync() {}
};
SettingsStore& settings();
// Replaces the store (tests use an in-memory one); none restores the default QSettings store.
void setSettingsStore(std::shared_ptr<SettingsStore> store);
std::shared_ptr<SettingsStore> makeMemorySettingsStore();

// ---- collection files ----------------------------------------------------------------------------

// A stored location: a file URL or an absolute path. Relative paths are refused.
std::optional<std::filesystem::path> storedLocation(const char* key);
// Stores the path as a file URL, or removes the key for none.
void storeFileLocation(const char* key, const std::optional<std::filesystem::path>& url);
// Stores a granted folder as a file URL (an absolute path only; anything else removes the key).
void storeFolderLocation(const char* key, const std::optional<std::filesystem::path>& folder);

// Writes a collection file over `url` unless the file the collection was read from has been
// rewritten since (its program's changes would be lost). False with the reason in `error`.
bool writeCollectionFile(const std::optional<std::filesystem::path>& url,
                         const std::optional<std::filesystem::path>& openedURL,
                         const std::optional<Date>& openedModificationDate, std::string_view bytes,
                         std::string* error);
// Whether the collection at `current` is not the one read: another file, or the same file
// changed. `modificationDate` is asked only when the paths match.
bool collectionNeedsReloading(const std::optional<std::filesystem::path>& openedURL,
                              const std::optional<std::filesystem::path>& current,
                              const std::optional<Date>& openedModificationDate,
                              const std::function<std::optional<Date>()>& modificationDate);
// Fills the error record (when asked for) with a fresh error.
void setError(Error* error, long code, std::string description, std::string underlying);

// Replaces a collection's tracks (none: the collection has no track list) and their lookup by
// decomposed path, where a later track with the same path wins. The caller holds its lock.
template <class Track, class Database>
void installTracks(std::vector<std::shared_ptr<Track>>& current,
                   std::unordered_map<std::string, std::shared_ptr<Track>>& byPath, bool& hasTracks,
                   std::optional<std::vector<std::shared_ptr<Track>>> tracks, Database* database) {
  for (auto& t : current) t->setDatabase(nullptr);
  byPath.clear();
  hasTracks = tracks.has_value();
  current = tracks ? std::move(*tracks) : std::vector<std::shared_ptr<Track>>{};
  byPath.reserve(current.size());
  for (auto& t : current) {
    t->setDatabase(database);
    if (!t->decomposedStringWithCanonicalMapping().empty()) byPath[t->decomposedStringWithCanonicalMapping()] = t;
  }
}

// The track of the audio file at the path, by its decomposed form.
template <class Track>
std::shared_ptr<Track> trackAtPath(const std::unordered_map<std::string, std::shared_ptr<Track>>& byPath,
                                   bool hasTracks, const std::string& path) {
  if (path.empty() || !hasTracks) return nullptr;
  const auto it = byPath.find(decomposed(path));
  return it == byPath.end() ? nullptr : it->second;
}

// ---- folders -------------------------------------------------------------------------------------

std::filesystem::path documentsFolder();
// The environment marks a sandboxed process with "APP_SANDBOX_CONTAINER_ID".
bool isSandboxed();


// The log line "<operation> ..." helpers.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace brvtag::dj
