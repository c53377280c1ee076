#pragma once

#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/UserDefaults.h>

#include <brvanalysis/BRVAudioSpectrum.h>
#include <vlplatform/Dispatch.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VLHeldRecording;
namespace vl::pipeline {
class HeldFolder;
class HeldInput;
}

namespace vl::pipeline {

// The tag library's copy functions, by name. Which one copies the tags of an input onto its
// result depends on the output format and the input's type (see tagCopyFunctionFor).
enum class TagCopyFunction {
  None,     // no dedicated copy: the generic copy of standard values and pictures
  WAV,      // BRVCopyTagWAV
  ID3,      // BRVCopyTagID3
  MP42ID3,  // BRVCopyTagMP42ID3
  MP4,      // BRVCopyTagMP4
  AIFF,     // BRVCopyTagAIFF
  FLAC,     // BRVCopyTagFLAC
};
const char* tagCopyFunctionName(TagCopyFunction function);
TagCopyFunction tagCopyFunctionFor(std::int64_t outputFileFormat, std::int64_t fileType);

// The system's own tag property: the backup path of a replaced input and the processed flag.
struct VelmoraTag {
  std::optional<std::string> backupFileName;
  bool isProcessed = false;
  bool operator==(const VelmoraTag&) const = default;
};

// What the file item needs of the tag library and the toolkit. The application installs the
// real one (BRVTag, BRVToolkit); tests install a recorder.
class FileItemServices {
 public:
  virtual ~FileItemServices() = default;
  // The own-tag property of the file's tag, opened read-only; none without tag or property.
  virtual std::optional<VelmoraTag> readVelmoraTag(const std::string& path) = 0;
  // Calls the named copy function of the tag library; false when it did not copy (logged by
  // the tag library).
  virtual bool copyTags(TagCopyFunction function, const std::string& source, const std::string& destination) = 0;
  // Opens the file's tag, copies the standard values and pictures of `source` (nothing when
  // its tag cannot be opened), sets the own tag and saves. False with the error's text.
  virtual bool copyTagValuesAndSave(const std::string& source, const std::string& destination,
                                    const VelmoraTag& velmoraTag, std::string* error) = 0;
  // Opens the file's tag afresh, sets only the own tag and saves. False with the error's text.
  virtual bool saveVelmoraTag(const std::string& path, const VelmoraTag& velmoraTag, std::string* error) = 0;
  // Opens a result still under its hidden name, reached through `descriptorPath` (its writer's
  // descriptor), for the calls above: they take the answered path for a file of the family of
  // `resultPath` (the name it is going to have, which log lines use) and write into it directly,
  // never into a file found by a name. Null when it does not
  // open or when these services tag only files in place (the default); the path is good while
  // the answer lives.
  // As openOwnResult for an input held open (`descriptorPath`), read only: the calls above read
  // it as a file of the family of `inputPath`. Null when these services read only by path.
  virtual std::shared_ptr<const std::string> openOwnInput(const std::string& /*descriptorPath*/,
                                                          const std::string& /*inputPath*/) {
    return nullptr;
  }
  virtual std::shared_ptr<const std::string> openOwnResult(const std::string& /*descriptorPath*/,
                                                           const std::string& /*resultPath*/) {
    return nullptr;
  }
  // The padding a FLAC result is to be written with so that `tag` (a save through the calls
  // above onto the path it gets) fits into it later: measured by running it on a bare FLAC
  // file. None when it cannot be measured (the default): the result is written without padding.
  virtual std::optional<std::uint32_t> flacPaddingFor(const std::function<bool(const std::string& path)>& /*tag*/) {
    return std::nullopt;
  }
  // The file's user flags before the call; clears the user-immutable flag when it is set.
  virtual std::uint32_t removeFileImmutableFlagIfExists(const std::string& path) = 0;
  // Sets the flags back when they hold the user-immutable flag.
  virtual void restoreFileUserFlagsIfImmutable(const std::string& path, std::uint32_t flags) = 0;
};
void setFileItemServices(std::shared_ptr<FileItemServices> services);
std::shared_ptr<FileItemServices> fileItemServices();

// One audio file of the batch: its type, status, progress, result and processing information.
class VLFile : public std::enable_shared_from_this<VLFile> {
 public:
  enum Status : std::int64_t {
    ReadyToProcess = 0,
    Analyzing = 1,
    Adjusting = 2,
    Writing = 3,
    Finished = 4,
    Failed = 5,
    DrmProtected = 6,
    RestoredOriginal = 7,
    BackupNotFound = 8,
    RestoreNotNeeded = 9,
    NotProcessed = 10,
  };
  enum Type : std::int64_t {
    Unknown = 0,
    AIFF = 1,
    WAV = 2,
    MP3 = 3,
    M4A = 4,
    ProtectedM4P = 5,
    ProtectedMP3 = 6,
    FLAC = 7,
  };

  static const std::vector<std::string>& supportedFileTypes();
  static bool canInitWithPath(std::string_view path);
  // None when the path is refused.
  static std::shared_ptr<VLFile> fileWithPath(const std::string& path, const std::string& relativePath);
  // The type by the end of the lower-cased path; 0 when no row of the table matches.
  static std::int64_t typeForPath(std::string_view path);

  VLFile();
  ~VLFile();
  VLFile(const VLFile&) = delete;
  VLFile& operator=(const VLFile&) = delete;

  bool isProcessed = false;
  bool hasCheckedVLTag = false;
  std::string relativePath;
  std::string resultPath;
  std::optional<std::string> backupPath;
  std::int64_t error = 0;
  // With error 2: what went wrong in a few words (the status shows them in place of
  // "Error: 2") and the log line that told (the tooltip adds both to the code). Empty when
  // nothing more is known than the code.
  std::string errorReason;
  std::string errorDetail;
  // The name the result would have had ("Song_VL.flac") when a file of the user's there made it
  // take the next free one: the row says so. Empty otherwise.
  std::string passedOverName;
  double duration = 0.0;
  std::shared_ptr<VLProcessingInfo> processingInfo = VLProcessingInfo::info();

  const std::string& path() const { return path_; }
  void setPath(std::string path);
  std::string name() const;
  std::int64_t type() const { return type_; }

  std::int64_t status() const { return status_; }
  void setStatus(std::int64_t status);
  std::string statusString() const;
  // The row's tooltip: the path and, for a failure, the code, the reason and the log line.
  std::string statusToolTip() const;
  bool showsProgress() const;
  double minProgress() const;
  double maxProgress() const;
  double progress() const;
  void setProgress(double progress);
  bool progressTimerRunning() const { return progressTimer_ != nullptr; }
  // How far the passes have really got through the audio (the progress above is a timer): the
  // pass rendering (1 to 3; 0 before the first) and the seconds of audio it has rendered. The
  // task's thread writes it after each block, the window reads it for the time a batch has left.
  void setRenderPosition(int pass, double seconds) {
    if (renderPass_.load(std::memory_order_relaxed) != pass) {
      // A reader between the two stores sees the earlier pass at its start, never a later pass
      // at the earlier one's position.
      renderSeconds_.store(0, std::memory_order_relaxed);
      renderPass_.store(pass, std::memory_order_release);
    }
    renderSeconds_.store(seconds, std::memory_order_release);
  }
  int renderPass() const { return renderPass_.load(std::memory_order_acquire); }
  double renderSeconds() const { return renderSeconds_.load(std::memory_order_acquire); }

  // The items own copies of these records.
  const BRVAudioSpectrum* spectrum() const { return spectrum_; }
  void setSpectrum(const BRVAudioSpectrum* spectrum);
  const BRVAudioSpectrum* resultSpectrum() const { return resultSpectrum_; }
  void setResultSpectrum(const BRVAudioSpectrum* spectrum);

  // The output format word of the setting "output file format".
  std::string outputFileExtension() const;
  std::optional<VelmoraTag> velmoraTag() const;
  // Copies the input's tags onto the result and stamps the own tag (main thread), through a
  // descriptor of the result (a held result's own; else one opened at its name, where a link is
  // refused). False when the own tag could not be saved: the result would not be recognised as
  // processed.
  bool copyID3TagIfNeeded();

  // What tagging a result of this item takes, gathered on the main thread so that the tags can
  // be written on another.
  struct ResultTagging {
    TagCopyFunction function = TagCopyFunction::None;
    std::string source;  // the file whose tags are copied
    VelmoraTag own;
    // Keeps `source` reaching the input's descriptor while the tagging lives.
    std::shared_ptr<const void> sourceHold = nullptr;
    // The source's name for log lines ("" : `source` itself).
    std::string shownSource = std::string();
  };
  ResultTagging resultTagging() const;
  // The padding (bytes) a FLAC result is written with so that `tagging` is saved into it in
  // place, without moving its audio; 0 when it cannot be told. `backupNameLength`: the length
  // of the backup path the own tag will name once a replaced original is safe (0 for none).
  static std::uint32_t flacPaddingFor(const ResultTagging& tagging, std::size_t backupNameLength);
  // Copies the tags and stamps the own tag onto the result still under its hidden name (any
  // thread), through its writer's descriptor: the result takes its name complete and tagged.
  // False (logged) when the own tag could not be saved; the result is then not put in place.
  // None when the services cannot tag a result before it is in place (it is tagged afterwards).
  static std::optional<bool> tagResultBeforePlacing(const ResultTagging& tagging, const std::string& descriptorPath,
                                                    const std::string& resultPath);
  // Set when the result was tagged before it took its name: nothing is left to copy afterwards,
  // and copyID3TagIfNeeded only stamps the own tag again.
  bool resultTagged = false;
  // A result that is to replace its original, still under its hidden name (resultPath): the
  // replacement moves it into the original's place; dropped unplaced, the file goes.
  std::shared_ptr<VLHeldRecording> heldResult;
  // While the file is processed: its folder, opened once before the first read. The reads, the
  // result beside it and the replacement use this folder or fail when the name leads elsewhere.
  std::shared_ptr<const vl::pipeline::HeldFolder> inputFolder;
  // While the file is processed: the input, opened in that folder before the first read. Every
  // read of the input (decoding, analysis, the tags and pictures) goes through it; one that did
  // not open (a link, not a regular file, a replaced folder) is not read at all.
  std::shared_ptr<const vl::pipeline::HeldInput> input;
  // The path to read the input by: the held input's own while one is held (empty when it did
  // not open), the item's path otherwise.
  std::string inputReadPath() const;
  // The identity (device, inode) of the folder the path led to when it was set: a folder that
  // is another one by the time the file is processed is not used.
  struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  const std::optional<FolderIdentity>& folderIdentity() const { return folderIdentity_; }

  bool isEqualToFile(const VLFile& other) const { return this == &other || path_ == other.path_; }
  std::size_t hash() const { return std::hash<std::string>{}(path_); }

  std::map<std::string, std::string> logDictionary() const;
  std::string logDescription() const;
  std::string description() const;

  // Observers of the derived values (name, statusString, showsProgress, progress); called on
  // the main thread after each change.
  std::function<void(VLFile&)> onChange;

 private:
  void updateTypeAndStatus();
  void updateProgressTimer();
  void changed();

  std::string path_;
  std::optional<FolderIdentity> folderIdentity_;
  std::int64_t type_ = Unknown;
  std::int64_t status_ = ReadyToProcess;
  double progress_ = 0.0;
  std::atomic<int> renderPass_{0};
  std::atomic<double> renderSeconds_{0};
  std::unique_ptr<vl::dispatch::MainTimer> progressTimer_;
  BRVAudioSpectrum* spectrum_ = nullptr;
  BRVAudioSpectrum* resultSpectrum_ = nullptr;
};

}  // namespace vl::pipeline
