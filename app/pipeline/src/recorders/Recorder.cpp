#include <vlpipeline/Recorder.h>

#include <vlpipeline/OutputNames.h>

#include "recorders/Recorders.h"

#include <vlplatform/Log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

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

}  // namespace

std::unique_ptr<VLRecorder> VLRecorder::make(std::int32_t outputFormat, const Destination& destination,
                                             const AudioStreamBasicDescription& stream) {
  switch (outputFormat) {

    case kWAV: return std::make_unique<VLWAVRecorder>(stream);

    case kMP3: return std::make_unique<VLMP3Recorder>(stream, destination.mp3Encoding);

    case kALAC: return std::make_unique<VLALACRecorder>(stream);
    case kAIFF:
      if (lowercase(destination.outputFileExtension) == "aif") return std::make_unique<VLAIFRecorder>(stream);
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
