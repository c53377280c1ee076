// Pass three: reads pass two's temporary file through the bridge unit hosting the Limiter, sets
// the final loudness and encodes the output in the chosen format, sample-aligned with the input.
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/FileOperations.h>
#include <vlpipeline/HostParameterIndices.h>
#include <vlpipeline/UserDefaults.h>

#include "enhancer/EnhancerSupport.h"

#include <BRVAudio/BRVLameInfoHeader.h>
#include <vlaudio/AudioConverter.h>
#include <vlplatform/Log.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vl::pipeline {

using vl::log::Level;

namespace {

constexpr const char* kPassThree = "-[VLFileEnhancer(PassThree) postProcessAndEncode:]";
constexpr const char* kPassFour = "-[VLFileEnhancer(PassFour) finalLatencyCheck:]";

std::string lowercaseExtension(const std::string& path) {
  std::string e = std::filesystem::path(path).extension().string();
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e;
}

std::int64_t roundHalfAway(double v) { return std::int64_t(std::llround(v)); }

// Feeds a recorder at another sample rate: the frames the graph renders at the processing rate
// are converted (in phase, so nothing moves in time) before the inner recorder writes them. The
// shift and target counts of this recorder are in frames of the processing rate; the inner
// recorder's target is the same length at its own rate.
class ResamplingRecorder final : public VLRecorder {
 public:
  static std::unique_ptr<ResamplingRecorder> make(std::unique_ptr<VLRecorder> inner,
                                                  const AudioStreamBasicDescription& from,
                                                  const AudioStreamBasicDescription& to) {
    AudioConverterRef converter = nullptr;
    const OSStatus s = AudioConverterNew(&from, &to, &converter);
    if (s != noErr) {
      vl::log::printf(Level::Error, "could not create sample rate converter (%ld)", long(s));
      return nullptr;
    }
    return std::unique_ptr<ResamplingRecorder>(new ResamplingRecorder(std::move(inner), from, to, converter));
  }
  ~ResamplingRecorder() override {
    // Never finished: the inner recorder's partial file goes with it.
    AudioConverterDispose(converter_);
  }

  VLRecorder& inner() { return *inner_; }
  double ratio() const { return to_.mSampleRate / from_.mSampleRate; }

  std::shared_ptr<VLHeldRecording> finishAndHold() override {
    if (finished_) return nullptr;
    finishConversion();
    return inner_->finishAndHold();
  }
  void abandon() override {
    finished_ = true;
    inner_->abandon();
  }
  void setBeforeCommit(std::function<bool(const std::string&)> beforeCommit) override {
    inner_->setBeforeCommit(std::move(beforeCommit));
  }

 protected:
  bool completeFile() override {
    if (finished_) return false;
    finishConversion();
    return inner_->finishRecording();
  }

  bool initWithFileName(const std::string&, const std::string&, bool, std::uint32_t) override { return true; }
  void recordDataInternal(const AudioBufferList* data, UInt32 frames) override {
    if (finished_ || frames == 0) return;
    pending_ = data;
    pendingFrames_ = frames;
    drain();
  }

 private:
  void finishConversion() {
    finished_ = true;
    pending_ = nullptr;
    pendingFrames_ = 0;
    flushing_ = true;
    drain();  // the converter's tail, in phase with what came before
  }

  ResamplingRecorder(std::unique_ptr<VLRecorder> inner, const AudioStreamBasicDescription& from,
                     const AudioStreamBasicDescription& to, AudioConverterRef converter)
      : VLRecorder(from), inner_(std::move(inner)), from_(from), to_(to), converter_(converter) {
    setPath(inner_->path());
    out_.resize(std::size_t(kChunk) * to_.mChannelsPerFrame);
  }

  static constexpr UInt32 kChunk = 2048;
  static constexpr OSStatus kNoMoreInput = OSStatus(0x6E6F6D6F);  // 'nomo': wait for the next block

  static OSStatus supply(AudioConverterRef, UInt32* ioFrames, AudioBufferList* ioData,
                         AudioStreamPacketDescription**, void* user) {
    auto* self = static_cast<ResamplingRecorder*>(user);
    if (!self->pending_) {
      *ioFrames = 0;
      return self->flushing_ ? OSStatus(noErr) : kNoMoreInput;
    }
    ioData->mBuffers[0] = self->pending_->mBuffers[0];
    ioData->mBuffers[0].mDataByteSize = self->pendingFrames_ * self->from_.mBytesPerFrame;
    *ioFrames = self->pendingFrames_;
    self->pending_ = nullptr;
    self->pendingFrames_ = 0;
    return noErr;
  }

  void drain() {
    for (;;) {
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0].mNumberChannels = to_.mChannelsPerFrame;
      list.mBuffers[0].mDataByteSize = UInt32(out_.size() * sizeof(float));
      list.mBuffers[0].mData = out_.data();
      UInt32 frames = kChunk;
      const OSStatus s = AudioConverterFillComplexBuffer(converter_, &supply, this, &frames, &list, nullptr);
      if (frames > 0) {
        list.mBuffers[0].mDataByteSize = frames * to_.mBytesPerFrame;
        inner_->recordData(&list, frames);
      }
      if (s != noErr && s != kNoMoreInput) {
        vl::log::printf(Level::Error, "could not convert sample rate (%ld)", long(s));
        return;
      }
      if (frames < kChunk) return;
    }
  }

  std::unique_ptr<VLRecorder> inner_;
  AudioStreamBasicDescription from_, to_;
  AudioConverterRef converter_;
  std::vector<float> out_;
  const AudioBufferList* pending_ = nullptr;
  UInt32 pendingFrames_ = 0;
  bool flushing_ = false;
  bool finished_ = false;
};

// Takes from the result at `path` the read access its input does not give: others', and the
// group's unless the result has the input's group (given where the user may).
void limitToInputsReaders(const std::string& path, const struct stat& input) {
  struct stat result {};
  if (input.st_mode & S_IROTH || ::stat(path.c_str(), &result) != 0) return;
  mode_t mode = result.st_mode & 07777 & ~mode_t(0007);
  if (!(input.st_mode & S_IRGRP)) {
    mode &= ~mode_t(0070);
  } else if (result.st_gid != input.st_gid && (mode & 0070) && ::chown(path.c_str(), uid_t(-1), input.st_gid) != 0) {
    mode &= ~mode_t(0070);
  }
  if (mode != (result.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0)
    vl::log::printf(Level::Warning, "could not limit who may read '%s' (%s)", path.c_str(), std::strerror(errno));
}

VLRecorder::Destination destinationFor(const VLFile& file, std::shared_ptr<VLOutputNames> outputNames) {
  auto defaults = UserDefaults::standard();
  VLRecorder::Destination d;
  d.outputOption = int(defaults->integerForKey("output option"));
  d.outputFolder = defaults->stringForKey("output folder bookmark").value_or(std::string());
  d.mirrorInputFolders = defaults->integerForKey("mirror input folders") != 0;
  d.inputPath = file.path();
  d.relativePath = file.relativePath;
  d.outputFileExtension = file.outputFileExtension();
  d.mp3Encoding = int(defaults->integerForKey("mp3 encoding"));
  d.outputNames = std::move(outputNames);
  d.inputFolder = file.inputFolder;
  return d;
}

}  // namespace

std::int32_t outputFormatFor(std::int64_t setting, const AudioStreamBasicDescription& input, const std::string& name) {
  if (setting != VLRecorder::kInputFormat) return std::int32_t(setting);
  switch (input.mFormatID) {
    case kAudioFormatMPEGLayer3: return VLRecorder::kMP3;
    // MPEG audio of the other layers has no writer of its own: like every MPEG audio input it
    // comes out MP3.
    case kAudioFormatMPEGLayer1: case kAudioFormatMPEGLayer2: return VLRecorder::kMP3;
    case kAudioFormatMPEG4AAC: return VLRecorder::kAAC;
    case kAudioFormatAppleLossless: return VLRecorder::kALAC;
    case kAudioFormatFLAC: return VLRecorder::kFLAC;
    // Companded and ADPCM codings come out as linear PCM in their container's format.
    case kAudioFormatULaw: case kAudioFormatALaw: case kAudioFormatAppleIMA4: case kAudioFormatMicrosoftADPCM:
    case kAudioFormatDVIIntelIMA:
    case kAudioFormatLinearPCM: {
      const std::string e = lowercaseExtension(name);
      if (e == "flac") return VLRecorder::kFLAC;
      if (e == "aiff" || e == "aif") return VLRecorder::kAIFF;
      return VLRecorder::kWAV;
    }
    default: return -1;
  }
}

std::uint32_t outputBitDepthFor(const AudioStreamBasicDescription& input) {
  if (input.mFormatID != kAudioFormatLinearPCM && input.mFormatID != kAudioFormatAppleLossless &&
      input.mFormatID != kAudioFormatFLAC)
    return 0;
  const UInt32 b = input.mBitsPerChannel;
  return b <= 16 ? 16 : b <= 24 ? 24 : 32;
}

double outputSampleRateFor(std::int32_t format, double processingRate) {
  if (format == VLRecorder::kMP3 && processingRate != 32000 && processingRate != 22050 && processingRate != 44100 &&
      processingRate != 48000)
    return 44100.0;
  // The AAC encoder takes at most 96 kHz.
  if (format == VLRecorder::kAAC && processingRate > 96000) return 44100.0;
  // and only the rates AAC has a table for; any other goes to the nearest of them.
  if (format == VLRecorder::kAAC) {
    static constexpr double kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    double nearest = kAacRates[0];
    for (const double r : kAacRates)
      if (std::fabs(r - processingRate) < std::fabs(nearest - processingRate)) nearest = r;
    return nearest;
  }
  return processingRate;
}

double expectedSoundBytes(double frames, double inputRate, double outputRate, double tempo, unsigned channels,
                          std::uint32_t bitDepth) {
  if (!(inputRate > 0) || !(tempo > 0)) return 0;
  const double bytesPerSample = bitDepth <= 16 ? 2 : bitDepth / 8;
  return frames * (outputRate / inputRate) / tempo * channels * bytesPerSample;
}

bool fitsAiffForm(double soundBytes, std::uint64_t formLimit) {
  // Room for the header and the tags (artwork included) under the form's 32-bit size.
  constexpr double kRoom = 16.0 * (1 << 20);
  return soundBytes + kRoom <= double(formLimit);
}

LimiterSettings limiterSettingsFor(double gainDb, double headroomDb) {
  float x = float(gainDb + headroomDb);
  double o = 0.0;
  double t = -std::fabs(headroomDb);
  if (x > 20.0f) {
    const double e = double(x) - 20.0;
    o = e;
    t -= e;
    x = 20.0f;
  }
  if (x < -20.0f) {
    const double e = double(x) + 20.0;
    o += e;
    t -= e;
    x = -20.0f;
  }
  return {clampUnit((double(x) + 20.0) / 40.0), clampUnit((o + 20.0) / 40.0), clampUnit((t + 20.0) / 26.0)};
}

double limiterHeadroom(double headroomDb, double thresholdDb) {
  if (thresholdDb > -12.5) return std::min(0.0, ((thresholdDb + 12.5) / -1.5 + 1.0) * headroomDb);
  return headroomDb;
}

Alignment alignmentFor(const AlignmentInput& in) {
  Alignment a;
  a.target = in.inputSampleCount;
  if (in.outputFormat != VLRecorder::kMP3) return a;
  std::int64_t A = 0;
  const std::int64_t rIn = std::int64_t(in.inputRate);
  const std::int64_t rOut = in.outputRate > 0 ? std::int64_t(in.outputRate) : 44100;
  if (in.inputIsMP3 && (in.hasXing || in.hasInfo)) {
    a.writeLame = true;
    a.B = in.lameLatency - 576;
  } else if (in.inputIsMP3) {
    // No information frame: the result gets none either, and it is shortened by the encoder
    // delay of the input (576 frames at the input's rate, told at the output's).
    A = roundHalfAway(double(rIn) * 576.0 / double(rOut));
  } else {
    a.writeLame = true;
  }
  std::int64_t E = a.writeLame ? 1728 : 576;
  if (rIn > 0) E = std::int64_t(double(rIn) * double(E) / double(rOut));
  if (E > 0) {
    const std::int64_t W = roundHalfAway(double(in.decoderDelay) / in.tempoFactor);
    if (W > 0) a.B -= std::min(E, W);
  }
  a.target = std::max<std::int64_t>(1, in.inputSampleCount - std::min<std::int64_t>(A, 576));
  return a;
}

bool VLFileEnhancer::postProcessAndEncode(const std::shared_ptr<VLFile>& file) {
  destroyGraph();
  const std::string temp = tempFilePath();
  const std::string inputPath = temp.empty() ? file->inputReadPath() : temp;
  AudioStreamBasicDescription tempFormat{};
  if (!openInputFile(inputPath, &tempFormat, temp.empty() ? file->path() : temp)) {
    vl::log::printf(Level::Error, "could not open input file (%ld)", long(lastError_));
    return false;
  }
  paddingSampleCount = 0;
  if (newGraph() != noErr) return false;

  const auto t = vlTemplate();
  if (!t) return false;
  const double h = limiterHeadroom(t->volumeLimiterHeadroom, t->volumeLimiterThreshold);
  const double T = t->volumeLimiterThreshold;
  const double G = VolumeMeterGetGainForVolume(volumeAnalyzer_.get(), T - h);

  AUNode limiterNode = addUnitToGraph(kBridgeDescription, kLimiterName);
  if (!limiterNode) return false;
  if (!addUnitToGraph(kGenericOutputDescription, kGenericOutputName)) return false;
  if (openGraph(kPassThree, inputPath, true) != noErr) return false;

  AudioStreamBasicDescription input{};
  std::int64_t N = 0;
  double k = 1.0;
  onMain([&] {
    input = file->processingInfo->inputFormatDescription;
    N = file->processingInfo->inputSampleCount;
    k = file->processingInfo->tempoAdjustmentFactor;
  });
  if (!(k > 0.0)) k = 1.0;
  const std::int32_t f =
      outputFormatFor(UserDefaults::standard()->integerForKey("output file format"), input, file->name());
  if (f < 0) {
    vl::log::printf(Level::Error, "invalid file format in %s", kPassThree);
    return false;
  }
  const std::uint32_t bitDepth = outputBitDepthFor(input);
  finalOutputSampleRate = outputSampleRateFor(f, processingSampleRate);
  // A rate the output format has no table for goes to the nearest it has: the row says so.
  {
    const double changed = finalOutputSampleRate != input.mSampleRate ? finalOutputSampleRate : 0.0;
    onMain([&] { file->processingInfo->changedOutputSampleRate = changed; });
  }

  AudioUnit output = nodeUnit(lastUnitNode_);
  if (!output) {
    vl::log::printf(Level::Error, "could not access GenericOutputUnit instance (%ld)", long(lastError_));
    return false;
  }
  // The graph runs at the processing rate; a different output rate is converted before the
  // recorder (see ResamplingRecorder).
  const AudioStreamBasicDescription format = floatFormat(processingSampleRate, tempFormat.mChannelsPerFrame);
  lastError_ = AudioUnitSetProperty(output, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format,
                                    sizeof format);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "%s could not set stream format property on output (%ld)", kPassThree,
                    long(lastError_));
    return false;
  }
  if (!updateGraphFormat(processingSampleRate)) return false;
  AudioUnit limiter = nodeUnit(limiterNode);
  if (!limiter) {
    vl::log::printf(Level::Error, "could not access limiter instance (%ld)", long(lastError_));
    return false;
  }
  AURenderCallbackStruct callback{&readCallback, this};
  lastError_ = AudioUnitSetProperty(limiter, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                                    &callback, sizeof callback);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "could not set render callback on first unit (%ld)", long(lastError_));
    return false;
  }
  if (initGraph() != noErr) return false;

  // The Limiter: no preset; input gain, output gain and threshold from the predicted gain. The unit
  // was reached above, once, for the read callback: a second look-up, and its failure
  // "could not access LimiterUnit instance (%ld)", has no place here.
  [&] {
    OSStatus s = setStringProperty(limiter, kBridgelingCorePath, engineLocation(kLimiterEntry));
    if (s != noErr) {
      vl::log::printf(Level::Error, "could not set Quarrion core path parameter (%ld)", long(s));
      return;
    }
    UInt32 count = 0, size = sizeof count;
    s = AudioUnitGetProperty(limiter, kBridgelingParameterCount, kAudioUnitScope_Global, 0, &count, &size);
    if (s != noErr) {
      vl::log::printf(Level::Error, "could not set Quarrion parameter count (%ld)", long(s));
      return;
    }
    const LimiterSettings l = limiterSettingsFor(G, h);
    setQuarrionParameter(limiter, hostparams::kLimiterInputGain, l.inputGain);
    setQuarrionParameter(limiter, hostparams::kLimiterOutputGain, l.outputGain);
    setQuarrionParameter(limiter, hostparams::kLimiterThreshold, l.threshold);
  }();

  const SInt32 latency = getGraphLatency();
  AlignmentInput ai;
  ai.outputFormat = f;
  ai.inputIsMP3 = input.mFormatID == kAudioFormatMPEGLayer3;
  ai.hasXing = inputHasXingHeader;
  ai.hasInfo = inputHasInfoHeader;
  ai.lameLatency = inputLameInfoLatency;
  ai.inputRate = input.mSampleRate;
  ai.outputRate = finalOutputSampleRate;
  ai.decoderDelay = inputDecoderDelaySamples;
  ai.tempoFactor = k;
  ai.inputSampleCount = N;
  const Alignment a = alignmentFor(ai);
  outputHasVbrHeader = a.writeLame;

  // The tags the result takes are known now: a FLAC result is written with room for them, so
  // that their save below rewrites only its metadata, in place, and the result never needs more
  // room on its disk than its finished size.
  std::optional<VLFile::ResultTagging> tagging;
  onMain([&] {
    tagging = file->resultTagging();
    if (replaceOriginal) {
      // The original is still in its place; its backup has no name yet.
      if (!file->input) tagging->source = file->path();
      tagging->own = VelmoraTag{std::nullopt, true};
    }
  });
  VLRecorder::Destination destination = destinationFor(*file, outputNames);
  if (f == VLRecorder::kFLAC && tagging) {
    // A replacing result names its original's backup in the own tag once the original is safe:
    // the folder, the name and a number that keeps it apart from older backups.
    std::size_t backupNameLength = 0;
    if (replaceOriginal)
      backupNameLength = UserDefaults::standard()->stringForKey("backup folder bookmark").value_or(std::string()).size() +
                         1 + file->name().size() + 12;
    destination.flacPadding = VLFile::flacPaddingFor(*tagging, backupNameLength);
  }
  const AudioStreamBasicDescription outputStream = floatFormat(finalOutputSampleRate, tempFormat.mChannelsPerFrame);
  std::unique_ptr<VLRecorder> encoder =
      VLRecorder::recorderForFile(destination, outputStream, input, f, a.writeLame, bitDepth);
  if (!encoder) {
    vl::log::error("could not create file recorder");
    return false;
  }
  // The encoder puts the file in place; a name saved by someone else meanwhile makes it take the
  // next free one, which it knows only then.
  VLRecorder* placing = encoder.get();
  const std::int64_t targetCount = roundHalfAway(double(a.target) / k) + a.B;
  std::shared_ptr<VLRecorder> recorder;
  if (finalOutputSampleRate != processingSampleRate) {
    encoder->setTargetSampleCount(roundHalfAway(double(targetCount) * finalOutputSampleRate / processingSampleRate));
    auto resampling = ResamplingRecorder::make(std::move(encoder), format, outputStream);
    if (!resampling) return false;  // the encoder's hidden file went with it
    recorder = std::move(resampling);
  } else {
    recorder = std::move(encoder);
  }
  recorder->setShiftSampleCount(a.B - latency);
  recorder->setTargetSampleCount(targetCount);
  setRecorder(recorder);
  const std::string outputPath = recorder->path();

  // From here on a failure or a cancellation leaves no output behind; until the recorder puts
  // the complete file in place the output name keeps whatever it held.
  auto discard = [&] {
    recorder->abandon();
    setRecorder(nullptr);
  };

  lastError_ = AudioUnitAddRenderNotify(output, &recordRenderNotify, recorder.get());
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "could not set file saving render callback (%ld)", long(lastError_));
    discard();
    return false;
  }
  VolumeMeter* meter = volumeAnalyzer_.get();
  VolumeMeterReset(meter);
  VolumeMeterSetGainProbes(meter, false);
  VolumeMeterSetSampleRate(meter, processingSampleRate);
  lastError_ = addRenderNotifyOnItsOwnThread(output, &volumeRenderNotify, meter);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "could not set volume rendering callback (%ld)", long(lastError_));
    discard();
    return false;
  }

  if (!renderLoop(Pass::Three, false)) {
    discard();
    return false;
  }
  if (isCancelled()) {
    discard();
    onMain([&] { file->resultPath.clear(); });
    destroyGraph();
    return true;
  }
  // Every frame of what this pass reads must have come: the temporary file as pass two wrote
  // it, or the input as pass one read it.
  if (!inputWasReadWhole(temp.empty() ? N : temporaryFrames_)) {
    discard();
    return false;
  }

  // The information header takes the input's encoder data, and the result takes the input's
  // tags and the own tag, while the file is still under its hidden name: the output name only
  // ever holds the finished, tagged file. (A replacing result gets its own tag once more from
  // the task, which knows the name of the backup the own tag records.)
  const bool updateInfoHeader = (inputHasXingHeader || inputHasInfoHeader) && outputHasVbrHeader;
  bool tagged = false;
  std::optional<struct stat> inputInfo;
  onMain([&] {
    if (file->input && file->input->isOpen()) inputInfo = file->input->info();
  });
  recorder->setBeforeCommit([&](const std::string& writing) {
    // Beside the input or in the output folder, a result is readable by no more users than its
    // input (a replacing result takes the original's mode when it takes its place).
    if (inputInfo && !replaceOriginal) limitToInputsReaders(writing, *inputInfo);
    if (updateInfoHeader) {
      // The input's encoder delay and stereo-mode flag; the marker ("Xing" for a variable or
      // average rate, "Info" for a constant one) and the encoder's name stay the ones the
      // encoder wrote for this stream.
      const BRVLameInfoHeader header =
          BRVLameInfoHeaderUpdate(writing.c_str(), !inputHasLameTag, 0, nullptr, inputLameInfoLatency, -1,
                                  inputVbrHeaderStereoModeChange, 0, inputHasXingHeader, inputLameInfoHasCorrectCrc);
      if (header.ioError != 0) {
        vl::log::printf(Level::Error, "could not record mp3 information header (%s)", std::strerror(header.ioError));
        return false;
      }
    }
    if (!tagging) return true;
    const std::optional<bool> done = VLFile::tagResultBeforePlacing(*tagging, writing, outputPath);
    tagged = done.value_or(false);
    return done.value_or(true);
  });
  // A result that replaces its original never shows under a name of its own beside it: it stays
  // under its hidden name until the task has the original safe in the backup folder and moves
  // it into the original's place.
  std::shared_ptr<VLHeldRecording> held;
  if (replaceOriginal ? !(held = recorder->finishAndHold()) : !recorder->finishRecording()) {
    vl::log::printf(Level::Error, "could not write output file '%s'", outputPath.c_str());
    setRecorder(nullptr);
    return false;
  }
  settleRenderNotifications();
  const float loudness = float(VolumeMeterGetVolume(meter, 0.0));
  const std::string placedPath = placing->path(), passedOverName = placing->passedOverName();
  onMain([&] {
    file->resultPath = held ? held->writingPath() : placedPath;
    file->heldResult = held;
    file->resultTagged = tagged;
    file->passedOverName = passedOverName;
    file->processingInfo->outputVolume = loudness;
    file->processingInfo->outputPitch = 440.0f;
  });
  destroyGraph();
  return true;
}

// ---- The latency check --------------------------------------------------------------------------------

namespace {
struct PeakTracker {
  float largest = -1.0f;
  std::int64_t position = 0;
  std::int64_t samples = 0;
};

OSStatus peakRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp*, UInt32,
                          UInt32, AudioBufferList* ioData) {
  if (!(*ioActionFlags & kAudioUnitRenderAction_PostRender) || !ioData) return noErr;
  auto* p = static_cast<PeakTracker*>(inRefCon);
  for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) {
    const auto* s = static_cast<const float*>(ioData->mBuffers[b].mData);
    if (!s) continue;
    const std::size_t n = ioData->mBuffers[b].mDataByteSize / 4;
    for (std::size_t i = 0; i < n; ++i) {
      const float m = std::fabs(s[i]);
      if (m > p->largest) {
        p->largest = m;
        p->position = p->samples + std::int64_t(i);
      }
    }
    if (b == ioData->mNumberBuffers - 1) p->samples += std::int64_t(n);
  }
  return noErr;
}
}  // namespace

bool VLFileEnhancer::finalLatencyCheck(const std::shared_ptr<VLFile>& file) {
  std::string result;
  std::int64_t inputPosition = 0, inputCount = 0;
  double k = 1.0;
  onMain([&] {
    result = file->resultPath;
    inputPosition = file->processingInfo->inputLatencyCheckPosition;
    inputCount = file->processingInfo->inputSampleCount;
    k = file->processingInfo->tempoAdjustmentFactor;
  });
  AudioStreamBasicDescription stream{};
  if (!openInputFile(result, &stream)) return false;
  paddingSampleCount = 0;
  if (newGraph() != noErr) return false;
  if (!addUnitToGraph(kGenericOutputDescription, kGenericOutputName)) return false;
  if (openGraph(kPassFour, result, false) != noErr) return false;
  AudioUnit output = nodeUnit(lastUnitNode_);
  if (!output) {
    vl::log::printf(Level::Error, "could not access AUAudioPlayerUnit instance (%ld)", long(lastError_));
    return false;
  }
  const double rate = finalOutputSampleRate > 0 ? finalOutputSampleRate : stream.mSampleRate;
  if (!setOutputFormat(output, kPassFour, rate, stream.mChannelsPerFrame)) return false;
  if (!setReadCallback(output, "output")) return false;
  if (initGraph() != noErr) return false;
  PeakTracker tracker;
  lastError_ = AudioUnitAddRenderNotify(output, &peakRenderNotify, &tracker);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "could not set latency check callback (%ld)", long(lastError_));
    return false;
  }
  if (!renderLoop(Pass::LatencyCheck, true)) return false;
  const std::int64_t frames = currentInputSampleCount;
  const std::int64_t position = tracker.position / std::max<UInt32>(1, stream.mChannelsPerFrame);
  onMain([&] {
    file->processingInfo->outputLatencyCheckPosition = position;
    file->processingInfo->outputSampleCount = frames;
  });
  const double scale = (processingSampleRate > 0 ? rate / processingSampleRate : 1.0) / k;
  const double latencyError = double(position) - double(inputPosition) * scale;
  const double durationError = double(frames) - double(inputCount) * scale;
  if (std::fabs(latencyError) > 1.0 || std::fabs(durationError) > 3.0)
    vl::log::printf(Level::Warning, "Latency error = %f\nDuration error = %f", latencyError, durationError);
  destroyGraph();
  return true;
}

}  // namespace vl::pipeline
