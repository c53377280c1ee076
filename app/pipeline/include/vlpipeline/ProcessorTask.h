#pragma once

#include <vlpipeline/FileItem.h>
#include <vlpipeline/FileOperations.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/OutputNames.h>
#include <vlpipeline/PendingWork.h>
#include <vlpipeline/Template.h>
#include <vlpipeline/UserDefaults.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vl::pipeline {

inline constexpr const char* kProcessorTaskDidEndNotification = "VLProcessorTaskDidEndNotification";

// What a task needs of the file enhancer: one run over one file on the task's thread, and a
// cancellation flag that another thread may raise at any time.
class FileEnhancing {
 public:
  virtual ~FileEnhancing() = default;
  // True when the file was processed or the run was cancelled.
  virtual bool enhanceFile(const std::shared_ptr<VLFile>& file) = 0;
  virtual void setCancelled() = 0;
  virtual bool isCancelled() const = 0;
};

struct EnhancerOptions {
  std::shared_ptr<VLTemplate> vlTemplate;
  bool replaceOriginal = false;
  std::shared_ptr<VLOutputNames> outputNames;  // the batch run's; see VLOutputNames
};
using EnhancerFactory = std::function<std::unique_ptr<FileEnhancing>(const EnhancerOptions&)>;

// The application's file enhancer (VLFileEnhancer) behind the seam.
EnhancerFactory fileEnhancerFactory();
// The factory tasks use unless they are given one; the application's file enhancer unless
// another is set.
void setDefaultEnhancerFactory(EnhancerFactory factory);
EnhancerFactory defaultEnhancerFactory();

// Runs the file enhancer for one file on a thread of its own and, back on the main thread,
// finishes the file: replaces the original when asked (the original safely in the backup
// folder first), copies the tags and stamps the own tag, sets the final status and posts
// "VLProcessorTaskDidEndNotification" with the task.
class VLProcessorTask : public std::enable_shared_from_this<VLProcessorTask> {
 public:
  // How much lower a task's thread runs than the application (a nice increment): the window's
  // thread goes first when both want a processor.
  static constexpr int kBackgroundNiceness = 5;

  struct Services {
    EnhancerFactory makeEnhancer;
    std::shared_ptr<FileOperations> fileOperations;
    std::shared_ptr<UserDefaults> defaults;
    std::function<std::shared_ptr<VLTemplate>()> selectedTemplate;
    NotificationCenter* notificationCenter = nullptr;
    // The output names of the batch run the task belongs to (the batch sets them); none for a
    // task on its own.
    std::shared_ptr<VLOutputNames> outputNames;
    // Where a replacement is recorded before it starts; none: the application's shared one
    // (PendingWork::shared), when installed.
    std::shared_ptr<PendingWork> pendingWork;
    // The application's: default enhancer, system file operations, standard defaults, the
    // template manager's selection, the default notification center.
    static Services standard();
  };

  static std::shared_ptr<VLProcessorTask> taskWithFile(std::shared_ptr<VLFile> file, Services services = Services::standard());

  // The folder of the setting "backup folder bookmark" (an absolute path on this system), or
  // none when it is not set.
  static std::optional<std::string> backupFolder(const UserDefaults& defaults);
  static std::string createBackupFileName(const std::string& folder, const std::string& fileName, int index);

  // Main thread. Creates the enhancer and starts the thread; a second call does nothing.
  void start();
  // Any thread; the render loops see it at their next block.
  void cancel();
  bool isCancelled() const;

  const std::shared_ptr<VLFile>& file() const { return file_; }
  // The file's path when the task was made: a replacement changes the item's path, and the
  // crash monitor must forget the path it was told.
  const std::string& startPath() const { return startPath_; }
  bool succeeded() const { return succeeded_; }
  bool replaceOriginal() const { return replaceOriginal_; }

  // Main thread, after the enhancer has returned (public for tests of the steps).
  void postProcess();
  // False (error 2 on the file, logged) when the original could not be replaced; the original
  // is then where it was, byte for byte.
  bool replaceInputFileIfNeeded();
  void copyCreationDateIfNeeded();
  // For tests that run the steps without a thread.
  void setSucceededForTesting(bool succeeded, bool replaceOriginal) {
    succeeded_ = succeeded;
    replaceOriginal_ = replaceOriginal;
  }

 private:
  VLProcessorTask(std::shared_ptr<VLFile> file, Services services);
  static void doProcessing(std::shared_ptr<VLProcessorTask> task);
  void removeUnwantedOutput();
  // Error 2 with the reason in words, from the first error line of the failed step.
  void failWithReason(const std::string& errorLine);
  // Moves the original back from the backup folder after a failed replacement.
  // False when the original stays in the backup folder (logged).
  bool moveBackupBack(const std::string& backup, const std::string& original, std::uint32_t flags);

  std::shared_ptr<VLFile> file_;
  std::string startPath_;
  Services services_;
  std::shared_ptr<FileEnhancing> enhancer_;
  std::mutex cancelMutex_;
  std::atomic<bool> succeeded_{false};
  bool replaceOriginal_ = false;
  // Written by the task's thread before it hands the task to the main thread.
  std::string firstErrorLine_;
};

}  // namespace vl::pipeline
