/*
 * Presents mounted directories as one tree of browser paths and serves its contents to the user
 * interface. DefaultBrowserOperations holds the mounts and turns a browser path into a disk path
 * through walk and resolvePath, on which its file access rests. BrowserModel sits above it:
 * requests become tasks that read through a shared BrowserCache and answer through futures. When
 * the operations report a change, the model flushes the cache first and only then tells its
 * listeners. It also keeps the favorites and the default path in step with their settings files.
 */
#include <corvessa/presets/BrowserModel.h>

#include <corvessa/presets/BrowserCache.h>
#include <corvessa/runtime/Tasks.h>

#include <corvessa/runtime/Text.h>

#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <system_error>

namespace corvessa {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kAllFlags = 0xFFFFFFFF;

// A component that could step outside its folder or name more than one element.
bool isSafeComponent(const std::wstring& c) {
  if (c.empty() || c == L"." || c == L"..") return false;
  return c.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

// Compares whole path elements, so /a/bc is not within /a/b, although a plain text prefix would
// match. Nothing is normalised here; both paths must already be in normal form.
bool isWithin(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// Only the last extension goes: "a.b.c" becomes "a.b".
std::wstring fileStem(const std::wstring& name) { return fromUtf8(fs::path(pathFromWide(name)).stem().string()); }

}  // namespace

// The stored form of a browser path is the runtime's resource-path text, in UTF-8.
std::string joinBrowserPath(const BrowserPath& path) { return toUtf8(joinResourcePath(path)); }

BrowserPath splitBrowserPath(std::wstring_view text) { return splitResourcePath(text); }

// --- DefaultBrowserOperations --------------------------------------------------------------------

DefaultBrowserOperations::DefaultBrowserOperations() { root_.info.readOnly = true; }

// Gives the deepest mounted node along the path, or the root when nothing matches, so the result
// is not null. Callers compare node->path.size() with path.size() to tell a path that names the
// node from one that continues below it on disk.
const FolderTreeNode* DefaultBrowserOperations::walk(const BrowserPath& path) const {
  const FolderTreeNode* node = &root_;
  for (const auto& component : path) {
    const FolderTreeNode* next = nullptr;
    for (const auto& child : node->children)
      if (!child.path.empty() && child.path.back() == component) {
        next = &child;
        break;
      }
    if (next == nullptr) break;
    node = next;
  }
  return node;
}

// Splits the path at the deepest mount and appends the remaining components to its directory. With
// {"User"} mounted at /data/user, {"User", "Bass", "x"} becomes /data/user/Bass/x. The root and
// nodes without a directory have no place on disk and give a null node, which callers must test
// before using the path.
std::pair<const FolderTreeNode*, fs::path> DefaultBrowserOperations::resolvePath(const BrowserPath& path) const {
  const FolderTreeNode* node = walk(path);
  if (node->path.empty() || node->directory.empty()) return {nullptr, {}};
  fs::path result = node->directory;
  for (std::size_t i = node->path.size(); i < path.size(); ++i) {
    if (path[i].empty()) continue;
    if (!isSafeComponent(path[i])) return {nullptr, {}};
    result /= pathFromWide(path[i]);
  }
  // The components were checked one by one; this checks the joined result, by its text and without
  // touching the disk.
  if (!isWithin(node->directory, result.lexically_normal())) return {nullptr, {}};
  return {node, result};
}

// Parents must be mounted before their children: an unknown parent makes the call do nothing, as
// does a path that is already mounted. An empty directory is allowed and makes a node that only
// groups others.
void DefaultBrowserOperations::addMount(const BrowserPath& path, const FolderInfo& info, const fs::path& directory) {
  if (path.empty()) return;
  FolderTreeNode* node = &root_;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    FolderTreeNode* next = nullptr;
    for (auto& child : node->children)
      if (child.path.back() == path[i]) {
        next = &child;
        break;
      }
    if (next == nullptr) return;
    node = next;
  }
  if (node->path.size() + 1 != path.size()) return;
  for (const auto& child : node->children)
    if (child.path.back() == path.back()) return;
  // The directory is stored in normal form because resolvePath compares it with a normalised path;
  // "/a/./b" would fail to match its own contents. Growing this vector can move the nodes, so
  // pointers obtained from walk must not be kept across a mount.
  node->children.push_back(FolderTreeNode{path, info, directory.lexically_normal(), {}});
}

void DefaultBrowserOperations::addFileFilter(const FileFilter& filter) {
  filters_.push_back(filter);
  // Stored in lower case and with the dot, the form acceptsFile looks up, since extension()
  // includes the dot.
  for (const auto& e : filter.getExtensions()) extensions_.insert(L"." + toLower(e));
}

bool DefaultBrowserOperations::acceptsFile(const FolderTreeNode&, const fs::path& path) {
  // Without filters every file is accepted; once there are extensions, a file that has none is
  // refused.
  if (extensions_.empty()) return true;
  return extensions_.count(toLower(fromUtf8(path.extension().string()))) != 0;
}

std::int64_t DefaultBrowserOperations::lastWriteTime(const BrowserPath& path) {
  const auto [node, file] = resolvePath(path);
  // A path with no place on disk has the constant time 0, so the cache sees no change for it until
  // it is flushed.
  if (node == nullptr) return 0;
  // Seconds since the Unix epoch (the file clock's own epoch is another one).
  return detail::modificationSeconds(file.string());
}

std::optional<FileInfo> DefaultBrowserOperations::fileInfo(const BrowserPath& path) {
  FileInfo info;
  // Name and sort key are filled in before the file is opened, so an unreadable file can still be
  // shown and sorted.
  info.name = path.empty() ? std::wstring() : fileStem(path.back());
  info.sortKey = makeNaturalSortKey(info.name);
  std::unique_ptr<std::istream> in = openForReading(path);
  if (!in || !in->good())
    info.unreadable = true;
  else
    readFileInfo(info, in);
  return info;
}

std::optional<FolderInfo> DefaultBrowserOperations::folderInfo(const BrowserPath& path) {
  const FolderTreeNode* node = walk(path);
  if (node->path.empty()) return std::nullopt;
  // A mount answers with the info given to addMount; folders below it get theirs built from the
  // disk name.
  if (node->directory.empty() || node->path.size() == path.size()) return node->info;
  const auto [mount, file] = resolvePath(path);
  if (mount == nullptr) return std::nullopt;
  FolderInfo info;
  info.name = fromUtf8(file.filename().string());
  // The engine's locale is the native environment locale whenever that one can be made; made
  // anew here it would throw in an environment that names a locale the system lacks.
  info.sortKey = makeNaturalSortKey(info.name);
  info.icon = subFolderIcon(*mount, file, 0);
  info.openIcon = subFolderIcon(*mount, file, 1);
  info.readOnly = mount->info.readOnly;
  return info;
}

std::optional<FolderListing> DefaultBrowserOperations::listFolder(const BrowserPath& path) {
  FolderListing listing;
  const FolderTreeNode* node = walk(path);
  // Child mounts are listed only when the path names the node itself. For a deeper path, walk
  // returns the mount above it, whose children do not belong in this listing.
  if (node->path.size() == path.size())
    for (const auto& child : node->children) listing.folders.push_back(child.path.back());
  const auto [mount, folder] = resolvePath(path);
  if (mount == nullptr) return listing;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened still shows its child mounts, whereas a failure part way
  // through throws, so that a cut-off listing is not taken for a full one.
  if (ec) return listing;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw fs::filesystem_error("listFolder", folder, ec);
    // A separate error code keeps trouble with one entry from looking like a failed iteration;
    // that entry is skipped. status follows symbolic links, so a link to a folder is listed as a
    // folder.
    std::error_code sec;
    const auto status = fs::status(it->path(), sec);
    if (fs::is_regular_file(status)) {
      if (acceptsFile(*mount, it->path())) listing.files.push_back(fromUtf8(it->path().filename().string()));
    } else if (fs::is_directory(status)) {
      if (acceptsFolder(*mount, it->path())) listing.folders.push_back(fromUtf8(it->path().filename().string()));
    }
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop normally, so
  // the error has to be looked for here.
  if (ec) throw fs::filesystem_error("listFolder", folder, ec);
  return listing;
}

ThumbnailPtr DefaultBrowserOperations::loadThumbnail(const BrowserPath& path) {
  std::unique_ptr<std::istream> in = openForReading(path);
  if (!in || !in->good()) return {};
  return readThumbnail(in);
}

// Null means the path did not resolve. A file that cannot be opened gives a stream in a failed
// state instead, which is why callers test both.
std::unique_ptr<std::istream> DefaultBrowserOperations::openForReading(const BrowserPath& path) {
  const auto [node, file] = resolvePath(path);
  if (node == nullptr) return nullptr;
  return std::make_unique<std::ifstream>(file, std::ios::binary);
}

std::unique_ptr<std::ostream> DefaultBrowserOperations::openForWriting(const BrowserPath& path) {
  const auto [node, file] = resolvePath(path);
  if (node == nullptr) return nullptr;
  std::error_code ec;
  // A failure here is not reported on its own; the file stream below then fails to open.
  fs::create_directories(file.parent_path(), ec);
  return std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
}

bool DefaultBrowserOperations::exists(const BrowserPath& path) {
  const auto [node, file] = resolvePath(path);
  if (node == nullptr) return false;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // A missing file is an answer; a folder that cannot be examined is not, so the caller hears of it.
  if (ec && status.type() != fs::file_type::not_found) throw fs::filesystem_error("exists", file, ec);
  return status.type() != fs::file_type::none && status.type() != fs::file_type::not_found;
}

QrnFileNode DefaultBrowserOperations::makeEntry(const BrowserPath& folder, const std::wstring& name,
                                                const std::wstring& extension) {
  std::wstring file = name + extension;
  // An empty extension takes the first one of the first filter. Filter extensions carry no dot, so
  // it is added here, while an extension passed in must bring its own.
  if (extension.empty() && !filters_.empty() && !filters_.front().getExtensions().empty())
    file = name + L"." + filters_.front().getExtensions().front();
  QrnFileNode node;
  node.path = folder;
  node.path.push_back(file);
  node.info.name = name;
  return node;
}

QrnFileNode DefaultBrowserOperations::entryForPath(const BrowserPath& path) {
  QrnFileNode node;
  node.path = path;
  if (!path.empty()) node.info.name = fileStem(path.back());
  return node;
}

// Failure is shown by an info with an empty name, which createSubfolder tests. A folder that
// already exists counts as failure too, because create_directories then returns false.
FolderInfo DefaultBrowserOperations::createFolder(const BrowserPath& path) {
  FolderInfo failed;
  failed.readOnly = true;
  const auto [node, folder] = resolvePath(path);
  if (node == nullptr || node->info.readOnly) return failed;
  std::error_code ec;
  if (!fs::create_directories(folder, ec) || ec) return failed;
  FolderInfo info;
  info.name = path.back();
  info.sortKey = makeNaturalSortKey(info.name);  // the engine's locale, as in folderInfo
  info.icon = subFolderIcon(*node, folder, 0);
  info.openIcon = subFolderIcon(*node, folder, 1);
  info.readOnly = node->info.readOnly;
  return info;
}

std::optional<fs::path> DefaultBrowserOperations::filePath(const BrowserPath& path) {
  const auto [node, file] = resolvePath(path);
  if (node == nullptr) return std::nullopt;
  return file;
}

std::optional<BrowserPath> DefaultBrowserOperations::browserPathFor(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  std::vector<const FolderTreeNode*> stack{&root_};
  while (!stack.empty()) {
    const FolderTreeNode* node = stack.back();
    stack.pop_back();
    for (const auto& child : node->children) stack.push_back(&child);
    if (node->directory.empty() || node->path.empty()) continue;
    auto d = node->directory.begin();
    auto p = normal.begin();
    bool match = true;
    // After a full match, p stands at the first element below the mount: for /data/user and
    // /data/user/Bass/x, the elements left are Bass and x.
    for (; d != node->directory.end(); ++d, ++p) {
      if (d->empty() && std::next(d) == node->directory.end()) break;
      if (p == normal.end() || *p != *d) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    BrowserPath result{node->path.back()};
    for (; p != normal.end(); ++p)
      if (!p->empty()) {
        // A path that climbs above the mount after normalising is not inside it.
        if (*p == "..") return std::nullopt;
        result.push_back(fromUtf8(p->string()));
      }
    return result;
  }
  return std::nullopt;
}

// --- BrowserModel --------------------------------------------------------------------------------

std::size_t BrowserModel::PathHash::operator()(const BrowserPath& path) const {
  // Multiplying before each addition makes the order of components count, so {"a", "b"} and {"b",
  // "a"} normally hash differently.
  std::size_t h = 23481;
  for (const auto& c : path) h = h * 31 + std::hash<std::wstring>()(c);
  return h;
}

// The cache copies the pointer that the next initialiser moves from. Members are initialised in
// declaration order, so cache_ must come before operations_, or the cache would be given an
// emptied pointer.
BrowserModel::BrowserModel(boost::shared_ptr<BrowserOperations> operations)
    : cache_(new BrowserCache(operations)), operations_(std::move(operations)) {
  operations_->changedEvent().thenPlain(getEventToken(), [this] { onOperationsChanged(); }, kAllFlags);
}

// The connected callbacks capture this, and the operations, settings files and a queued flush can
// outlive the model, so each connection is cut here.
BrowserModel::~BrowserModel() {
  if (flushTask_ && flushToken_) flushTask_->done.disconnect(flushToken_);
  flushTask_.reset();
  operations_->changedEvent().disconnect(getEventToken());
  if (favoritesFile_ && favoritesToken_) favoritesFile_->changed.disconnect(favoritesToken_);
  if (defaultsFile_ && defaultsToken_) defaultsFile_->changed.disconnect(defaultsToken_);
}

void BrowserModel::addTask(const boost::shared_ptr<Task>& task) {
  // queueSet_ tells a queue deliberately set to null from one never set. Null means no queue: the
  // task runs at once on the calling thread, and done is fired here because no queue will do it.
  TaskQueue* queue = queueSet_ ? taskQueue_ : getBrowserTaskQueue();
  if (queue != nullptr) {
    queue->add(task);
    return;
  }
  task->runSynchronously();
  task->done.fire(*task);
}

void BrowserModel::onOperationsChanged() {
  // A flush still pending from an earlier change loses its callback, so several quick changes lead
  // to one contentsChangedEvent, after the latest flush.
  if (flushTask_ && flushToken_) flushTask_->done.disconnect(flushToken_);
  flushTask_ = boost::shared_ptr<CacheFlushTask>(new CacheFlushTask(cache_));
  flushToken_ = boost::shared_ptr<int>(new int(0));
  // Completions come back on the main thread, so connecting after adding cannot miss one; the
  // synchronous fallback fires at once, so connect first.
  flushTask_->done.thenPlain(flushToken_, [this] { onFlushDone(); });
  addTask(flushTask_);
}

void BrowserModel::onFlushDone() {
  if (flushTask_ && flushToken_) flushTask_->done.disconnect(flushToken_);
  // Cleared before the event fires: a listener that causes another change starts a new flush, and
  // resetting afterwards would discard it.
  flushTask_.reset();
  contentsChangedEvent.fire(*this, kAllFlags);
}

boost::shared_ptr<BrowserFuture<BrowserModel::FolderNodes>> BrowserModel::getSubFolders(const BrowserPath& path) {
  auto task = boost::shared_ptr<SubFolderTask>(new SubFolderTask(cache_, path));
  addTask(task);
  // The returned pointer shares ownership with the task but points at its future, so holding the
  // future keeps the task alive. Without a queue, the result is already set on return.
  return {task, &task->future};
}

boost::shared_ptr<BrowserFuture<BrowserModel::FileNodes>> BrowserModel::getFolderFiles(const BrowserPath& path) {
  auto task = boost::shared_ptr<FolderFilesTask>(new FolderFilesTask(cache_, path));
  addTask(task);
  return {task, &task->future};
}

boost::shared_ptr<BrowserFuture<ThumbnailPtr>> BrowserModel::getThumbnail(const BrowserPath& path) {
  auto task = boost::shared_ptr<ThumbnailTask>(new ThumbnailTask(cache_, path));
  addTask(task);
  return {task, &task->future};
}

boost::shared_ptr<BrowserFuture<BrowserModel::FileNodes>> BrowserModel::search(const std::wstring& query) {
  auto task = boost::shared_ptr<SearchTask>(new SearchTask(cache_, query));
  addTask(task);
  return {task, &task->future};
}

boost::shared_ptr<BrowserFuture<BrowserModel::FileNodes>> BrowserModel::getFavoriteFiles() {
  auto task = boost::shared_ptr<FileListTask>(new FileListTask(cache_, getFavorites()));
  addTask(task);
  return {task, &task->future};
}

void BrowserModel::setFavoritesSettingsFile(boost::shared_ptr<SettingsFile> file, const std::wstring& key) {
  favoritesKey_ = key;
  if (favoritesFile_ && favoritesToken_) favoritesFile_->changed.disconnect(favoritesToken_);
  favoritesFile_ = std::move(file);
  // With no file, the favorites in memory stay as they are, and later changes to them are not
  // stored.
  if (!favoritesFile_) return;
  // A new token for each file lets the old connection be cut without touching the new one.
  favoritesToken_ = boost::shared_ptr<int>(new int(0));
  favoritesFile_->changed.then(favoritesToken_, [this](SettingsFile&) { reloadFavorites(); });
  reloadFavorites();
}

void BrowserModel::setDefaultsSettingsFile(boost::shared_ptr<SettingsFile> file, const std::wstring& key) {
  defaultsKey_ = key;
  if (defaultsFile_ && defaultsToken_) defaultsFile_->changed.disconnect(defaultsToken_);
  defaultsFile_ = std::move(file);
  if (!defaultsFile_) return;
  defaultsToken_ = boost::shared_ptr<int>(new int(0));
  defaultsFile_->changed.then(defaultsToken_, [this](SettingsFile&) { reloadDefault(); });
  reloadDefault();
}

void BrowserModel::reloadFavorites() {
  if (!favoritesFile_) return;
  const auto tree = favoritesFile_->getChild(favoritesKey_, {});
  favorites_.clear();
  for (const auto& child : tree) favorites_.insert(splitBrowserPath(fromUtf8(child.second.data())));
  // Fires on every reload, even when the file held the same paths.
  favoritesChangedEvent.fire(*this, kAllFlags);
}

void BrowserModel::writeFavorites() {
  if (!favoritesFile_) return;
  boost::property_tree::ptree array;
  for (const auto& path : favorites_) {
    boost::property_tree::ptree item;
    item.put_value(joinBrowserPath(path));
    // Children with empty keys are how a property tree represents an array.
    array.push_back({"", item});
  }
  favoritesFile_->setChild(favoritesKey_, array);
}

void BrowserModel::setFavorite(const BrowserPath& path, bool on) {
  if (on) {
    // Setting a state that already holds writes nothing and fires nothing; the same goes for the
    // erase below.
    if (!favorites_.insert(path).second) return;
  } else {
    if (favorites_.erase(path) == 0) return;
  }
  writeFavorites();
  favoritesChangedEvent.fire(*this, kAllFlags);
}

void BrowserModel::reloadDefault() {
  if (!defaultsFile_) return;
  const auto tree = defaultsFile_->getChild(defaultsKey_, {});
  // The form of get with a default does not throw when "file" is missing.
  defaultPath_ = splitBrowserPath(fromUtf8(tree.get<std::string>("file", "")));
  defaultChangedEvent.fire(*this, kAllFlags);
}

void BrowserModel::writeDefault() {
  if (!defaultsFile_) return;
  boost::property_tree::ptree tree;
  tree.put("file", joinBrowserPath(defaultPath_));
  defaultsFile_->setChild(defaultsKey_, tree);
}

void BrowserModel::setDefault(const BrowserPath& path) {
  if (path == defaultPath_) return;
  // Must be set before writeDefault, which stores defaultPath_ rather than taking an argument.
  defaultPath_ = path;
  writeDefault();
  defaultChangedEvent.fire(*this, kAllFlags);
}

std::optional<QrnFolderNode> BrowserModel::createSubfolder(const QrnFolderNode& parent, const std::wstring& name) {
  if (parent.info.readOnly || name.empty()) return std::nullopt;
  BrowserPath path = parent.path;
  path.push_back(name);
  FolderInfo info = operations_->createFolder(path);
  if (info.name.empty()) return std::nullopt;
  // The event names the parent, whose listing has changed, and fires only after the folder has
  // been made.
  folderChangedEvent.fire(*this, parent.path, kAllFlags);
  return QrnFolderNode{path, info};
}

}  // namespace corvessa
