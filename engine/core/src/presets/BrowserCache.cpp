/*
 * Remembers what the browser operations report about files and folders, in a tree of entries keyed
 * by path component. Queries go through entry(), which finds or creates the node and empties it
 * when the path's write time differs from the remembered one; a missing result is then fetched and
 * stored. The tasks run these queries and hand their results to a future.
 */
#include <corvessa/presets/BrowserCache.h>

#include <corvessa/runtime/Text.h>

namespace corvessa {

BrowserCacheEntry& BrowserCache::entry(const BrowserPath& path) {
  BrowserCacheEntry* e = &root_;
  for (const auto& c : path) {
    auto& child = e->children[c];
    if (!child) child = std::make_unique<BrowserCacheEntry>();
    e = child.get();
  }
  const std::int64_t time = operations_->lastWriteTime(path);
  // Any difference counts, so a file replaced by an older one is reloaded too.
  if (time != e->time) {
    e->file.reset();
    e->folder.reset();
    e->listing.reset();
    e->thumbnail.reset();
    e->time = time;
  }
  return *e;
}

std::optional<FolderListing> BrowserCache::listing(const BrowserPath& path) {
  BrowserCacheEntry& e = entry(path);
  // An empty answer is not remembered, so the next call asks again.
  if (!e.listing) e.listing = operations_->listFolder(path);
  return e.listing;
}

std::optional<FolderInfo> BrowserCache::folderInfo(const BrowserPath& path) {
  BrowserCacheEntry& e = entry(path);
  if (!e.folder) e.folder = operations_->folderInfo(path);
  return e.folder;
}

std::optional<FileInfo> BrowserCache::fileInfo(const BrowserPath& path) {
  BrowserCacheEntry& e = entry(path);
  if (!e.file) e.file = operations_->fileInfo(path);
  return e.file;
}

ThumbnailPtr BrowserCache::thumbnail(const BrowserPath& path) {
  BrowserCacheEntry& e = entry(path);
  // A null thumbnail is remembered as well, so a file without one is not opened again on each
  // request.
  if (!e.thumbnail) e.thumbnail = operations_->loadThumbnail(path);
  return *e.thumbnail;
}

void BrowserCache::flush() {
  root_.children.clear();
  // The root stays when its children go. DefaultBrowserOperations reports time 0 for it whatever
  // is mounted, so this mismatch is what drops its stored listing.
  root_.time = -1;
}

int SubFolderTask::run() {
  std::vector<QrnFolderNode> nodes;
  if (const auto l = cache_->listing(path_)) {
    for (const auto& name : l->folders) {
      BrowserPath child = path_;
      child.push_back(name);
      if (const auto info = cache_->folderInfo(child)) nodes.push_back({child, *info});
    }
  }
  future.set(std::move(nodes));
  return Done;
}

int FolderFilesTask::run() {
  std::vector<QrnFileNode> nodes;
  if (const auto l = cache_->listing(path_)) {
    for (const auto& name : l->files) {
      BrowserPath child = path_;
      child.push_back(name);
      // A file without info stays in the list with default values, whereas SubFolderTask leaves
      // such folders out.
      nodes.push_back({child, cache_->fileInfo(child).value_or(FileInfo{})});
    }
  }
  future.set(std::move(nodes));
  return Done;
}

int ThumbnailTask::run() {
  future.set(cache_->thumbnail(path_));
  return Done;
}

void SearchTask::walk(const BrowserPath& folder, int depth, const std::wstring& lower, std::vector<QrnFileNode>& out) {
  // Folders at depth kMaxDepth are still searched. The file loop tests the result limit again
  // because a single folder can reach it.
  if (depth > kMaxDepth || isCancelled() || out.size() >= kMaxResults) return;
  const auto l = cache_->listing(folder);
  if (!l) return;
  for (const auto& name : l->files) {
    if (out.size() >= kMaxResults) return;
    if (!contains(toLower(name), lower)) continue;
    BrowserPath child = folder;
    child.push_back(name);
    out.push_back({child, cache_->fileInfo(child).value_or(FileInfo{})});
  }
  for (const auto& name : l->folders) {
    BrowserPath child = folder;
    child.push_back(name);
    walk(child, depth + 1, lower, out);
  }
}

int SearchTask::run() {
  std::vector<QrnFileNode> nodes;
  const std::wstring lower = toLower(query_);
  if (!lower.empty()) walk({}, 0, lower, nodes);
  // A cancelled search still sets the future, with the matches found so far.
  future.set(std::move(nodes));
  return Done;
}

int FileListTask::run() {
  std::vector<QrnFileNode> nodes;
  for (const auto& p : paths_) nodes.push_back({p, cache_->fileInfo(p).value_or(FileInfo{})});
  future.set(std::move(nodes));
  return Done;
}

}  // namespace corvessa
