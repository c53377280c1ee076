#pragma once

#include <corvessa/presets/BrowserModel.h>
#include <corvessa/runtime/Tasks.h>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The listings the browser view asks for, made by tasks on the browser task queue. The tasks
// share one cache per model; all of them run on the queue's single worker, one after the other,
// so the cache needs no lock of its own.
namespace corvessa {

struct BrowserCacheEntry {
  std::optional<FileInfo> file;
  std::optional<FolderInfo> folder;
  std::optional<FolderListing> listing;
  std::optional<ThumbnailPtr> thumbnail;  // engaged once asked, empty when the file has none
  std::int64_t time = -1;  // last write time the cached values belong to; -1 unknown
  std::unordered_map<std::wstring, std::unique_ptr<BrowserCacheEntry>> children;
};

class BrowserCache {
 public:
  explicit BrowserCache(boost::shared_ptr<BrowserOperations> operations) : operations_(std::move(operations)) {}
  std::optional<FolderListing> listing(const BrowserPath& path);
  std::optional<FolderInfo> folderInfo(const BrowserPath& path);
  std::optional<FileInfo> fileInfo(const BrowserPath& path);
  ThumbnailPtr thumbnail(const BrowserPath& path);
  void flush();
  const BrowserCacheEntry& root() const { return root_; }

 private:
  // The entry of the path, emptied first when the path's last write time moved on.
  BrowserCacheEntry& entry(const BrowserPath& path);
  boost::shared_ptr<BrowserOperations> operations_;
  BrowserCacheEntry root_;
};

// The result of a background listing, set once on the worker and read on the main thread.
template <typename T>
class BrowserFuture {
 public:
  bool isReady() const {
    std::scoped_lock lock(mutex_);
    return ready_;
  }
  T get() const {
    std::scoped_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::scoped_lock lock(mutex_);
    value_ = std::move(value);
    ready_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool ready_ = false;
  T value_{};
};

class BrowserTask : public Task {
 public:
  explicit BrowserTask(boost::shared_ptr<BrowserCache> cache) : cache_(std::move(cache)) {}

 protected:
  boost::shared_ptr<BrowserCache> cache_;
};

class SubFolderTask : public BrowserTask {
 public:
  SubFolderTask(boost::shared_ptr<BrowserCache> cache, BrowserPath path) : BrowserTask(std::move(cache)), path_(std::move(path)) {}
  int run() override;
  BrowserFuture<std::vector<QrnFolderNode>> future;

 private:
  BrowserPath path_;
};

class FolderFilesTask : public BrowserTask {
 public:
  FolderFilesTask(boost::shared_ptr<BrowserCache> cache, BrowserPath path) : BrowserTask(std::move(cache)), path_(std::move(path)) {}
  int run() override;
  BrowserFuture<std::vector<QrnFileNode>> future;

 private:
  BrowserPath path_;
};

class ThumbnailTask : public BrowserTask {
 public:
  ThumbnailTask(boost::shared_ptr<BrowserCache> cache, BrowserPath path) : BrowserTask(std::move(cache)), path_(std::move(path)) {}
  int run() override;
  BrowserFuture<ThumbnailPtr> future;

 private:
  BrowserPath path_;
};

// Files whose name contains the query, case-insensitively, anywhere below the mount points.
class SearchTask : public BrowserTask {
 public:
  static constexpr int kMaxDepth = 16;
  static constexpr std::size_t kMaxResults = 10000;
  SearchTask(boost::shared_ptr<BrowserCache> cache, std::wstring query) : BrowserTask(std::move(cache)), query_(std::move(query)) {}
  int run() override;
  BrowserFuture<std::vector<QrnFileNode>> future;

 private:
  void walk(const BrowserPath& folder, int depth, const std::wstring& lower, std::vector<QrnFileNode>& out);
  std::wstring query_;
};

class FileListTask : public BrowserTask {
 public:
  FileListTask(boost::shared_ptr<BrowserCache> cache, std::vector<BrowserPath> paths)
      : BrowserTask(std::move(cache)), paths_(std::move(paths)) {}
  int run() override;
  BrowserFuture<std::vector<QrnFileNode>> future;

 private:
  std::vector<BrowserPath> paths_;
};

class CacheFlushTask : public BrowserTask {
 public:
  using BrowserTask::BrowserTask;
  int run() override {
    cache_->flush();
    return Done;
  }
};

}  // namespace corvessa
