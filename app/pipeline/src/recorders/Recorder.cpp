#include <vlpipeline/Recorder.h>

#include "SyncPath.h"
#include "TextFormat.h"

#include <vlpipeline/OutputNames.h>
#include <vlpipeline/PendingWork.h>

#include "recorders/Recorders.h"

#include <vlplatform/Log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Creates `folder` with its missing parents; logs and answers false on failure.
bool ensureFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    vl::log::printf(vl::log::Level::Error, "recording folder '%s' could not be created (%s)", folder.c_str(),
                    (ec ? ec.message() : std::string("not a directory")).c_str());
    return false;
  }
  return true;
}

constexpr std::string_view kWritingMark = ".part-";
constexpr std::size_t kRandomLength = 6;
// Names longer than this get the short hidden name: the marks must still fit in 255 bytes.
constexpr std::size_t kLongName = 200;

std::string randomLetters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string s;
  for (std::size_t i = 0; i < kRandomLength; ++i) s += kLetters[pick(engine)];
  return s;
}

using vl::pipeline::syncPath;

}  // namespace

VLRecorder::~VLRecorder() { removeWritingFile(); }

void VLRecorder::removeWritingFile() {
  if (writingPath_.empty()) return;
  ::unlink(writingPath_.c_str());
  writingPath_.clear();
  pendingDone();
}

void VLRecorder::notePending() {
  if (writingPath_.empty()) return;
  if (const auto pending = vl::pipeline::PendingWork::shared())
    pendingEntry_ = pending->noteWriting(writingPath_).value_or(std::string());
}

void VLRecorder::pendingDone() {
  if (pendingEntry_.empty()) return;
  if (const auto pending = vl::pipeline::PendingWork::shared()) pending->done(pendingEntry_);
  pendingEntry_.clear();
}

bool VLRecorder::isWritingName(std::string_view name) {
  if (name.size() < 1 + kWritingMark.size() + kRandomLength || name.front() != '.') return false;
  const std::string_view tail = name.substr(name.size() - kRandomLength - kWritingMark.size(), kWritingMark.size());
  return tail == kWritingMark;
}

std::string VLRecorder::beginFile(const std::string& folder, const std::string& name) {
  const std::string fileName = name + "." + fileExtension();
  setPath(folder + "/" + fileName);
  const std::string stem = fileName.size() > kLongName ? std::string("velmora") : fileName;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = folder + "/." + stem + std::string(kWritingMark) + randomLetters();
    // Exclusive and not through a link: the file is ours alone from the first byte.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      writingPath_ = candidate;
      return candidate;
    }
    if (errno != EEXIST) {
      vl::log::printf(vl::log::Level::Error, "could not create '%s' (%s)", candidate.c_str(), std::strerror(errno));
      return {};
    }
  }
  vl::log::printf(vl::log::Level::Error, "could not create a hidden file beside '%s'", path().c_str());
  return {};
}

bool VLRecorder::finishRecording() {
  if (finished_) return finishResult_;
  finished_ = true;
  bool ok = completeFile();
  if (!writingPath_.empty()) {
    if (ok && beforeCommit_) ok = beforeCommit_(writingPath_);
    if (ok) ok = commit();
    if (!ok) removeWritingFile();
  }
  finishResult_ = ok;
  return ok;
}

void VLRecorder::abandon() {
  if (!finished_) {
    finished_ = true;
    completeFile();  // closes the file; its contents no longer matter
  }
  finishResult_ = false;
  removeWritingFile();
}

bool VLRecorder::commit() {
  // On the disk before it takes the name: after a crash the name holds the whole file or the
  // one it held before, never a part.
  int error = syncPath(writingPath_, O_RDONLY);
  if (error == 0 && ::rename(writingPath_.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) {
    vl::log::printf(vl::log::Level::Error, "could not put recorded file in place at '%s' (%s)", path_.c_str(),
                    std::strerror(error));
    return false;
  }
  writingPath_.clear();
  pendingDone();
  const std::string folder = fs::path(path_).parent_path().string();
  if (const int e = syncPath(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY); e != 0)
    vl::log::printf(vl::log::Level::Warning, "could not sync folder '%s' (%s)", folder.c_str(), std::strerror(e));
  return true;
}

std::unique_ptr<VLRecorder> VLRecorder::make(std::int32_t outputFormat, const Destination& destination,
                                             const AudioStreamBasicDescription& stream) {
  switch (outputFormat) {

    case kWAV: return std::make_unique<VLWAVRecorder>(stream);

    case kMP3: return std::make_unique<VLMP3Recorder>(stream, destination.mp3Encoding);

    case kALAC: return std::make_unique<VLALACRecorder>(stream);
    case kAIFF:
      if (vl::pipeline::text::lowercase(destination.outputFileExtension) == "aif") return std::make_unique<VLAIFRecorder>(stream);
      return std::make_unique<VLAIFFRecorder>(stream);
    case kAAC: return std::make_unique<VLAACRecorder>(stream);

    case kFLAC: return std::make_unique<VLFLACRecorder>(stream);
    default: return nullptr;
  }
}

std::unique_ptr<VLRecorder> VLRecorder::recorderForFile(const Destination& destination,
                                                        const AudioStreamBasicDescription& stream,
                                                        const AudioStreamBasicDescription& /*originalStream*/,
                                                        std::int32_t outputFormat, bool writeLameInfoHeader,
                                                        std::uint32_t bitDepth) {
  fs::path folder;
  if (destination.outputOption != 0) {
    folder = fs::path(destination.inputPath).parent_path();
  } else {
    std::error_code ec;
    if (destination.outputFolder.empty() || !fs::is_directory(destination.outputFolder, ec)) {
      vl::log::printf(vl::log::Level::Error, "output folder '%s' does not exist!", destination.outputFolder.c_str());
      return nullptr;
    }
    folder = destination.outputFolder;
    if (destination.mirrorInputFolders) {
      // The relative path comes from the folder the user dropped: it never climbs out of it,
      // but refuse one that would rather than write outside the output folder.
      const fs::path sub = fs::path(destination.relativePath).parent_path();
      for (const auto& part : sub)
        if (part == ".." || part.is_absolute() || part == "/") {
          vl::log::printf(vl::log::Level::Error, "recording folder '%s' could not be created (%s)",
                          (folder / sub).c_str(), "path leaves the output folder");
          return nullptr;
        }
      folder /= sub;
    }
    if (!ensureFolder(folder)) return nullptr;
  }

  std::string name = fs::path(destination.inputPath).stem().string() + "_VL";

  auto recorder = make(outputFormat, destination, stream);
  if (!recorder) {
    vl::log::printf(vl::log::Level::Error, "invalid file fromat in %s", "+[VLRecorder recorderForFile:]");
    return nullptr;
  }
  // Claimed before the file is created: another task of the run may be about to create it.
  if (destination.outputNames)
    name = destination.outputNames->claim(folder.string(), name, recorder->fileExtension(), destination.inputPath);
  if (!recorder->initWithFileName(name, folder.string(), writeLameInfoHeader, bitDepth)) return nullptr;
  // A kill before the file is in place leaves a hidden partial file in the user's folder: the
  // next start removes it.
  recorder->notePending();
  return recorder;
}

bool VLRecorder::isResultName(std::string_view name) {
  constexpr std::string_view kMark = "_VL";
  // "<stem>_VL <number>": a result that took a numbered name because another held the plain one.
  if (const auto space = name.find_last_of(' '); space != std::string_view::npos && space + 1 < name.size() &&
      name.find_first_not_of("0123456789", space + 1) == std::string_view::npos)
    name = name.substr(0, space);
  return name.size() >= kMark.size() && name.substr(name.size() - kMark.size()) == kMark;
}

std::unique_ptr<VLRecorder> VLRecorder::recorderForTempFile(const std::string& path,
                                                            const AudioStreamBasicDescription& stream) {
  const fs::path p(path);
  if (!ensureFolder(p.parent_path())) return nullptr;

  std::unique_ptr<VLRecorder> recorder = std::make_unique<VLCAFRecorder>(stream);

  if (!recorder->initWithFileName(p.filename().string(), p.parent_path().string(), false, 32)) return nullptr;
  return recorder;
}

void VLRecorder::hand(const AudioBufferList* data, UInt32 skip, UInt32 frames) {
  if (frames == 0) return;
  // Describe the frames to write by moving data pointers and byte sizes in a small list of our
  // own: no samples are copied and the caller's list stays as it is.
  // Up to eight buffers fit on the stack; the pipeline hands one interleaved buffer.
  alignas(AudioBufferList) std::uint8_t local[AudioBufferListSize(8)];
  std::vector<std::uint8_t> heap;
  std::uint8_t* storage = local;
  if (data->mNumberBuffers > 8) {
    heap.resize(AudioBufferListSize(data->mNumberBuffers));
    storage = heap.data();
  }
  auto* list = reinterpret_cast<AudioBufferList*>(storage);
  list->mNumberBuffers = data->mNumberBuffers;
  for (UInt32 i = 0; i < data->mNumberBuffers; ++i) {
    const AudioBuffer& in = data->mBuffers[i];
    AudioBuffer& out = list->mBuffers[i];
    out.mNumberChannels = in.mNumberChannels;
    out.mData = in.mData ? static_cast<std::uint8_t*>(in.mData) + std::size_t(skip) * in.mNumberChannels * 4 : nullptr;
    out.mDataByteSize = frames * in.mNumberChannels * 4;
  }
  recordDataInternal(list, frames);
  currentSampleCount_ += frames;
}

void VLRecorder::writeSilence(std::int64_t frames) {
  const UInt32 channels = std::max<UInt32>(1, stream_.mChannelsPerFrame);
  constexpr UInt32 kBlock = 512;
  std::vector<float> zeros(std::size_t(kBlock) * channels, 0.0f);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = channels;
  list.mBuffers[0].mData = zeros.data();
  while (frames > 0) {
    UInt32 n = UInt32(std::min<std::int64_t>(frames, kBlock));
    if (targetSampleCount_ > 0) n = UInt32(std::min<std::int64_t>(n, targetSampleCount_ - currentSampleCount_));
    if (n == 0) break;
    list.mBuffers[0].mDataByteSize = n * channels * 4;
    recordDataInternal(&list, n);
    currentSampleCount_ += n;
    frames -= n;
  }
}

void VLRecorder::recordData(const AudioBufferList* data, UInt32 frames) {
  if (!data || data->mNumberBuffers == 0) return;
  if (!started_) {
    started_ = true;
    shiftPending_ = shiftSampleCount_;
    // A positive shift means the rendered audio starts late relative to the input: lead with
    // silence so the output stays aligned.
    if (shiftPending_ > 0) {
      writeSilence(shiftPending_);
      shiftPending_ = 0;
    }
  }
  std::int64_t skip = 0;
  std::int64_t n = frames;
  if (shiftPending_ < 0) {
    if (n <= -shiftPending_) {
      shiftPending_ += n;
      return;
    }
    skip = -shiftPending_;
    n -= skip;
    shiftPending_ = 0;
  }
  if (targetSampleCount_ > 0 && currentSampleCount_ + n > targetSampleCount_)
    n = std::max<std::int64_t>(0, targetSampleCount_ - currentSampleCount_);
  hand(data, UInt32(skip), UInt32(n));
}
