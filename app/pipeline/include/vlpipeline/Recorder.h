#pragma once

#include <vlaudio/CoreAudioTypes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <string_view>

class VLOutputNames;
class VLHeldRecording;
namespace vl::pipeline {
class FileOperations;
class HeldFolder;
class BlockWorker;
}

// Recorders write what a pass renders into one output file. The pass attaches a recorder to the
// last unit of its graph, sets the shift and target counts, hands it every rendered block in
// order and finishes it once.
//
// Every recorder receives the pipeline's stream format: linear PCM, 32-bit float, packed,
// interleaved, the input's channel count, at the processing sample rate.
class VLRecorder {
 public:
  // Output format numbers of the "output file format" setting.
  enum OutputFormat : std::int32_t {
    kWAV = 0,
    kMP3 = 1,
    kALAC = 2,
    kAIFF = 3,
    kFLAC = 4,
    kInputFormat = 5,  // resolved by the caller before a recorder is made
    kAAC = 6,
  };

  // Where a recorder for one file item puts its output. The caller fills it from the settings
  // ("output option", "output folder bookmark", "mirror input folders") and the file item.
  struct Destination {
    int outputOption = 1;             // 0: output folder; 1: next to the input; 2: replacing the original
    std::string outputFolder;         // resolved "output folder bookmark" (option 0), empty if unresolvable
    bool mirrorInputFolders = false;  // recreate the input's folders below the output folder
    std::string inputPath;            // the file item's path
    std::string relativePath;         // the file item's path below the folder it was dropped with
    std::string outputFileExtension;  // the file item's output extension (chooses "aif" or "aiff")
    int mp3Encoding = 0;              // "mp3 encoding": 1 average bit rate, otherwise constant
    // The batch run's output names; with them, a name another item of the run holds is not
    // used again (see VLOutputNames). Without them, "<name>_VL" as it stands.
    std::shared_ptr<VLOutputNames> outputNames;
    // Beside the input (options 1 and 2): the input's folder as the task opened it; the result is
    // made in it through its descriptor, and not at all once the name leads to another folder.
    // Without it the folder is opened by the input's path.
    std::shared_ptr<const vl::pipeline::HeldFolder> inputFolder;
    // FLAC: the bytes of padding the stream starts with after its stream description, room for
    // the tags and pictures that are written into the file before it takes its name (so that
    // their save rewrites only the metadata, in place, and needs no room beside the file).
    std::uint32_t flacPadding = 0;
  };

  // A recorder that never put its file in place removes what it wrote.
  virtual ~VLRecorder();
  VLRecorder(const VLRecorder&) = delete;
  VLRecorder& operator=(const VLRecorder&) = delete;

  // A recorder writing "<input name>_VL.<ext>" in the place the destination says (an existing
  // file of that name is replaced; "<input name>_VL 2.<ext>" and on when another item of the
  // batch run holds the name), or nullptr (logged) when the folder is missing or cannot be
  // made, the format is unknown or the file cannot be created. The output folder is the one the
  // run's output names opened first (a name swapped for a link mid-run changes nothing), and
  // mirrored folders are made below it without following a link.
  static std::unique_ptr<VLRecorder> recorderForFile(const Destination& destination,
                                                     const AudioStreamBasicDescription& stream,
                                                     const AudioStreamBasicDescription& originalStream,
                                                     std::int32_t outputFormat, bool writeLameInfoHeader,
                                                     std::uint32_t bitDepth);
  // True for the name (without extension) of a result: "<stem>_VL" or "<stem>_VL <number>".
  static bool isResultName(std::string_view name);
  // A 32-bit float CAF recorder for pass two's temporary file; `path` has no extension.
  static std::unique_ptr<VLRecorder> recorderForTempFile(const std::string& path,
                                                         const AudioStreamBasicDescription& stream);

  // Trims the stream (shift at the start, target at the end) and writes the rest. The caller's
  // buffer list is never changed.
  void recordData(const AudioBufferList* data, UInt32 frames);
  // Completes and closes the file and puts it in place under path(). The file is written under
  // a hidden name beside path() (writingPath()), only ever through the descriptor that created
  // it, and renamed over path() only once it is complete, without a failed write, and on the
  // disk, so the output name never holds a partial file, and a symbolic link lying at the output
  // name is replaced, never written through. A hidden name that no longer is the file (swapped
  // by someone who can write the folder) is never put in place. Answers whether the file is in
  // place; on failure nothing of ours is left behind. A second call answers as the first.
  bool finishRecording();
  // Completes the file as finishRecording does, the step before it is put in place included,
  // but keeps it under its hidden name: the replacement of an original puts it in the original's
  // place itself once the original is safe in the backup folder. Nothing (logged, the file
  // gone) when that failed. Called instead of finishRecording, once.
  virtual std::shared_ptr<VLHeldRecording> finishAndHold();
  // Ends without a file: whatever was written is removed and the output name stays untouched.
  virtual void abandon();
  // Runs on the complete file under its hidden name just before it is put in place (the MP3
  // information header is rewritten and the tags are written there); answering false keeps the
  // file out of place. The path it gets is descriptorPath(): the file itself, whatever its name
  // has become meanwhile.
  virtual void setBeforeCommit(std::function<bool(const std::string& writingPath)> beforeCommit) {
    beforeCommit_ = std::move(beforeCommit);
  }

  // Full path of the file once it is in place.
  const std::string& path() const { return path_; }
  // The name ("Song_VL.flac") the result would have had, when a file there that is not a result
  // of this application made it take the next free one; empty otherwise.
  const std::string& passedOverName() const { return passedOverName_; }
  // Whether the file `name` in the folder `folderFd` may be replaced by a result: none is there,
  // or it is a plain file stamped as a result of this application.
  static bool isReplaceableResult(int folderFd, const std::string& name);
  // Records the finished result at `path` as it stands now (its size and modification time), so
  // that a later run replaces it only while it is still as the application wrote it.
  static void noteResultAsWritten(const std::string& path);
  // Whether the file `st` describes is a result still as recorded; nothing when no record can
  // be kept (no private data folder).
  static std::optional<bool> isStillAsWritten(const struct stat& st);
  // Whether `name` is longer than a name the folder `folderFd` can hold.
  static bool nameTooLong(int folderFd, const std::string& name);
  // Moves the finished file from its hidden name to its name (see the definition); 0 or errno.
  int placeUnderFreeName();
  // Where the file is being written until it is put in place; empty for recorders that write
  // no file of their own.
  const std::string& writingPath() const { return writingPath_; }
  // While the file is being written: a path that reaches it through the descriptor that
  // created it ("/proc/self/fd/<n>"), never through its name in the folder, which another user
  // who can write the folder may have swapped for a link. Empty when there is none.
  std::string descriptorPath() const;
  // The errno of the first write that failed (0 when none did), once every frame handed so far
  // is written. A recording with a failed write is never put in place; the failure is logged once.
  int writeError() const;
  // The hidden name a recording of `path` is written under is "<folder>/.<name>.part-XXXXXX"
  // (shortened when the name is long): true for such a name.
  static bool isWritingName(std::string_view fileName);

  // Zero, or minus the frames to drop at the start. A positive count inserts that many frames
  // of silence before the first rendered frame.
  std::int64_t shiftSampleCount() const { return shiftSampleCount_; }
  void setShiftSampleCount(std::int64_t v) { shiftSampleCount_ = v; }
  // When above 0, the total number of frames the file receives.
  std::int64_t targetSampleCount() const { return targetSampleCount_; }
  void setTargetSampleCount(std::int64_t v) { targetSampleCount_ = v; }
  // Frames handed to the encoder so far.
  std::int64_t currentSampleCount() const { return currentSampleCount_; }

 protected:
  explicit VLRecorder(const AudioStreamBasicDescription& stream) : stream_(stream) {}

  // Creates "<folder>/<name>.<extension>", replacing a file of that name.
  virtual bool initWithFileName(const std::string& name, const std::string& folder, bool writeLameInfoHeader,
                                std::uint32_t bitDepth) = 0;
  // The extension of the file the recorder creates; none for recorders that make no file.
  virtual std::string fileExtension() const { return {}; }
  // Encodes and writes `frames` interleaved float frames.
  virtual void recordDataInternal(const AudioBufferList* data, UInt32 frames) = 0;
  // Completes and closes the file under writingPath(); false when that failed.
  virtual bool completeFile() = 0;

  // Encoding on a thread of the recorder's own (set by a subclass's constructor): the frames
  // handed are copied and `write` (the subclass's own recordDataInternal, called by name) runs
  // there, in order, so that the encoder's work overlaps the rendering that feeds it. Whatever
  // completes or asks about the file first waits for the frames handed so far. A subclass that
  // opts in calls stopEncodingThread() first thing in its destructor, before its encoder goes.
  void encodeOnItsOwnThread(std::function<void(const AudioBufferList*, UInt32)> write) {
    threadWrite_ = std::move(write);
  }
  // Waits for the frames handed so far to be written and ends the thread (nothing without one).
  void stopEncodingThread();

  // Names the file "<folder>/<name>.<fileExtension()>" and creates, exclusively, the hidden file
  // beside it that the subclass writes. Answers the hidden file's path, or empty (logged). The
  // subclass writes only through writingDescriptor() (or a duplicate of it).
  std::string beginFile(const std::string& folder, const std::string& name);
  // The descriptor of the hidden file, open for reading and writing; -1 before beginFile.
  int writingDescriptor() const { return fd_; }
  // Notes a failed write of the subclass (`error` is its errno): the first one is logged as
  // "could not record <kind> data (<reason>)", later ones are not. Answers false.
  bool failWrite(int error, const char* kind);
  // As above, with the reason told in other words (an encoder's own status).
  bool failWrite(int error, const char* kind, const std::string& reason);
  // Writes all of `size` bytes at the descriptor's position; false (noted by failWrite) when
  // that fails.
  bool writeAll(const void* data, std::size_t size, const char* kind);
  void setPath(std::string path) { path_ = std::move(path); }
  const AudioStreamBasicDescription& stream() const { return stream_; }

 private:
  static std::unique_ptr<VLRecorder> make(std::int32_t outputFormat, const Destination& destination,
                                          const AudioStreamBasicDescription& stream);
  struct WorkerEnd {
    void operator()(vl::pipeline::BlockWorker* worker) const;
  };
  void writeSilence(std::int64_t frames);
  void hand(const AudioBufferList* data, UInt32 skip, UInt32 frames);
  // recordDataInternal now or on the encoding thread; nothing after a failed write.
  void deliver(const AudioBufferList* list, UInt32 frames);
  // 0 once the file is on the disk and its hidden name still is this file; else the errno
  // (ESTALE for a name that now holds another file).
  int syncedUnderItsHiddenName() const;
  bool commit();
  void removeWritingFile();
  void notePending();
  void pendingDone();

  AudioStreamBasicDescription stream_;
  std::string path_;
  std::string writingPath_;
  std::string writingName_;  // the hidden file's name in its folder
  std::string fileName_;     // the name it is put in place under
  int fd_ = -1;              // the hidden file
  int folderFd_ = -1;        // the folder both names are in
  int writeError_ = 0;
  std::string pendingEntry_;  // the record that lets the next start remove a partial file
  bool journalled_ = false;     // a result: its hidden file is recorded before it is created
  std::string passedOverName_;  // see passedOverName()
  std::string plainStem_;       // "Song_VL": the stem numbered names are made from
  std::function<bool(const std::string&)> beforeCommit_;
  bool finished_ = false;
  bool finishResult_ = false;
  bool started_ = false;
  std::int64_t shiftPending_ = 0;
  std::int64_t shiftSampleCount_ = 0;
  std::int64_t targetSampleCount_ = 0;
  std::int64_t currentSampleCount_ = 0;
  std::function<void(const AudioBufferList*, UInt32)> threadWrite_;  // set: encode on a thread
  std::unique_ptr<vl::pipeline::BlockWorker, WorkerEnd> encodingThread_;
};

// A complete recording kept under its hidden name beside the name it was made for, on the disk
// and still reached through the descriptor that wrote it. Until it is placed the next start
// removes it as it removes any partial recording; dropped unplaced, it removes its file (only
// while the hidden name still is that file).
class VLHeldRecording {
 public:
  ~VLHeldRecording();
  VLHeldRecording(const VLHeldRecording&) = delete;
  VLHeldRecording& operator=(const VLHeldRecording&) = delete;

  // The name it was made for ("<folder>/<name>_VL.<ext>"), which it never takes.
  const std::string& path() const { return path_; }
  // Where it lies: "<folder>/.<name>_VL.<ext>.part-XXXXXX".
  const std::string& writingPath() const { return writingPath_; }
  // The file itself through its descriptor ("/proc/self/fd/<n>"), for tagging it; empty once
  // it is placed or discarded.
  std::string descriptorPath() const;
  bool placed() const { return placed_; }

  // Renames it to `destination`, a path in the same folder, never over another file (EEXIST)
  // and only while the hidden name still is this file (ESTALE); a file that arrived there in
  // its stead is taken back out. Synced to the disk before and after. 0 or the errno.
  int placeAt(const std::string& destination, vl::pipeline::FileOperations& operations);
  // Removes the file; nothing happens after it was placed.
  void discard();

 private:
  friend class VLRecorder;
  VLHeldRecording() = default;
  bool isStillAt(const std::string& name) const;
  void release();

  int fd_ = -1;
  int folderFd_ = -1;
  std::string folderPath_;
  std::string writingName_;
  std::string writingPath_;
  std::string path_;
  std::string pendingEntry_;
  bool placed_ = false;
};
