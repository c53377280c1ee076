#pragma once

#include <brvtag/dj/DJTypes.h>

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The rekordbox collection file ("rekordbox.xml"): its tracks, their cue marks and the playlist
// tree, read from and written back into the user's own file. Every element and attribute this
// code does not own is written back as it was read.
namespace brvtag::dj {

VL_EXPORT extern const char* const BRVRekordboxFileFolderSandboxedBookmarkDataKey;
VL_EXPORT extern const char* const BRVRekordboxDatabaseFileUserSetLocationURL;
VL_EXPORT extern const char* const BRVRekordboxCuepointsPlaylistName;

class BRVRekordboxDatabase;

// One POSITION_MARK of a collection track: a hot cue, memory cue or loop. A value: the track
// keeps its own cue points and writes their elements when it is rewritten.
class VL_EXPORT BRVRekordboxCuePoint {
 public:
  BRVRekordboxCuePoint() = default;
  // The maker's cue point as a rekordbox cue: name, start = time, end 0, type 0, num = index.
  static BRVRekordboxCuePoint rekordboxCueWithCuePoint(const CuePoint& cuePoint, std::int64_t index);
  // None for no element, another element name, or a mark without Start.
  static std::optional<BRVRekordboxCuePoint> initWithXMLElement(const pugi::xml_node& element);

  const std::string& name() const { return name_; }
  std::int64_t type() const { return type_; }
  double start() const { return start_; }
  double end() const { return end_; }
  std::int64_t num() const { return num_; }
  void setName(std::string name) { name_ = std::move(name); }
  void setType(std::int64_t type) { type_ = type; }
  void setStart(double start) { start_ = start; }
  void setEnd(double end) { end_ = end; }
  void setNum(std::int64_t num) { num_ = num; }
  std::optional<std::string> typeName() const;

  // Rewrites the element's Name, End, Start, Type and Num (Name only with a name, End only for
  // a loop) in that order; the element's other attributes (colours and the like) follow in
  // their own order.
  void updateXMLElement(pugi::xml_node element) const;
  // Appends this cue's POSITION_MARK to the parent and returns it.
  pugi::xml_node appendXMLElement(pugi::xml_node parent) const;

  bool isEqualToRekordboxCuePoint(const BRVRekordboxCuePoint& other) const;
  bool operator==(const BRVRekordboxCuePoint& other) const { return isEqualToRekordboxCuePoint(other); }
  std::size_t hash() const;
  std::string description() const;

 private:
  std::string name_;
  std::int64_t type_ = 0;
  double start_ = 0.0;
  double end_ = 0.0;
  std::int64_t num_ = 0;
  bool readFromElement_ = false;
  // Attributes of the element this cue was read from that the system does not own, and the
  // element's children as XML text: a rewritten mark holds all it was read with.
  std::vector<std::pair<std::string, std::string>> otherAttributes_;
  std::string children_;
};

// A playlist NODE (Type "1").
class VL_EXPORT BRVRekordboxPlaylist {
 public:
  explicit BRVRekordboxPlaylist(std::string name);  // rekordboxPlaylistWithName
  static std::shared_ptr<BRVRekordboxPlaylist> initWithXMLElement(const pugi::xml_node& element);

  // Builds the element under the parent when it has none; then brings it up to date.
  pugi::xml_node xmlElement(pugi::xml_node parentForNewElement = {});
  void updateXMLElement();
  bool addTrackAsId(std::int32_t trackId);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::optional<std::set<std::int32_t>>& tracksAsId() const { return tracksAsId_; }
  const std::optional<std::set<std::string>>& tracksAsLocation() const { return tracksAsLocation_; }
  bool isDirty() const { return dirty_; }
  pugi::xml_node element() const { return element_; }

 private:
  bool dirty_ = false;
  pugi::xml_node element_;
  std::string name_;
  std::optional<std::set<std::int32_t>> tracksAsId_;
  std::optional<std::set<std::string>> tracksAsLocation_;
};

// A folder NODE (Type "0").
class VL_EXPORT BRVRekordboxPlaylistFolder {
 public:
  explicit BRVRekordboxPlaylistFolder(std::string name);  // rekordboxPlaylistFolderWithName
  static std::shared_ptr<BRVRekordboxPlaylistFolder> initWithXMLElement(const pugi::xml_node& element);

  pugi::xml_node xmlElement(pugi::xml_node parentForNewElement = {});
  void updateXMLElement();
  std::shared_ptr<BRVRekordboxPlaylist> getPlaylist(const std::string& name, bool createIfNotExist);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::vector<std::shared_ptr<BRVRekordboxPlaylist>>& playlists() const { return playlists_; }
  const std::vector<std::shared_ptr<BRVRekordboxPlaylistFolder>>& folders() const { return folders_; }
  pugi::xml_node element() const { return element_; }

 private:
  static std::shared_ptr<BRVRekordboxPlaylistFolder> fromElement(const pugi::xml_node& element, int depth);
  void setCount();
  bool newElement_ = false;
  pugi::xml_node element_;
  std::string name_;
  std::vector<std::shared_ptr<BRVRekordboxPlaylist>> playlists_;
  std::vector<std::shared_ptr<BRVRekordboxPlaylistFolder>> folders_;
};

// One COLLECTION/TRACK element.
class VL_EXPORT BRVRekordboxTrack {
 public:
  // A new track: no cues, and a bare "TRACK" element in a document of its own.
  static std::shared_ptr<BRVRekordboxTrack> init();
  // None for no element. The document is kept alive as long as the track.
  static std::shared_ptr<BRVRekordboxTrack> initWithXMLElement(const pugi::xml_node& element,
                                                              std::shared_ptr<pugi::xml_document> owner = {});

  // Brings the element up to date first.
  pugi::xml_node xmlElement();
  void updateXMLElement();

  std::int64_t trackId() const { return trackId_; }
  const std::string& path() const { return path_; }
  const std::string& decomposedStringWithCanonicalMapping() const { return decomposed_; }
  std::string filename() const;
  std::vector<BRVRekordboxCuePoint> cues() const { return internalCues_; }
  std::optional<std::vector<double>> beatTimes() const;

  void insertObjectInCuesAtIndex(const BRVRekordboxCuePoint& cue, std::size_t index);
  void removeObjectFromCuesAtIndex(std::size_t index);
  void addCuesObject(const BRVRekordboxCuePoint& cue);
  void removeCuesObject(const BRVRekordboxCuePoint& cue);
  void removeAllCues(bool removeHotCues, bool removeMemoryCues);

  bool forceDummyCuePoint() const { return forceDummyCuePoint_; }
  void setForceDummyCuePoint(bool value);
  bool xmlNeedsUpdate() const { return xmlNeedsUpdate_; }

  BRVRekordboxDatabase* database() const { return database_; }
  void setDatabase(BRVRekordboxDatabase* database) { database_ = database; }
  std::string description() const;

 private:
  std::string decomposed_;
  bool xmlNeedsUpdate_ = false;
  bool forceDummyCuePoint_ = false;
  pugi::xml_node element_;
  std::shared_ptr<pugi::xml_document> owner_;
  std::int64_t trackId_ = 0;
  std::string path_;
  BRVRekordboxDatabase* database_ = nullptr;
  std::vector<BRVRekordboxCuePoint> internalCues_;
};

// The collection. The class takes a lock of its own (`mutex`) around its state, so the tag
// object's lookups from other threads never see a collection that a batch is changing.
class VL_EXPORT BRVRekordboxDatabase {
 public:
  using FileLocator = std::function<std::optional<std::filesystem::path>()>;

  static BRVRekordboxDatabase& sharedDatabase();
  static bool canExportToRekordbox(Error* error);

  // File location (paths stand for the platform's file URLs).
  static std::optional<std::filesystem::path> rekordboxDatabaseFileURL();
  static std::optional<std::filesystem::path> rekordboxDatabaseURL();
  static std::optional<std::filesystem::path> pathToMostLikelyActiveRekordboxCollectionFile();
  static void setUserRekordboxDatabaseFileURL(const std::optional<std::filesystem::path>& url);
  static std::optional<std::filesystem::path> rekordboxBookmarkURL();
  static void setRekordboxDatabasePermissionsFolder(const std::optional<std::filesystem::path>& folder);
  static bool hasPermissionForRekordboxFolder();
  static bool rekordboxDatabaseFileExists();
  static std::optional<std::filesystem::path> rekordboxDBPathInPermittedFolder(const std::filesystem::path& folder);

  // initWithRekordboxDatabaseFileAtURL: loads the file at once. The locator answers the file to
  // reload from and save to (the class's `rekordboxDatabaseFileURL` by default).
  explicit BRVRekordboxDatabase(std::optional<std::filesystem::path> url, FileLocator locator = {});
  ~BRVRekordboxDatabase();
  BRVRekordboxDatabase(const BRVRekordboxDatabase&) = delete;
  BRVRekordboxDatabase& operator=(const BRVRekordboxDatabase&) = delete;

  bool loadRekordboxDatabaseFromFileAtURL(const std::optional<std::filesystem::path>& url, Error* error);
  bool reload(Error* error);
  bool save(Error* error);
  void updateXMLDocument();
  std::shared_ptr<BRVRekordboxTrack> trackForSongFileAtURL(const std::string& path);
  std::shared_ptr<BRVRekordboxPlaylistFolder> getRootPlaylistFolder(bool create);
  void setTracks(std::optional<std::vector<std::shared_ptr<BRVRekordboxTrack>>> tracks);
  std::optional<Date> fileModificationDate();
  bool needsReloading();

  bool isRekordboxDBLoaded() const { return rekordboxDBLoaded_; }
  const std::vector<std::shared_ptr<BRVRekordboxTrack>>& tracks() const { return tracks_; }
  std::shared_ptr<BRVRekordboxPlaylistFolder> playlist() const { return playlist_; }
  std::shared_ptr<pugi::xml_document> xmlDocument() const { return xmlDocument_; }
  const std::optional<std::filesystem::path>& openedURL() const { return openedURL_; }
  const std::optional<Date>& openedModificationDate() const { return openedModificationDate_; }
  std::optional<std::filesystem::path> currentFileURL() const;

  std::recursive_mutex& mutex() const { return mutex_; }

 private:
  mutable std::recursive_mutex mutex_;
  FileLocator locator_;
  bool rekordboxDBLoaded_ = false;
  std::vector<std::shared_ptr<BRVRekordboxTrack>> tracks_;
  bool hasTracks_ = false;
  std::shared_ptr<BRVRekordboxPlaylistFolder> playlist_;
  std::shared_ptr<pugi::xml_document> xmlDocument_;
  bool byteOrderMark_ = false;
  std::optional<std::filesystem::path> openedURL_;
  std::optional<Date> openedModificationDate_;
  std::unordered_map<std::string, std::shared_ptr<BRVRekordboxTrack>> tracksByPathCache_;
};

}  // namespace brvtag::dj
