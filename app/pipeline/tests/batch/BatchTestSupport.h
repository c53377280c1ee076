#pragma once

#include "../TestSupport.h"

#include <vlpipeline/FileItem.h>
#include <vlpipeline/FileOperations.h>
#include <vlpipeline/ProcessorTask.h>

#include <brvtoolkit/FileFlags.h>
#include <vlplatform/Dispatch.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vl::pipeline::testing {

inline std::string stemOf(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.find_last_of('.'));
}

// The tag side of the file items, kept in memory: own tags by path, and a switch that makes
// stamping the own tag fail. The immutable flag goes to the toolkit as in the application.
class MemoryTagServices : public FileItemServices {
 public:
  std::mutex mutex;
  std::map<std::string, VelmoraTag> tags;
  std::vector<std::string> stamped;  // paths, in order
  bool stampFails = false;

  std::optional<VelmoraTag> readVelmoraTag(const std::string& path) override {
    std::lock_guard lock(mutex);
    const auto it = tags.find(path);
    if (it == tags.end()) return std::nullopt;
    return it->second;
  }
  bool copyTags(TagCopyFunction, const std::string&, const std::string&) override { return true; }
  bool copyTagValuesAndSave(const std::string&, const std::string& destination, const VelmoraTag& tag,
                            std::string* error) override {
    return saveVelmoraTag(destination, tag, error);
  }
  bool saveVelmoraTag(const std::string& path, const VelmoraTag& tag, std::string* error) override {
    std::lock_guard lock(mutex);
    if (stampFails) {
      if (error) *error = "read-only tag";
      return false;
    }
    tags[path] = tag;
    stamped.push_back(path);
    return true;
  }
  std::uint32_t removeFileImmutableFlagIfExists(const std::string& path) override {
    return BRVRemoveFileImmutableFlagIfExists(path.c_str());
  }
  void restoreFileUserFlagsIfImmutable(const std::string& path, std::uint32_t flags) override {
    BRVRestoreFileUserFlagsIfImmutable(path.c_str(), flags);
  }
};

// File operations that fail or stop where a test says: a fault is (operation, errno, a text the
// destination must contain, how many matching calls to let through first). Hooks run before and
// after every call with the operation's name and its paths.
class FaultyFileOperations : public FileOperations {
 public:
  struct Fault {
    std::string operation;  // "renameNoReplace", "renameReplacing", "copyExclusive", "unlink", "syncFile"
    int error = 0;
    std::string destinationContains;
    int skip = 0;
    int times = -1;  // how many calls fail; -1 for all
  };
  std::mutex mutex;
  std::vector<Fault> faults;
  std::function<void(const std::string& when, const std::string& operation, const std::string& from,
                     const std::string& to)>
      hook;

  int renameNoReplace(const std::string& from, const std::string& to) override {
    return run("renameNoReplace", from, to, [&] { return FileOperations::renameNoReplace(from, to); });
  }
  // Faults and hooks see it as "renameNoReplace" of the two full paths.
  int renameNoReplaceAt(int folder, const std::string& folderPath, const std::string& from,
                        const std::string& to) override {
    return run("renameNoReplace", folderPath + "/" + from, folderPath + "/" + to,
               [&] { return FileOperations::renameNoReplaceAt(folder, folderPath, from, to); });
  }
  int renameReplacing(const std::string& from, const std::string& to) override {
    return run("renameReplacing", from, to, [&] { return FileOperations::renameReplacing(from, to); });
  }
  int copyExclusive(const std::string& from, const std::string& to) override {
    return run("copyExclusive", from, to, [&] { return FileOperations::copyExclusive(from, to); });
  }
  int unlink(const std::string& path) override {
    return run("unlink", path, path, [&] { return FileOperations::unlink(path); });
  }
  // The steps between held folders are seen as the ones above of the full paths.
  int renameNoReplaceBetween(int fromFolder, const std::string& fromPath, const std::string& fromName, int toFolder,
                             const std::string& toPath, const std::string& toName) override {
    return run("renameNoReplace", fromPath + "/" + fromName, toPath + "/" + toName, [&] {
      return FileOperations::renameNoReplaceBetween(fromFolder, fromPath, fromName, toFolder, toPath, toName);
    });
  }
  int copyExclusiveFrom(int source, const std::string& sourcePath, int toFolder, const std::string& toPath,
                        const std::string& toName, mode_t mode) override {
    return run("copyExclusive", sourcePath, toPath + "/" + toName,
               [&] { return FileOperations::copyExclusiveFrom(source, sourcePath, toFolder, toPath, toName, mode); });
  }
  int unlinkAt(int folder, const std::string& folderPath, const std::string& name) override {
    const std::string path = folderPath + "/" + name;
    return run("unlink", path, path, [&] { return FileOperations::unlinkAt(folder, folderPath, name); });
  }
  int syncFile(const std::string& path) override {
    return run("syncFile", path, path, [&] { return FileOperations::syncFile(path); });
  }

 private:
  template <typename F>
  int run(const std::string& operation, const std::string& from, const std::string& to, F real) {
    int error = 0;
    {
      std::lock_guard lock(mutex);
      for (auto& fault : faults) {
        if (fault.operation != operation || to.find(fault.destinationContains) == std::string::npos) continue;
        if (fault.skip > 0) {
          --fault.skip;
          continue;
        }
        if (fault.times == 0) continue;
        if (fault.times > 0) --fault.times;
        error = fault.error;
        break;
      }
    }
    if (hook) hook("before", operation, from, to);
    if (error != 0) return error;
    error = real();
    if (hook && error == 0) hook("after", operation, from, to);
    return error;
  }
};

// Stands in for the file enhancer: posts the statuses of the three passes, can be held inside
// its "render" until released, and writes "<input name>_VL.<ext>" beside the input as its result.
class FakeEnhancer : public FileEnhancing {
 public:
  struct Script {
    std::string outputExtension = "mp3";
    std::string outputBytes = "processed audio";
    bool fails = false;
    std::int64_t failureError = 0;  // set on the item before failing (1: processed before)
    bool holdInPassTwo = false;
    // Files whose names end so fail as processed before (error 1).
    std::string processedBeforeSuffix;
    // Called on the task thread at "pass two", "pass three" and "written" with the item's path.
    std::function<void(const std::string& stage, const std::string& path)> stage;
    // Fills the item's processing information on the main queue before a successful end, as the
    // passes' measurements would.
    std::function<void(VLProcessingInfo&)> measure;
  };

  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int held = 0;
    int running = 0;
    int mostRunning = 0;
    int runs = 0;
    void release() {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
  };

  FakeEnhancer(Script script, std::shared_ptr<Shared> shared) : script_(std::move(script)), shared_(std::move(shared)) {}

  bool enhanceFile(const std::shared_ptr<VLFile>& file) override {
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->runs;
      shared_->mostRunning = std::max(shared_->mostRunning, ++shared_->running);
    }
    const bool result = run(file);
    std::lock_guard lock(shared_->mutex);
    --shared_->running;
    return result;
  }
  void setCancelled() override { cancelled_ = true; }
  bool isCancelled() const override { return cancelled_; }

 private:
  void post(const std::shared_ptr<VLFile>& file, std::int64_t status) {
    vl::dispatch::mainQueue().async([file, status] { file->setStatus(status); });
  }
  void stage(const std::string& name, const std::string& path) {
    if (script_.stage) script_.stage(name, path);
  }

  bool run(const std::shared_ptr<VLFile>& file) {
    std::string path;
    vl::dispatch::mainQueue().sync([&] { path = file->path(); });
    if (cancelled_) return true;
    post(file, VLFile::Analyzing);
    const bool processedBefore =
        !script_.processedBeforeSuffix.empty() && path.ends_with(script_.processedBeforeSuffix);
    if (script_.fails || processedBefore) {
      const auto error = processedBefore ? 1 : script_.failureError;
      vl::dispatch::mainQueue().sync([&] { file->error = error; });
      return false;
    }
    if (cancelled_) return true;
    post(file, VLFile::Adjusting);
    stage("pass two", path);
    if (script_.holdInPassTwo) {
      std::unique_lock lock(shared_->mutex);
      ++shared_->held;
      shared_->changed.notify_all();
      // Block by block, as a render loop does, until released or cancelled.
      while (!shared_->released && !cancelled_) shared_->changed.wait_for(lock, std::chrono::milliseconds(2));
      --shared_->held;
    }
    if (cancelled_) return true;
    post(file, VLFile::Writing);
    stage("pass three", path);
    const std::string out = path.substr(0, path.find_last_of('/') + 1) + stemOf(path) + "_VL." + script_.outputExtension;
    writeFile(out, script_.outputBytes + " of " + stemOf(path));
    stage("written", path);
    vl::dispatch::mainQueue().sync([&] {
      file->resultPath = out;
      if (script_.measure) script_.measure(*file->processingInfo);
    });
    return true;
  }

  Script script_;
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> cancelled_{false};
};

inline EnhancerFactory fakeEnhancers(FakeEnhancer::Script script, std::shared_ptr<FakeEnhancer::Shared> shared) {
  return [script, shared](const EnhancerOptions&) { return std::make_unique<FakeEnhancer>(script, shared); };
}

inline bool drainUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  return vl::dispatch::mainQueue().drainUntil(done, timeout);
}

// Every regular file below the folders whose bytes are exactly `bytes`.
inline std::vector<std::string> filesWithBytes(const std::vector<std::string>& folders, const std::string& bytes) {
  std::vector<std::string> found;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && readFile(it->path().string()) == bytes) found.push_back(it->path().string());
  }
  return found;
}

}  // namespace vl::pipeline::testing
