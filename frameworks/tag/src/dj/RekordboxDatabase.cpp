// The rekordbox collection file: location, loading, lookup and saving.
#include <brvtag/dj/Rekordbox.h>

#include "DJSupport.h"

namespace brvtag::dj {

namespace fs = std::filesystem;

const char* const BRVRekordboxFileFolderSandboxedBookmarkDataKey = "RekordboxFileFolderSandboxedBookmarkDataKey";
const char* const BRVRekordboxDatabaseFileUserSetLocationURL = "RekordboxFileUserSetLocationURL";
const char* const BRVRekordboxCuepointsPlaylistName = "BRV Cue Points";

namespace {

constexpr const char* kDefaultFileName = "rekordbox.xml";

}  // namespace

// ---- class operations ------------------------------------------------------------------------

BRVRekordboxDatabase& BRVRekordboxDatabase::sharedDatabase() {
  // Never destroyed: the export queue's thread may still use it while the process exits.
  static BRVRekordboxDatabase* shared = new BRVRekordboxDatabase(rekordboxDatabaseFileURL());
  // The file is parsed on the first call only. A later change of the stored location is noticed
  // through locator_, which reload(), save() and needsReloading() ask again each time.
  return *shared;
}

// save() uses this as its gate. It lets every export through and leaves the Error untouched.
bool BRVRekordboxDatabase::canExportToRekordbox(Error*) { return true; }

// Outside a sandbox the user's file or the default one is used directly. Inside one, only the
// granted folder is searched, so without such a folder there is no location at all.
std::optional<fs::path> BRVRekordboxDatabase::rekordboxDatabaseFileURL() {
  if (!isSandboxed()) return rekordboxDatabaseURL();
  const auto folder = rekordboxBookmarkURL();
  if (!folder) return std::nullopt;
  // The granted folder is a plain path: there is no security scope to start (nor its failure,
  // "Error accessing security scoped URL for Rekordbox collection.") on this platform.
  return rekordboxDBPathInPermittedFolder(*folder);
}

// A location the user has set wins over the guess in the documents folder.
std::optional<fs::path> BRVRekordboxDatabase::rekordboxDatabaseURL() {
  if (auto url = storedLocation(BRVRekordboxDatabaseFileUserSetLocationURL)) return url;
  return pathToMostLikelyActiveRekordboxCollectionFile();
}

std::optional<fs::path> BRVRekordboxDatabase::pathToMostLikelyActiveRekordboxCollectionFile() {
  const fs::path candidate = documentsFolder() / kDefaultFileName;
  std::error_code ec;
  // The error_code overload keeps exists() from throwing, so a path that cannot be examined counts
  // as absent.
  if (fs::exists(candidate, ec)) return candidate;
  return std::nullopt;
}

void BRVRekordboxDatabase::setUserRekordboxDatabaseFileURL(const std::optional<fs::path>& url) {
  storeFileLocation(BRVRekordboxDatabaseFileUserSetLocationURL, url);
}

std::optional<fs::path> BRVRekordboxDatabase::rekordboxBookmarkURL() {
  // A granted folder is kept as its absolute path (there are no security-scoped bookmarks here).
  return storedLocation(BRVRekordboxFileFolderSandboxedBookmarkDataKey);
}

void BRVRekordboxDatabase::setRekordboxDatabasePermissionsFolder(const std::optional<fs::path>& folder) {
  storeFolderLocation(BRVRekordboxFileFolderSandboxedBookmarkDataKey, folder);
}

// Tests only that a folder has been stored. rekordboxDatabaseFileExists() goes further and looks
// for the file in it.
bool BRVRekordboxDatabase::hasPermissionForRekordboxFolder() {
  return settings().value(BRVRekordboxFileFolderSandboxedBookmarkDataKey).has_value();
}

bool BRVRekordboxDatabase::rekordboxDatabaseFileExists() {
  const auto folder = rekordboxBookmarkURL();
  return folder && rekordboxDBPathInPermittedFolder(*folder).has_value();
}

// Only the file name of the user's location is used, never its directory: with "/a/my.xml" stored
// and "/b" granted, the candidate is "/b/my.xml". Without a stored location the name is
// rekordbox.xml.
std::optional<fs::path> BRVRekordboxDatabase::rekordboxDBPathInPermittedFolder(const fs::path& folder) {
  std::string name = kDefaultFileName;
  if (const auto user = storedLocation(BRVRekordboxDatabaseFileUserSetLocationURL))
    if (!user->filename().empty()) name = user->filename().string();
  const fs::path candidate = folder / name;
  std::error_code ec;
  if (fs::exists(candidate, ec)) return candidate;
  return std::nullopt;
}

// ---- instance ----------------------------------------------------------------------------------

BRVRekordboxDatabase::BRVRekordboxDatabase(std::optional<fs::path> url, FileLocator locator)
    : locator_(locator ? std::move(locator) : FileLocator(&BRVRekordboxDatabase::rekordboxDatabaseFileURL)) {
  // No cloud storage to make local on this platform: the file is read where it is.
  if (!url) return;
  Error error;
  // A failed load does not throw. The object stays usable, but with rekordboxDBLoaded_ false
  // save() refuses to write until a reload() succeeds.
  rekordboxDBLoaded_ = loadRekordboxDatabaseFromFileAtURL(url, &error);
  if (!rekordboxDBLoaded_ && error.code != 0)
    logLine("Unable to open Rekordbox database at %s: %s", url->c_str(), error.text().c_str());
}

// Passes the old tracks through installTracks() with this object as owner, as every other
// replacement of the list does, instead of leaving them to the member destructors.
BRVRekordboxDatabase::~BRVRekordboxDatabase() { setTracks(std::nullopt); }

// Asked afresh on each call, so the answer can differ from openedURL_, the file the current
// contents came from.
std::optional<fs::path> BRVRekordboxDatabase::currentFileURL() const { return locator_(); }

// Everything is parsed into locals first and swapped in under the lock at the end, so a failed
// load leaves the previous document, tracks and playlists in place. A null url returns false
// without filling in the error.
bool BRVRekordboxDatabase::loadRekordboxDatabaseFromFileAtURL(const std::optional<fs::path>& url, Error* error) {
  if (!url) return false;
  // The document is shared because pugixml nodes are bare handles into it. Each track takes a
  // share, so a track still held by a caller keeps its nodes valid after a reload has replaced
  // xmlDocument_.
  auto doc = std::make_shared<pugi::xml_document>();
  const XmlLoadResult loaded = loadXmlFile(*url, *doc);
  // A file that is not a rekordbox collection is refused like a malformed one: saving it later
  // would stamp another program's file.
  const bool isCollection = loaded.ok && std::string_view(doc->document_element().name()) == "DJ_PLAYLISTS";
  if (!isCollection) {
    setError(error, Error::RekordboxParse, {}, loaded.ok ? "the root element is not DJ_PLAYLISTS" : loaded.error);
    return false;
  }
  const pugi::xml_node root = doc->document_element();
  std::vector<std::shared_ptr<BRVRekordboxTrack>> tracks;
  // Tracks from all COLLECTION elements end up in one list, in document order.
  for (const pugi::xml_node& collection : root.children("COLLECTION"))
    for (const pugi::xml_node& element : collection.children("TRACK"))
      if (auto track = BRVRekordboxTrack::initWithXMLElement(element, doc)) tracks.push_back(std::move(track));
  std::shared_ptr<BRVRekordboxPlaylistFolder> folder;
  for (const pugi::xml_node& playlists : root.children("PLAYLISTS"))
    if (const pugi::xml_node node = playlists.child("NODE")) {
      // Only the first NODE found is considered. If it is not a folder, the result is null and the
      // search still ends.
      folder = BRVRekordboxPlaylistFolder::initWithXMLElement(node);
      break;
    }

  // reload() already holds mutex_ when it calls this, and setTracks() below locks it once more, so
  // mutex_ has to be a recursive mutex.
  std::lock_guard lock(mutex_);
  playlist_ = std::move(folder);
  setTracks(std::move(tracks));
  xmlDocument_ = std::move(doc);
  // Remembered so that save() writes the file with the same byte order mark setting it was read
  // with.
  byteOrderMark_ = loaded.byteOrderMark;
  openedURL_ = *url;
  openedModificationDate_ = fileModificationDate();
  return true;
}

// Rebuilds all objects from the file, so edits that were not saved are dropped. Without a location
// nothing changes, not even rekordboxDBLoaded_. After a failed parse the old objects remain, but
// the cleared flag blocks save().
bool BRVRekordboxDatabase::reload(Error* error) {
  std::lock_guard lock(mutex_);
  const auto url = locator_();
  if (!url) return false;
  rekordboxDBLoaded_ = loadRekordboxDatabaseFromFileAtURL(url, error);
  return rekordboxDBLoaded_;
}

void BRVRekordboxDatabase::updateXMLDocument() {
  std::lock_guard lock(mutex_);
  if (!xmlDocument_) return;
  pugi::xml_node decl = xmlDocument_->first_child();
  // An XML declaration must come before everything else in the document, hence prepend rather than
  // append.
  if (decl.type() != pugi::node_declaration) decl = xmlDocument_->prepend_child(pugi::node_declaration);
  decl.set_name("xml");
  // Existing attributes are overwritten where they stand and missing ones go to the end, so the
  // others keep their order.
  auto set = [](pugi::xml_node n, const char* name, const char* value) {
    pugi::xml_attribute a = n.attribute(name);
    if (!a) a = n.append_attribute(name);
    a.set_value(value);
  };
  set(decl, "version", "1.0");
  set(decl, "encoding", "UTF-8");
  set(decl, "standalone", "yes");
  pugi::xml_node root = xmlDocument_->document_element();
  const HostInfo host = hostInfo();
  set(root, "CreatedByApp", host.bundleName.c_str());
  set(root, "CreatedByVersion", host.bundleVersion.c_str());
  set(root, "CreationPlatform", "Mac");
  set(root, "ModificationDate", formatLocalDateTime(Clock::now()).c_str());
}

// The order matters: tracks and playlists first write their changes into the document, then the
// header is stamped, and only then is the whole document turned into bytes. If the write fails,
// the changes remain in the document although the objects are already marked as written, so a
// later save() still includes them.
bool BRVRekordboxDatabase::save(Error* error) {
  std::lock_guard lock(mutex_);
  if (!rekordboxDBLoaded_ || !xmlDocument_ || !canExportToRekordbox(error)) return false;
  for (auto& track : tracks_) track->updateXMLElement();
  if (playlist_) playlist_->updateXMLElement();
  updateXMLDocument();
  const std::string bytes = serialiseXml(*xmlDocument_, pugi::encoding_utf8, byteOrderMark_);
  const auto url = locator_();
  std::string writeError;
  if (writeCollectionFile(url, openedURL_, openedModificationDate_, bytes, &writeError)) {
    // url is dereferenced only after success, so writeCollectionFile() must fail when it is given
    // none. Recording the new location and date keeps our own write from looking like a change
    // made by another program.
    openedURL_ = *url;
    openedModificationDate_ = fileModificationDate();
    return true;
  }
  // The document itself would be hundreds of megabytes in the log: its size stands for it.
  logLine("Failed to write to Rekordbox DB (%zu bytes for %s): %s", bytes.size(),
          url ? url->c_str() : "(none)", writeError.c_str());
  setError(error, Error::RekordboxWrite, "Error saving Rekordbox collection file.", writeError);
  return false;
}

std::shared_ptr<BRVRekordboxTrack> BRVRekordboxDatabase::trackForSongFileAtURL(const std::string& path) {
  std::lock_guard lock(mutex_);
  // setTracks() hands this same cache and hasTracks_ to installTracks() together with the list, so
  // tracks_ must not be replaced by any other route.
  return trackAtPath(tracksByPathCache_, hasTracks_, path);
}

// With create false this may return null. With create true it still does when no document is
// loaded or the existing root node is no folder.
std::shared_ptr<BRVRekordboxPlaylistFolder> BRVRekordboxDatabase::getRootPlaylistFolder(bool create) {
  std::lock_guard lock(mutex_);
  if (playlist_ || !create) return playlist_;
  if (!xmlDocument_) return nullptr;
  pugi::xml_node root = xmlDocument_->document_element();
  if (std::string_view(root.name()) != "DJ_PLAYLISTS") return nullptr;
  // The collection's first node is its root, whatever it is: one that is no folder gives none,
  // and a second "ROOT" beside it would be added again by every later export.
  for (const pugi::xml_node& playlists : root.children("PLAYLISTS"))
    if (const pugi::xml_node node = playlists.child("NODE")) {
      playlist_ = BRVRekordboxPlaylistFolder::initWithXMLElement(node);
      return playlist_;
    }
  pugi::xml_node playlists = root.child("PLAYLISTS");
  if (!playlists) playlists = root.append_child("PLAYLISTS");
  auto folder = std::make_shared<BRVRekordboxPlaylistFolder>("ROOT");
  // Attaches the NODE at once, with a Count of 0. Playlists that getPlaylist() creates later can
  // then be added straight to the document.
  folder->xmlElement(playlists);
  playlist_ = folder;
  return playlist_;
}

void BRVRekordboxDatabase::setTracks(std::optional<std::vector<std::shared_ptr<BRVRekordboxTrack>>> tracks) {
  // List, path cache and hasTracks_ change under one lock, so trackForSongFileAtURL() cannot see a
  // mixture of old and new.
  std::lock_guard lock(mutex_);
  installTracks(tracks_, tracksByPathCache_, hasTracks_, std::move(tracks), this);
}

// Empty both when there is no location and when the file's date cannot be read. Only the second
// case is logged.
std::optional<Date> BRVRekordboxDatabase::fileModificationDate() {
  const auto url = locator_();
  if (!url) return std::nullopt;
  std::string error;
  auto date = fileModificationTime(*url, &error);
  if (!date)
    logLine("%s failed to get file attributes for '%s'", "-[BRVRekordboxDatabase fileModificationDate]", url->c_str());
  return date;
}

bool BRVRekordboxDatabase::needsReloading() {
  std::lock_guard lock(mutex_);
  // The date is passed as a function, which leaves it to collectionNeedsReloading() whether the
  // file system is asked at all.
  return collectionNeedsReloading(openedURL_, locator_(), openedModificationDate_,
                                  [this] { return fileModificationDate(); });
}

}  // namespace brvtag::dj
