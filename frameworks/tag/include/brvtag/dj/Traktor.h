#pragma once

#include <brvtag/dj/DJTypes.h>

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The Traktor collection file ("collection.nml"): its entries, their cue points and the top-level
// playlists. Everything this code does not own is written back as it was read, and the file is
// never written while Traktor runs.
namespace brvtag::dj {

VL_EXPORT extern const char* const BRVTraktorFileUserSetLocationURL;           // "TraktorFileUserSetLocationURL"
VL_EXPORT extern const char* const BRVTraktorFileFolderSandboxedBookmarkDataKey;  // "TraktorFileFolderSandboxedBookmarkDataKey"
VL_EXPORT extern const char* const BRVTraktorBundleIdentifier;                 // "com.native-instruments.Traktor"

class BRVTraktorDatabase;

// One CUE_V2 of an entry. A value: the track keeps its own cue points and writes their elements
// when it is rewritten.
class VL_EXPORT BRVTraktorCuePoint {
 public:
  BRVTraktorCuePoint() = default;
  // The maker's cue point: name, start = time, length 0, type 0, index as given.
  static BRVTraktorCuePoint traktorCueWithCuePoint(const CuePoint& cuePoint, std::int64_t index);
  // None for no element or another element name.
  static std::optional<BRVTraktorCuePoint> initWithXMLElement(const pugi::xml_node& element);

  const std::optional<std::string>& name() const { return name_; }
  std::int64_t type() const { return type_; }
  double startTime() const { return startTime_; }
  double length() const { return length_; }
  double endTime() const { return startTime_ + length_; }
  // The hot-cue slot; -1 for a grid marker whatever is stored.
  std::int64_t index() const { return type_ == 4 ? -1 : index_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }
  void setType(std::int64_t type) { type_ = type; }
  void setStartTime(double t) { startTime_ = t; }
  void setLength(double l) { length_ = l; }
  void setIndex(std::int64_t i) { index_ = i; }
  std::optional<std::string> typeName() const;

  // Sets the element's existing NAME, TYPE, START, LEN and HOTCUE; creates no attribute.
  void updateXMLElement(pugi::xml_node element) const;
  pugi::xml_node appendXMLElement(pugi::xml_node parent) const;

  bool isEqualToTraktorCuePoint(const BRVTraktorCuePoint& other) const;
  bool operator==(const BRVTraktorCuePoint& other) const { return isEqualToTraktorCuePoint(other); }
  std::size_t hash() const;
  std::string description() const;

 private:
  std::optional<std::string> name_;
  std::int64_t type_ = 0;
  double startTime_ = 0.0;
  double length_ = 0.0;
  std::int64_t index_ = 0;
  bool readFromElement_ = false;
  // Every attribute of the element the cue was read from, in order, and its children (a grid
  // marker's GRID, anything else) as XML text: a rewritten element holds all it was read with.
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::string children_;
};

// One COLLECTION/ENTRY.
class VL_EXPORT BRVTraktorTrack {
 public:
  static std::shared_ptr<BRVTraktorTrack> initWithXMLElement(const pugi::xml_node& element,
                                                            std::shared_ptr<pugi::xml_document> owner = {});

  pugi::xml_node xmlElement();
  void updateXMLElement();

  const std::string& uniqueID() const { return uniqueID_; }
  const std::optional<std::string>& path() const { return path_; }
  const std::string& decomposedStringWithCanonicalMapping() const { return decomposed_; }
  std::string filename() const;
  std::vector<BRVTraktorCuePoint> cues() const { return internalCues_; }
  const std::vector<BRVTraktorCuePoint>& internalCues() const { return internalCues_; }
  std::optional<Date> modificationDate() const;
  std::optional<std::vector<double>> beatTimes() const;

  void insertObjectInCuesAtIndex(const BRVTraktorCuePoint& cue, std::size_t index);
  void removeObjectFromCuesAtIndex(std::size_t index);
  void addCuesObject(const BRVTraktorCuePoint& cue);
  void removeCuesObject(const BRVTraktorCuePoint& cue);
  void removeAllCues();
  bool isDirty() const { return dirty_; }

  BRVTraktorDatabase* database() const { return database_; }
  void setDatabase(BRVTraktorDatabase* database) { database_ = database; }
  std::string description() const;

  // The start-up volume's name: the label of the file system mounted at "/", read once.
  static std::optional<std::string> bootVolumeName();
  // Tests fix the name; none returns to the system's.
  static void setBootVolumeNameOverride(std::optional<std::string> name);

 private:
  pugi::xml_node element_;
  std::shared_ptr<pugi::xml_document> owner_;
  std::string uniqueID_;
  std::optional<std::string> path_;
  std::string decomposed_;
  BRVTraktorDatabase* database_ = nullptr;
  std::vector<BRVTraktorCuePoint> internalCues_;
  bool dirty_ = false;
};

class VL_EXPORT BRVTraktorPlaylist {
 public:
  BRVTraktorPlaylist(std::string name, std::optional<std::vector<std::shared_ptr<BRVTraktorTrack>>> tracks)
      : name_(std::move(name)), tracks_(std::move(tracks)) {}
  static std::shared_ptr<BRVTraktorPlaylist> initWithXMLElement(
      const pugi::xml_node& element, const std::unordered_map<std::string, std::shared_ptr<BRVTraktorTrack>>& trackMap);
  const std::string& name() const { return name_; }
  const std::optional<std::vector<std::shared_ptr<BRVTraktorTrack>>>& tracks() const { return tracks_; }

 private:
  std::string name_;
  std::optional<std::vector<std::shared_ptr<BRVTraktorTrack>>> tracks_;
};

class VL_EXPORT BRVTraktorDatabase {
 public:
  using FileLocator = std::function<std::optional<std::filesystem::path>()>;

  static BRVTraktorDatabase& sharedDatabase();
  // False with error 1000 while Traktor runs.
  static bool canExportToTraktor(Error* error);

  static std::optional<std::filesystem::path> traktorDatabaseFileURL();
  static std::optional<std::filesystem::path> traktorDatabaseURL();
  static void setUserTraktorDatabaseFileURL(const std::optional<std::filesystem::path>& url);
  static std::optional<std::filesystem::path> pathToMostLikelyActiveTraktorCollectionFile();
  // The search of the active collection below a base folder (the Documents folder's
  // "Native Instruments" folder, or a granted folder).
  static std::optional<std::filesystem::path> activeCollectionFileBelow(const std::filesystem::path& base);
  static std::optional<std::filesystem::path> traktorDBPathInPermittedFolder(const std::filesystem::path& folder);
  static std::optional<std::filesystem::path> traktorBookmarkURL();
  static void setTraktorDatabasePermissionsFolder(const std::optional<std::filesystem::path>& folder);
  static bool hasPermissionForTraktorFolder();
  static bool traktorDatabaseFileExists();

  explicit BRVTraktorDatabase(std::optional<std::filesystem::path> url, FileLocator locator = {});
  ~BRVTraktorDatabase();
  BRVTraktorDatabase(const BRVTraktorDatabase&) = delete;
  BRVTraktorDatabase& operator=(const BRVTraktorDatabase&) = delete;

  bool loadTraktorDatabaseFromFileAtURL(const std::optional<std::filesystem::path>& url, Error* error);
  bool save(Error* error);
  bool reload(Error* error);
  std::shared_ptr<BRVTraktorTrack> trackForSongFileAtURL(const std::string& path);
  void setTracks(std::optional<std::vector<std::shared_ptr<BRVTraktorTrack>>> tracks);
  std::optional<Date> fileModificationDate();
  bool needsReloading();

  bool isTraktorDBLoaded() const { return traktorDBLoaded_; }
  const std::vector<std::shared_ptr<BRVTraktorTrack>>& tracks() const { return tracks_; }
  const std::vector<std::shared_ptr<BRVTraktorPlaylist>>& playlists() const { return playlists_; }
  std::shared_ptr<pugi::xml_document> xmlDocument() const { return xmlDocument_; }
  const std::optional<std::filesystem::path>& openedURL() const { return openedURL_; }
  const std::optional<Date>& openedModificationDate() const { return openedModificationDate_; }

  std::recursive_mutex& mutex() const { return mutex_; }

 private:
  mutable std::recursive_mutex mutex_;
  FileLocator locator_;
  bool traktorDBLoaded_ = false;
  std::vector<std::shared_ptr<BRVTraktorTrack>> tracks_;
  bool hasTracks_ = false;
  std::vector<std::shared_ptr<BRVTraktorPlaylist>> playlists_;
  std::shared_ptr<pugi::xml_document> xmlDocument_;
  pugi::xml_encoding encoding_ = pugi::encoding_utf8;
  bool byteOrderMark_ = false;
  std::optional<std::filesystem::path> openedURL_;
  std::optional<Date> openedModificationDate_;
  std::unordered_map<std::string, std::shared_ptr<BRVTraktorTrack>> tracksByPathCache_;
};

}  // namespace brvtag::dj
