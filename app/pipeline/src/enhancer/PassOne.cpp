// Pass one: reads the whole input once, unchanged, through the generic output alone, and
// measures loudness, peak and tuning; chooses the processing sample rate and, for an MP3 input,
// the decoder delay that pass three compensates.
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/Tuning.h>

#include "enhancer/EnhancerSupport.h"
#include "enhancer/FlatTops.h"

#include <BRVAudio/BRVLameInfoHeader.h>
#include <vlplatform/Log.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vl::pipeline {

using vl::log::Level;

namespace {
constexpr const char* kPassOne = "-[VLFileEnhancer(PassOne) analyzeVolumeAndPitch:]";

struct TonartHolder {
  tONaRTIf* handle = nullptr;
  ~TonartHolder() { tONaRTDestroy(handle); }
};
}  // namespace

double processingRateFor(const AudioStreamBasicDescription& input) {
  const double rate = input.mSampleRate;
  if (input.mFormatID == kAudioFormatMPEGLayer3)
    return (rate == 48000 || rate == 44100 || rate == 32000 || rate == 22050) ? rate : 44100.0;
  return rate > 22050 ? rate : 44100.0;
}

OSStatus tuningRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp*, UInt32,
                            UInt32 inNumberFrames, AudioBufferList* ioData) {
  if (!(*ioActionFlags & kAudioUnitRenderAction_PostRender) || !ioData || ioData->mNumberBuffers == 0) return noErr;
  const AudioBuffer& first = ioData->mBuffers[0];
  if (!first.mData || first.mDataByteSize == 0) return noErr;
  const UInt32 e = ioData->mNumberBuffers * first.mNumberChannels;
  if (e == 0) return noErr;
  const UInt32 n = inNumberFrames;
  std::vector<float> storage(std::size_t(e) * n, 0.0f);
  std::vector<const float*> arrays(e);
  const auto* s = static_cast<const float*>(first.mData);
  const std::size_t available = first.mDataByteSize / 4;
  for (UInt32 j = 0; j < e; ++j) {
    float* a = storage.data() + std::size_t(j) * n;
    for (UInt32 i = 0; i < n; ++i) {
      const std::size_t at = std::size_t(i) * e + j;
      if (at < available) a[i] = s[at];
    }
    arrays[j] = a;
  }
  const std::int32_t status = static_cast<tONaRTIf*>(inRefCon)->process(arrays.data(), std::int32_t(n));
  if (status != 0) vl::log::printf(Level::Error, "tONaRT_Process failed (%d)", int(status));
  return noErr;
}

OSStatus flatTopRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp*, UInt32,
                             UInt32 inNumberFrames, AudioBufferList* ioData) {
  if (!(*ioActionFlags & kAudioUnitRenderAction_PostRender) || !ioData || ioData->mNumberBuffers == 0) return noErr;
  const AudioBuffer& first = ioData->mBuffers[0];
  if (!first.mData || first.mNumberChannels == 0) return noErr;
  const std::size_t frames = std::min<std::size_t>(inNumberFrames, first.mDataByteSize / 4 / first.mNumberChannels);
  static_cast<FlatTopCounter*>(inRefCon)->take(static_cast<const float*>(first.mData), frames, first.mNumberChannels);
  return noErr;
}

bool VLFileEnhancer::analyzeVolumeAndPitch(const std::shared_ptr<VLFile>& file) {
  const std::string path = file->path();
  AudioStreamBasicDescription input{};
  if (!inputFolderIsStillThere(*file)) return false;
  if (!openInputFile(file->inputReadPath(), &input, path)) return false;
  // Opened by its path: the folder is checked once more now that it is open.
  if (!inputFolderIsStillThere(*file)) return false;
  onMain([&] { file->processingInfo->inputFormatDescription = input; });

  processingSampleRate = 44100.0;
  decodeUsingVbrHeader = true;
  const BRVLameInfoHeader header = BRVLameInfoHeaderLoad(file->inputReadPath().c_str());
  inputHasXingHeader = header.hasXingHeader;
  inputHasInfoHeader = header.hasInfoHeader;
  inputHasLameTag = header.hasLameTag;
  std::memset(inputLameTag, 0, sizeof inputLameTag);
  std::memcpy(inputLameTag, header.lameTag, sizeof header.lameTag);
  inputLameInfoHasCorrectCrc = header.lameInfoHasCorrectCrc;
  inputLameInfoLatency = header.lameInfoLatency;
  inputLameInfoPadding = header.lameInfoPadding;
  inputLameStartSkipSamples = header.lameStartSkipSamples;
  inputVbrHeaderStereoModeChange = header.vbrHeaderStereoModeChange;

  processingSampleRate = processingRateFor(input);
  if (input.mFormatID == kAudioFormatMPEGLayer3)
    inputDecoderDelaySamples = ((inputHasXingHeader || inputHasInfoHeader) && inputHasLameTag) ? 0 : 576;
  else
    inputDecoderDelaySamples = 0;

  if (newGraph() != noErr) {
    vl::log::printf(Level::Error, "could not create AUGraph (%ld)\n", long(lastError_));
    return false;
  }
  if (addUnitToGraph(kGenericOutputDescription, kGenericOutputName) == 0) {
    vl::log::printf(Level::Error, "GenericOutputUnit not found (%ld)", long(lastError_));
    return false;
  }
  if (openGraph(kPassOne, path, false) != noErr) return false;

  AudioUnit output = nodeUnit(lastUnitNode_);
  if (!output) {
    vl::log::printf(Level::Error, "could not access AUAudioPlayerUnit instance (%ld)", long(lastError_));
    return false;
  }
  if (!setOutputFormat(output, kPassOne, processingSampleRate, input.mChannelsPerFrame)) return false;
  if (!setReadCallback(output, "output")) return false;
  if (initGraph() != noErr) return false;

  VolumeMeter* meter = volumeAnalyzer_.get();
  VolumeMeterReset(meter);
  VolumeMeterSetGainProbes(meter, false);
  VolumeMeterSetSampleRate(meter, processingSampleRate);
  lastError_ = addRenderNotifyOnItsOwnThread(output, &volumeRenderNotify, meter);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "could not set volume rendering callback (%ld)", long(lastError_));
    return false;
  }

  // The flat tops at the input's own ceiling: where clipping left them (pass two).
  FlatTopCounter flatTops;
  TonartHolder tonart;
  if (tONaRTCreate(&tonart.handle, input.mChannelsPerFrame, float(processingSampleRate)) != tONaRTNoError) {
    vl::log::error("Could not create tONaRT instance!");
    return false;
  }
  // The estimator and the meter take their blocks on threads of their own; every block is theirs
  // before the estimator goes, whichever way this pass ends.
  struct Settled {
    VLFileEnhancer& enhancer;
    ~Settled() { enhancer.settleRenderNotifications(); }
  } settled{*this};
  lastError_ = addRenderNotifyOnItsOwnThread(output, &tuningRenderNotify, tonart.handle);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "could not set pitch rendering callback (%ld)", long(lastError_));
    return false;
  }
  lastError_ = addRenderNotifyOnItsOwnThread(output, &flatTopRenderNotify, &flatTops);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "could not set flat top counting callback (%ld)", long(lastError_));
    return false;
  }

  paddingSampleCount = 0;
  if (!renderLoop(Pass::One, true)) return false;
  // The whole input was read: one that ended before its stated length, or did not decode in
  // full, would give a result with part of the music missing, and must never replace anything.
  if (bool damaged = false; !isCancelled() && inputFile_ &&
                            BRVAudioFileGetDataDamaged(inputFile_, &damaged) == noErr && damaged) {
    vl::log::printf(Level::Error, "could not process '%s': the audio data is damaged (%s)", path.c_str(),
                    "it ends before its stated length or does not decode");
    return false;
  }

  // A header without frames (a WAV whose data chunk is empty) is no music to work on: a result
  // of silence made from the graph's own padding would be no result of it.
  if (!isCancelled() && currentInputSampleCount == 0) {
    vl::log::printf(Level::Error, "could not process '%s': the file holds no audio (it has no frames)", path.c_str());
    return false;
  }
  inputReadBefore_ = true;

  // NaN and infinities were replaced as they were read; the file is processed, and says so.
  std::uint64_t nonFinite = 0;
  if (inputFile_) BRVAudioFileGetNonFiniteSampleCount(inputFile_, &nonFinite);
  if (nonFinite > 0)
    vl::log::printf(Level::Warning, "'%s' holds %llu non-finite samples (each replaced by a line between the finite samples around it)",
                    path.c_str(), static_cast<unsigned long long>(nonFinite));

  settleRenderNotifications();
  float pitch = 440.0f;
  if (auto result = tonart.handle->getResult(1)) {
    const float f = result->getTuningFrequency();
    if (f < 1.0f)
      vl::log::info("pitch detection failed, assuming perfect pitch");
    else
      pitch = f;
  } else {
    vl::log::info("pitch detection failed, assuming perfect pitch");
  }
  volume = float(VolumeMeterGetVolume(meter, 0.0));
  peakVolume = float(VolumeMeterGetPeak(meter));
  const std::int64_t frames = currentInputSampleCount;
  const double rate = processingSampleRate;
  const float measured = volume;
  onMain([&] {
    file->processingInfo->inputVolume = measured;
    file->processingInfo->inputPitch = pitch;
    file->duration = double(frames) / rate;
    file->processingInfo->inputSampleCount = frames;
    file->processingInfo->nonFiniteSamples = std::int64_t(nonFinite);
    file->processingInfo->inputCeiling = flatTops.ceiling();
    file->processingInfo->inputFlatTops = flatTops.flatTopsAtCeiling();
  });
  destroyGraph();
  return true;
}

}  // namespace vl::pipeline
