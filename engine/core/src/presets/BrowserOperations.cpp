/*
 * Serves the preset and sample browsers one folder tree, assembled from mounted disk folders and
 * the contents of ".bank" archives. FolderBrowserOperations keeps the mounts in step with the
 * user, factory and settings-listed folders; the bank layer answers paths into an archive itself
 * and hands other paths to DefaultBrowserOperations. The preset and sample classes on top choose
 * the folder inside a bank and how a file's details are read. Edits to the folder list are written
 * to the settings tree, and reloadFolders turns that list into mounts and then notifies listeners.
 * Bank pictures pass through a process-wide cache with its own mutex.
 */
#include <corvessa/presets/BrowserOperations.h>

#include <corvessa/presets/PresetTags.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/samples/SampleLoaderTask.h>
#include <corvessa/state/PresetMetadata.h>

#include <boost/property_tree/json_parser.hpp>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace corvessa {

namespace fs = std::filesystem;
using boost::property_tree::ptree;

namespace {

// Every bit set: a rebuild replaces the whole set of mounts, so reloadFolders reports everything
// as changed.
constexpr std::uint32_t kBrowserOperationsAllFlags = 0xFFFFFFFF;
// A bank's "index.json" larger than this is not an index this build wrote; it counts as empty.
constexpr std::uint64_t kMaxIndexSize = 1u << 20;

// Components at "/" and "\", one trailing empty component dropped.
std::vector<std::string> splitMember(std::string_view name) {
  // "samples/Drums/" and "samples/Drums" both give {"samples", "Drums"}, so listFolder can compare
  // entries whether or not they end in a slash. An empty component elsewhere is kept: "a//b" gives
  // three parts.
  std::vector<std::string> parts;
  if (name.empty()) return parts;
  std::string current;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be cleared before the next
      // component is collected.
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(std::move(current));
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

// Compares component by component without touching the disk: "/a//b" equals "/a/b", while "/a/b/"
// and "/a/./b" do not, and symbolic links are not followed.
bool samePath(const std::string& a, const fs::path& b) { return fs::path(a) == b; }

// A bank picture larger than this is not artwork for a browser folder; it is not read.
constexpr std::uint64_t kMaxBankImageSize = 16u << 20;

// Bank pictures by "<id>.bank/<member>". The browser's worker and the main thread both ask.
struct BankImageCache {
  // Held for lookups and inserts but not while an archive is read, so one slow picture does not
  // block the other thread.
  std::mutex mutex;
  std::unordered_map<std::string, ThumbnailPtr> images;
};

BankImageCache& bankImageCache() {
  static BankImageCache cache;
  return cache;
}

// Gives null for a folder, an entry over the size limit, or one that cannot be opened or read in
// full. The size is tested before the buffer is allocated, so a huge declared size costs no
// memory.
ThumbnailPtr readBankImage(const BankArchive& archive, std::size_t index) {
  if (archive.isFolder(index) || archive.entrySize(index) > kMaxBankImageSize) return {};
  std::unique_ptr<std::istream> in = archive.openEntry(index);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(archive.entrySize(index)), '\0');
  in->read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::size_t>(in->gcount()) != bytes.size()) return {};
  return ThumbnailPtr(new Thumbnail(std::move(bytes)));
}

}  // namespace

// Finds the picture nearest to a folder by walking up towards the archive root. With components
// {samples, Drums} and "icon.png" it tries "samples/Drums/icon.png", then "samples/icon.png", then
// "icon.png". The first entry that exists ends the search, even if it turns out to be unreadable.
ThumbnailPtr findBankImage(const BankArchive& archive, const std::wstring& bankId, BrowserPath components,
                           const std::wstring& fileName) {
  for (;;) {
    components.push_back(fileName);
    const std::string member = joinBrowserPath(components);
    components.pop_back();
    const std::int64_t index = archive.findEntry(member);
    if (index >= 0) {
      const std::string key = toUtf8(bankId) + ".bank/" + member;
      BankImageCache& cache = bankImageCache();
      {
        std::scoped_lock lock(cache.mutex);
        if (const auto it = cache.images.find(key); it != cache.images.end()) return it->second;
      }
      // Read without the lock, so two threads may load the same picture at once. The emplace below
      // keeps whichever arrived first, and both callers get that one.
      ThumbnailPtr image = readBankImage(archive, static_cast<std::size_t>(index));
      // A failure is not cached, so the next request tries the archive again.
      if (!image) return {};
      std::scoped_lock lock(cache.mutex);
      return cache.images.emplace(key, std::move(image)).first->second;
    }
    if (components.empty()) return {};
    components.pop_back();
  }
}

// --- FolderBrowserOperations -------------------------------------------------------------------

// Detaching only: a rebuild here would announce mount points to listeners while this object
// is being taken apart.
FolderBrowserOperations::~FolderBrowserOperations() {
  if (settings_ && settingsToken_) settings_->changed.disconnect(settingsToken_);
}

// Derives a stable mount id from the path's bytes, for list entries that carry no id of their own.
// The same spelling gives the same id in each session; a different spelling of the same folder
// gives another.
std::wstring FolderBrowserOperations::folderId(const std::string& path) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // Sixteen zero-padded hex digits plus the terminating NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return fromUtf8(text);
}

void FolderBrowserOperations::setFactoryFolder(const fs::path& folder) {
  factoryFolder_ = folder;
  reloadFolders();
}

void FolderBrowserOperations::setUserFolder(const fs::path& folder) {
  userFolder_ = folder;
  reloadFolders();
}

void FolderBrowserOperations::setFoldersSettingsFile(boost::shared_ptr<SettingsFile> file, const std::wstring& key) {
  // The old file must be let go before settings_ is replaced; afterwards its connection could no
  // longer be reached.
  if (settings_ && settingsToken_) settings_->changed.disconnect(settingsToken_);
  settings_ = std::move(file);
  key_ = key;
  if (settings_) {
    // A fresh token for each connection; it serves as the handle for disconnect, and the int's
    // value is not read here.
    settingsToken_ = boost::shared_ptr<int>(new int(0));
    // The handler holds a bare this, which is why the destructor has to disconnect it.
    settings_->changed.then(settingsToken_, [this](SettingsFile&) { reloadFolders(); });
  }
  reloadFolders();
}

// Without a settings file or a stored list this is an empty tree, so callers can iterate it
// without a check.
ptree FolderBrowserOperations::readList() const { return settings_ ? settings_->getChild(key_, ptree()) : ptree(); }

// Rebuilds all mounts from the user folder, the factory folder and the settings list, unless the
// list and the user folder are both unchanged. That shortcut makes repeated calls cheap and spares
// listeners a needless event.
void FolderBrowserOperations::reloadFolders() {
  const ptree list = readList();
  if (list == cachedList_ && !root_.children.empty()) {
    // With no "user" mount the comparison below falls back to the root node's own directory.
    const FolderTreeNode* user = &root_;
    for (const auto& c : root_.children)
      if (c.path.back() == L"user") user = &c;
    if (user->directory == userFolder_.lexically_normal() || user->directory == userFolder_) return;
  }
  cachedList_ = list;
  clearMounts();
  if (!userFolder_.empty()) {
    FolderInfo user;
    user.name = L"User";
    // The leading character fixes the group order when keys sort ascending: user (1), factory (2),
    // banks (3, set in folderInfo), then added folders, whose keys start with the digit "1"
    // (0x31).
    user.sortKey = std::wstring(1, L'\x01') + L"User";
    user.icon = user.openIcon = L"icons/user.vec";
    addMount({L"user"}, user, userFolder_);
  }
  FolderInfo factory;
  factory.name = L"Factory";
  factory.sortKey = std::wstring(1, L'\x02') + makeNaturalSortKey(L"Factory");
  factory.readOnly = true;
  addMount({L"factory"}, factory, factoryFolder_);
  for (const auto& element : list) {
    const std::string path = element.second.get<std::string>("path", "");
    if (path.empty()) continue;
    std::wstring id = fromUtf8(element.second.get<std::string>("id", ""));
    if (id.empty()) id = folderId(path);
    std::wstring alias = fromUtf8(element.second.get<std::string>("alias", ""));
    if (alias.empty()) alias = fromUtf8(fs::path(path).filename().string());
    // An id is one browser-path component: one that could name more is not mounted.
    if (id == L"." || id == L".." || id.find_first_of(L"/\\") != std::wstring::npos) continue;
    FolderInfo info;
    info.name = alias;
    info.sortKey = L"1" + makeNaturalSortKey(alias);
    addMount({id}, info, fs::path(path));
  }
  // Fired last, so listeners see the finished set of mounts. cachedList_ is already updated by
  // then, so a listener that triggers another reload with the same folders does not start a second
  // rebuild.
  changed_.fire(*this, kBrowserOperationsAllFlags);
}

// Does nothing without a settings file or when the path is already listed. The new entry holds
// just the path; reloadFolders works out its id and its display name.
void FolderBrowserOperations::addFolder(const fs::path& path) {
  if (!settings_) return;
  ptree list = readList();
  for (const auto& element : list)
    if (samePath(element.second.get<std::string>("path", ""), path)) return;
  ptree item;
  item.put("path", path.string());
  list.push_back({"", item});
  settings_->setChild(key_, list);
  // If the settings file's changed event has already rebuilt the mounts, this call finds the same
  // list and returns early.
  reloadFolders();
}

void FolderBrowserOperations::removeFolder(const fs::path& path) {
  if (!settings_) return;
  ptree list = readList();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (samePath(it->second.get<std::string>("path", ""), path)) {
      // Erasing invalidates the iterator, so the loop must stop here; just the first matching
      // entry goes.
      list.erase(it);
      break;
    }
  settings_->setChild(key_, list);
}

void FolderBrowserOperations::renameFolder(const fs::path& path, const std::wstring& name) {
  if (!settings_) return;
  ptree list = readList();
  for (auto& element : list)
    if (samePath(element.second.get<std::string>("path", ""), path)) {
      // Changes the display name alone. The id still comes from the entry or its path, so browser
      // paths into the folder stay valid. An empty name makes reloadFolders fall back to the
      // folder's own file name.
      element.second.put("alias", toUtf8(name));
      break;
    }
  settings_->setChild(key_, list);
}

// --- BankBrowserOperations ---------------------------------------------------------------------

BankBrowserOperations::BankBrowserOperations(fs::path banksFolder) : banksFolder_(std::move(banksFolder)) {
  if (banksFolder_.empty()) banksFolder_ = getBanksFolder(getDataFolder().dataFolder);
  watcher_ = std::make_unique<FileWatcher>();
  // Connected before the path is set, so a change reported as soon as watching starts already has
  // a handler.
  watcher_->changed.thenPlain(getEventToken(), [this] { onBanksFolderChanged(); });
  watcher_->setPath(banksFolder_.string());
}

BankBrowserOperations::~BankBrowserOperations() {
  // The callback holds a bare this, so it is cut off before the watcher is destroyed.
  watcher_->changed.disconnect(getEventToken());
  watcher_.reset();
}

// A bank name comes from a browser path, which a state or a host hands in: it names one file in
// the banks folder, and a name that could reach outside it (".", "..", a separator, a NUL) names
// no bank at all.
fs::path BankBrowserOperations::bankFile(const std::wstring& name) const {
  // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
  // string would end before it.
  if (name == L"." || name == L".." || name.find_first_of(std::wstring(L"/\\\0", 3)) != std::wstring::npos) return {};
  return banksFolder_ / pathFromWide(name);
}

// Replaces the bank name, path[0], with the content folder: {"Kit.bank", "Drums", "kick.wav"} with
// content folder "samples" becomes "samples/Drums/kick.wav".
std::string BankBrowserOperations::memberPath(const BrowserPath& path) const {
  std::wstring joined = contentFolder_;
  for (std::size_t i = 1; i < path.size(); ++i) joined += L"/" + path[i];
  return toUtf8(joined);
}

// Reads a bank's id and name from its index. Each falls back to the file stem on its own, so
// "Kit.bank" without a usable index has both id and name "Kit", and an index that gives just an id
// still gets a name.
BankBrowserOperations::BankIdentity BankBrowserOperations::identify(const BankArchive& archive, const fs::path& file) {
  BankIdentity identity;
  const std::int64_t index = archive.findEntry("index.json");
  if (index >= 0 && !archive.isFolder(static_cast<std::size_t>(index)) &&
      archive.entrySize(static_cast<std::size_t>(index)) <= kMaxIndexSize) {
    if (auto in = archive.openEntry(static_cast<std::size_t>(index))) {
      try {
        ptree tree;
        boost::property_tree::read_json(*in, tree);
        identity.id = fromUtf8(tree.get<std::string>("id", ""));
        identity.name = fromUtf8(tree.get<std::string>("name", ""));
      } catch (const std::exception&) {
        identity = {};  // a malformed index counts as empty
      }
    }
  }
  const std::wstring stem = fromUtf8(file.stem().string());
  if (identity.id.empty()) identity.id = stem;
  if (identity.name.empty()) identity.name = stem;
  return identity;
}

// Describes a bank or a folder inside one; a path of length 1 is the bank itself. The archive is
// opened anew on each call, and a bank name that bankFile rejects throws.
std::optional<FolderInfo> BankBrowserOperations::folderInfo(const BrowserPath& path) {
  if (!isBankPath(path)) return DefaultBrowserOperations::folderInfo(path);
  const fs::path file = bankFile(path.front());
  if (file.empty()) throw std::runtime_error("Invalid archive format");
  BankArchive archive(file.string());
  const BankIdentity identity = identify(archive, file);
  FolderInfo info;
  if (path.size() == 1) {
    info.name = identity.name;
    info.sortKey = std::wstring(1, L'\x03') + makeNaturalSortKey(info.name);
    info.icon = L"icons/bank.vec";
    info.openIcon = L"icons/bank_open.vec";
  } else {
    info.name = path.back();
    info.sortKey = makeNaturalSortKey(info.name);
  }
  info.readOnly = true;
  // The picture search starts at this folder within the content folder, so a subfolder without its
  // own picture inherits one from its parents or the bank root.
  BrowserPath member{contentFolder_};
  member.insert(member.end(), path.begin() + 1, path.end());
  info.image = findBankImage(archive, identity.id, member, L"background.png");
  info.secondImage = findBankImage(archive, identity.id, member, L"icon.png");
  return info;
}

std::optional<FolderListing> BankBrowserOperations::listFolder(const BrowserPath& path) {
  if (path.empty()) {
    std::optional<FolderListing> listing = DefaultBrowserOperations::listFolder(path);
    std::error_code ec;
    fs::directory_iterator it(banksFolder_, ec);
    // A missing or unreadable banks folder is no error; the mounted folders are still listed.
    if (ec) return listing;
    const std::string content = toUtf8(contentFolder_);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path file = it->path();
      std::error_code sec;
      if (!fs::is_regular_file(file, sec) || file.extension() != ".bank") continue;
      // The try sits inside the loop so that one damaged archive is logged and skipped while the
      // remaining banks are still listed.
      try {
        BankArchive archive(file.string());
        const std::int64_t folder = archive.findEntry(content);
        // A bank appears only in browsers whose content folder it holds: one without a "samples"
        // folder is absent from the sample browser.
        if (folder < 0 || !archive.isFolder(static_cast<std::size_t>(folder))) continue;
        listing->folders.push_back(identify(archive, file).id + L".bank");
      } catch (const std::exception& e) {
        logWarningMessageAndString("Skipping unreadable bank:", fromUtf8(file.string() + ": " + e.what()));
      }
    }
    return listing;
  }
  if (!isBankPath(path)) return DefaultBrowserOperations::listFolder(path);
  const fs::path file = bankFile(path.front());
  if (file.empty()) throw std::runtime_error("Invalid archive format");
  BankArchive archive(file.string());
  std::vector<std::string> member{toUtf8(contentFolder_)};
  for (std::size_t i = 1; i < path.size(); ++i) member.push_back(toUtf8(path[i]));
  FolderListing listing;
  for (std::size_t e = 0; e < archive.entryCount(); ++e) {
    const std::vector<std::string> parts = splitMember(archive.entryName(e));
    // Keeps direct children alone. For member {samples, Drums}, "samples/Drums/kick.wav" has three
    // parts and passes, while "samples/Drums/Old/a.wav" has four and does not. The length test
    // must come first, since std::equal would otherwise read past a shorter parts.
    if (parts.size() != member.size() + 1 || !std::equal(member.begin(), member.end(), parts.begin())) continue;
    const std::wstring name = fromUtf8(parts.back());
    if (archive.isFolder(e)) {
      listing.folders.push_back(name);
    } else if (acceptsFile(root_, fs::path(parts.back()))) {
      listing.files.push_back(name);
    }
  }
  return listing;
}

// The archive object ends with this call while the stream lives on, so the stream must not depend
// on it.
std::unique_ptr<std::istream> BankBrowserOperations::openForReading(const BrowserPath& path) {
  if (!isBankPath(path)) return DefaultBrowserOperations::openForReading(path);
  const fs::path file = bankFile(path.front());
  if (file.empty()) throw std::runtime_error("Invalid archive format");
  BankArchive archive(file.string());
  return archive.openByName(memberPath(path));
}

// --- PresetBrowserOperations -------------------------------------------------------------------

PresetBrowserOperations::PresetBrowserOperations(bool readsMetadata, const std::wstring& presetType, fs::path banksFolder)
    : BankBrowserOperations(std::move(banksFolder)), readsMetadata_(readsMetadata) {
  // Inside a bank, presets are looked up under a folder named after the preset type.
  setContentFolder(presetType);
}

// Leaves info untouched when metadata is switched off. Otherwise it reads the header, then the
// metadata, and fills in the description, the author and the tags found in the description.
void PresetBrowserOperations::readFileInfo(FileInfo& info, std::unique_ptr<std::istream>& stream) {
  if (!readsMetadata_) return;
  PresetMetadata metadata;
  try {
    std::istream& in = *stream;
    const std::int32_t format = readInt32(in);
    const std::int32_t version = readInt32(in);
    // Formats 2 to 999 carry one more integer, which must be consumed so that the metadata starts
    // at the right place; format 1 goes straight on.
    if (format >= 2 && format <= 999) readInt32(in);
    // Tested before format and version are used; the throw lands in the catch below, so a short
    // file does not stop the listing.
    if (!in) throw std::runtime_error("short preset header");
    metadata.readFromStream(StateReadContext{format, version, &in, nullptr, 2});
  } catch (const std::exception&) {
    // A preset whose header or metadata cannot be read shows no description.
  }
  info.description = metadata.getDescription();
  info.author = metadata.getAuthor();
  info.tags = tagsFromDescription(info.description);
  info.sortKey = makeNaturalSortKey(info.name);
}

// --- SampleBrowserOperations -------------------------------------------------------------------

SampleBrowserOperations::SampleBrowserOperations(fs::path banksFolder) : BankBrowserOperations(std::move(banksFolder)) {
  setContentFolder(L"samples");
}

void SampleBrowserOperations::readFileInfo(FileInfo& info, std::unique_ptr<std::istream>& stream) {
  info.author.clear();
  try {
    info.author = readSampleArtist(*stream);
  } catch (const std::exception&) {
    info.author.clear();  // an unreadable sample has no artist
  }
}

}  // namespace corvessa
