#pragma once

#include <corvessa/runtime/Events.h>
#include <corvessa/runtime/Files.h>
#include <corvessa/runtime/Services.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// A store of user-visible files (presets, samples, shapes) seen through browser paths: a vector
// of wide components whose first names a mount point. BrowserOperations maps browser paths onto
// the file system; BrowserModel forwards to it and keeps the user's favourites and default.
//
// Browser paths come from settings files and state chunks, so they are outside input: empty
// components are skipped, a path with a component that is ".", "..", or holds a separator or a
// NUL never resolves, and no resolved file-system path lies outside its mount point's folder.
namespace corvessa {

using BrowserPath = std::vector<std::wstring>;

// A picture the browser shows: a file's thumbnail or a bank's artwork. The engine draws nothing,
// so it keeps the picture as its encoded bytes, never changed once made, for the user interface
// to decode; stores and caches share one record.
class Thumbnail {
 public:
  explicit Thumbnail(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& bytes() const { return bytes_; }

 private:
  const std::string bytes_;
};
using ThumbnailPtr = boost::shared_ptr<const Thumbnail>;

struct FolderInfo {
  std::wstring name;
  std::wstring sortKey;
  ThumbnailPtr image;        // empty unless the store has artwork for the folder
  ThumbnailPtr secondImage;
  const wchar_t* icon = nullptr;
  const wchar_t* openIcon = nullptr;
  bool readOnly = false;
};

struct FileInfo {
  std::wstring name;
  std::wstring sortKey;
  std::uint64_t reserved = 0;
  std::wstring description;
  std::wstring author;
  std::vector<std::wstring> tags;
  bool unreadable = false;
};

struct QrnFileNode {
  BrowserPath path;
  FileInfo info;
};

struct QrnFolderNode {
  BrowserPath path;
  FolderInfo info;
};

struct FolderListing {
  std::vector<std::wstring> folders;
  std::vector<std::wstring> files;
};

struct FolderTreeNode {
  BrowserPath path;
  FolderInfo info;
  std::filesystem::path directory;  // empty for a purely virtual node
  std::vector<FolderTreeNode> children;
};

// Joined with "/" (stored form) and split at "/" and "\" (one trailing empty component dropped).
std::string joinBrowserPath(const BrowserPath& path);
BrowserPath splitBrowserPath(std::wstring_view text);

class BrowserOperations : public EventTokenProvider {
 public:
  ~BrowserOperations() override = default;
  virtual std::int64_t lastWriteTime(const BrowserPath& path) = 0;
  virtual std::optional<FileInfo> fileInfo(const BrowserPath& path) = 0;
  virtual std::optional<FolderInfo> folderInfo(const BrowserPath& path) = 0;
  virtual std::optional<FolderListing> listFolder(const BrowserPath& path) = 0;
  virtual std::unique_ptr<std::istream> openForReading(const BrowserPath& path) = 0;
  virtual std::unique_ptr<std::ostream> openForWriting(const BrowserPath& path) = 0;
  virtual bool exists(const BrowserPath& path) = 0;
  virtual QrnFileNode makeEntry(const BrowserPath& folder, const std::wstring& name, const std::wstring& extension) = 0;
  virtual QrnFileNode entryForPath(const BrowserPath& path) = 0;
  virtual FolderInfo createFolder(const BrowserPath& path) = 0;
  virtual std::optional<std::filesystem::path> filePath(const BrowserPath& path) = 0;
  virtual std::optional<BrowserPath> browserPathFor(const std::filesystem::path& path) = 0;
  virtual bool canAddFolders() = 0;
  virtual void addFolder(const std::filesystem::path&) = 0;
  virtual void removeFolder(const std::filesystem::path&) = 0;
  virtual void renameFolder(const std::filesystem::path&, const std::wstring&) = 0;
  virtual MaskedEventSlot<BrowserOperations&>& changedEvent() = 0;
  virtual std::vector<FileFilter>& fileFilters() = 0;
  virtual bool hasThumbnails() = 0;
  virtual ThumbnailPtr loadThumbnail(const BrowserPath& path) = 0;
  virtual bool acceptsFolder(const FolderTreeNode& mount, const std::filesystem::path& path) = 0;
  virtual bool acceptsFile(const FolderTreeNode& mount, const std::filesystem::path& path) = 0;
  // The vector icon of an on-disk folder below a mount point (index 0 closed, 1 open), or null.
  virtual const wchar_t* subFolderIcon(const FolderTreeNode& mount, const std::filesystem::path& path, int index) = 0;
  virtual bool hasFileInfo() = 0;
  virtual void readFileInfo(FileInfo& info, std::unique_ptr<std::istream>& stream) = 0;
  // The callee may take the stream over.
  virtual ThumbnailPtr readThumbnail(std::unique_ptr<std::istream>& stream) = 0;
};

class DefaultBrowserOperations : public BrowserOperations {
 public:
  DefaultBrowserOperations();

  std::int64_t lastWriteTime(const BrowserPath& path) override;
  std::optional<FileInfo> fileInfo(const BrowserPath& path) override;
  std::optional<FolderInfo> folderInfo(const BrowserPath& path) override;
  std::optional<FolderListing> listFolder(const BrowserPath& path) override;
  std::unique_ptr<std::istream> openForReading(const BrowserPath& path) override;
  std::unique_ptr<std::ostream> openForWriting(const BrowserPath& path) override;
  bool exists(const BrowserPath& path) override;
  QrnFileNode makeEntry(const BrowserPath& folder, const std::wstring& name, const std::wstring& extension) override;
  QrnFileNode entryForPath(const BrowserPath& path) override;
  FolderInfo createFolder(const BrowserPath& path) override;
  std::optional<std::filesystem::path> filePath(const BrowserPath& path) override;
  std::optional<BrowserPath> browserPathFor(const std::filesystem::path& path) override;
  bool canAddFolders() override { return false; }
  void addFolder(const std::filesystem::path&) override {}
  void removeFolder(const std::filesystem::path&) override {}
  void renameFolder(const std::filesystem::path&, const std::wstring&) override {}
  MaskedEventSlot<BrowserOperations&>& changedEvent() override { return changed_; }
  std::vector<FileFilter>& fileFilters() override { return filters_; }
  bool hasThumbnails() override { return false; }
  ThumbnailPtr loadThumbnail(const BrowserPath& path) override;
  bool acceptsFolder(const FolderTreeNode&, const std::filesystem::path&) override { return true; }
  bool acceptsFile(const FolderTreeNode& mount, const std::filesystem::path& path) override;
  const wchar_t* subFolderIcon(const FolderTreeNode&, const std::filesystem::path&, int) override { return nullptr; }
  bool hasFileInfo() override { return false; }
  void readFileInfo(FileInfo&, std::unique_ptr<std::istream>&) override {}
  ThumbnailPtr readThumbnail(std::unique_ptr<std::istream>&) override { return {}; }

  // {mount node or null, file-system path}; null for the root, virtual nodes and any path that
  // would leave its mount point's folder.
  std::pair<const FolderTreeNode*, std::filesystem::path> resolvePath(const BrowserPath& path) const;
  void addMount(const BrowserPath& path, const FolderInfo& info, const std::filesystem::path& directory);
  void addFileFilter(const FileFilter& filter);
  void clearMounts() { root_.children.clear(); }
  const FolderTreeNode& root() const { return root_; }

 protected:
  // The deepest node along the path, and how many components it consumed.
  const FolderTreeNode* walk(const BrowserPath& path) const;

  MaskedEventSlot<BrowserOperations&> changed_;
  std::vector<FileFilter> filters_;
  std::set<std::wstring> extensions_;
  FolderTreeNode root_;
};

class BrowserCache;
class CacheFlushTask;
class TaskQueue;
class Task;
template <typename T>
class BrowserFuture;

class BrowserModel : public EventTokenProvider {
 public:
  explicit BrowserModel(boost::shared_ptr<BrowserOperations> operations);
  ~BrowserModel() override;
  BrowserModel(const BrowserModel&) = delete;
  BrowserModel& operator=(const BrowserModel&) = delete;

  MaskedEventSlot<BrowserModel&> favoritesChangedEvent;
  MaskedEventSlot<BrowserModel&> defaultChangedEvent;
  MaskedEventSlot<BrowserModel&> contentsChangedEvent;
  MaskedEventSlot<BrowserModel&, const BrowserPath&> folderChangedEvent;

  void setFavoritesSettingsFile(boost::shared_ptr<SettingsFile> file, const std::wstring& key);
  void setDefaultsSettingsFile(boost::shared_ptr<SettingsFile> file, const std::wstring& key);

  std::unique_ptr<std::istream> openInputStream(const BrowserPath& p) { return operations_->openForReading(p); }
  std::unique_ptr<std::ostream> openOutputStream(const BrowserPath& p) { return operations_->openForWriting(p); }
  bool exists(const BrowserPath& p) { return operations_->exists(p); }
  QrnFileNode makeEntry(const BrowserPath& folder, const std::wstring& name, const std::wstring& ext) {
    return operations_->makeEntry(folder, name, ext);
  }
  QrnFileNode resolve(const BrowserPath& p) { return operations_->entryForPath(p); }
  std::optional<std::filesystem::path> getFilePath(const BrowserPath& p) { return operations_->filePath(p); }
  std::optional<BrowserPath> findReference(const std::filesystem::path& p) { return operations_->browserPathFor(p); }
  bool canAddFolders() { return operations_->canAddFolders(); }
  void addFolder(const std::filesystem::path& p) { operations_->addFolder(p); }
  void removeFolder(const std::filesystem::path& p) { operations_->removeFolder(p); }
  void renameFolder(const std::filesystem::path& p, const std::wstring& n) { operations_->renameFolder(p, n); }
  bool hasThumbnails() { return operations_->hasThumbnails(); }

  QrnFileNode defaultPreset() { return operations_->entryForPath(defaultPath_); }
  const BrowserPath& getDefaultPath() const { return defaultPath_; }
  void setDefault(const BrowserPath& path);
  bool isFavorite(const BrowserPath& path) const { return favorites_.count(path) != 0; }
  void setFavorite(const BrowserPath& path, bool on);
  std::vector<BrowserPath> getFavorites() const { return {favorites_.begin(), favorites_.end()}; }

  std::optional<QrnFolderNode> createSubfolder(const QrnFolderNode& parent, const std::wstring& name);
  void notifyFolderChanged(const BrowserPath& path) { folderChangedEvent.fire(*this, path, 0xFFFFFFFF); }
  const boost::shared_ptr<BrowserOperations>& operations() const { return operations_; }

  // Background listings on the browser task queue; each future shares ownership of its task,
  // whose `done` event fires on the main thread.
  using FolderNodes = std::vector<QrnFolderNode>;
  using FileNodes = std::vector<QrnFileNode>;
  boost::shared_ptr<BrowserFuture<FolderNodes>> getRootFolders() { return getSubFolders({}); }
  boost::shared_ptr<BrowserFuture<FolderNodes>> getSubFolders(const BrowserPath& path);
  boost::shared_ptr<BrowserFuture<FileNodes>> getFolderFiles(const BrowserPath& path);
  boost::shared_ptr<BrowserFuture<ThumbnailPtr>> getThumbnail(const BrowserPath& path);
  boost::shared_ptr<BrowserFuture<FileNodes>> search(const std::wstring& query);
  boost::shared_ptr<BrowserFuture<FileNodes>> getFavoriteFiles();
  // Tests and tools use their own queue; none at all runs the tasks on the calling thread.
  void setTaskQueue(TaskQueue* queue) { taskQueue_ = queue; queueSet_ = true; }
  const boost::shared_ptr<BrowserCache>& cache() const { return cache_; }

  struct PathHash {
    std::size_t operator()(const BrowserPath& path) const;
  };

 private:
  void onOperationsChanged();
  void onFlushDone();
  void addTask(const boost::shared_ptr<Task>& task);
  void reloadFavorites();
  void writeFavorites();
  void reloadDefault();
  void writeDefault();

  EventToken favoritesToken_;
  EventToken defaultsToken_;
  boost::shared_ptr<BrowserCache> cache_;
  boost::shared_ptr<BrowserOperations> operations_;
  boost::shared_ptr<CacheFlushTask> flushTask_;
  EventToken flushToken_;
  TaskQueue* taskQueue_ = nullptr;
  bool queueSet_ = false;
  std::unordered_set<BrowserPath, PathHash> favorites_;
  boost::shared_ptr<SettingsFile> favoritesFile_;
  std::wstring favoritesKey_;
  BrowserPath defaultPath_;
  boost::shared_ptr<SettingsFile> defaultsFile_;
  std::wstring defaultsKey_;
};

}  // namespace corvessa
