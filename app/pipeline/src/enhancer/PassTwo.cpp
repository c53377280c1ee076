// Pass two: the repair graph. From the template and pass one's measurements it chains the stages
// that run (clipped-peak repair, pitch correction, expansion and/or compression or a plain gain,
// warmth) into one graph, renders the whole input through it into a temporary float file and
// measures the loudness of the result for pass three.
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/HostParameterIndices.h>
#include <vlpipeline/TempFiles.h>
#include <vlpipeline/UserDefaults.h>
#include <vlaudio/AudioFile.h>

#include "enhancer/EnhancerSupport.h"
#include "enhancer/FlatTops.h"

#include <vlplatform/Log.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

namespace vl::pipeline {

using vl::log::Level;

namespace {
constexpr const char* kPassTwo = "-[VLFileEnhancer(PassTwo) healFileandAnalyzeVolume:]";
constexpr double kLn30 = 3.4011973816621555;
constexpr double kLn60 = 4.0943445622221;
constexpr double kLn200 = 5.298317366548036;
constexpr double kRatioOfOne = 0.39810247645474695;  // ratioToParameter(1/30 … 1) offset of the band ratio map
constexpr double kRatioSpan = 0.601897523545253;

// Loads Braidline with a preset into a bridge unit; false (logged) ends that unit's setup.
bool loadBraidline(AudioUnit unit, const char* preset) {
  OSStatus s = setStringProperty(unit, kBridgelingCorePath, VLFileEnhancer::engineLocation(kBraidlineEntry));
  if (s != noErr) {
    vl::log::printf(Level::Error, "could not set Quarrion core path parameter (%ld)", long(s));
    return false;
  }
  s = setStringProperty(unit, kBridgelingPresetPath, VLFileEnhancer::presetPath(preset));
  if (s != noErr) {
    vl::log::printf(Level::Error, "could not set Quarrion preset path parameter (%ld)", long(s));
    return false;
  }
  return true;
}

// Turns the bridge's band switches (phase correction) on, from 64003 up; the first failure ends.
void enableBands(AudioUnit unit, int count) {
  for (int b = 0; b < count; ++b) {
    const OSStatus s = setUInt32Property(unit, kBridgelingBandEnabled + AudioUnitPropertyID(b), 1);
    if (s != noErr) {
      vl::log::printf(Level::Error, "could not set Quarrion phase correction parameter (%ld)", long(s));
      return;
    }
  }
}

// The two lane gains every pass-two preset leaves to the pass: a neutral one and the offset.
void setLaneGains(AudioUnit unit, double offsetDb) {
  setQuarrionParameter(unit, hostparams::kLane6Gain, decibelsToParameter(0.0));
  setQuarrionParameter(unit, hostparams::kLane7Gain, decibelsToParameter(offsetDb));
}

float pitchCents(float inputPitch) {
  const float c = float(1200.0f * std::log2(440.0f / inputPitch));
  return float(std::lround(c));
}

}  // namespace

// ---- Parameter helpers ------------------------------------------------------------------------------

bool setUnitParameters(AudioUnit unit, const UnitParameterValue* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!values[i].flag) continue;
    const OSStatus s =
        AudioUnitSetParameter(unit, AudioUnitParameterID(i), kAudioUnitScope_Global, 0, values[i].value, 0);
    if (s != noErr) {
      vl::log::printf(Level::Error, "could not set parameter %lu to value %f (%ld)", static_cast<unsigned long>(i),
                      double(values[i].value), long(s));
      return false;
    }
  }
  return true;
}

void setQuarrionParameter(AudioUnit unit, AudioUnitParameterID parameter, double value) {
  const OSStatus s = AudioUnitSetParameter(unit, parameter, kAudioUnitScope_Global, 0, float(value), 0);
  if (s != noErr) vl::log::printf(Level::Error, "could not set Quarrion parameter (%ld)", long(s));
}

double clampUnit(double value) { return value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value; }

double decibelsToParameter(double x) {
  if (x >= 10.0) return 1.0;
  if (x < -200.0) return 0.0;
  const double a = std::pow(10.0, x / 20.0);
  const double s = 1.0 / (std::exp((x + 23.4702) * -0.276768) + 1.00013);
  return clampUnit(4.8 * a * (1.0 - s) + (1.0 + (x - 10.1256) / 36.7989) * s);
}

double ratioToParameter(double r) {
  if (r >= 1.0) {
    if (r == 1.0) return 0.5;
    if (r >= 30.0) return 1.0;
    return 0.5 + 0.5 * clampUnit(std::log(r) / kLn30);
  }
  if (1.0 / r >= 30.0) return 0.0;
  return 0.5 - 0.5 * clampUnit(std::log(1.0 / r) / kLn30);
}

double crossoverToParameter(double f) {
  if (f <= 60.0) return 0.0;
  if (f >= 12000.0) return 1.0;
  return clampUnit((std::log(f) - kLn60) / kLn200);
}

void setupDynamicsUnit(AudioUnit unit, const VLMultibandSettings& settings, bool expansion, double offsetDb) {
  if (!loadBraidline(unit, "Dynamics")) return;
  UInt32 count = 0, size = sizeof count;
  const OSStatus s =
      AudioUnitGetProperty(unit, kBridgelingParameterCount, kAudioUnitScope_Global, 0, &count, &size);
  if (s != noErr) {
    vl::log::printf(Level::Error, "could not set Quarrion  parameter count (%ld)", long(s));
    return;
  }
  VLMultibandSettings bands = settings;
  for (int b = 0; b < hostparams::kDynamicsBands; ++b) {
    const VLBandSettings* band = bands.getBand(b + 1);
    const double t = band->threshold, g = band->gain;
    double r = band->ratio;
    if (expansion) r = 1.0 / r;
    using hostparams::DynamicsParameter;
    const auto set = [&](DynamicsParameter p, double value) {
      setQuarrionParameter(unit, AudioUnitParameterID(hostparams::dynamicsIndex(p, b)), value);
    };
    set(DynamicsParameter::HighThreshold, clampUnit((t + 50.0) / 50.0));
    set(DynamicsParameter::HighRatio, std::max(1e-8, clampUnit((ratioToParameter(r) - kRatioOfOne) / kRatioSpan)));
    set(DynamicsParameter::Attack, 0.5);
    set(DynamicsParameter::Release, 0.5);
    set(DynamicsParameter::InGain, 0.5);
    set(DynamicsParameter::OutGain, clampUnit((g + 24.0) / 48.0));
    set(DynamicsParameter::LowThreshold, 0.0);
    set(DynamicsParameter::LowRatio, 0.5);
    set(DynamicsParameter::Knee, 0.1);
  }
  for (int n = 3; n >= 1; --n)
    setQuarrionParameter(unit, AudioUnitParameterID(hostparams::crossover(n)),
                         crossoverToParameter(settings.getBandCrossover(n)));
  setLaneGains(unit, offsetDb);
  enableBands(unit, 4);
}

void setupGainUnit(AudioUnit unit, double offsetDb) {
  if (!loadBraidline(unit, "Gain")) return;
  setLaneGains(unit, offsetDb);
}

// ---- Stage tests ---------------------------------------------------------------------------------------

bool VLFileEnhancer::shouldFixClippedPeaksForFile(const std::shared_ptr<VLFile>&) const {
  const auto t = vlTemplate();
  if (!t || !t->repairClippedPeaks) return false;
  return t->clipThresholdVolumeLow() <= volume && t->clipThresholdVolumeHigh() >= volume;
}

bool VLFileEnhancer::shouldFixPitchForFile(const std::shared_ptr<VLFile>& file) const {
  const auto t = vlTemplate();
  if (!t || !t->correctPitch) return false;
  float inputPitch = 0.0f;
  onMain([&] { inputPitch = file->processingInfo->inputPitch; });
  if (!(inputPitch > 0.0f)) return false;
  return std::fabs(pitchCents(inputPitch)) >= float(t->pitchThreshold);
}

bool VLFileEnhancer::shouldApplyMultibandExpansion() const {
  const auto t = vlTemplate();
  if (!t || !t->multibandExpansion) return false;
  const float lo = std::min(t->expansionThresholdVolumeLow(), t->expansionThresholdVolumeHigh());
  const float hi = std::max(t->expansionThresholdVolumeLow(), t->expansionThresholdVolumeHigh());
  return lo <= volume && volume <= hi;
}

bool VLFileEnhancer::shouldApplyMultibandCompression() const {
  const auto t = vlTemplate();
  if (!t || !t->multibandCompression) return false;
  const float lo = std::min(t->compressionThresholdVolumeLow, t->compressionThresholdVolumeHigh);
  const float hi = std::max(t->compressionThresholdVolumeLow, t->compressionThresholdVolumeHigh);
  return lo <= volume && volume <= hi;
}

// ---- The pass -------------------------------------------------------------------------------------------

// Bytes of pass two's recording of `frames` input frames: 32-bit float of every channel, with
// room for the header, the padding and the few per cent that a pitch correction lengthens it.
static std::uint64_t recordingBytes(std::int64_t frames, double rate, UInt32 channels) {
  const double padded = double(std::max<std::int64_t>(frames, 0)) * 1.06 + rate;
  return std::uint64_t(padded) * channels * 4 + (std::uint64_t(1) << 20);
}

bool VLFileEnhancer::healFileandAnalyzeVolume(const std::shared_ptr<VLFile>& file) {
  const auto t = vlTemplate();
  if (!t) {
    vl::log::printf(Level::Error, "could not process '%s': no template", file->path().c_str());
    return false;
  }
  const std::string path = file->path();
  AudioStreamBasicDescription input{};
  if (!inputFolderIsStillThere(*file)) return false;
  if (!openInputFile(file->inputReadPath(), &input, path)) {
    vl::log::printf(Level::Error, "could not open input file (%ld)", long(lastError_));
    return false;
  }
  // An AIFF form's sizes are 32-bit: a result that cannot fit is said now, not after the work.
  {
    std::int64_t frames = 0;
    double k = 1.0;
    onMain([&] {
      frames = file->processingInfo->inputSampleCount;
      k = file->processingInfo->tempoAdjustmentFactor;
    });
    const std::int32_t format =
        outputFormatFor(UserDefaults::standard()->integerForKey("output file format"), input, file->name());
    const double rate = outputSampleRateFor(format, processingSampleRate);
    const double bytes = expectedSoundBytes(double(frames), input.mSampleRate, rate, k > 0.0 ? k : 1.0,
                                            input.mChannelsPerFrame, outputBitDepthFor(input));
    if (format == VLRecorder::kAIFF && !fitsAiffForm(bytes, vl::audio::formSizeLimit())) {
      vl::log::printf(Level::Error, "could not process '%s': its result of %.2f GiB is more than an AIFF file holds (4 GiB)",
                      path.c_str(), bytes / double(1ull << 30));
      return false;
    }
  }
  if (!inputFolderIsStillThere(*file)) return false;
  paddingSampleCount = 1024;
  bool repair = shouldFixClippedPeaksForFile(file);
  // The repair rebuilds flat tops, and only flat tops: at the input's own ceiling, where
  // clipping left them. Lossy audio (an MP3, an AAC) wavers about the level it was clipped at
  // and is left to the repair's own judgement; exact audio is judged by its flat tops.
  float threshold = t->clipThreshold;
  std::int64_t flatTopsLeft = 0;
  float flatTopsLevel = 0.0f, repairLevel = 0.0f;
  if (repair) {
    AudioStreamBasicDescription given{};
    float ceiling = 0.0f;
    std::int64_t flatTops = 0;
    onMain([&] {
      given = file->processingInfo->inputFormatDescription;
      ceiling = file->processingInfo->inputCeiling;
      flatTops = file->processingInfo->inputFlatTops;
    });
    const bool exact = given.mFormatID == kAudioFormatLinearPCM || given.mFormatID == kAudioFormatFLAC ||
                       given.mFormatID == kAudioFormatAppleLossless;
    const bool isFloat = given.mFormatID == kAudioFormatLinearPCM && (given.mFormatFlags & kAudioFormatFlagIsFloat);
    const float level = clipRepairLevelFor(threshold), lowest = clipRepairLevelFor(95.0);
    if (exact && isFloat && flatTops == 0) {
      // A float master's peaks above full scale, none of them flat, are intact music.
      repair = false;
    } else if (exact && flatTops > 0 && ceiling < level) {
      if (ceiling >= lowest) {
        // Flat tops a little below where the repair starts: the detector is set at their level.
        threshold = float(std::max(95.0, clipRepairThresholdFor(ceiling)));
      } else {
        // Below what the detector can be set to (a clipped master lowered before release): left
        // as they are, and said.
        repair = false;
        flatTopsLeft = flatTops;
        flatTopsLevel = ceiling;
        repairLevel = lowest;
        vl::log::printf(Level::Warning,
                        "'%s' has %lld flat tops at %.1f dBFS; the repair works from %.1f dBFS up and leaves them as they are",
                        path.c_str(), static_cast<long long>(flatTops), 20.0 * std::log10(double(ceiling)),
                        20.0 * std::log10(double(lowest)));
      }
    }
  }
  const bool pitch = shouldFixPitchForFile(file);
  const bool expand = shouldApplyMultibandExpansion();
  const bool compress = shouldApplyMultibandCompression();
  const bool warmth = t->exciterOption >= 0;
  const float v = volume;

  if (newGraph() != noErr) return false;
  AUNode repairNode = 0, pitchNode = 0, expandNode = 0, compressNode = 0, gainNode = 0, warmthNode = 0;
  if (repair && !(repairNode = addUnitToGraph(kClipRepairDescription, kClipRepairName))) return false;
  if (pitch && !(pitchNode = addUnitToGraph(kPitchShiftDescription, kPitchShiftName))) return false;
  if (expand && !(expandNode = addUnitToGraph(kBridgeDescription, kBraidlineName))) return false;
  if (compress && !(compressNode = addUnitToGraph(kBridgeDescription, kBraidlineName))) return false;
  if (!expand && !compress && !(gainNode = addUnitToGraph(kBridgeDescription, kGainName))) return false;
  if (warmth && !(warmthNode = addUnitToGraph(kBridgeDescription, kBraidlineName))) return false;
  if (!addUnitToGraph(kGenericOutputDescription, kGenericOutputName)) return false;
  if (openGraph(kPassTwo, path, true) != noErr) return false;

  AudioUnit output = nodeUnit(lastUnitNode_);
  if (!output) {
    vl::log::printf(Level::Error, "could not access GenericOutputUnit instance (%ld)", long(lastError_));
    return false;
  }
  if (!setOutputFormat(output, kPassTwo, processingSampleRate, input.mChannelsPerFrame)) return false;
  AudioUnit first = nodeUnit(firstUnitNode_);
  if (!first) {
    vl::log::printf(Level::Error, "could not access first Unit instance (%ld)", long(lastError_));
    return false;
  }
  if (!setReadCallback(first, "converter unit")) return false;
  if (initGraph() != noErr) return false;

  if (repair) {
    AudioUnit unit = nodeUnit(repairNode);
    if (!unit) {
      vl::log::printf(Level::Error, "could not access ClipRepair Unit instance (%ld)", long(lastError_));
      return false;
    }
    auto values = t->clipRepairParameterValues();
    if (values.size() > 1) values[1].value = threshold;
    if (!setUnitParameters(unit, values.data(), values.size())) {
      vl::log::error("could not set clip repair parameters");
      return false;
    }
  }

  double tempoFactor = 1.0;
  if (pitch) {
    AudioUnit unit = nodeUnit(pitchNode);
    if (!unit) {
      vl::log::printf(Level::Error, "could not access PitchShift Unit instance (%ld)", long(lastError_));
      return false;
    }
    const auto values = t->pitchShiftParameterValues();
    setUnitParameters(unit, values.data(), values.size());
    float inputPitch = 440.0f;
    onMain([&] { inputPitch = file->processingInfo->inputPitch; });
    const float ratio = inputPitch > 1.0f ? 440.0f / inputPitch : 1.0f;
    OSStatus s = AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, ratio, 0);
    if (s != noErr) {
      vl::log::printf(Level::Error, "could not set kPitchShiftAdjustment parameter (%ld)", long(s));
      vl::log::error("could not set pitch shift parameters");
      return false;
    }
    AudioUnitParameterValue readBack = 0;
    s = AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &readBack);
    if (s != noErr) {
      vl::log::printf(Level::Error, "could not get kPitchShiftAdjustment parameter (%ld)", long(s));
      vl::log::error("could not set pitch shift parameters");
      return false;
    }
    if (replaceOriginal) AudioUnitSetParameter(unit, 1, kAudioUnitScope_Global, 0, 0.0f, 0);
    tempoFactor = (t->pitchOption == 1 && !replaceOriginal) ? double(readBack) : 1.0;
  }

  if (expand) {
    if (AudioUnit unit = nodeUnit(expandNode))
      setupDynamicsUnit(unit, t->expansionSettings, true, (compress ? -15.0 : -20.0) - v);
    else
      vl::log::printf(Level::Error, "could not access ExpansionUnit instance (%ld)", long(lastError_));
  }
  if (compress) {
    if (AudioUnit unit = nodeUnit(compressNode))
      setupDynamicsUnit(unit, t->compressionSettings, false, expand ? -5.0 : -20.0 - v);
    else
      vl::log::printf(Level::Error, "could not access CompressorUnit instance (%ld)", long(lastError_));
  }
  if (gainNode) {
    if (AudioUnit unit = nodeUnit(gainNode))
      setupGainUnit(unit, -20.0 - v);
    else
      vl::log::printf(Level::Error, "could not access GainUnit instance (%ld)", long(lastError_));
  }
  if (warmth) {
    if (AudioUnit unit = nodeUnit(warmthNode)) {
      if (loadBraidline(unit, t->exciterOption <= 1 ? "Warmth1" : "Warmth2")) enableBands(unit, 3);
    } else {
      vl::log::printf(Level::Error, "could not access ExciterUnit instance (%ld)", long(lastError_));
    }
  }

  VolumeMeter* meter = volumeAnalyzer_.get();
  lastError_ = addRenderNotifyOnItsOwnThread(output, &volumeRenderNotify, meter);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "could not set volume analysis callback (%ld)", long(lastError_));
    return false;
  }

  const SInt32 latency = getGraphLatency();
  const AudioStreamBasicDescription format = floatFormat(processingSampleRate, input.mChannelsPerFrame);
  // The recording's size is known now: say before the render, not after minutes of it, when
  // its disk cannot hold it.
  const std::string folder = recordingDirectory();
  std::int64_t frames = 0;
  onMain([&] { frames = file->processingInfo->inputSampleCount; });
  const std::uint64_t needed = recordingBytes(frames, processingSampleRate, input.mChannelsPerFrame);
  std::uint64_t room = 0;
  const std::optional<SpaceReservation> space =
      folder.empty() ? std::optional<SpaceReservation>() : reserveSpace(folder, needed, &room);
  if (!folder.empty() && !space) {
    vl::log::printf(Level::Error,
                    "could not record the temporary file: Not enough space for the temporary file in '%s' (%s needed, %s free)",
                    folder.c_str(), describeBytes(needed).c_str(), describeBytes(room).c_str());
    return false;
  }
  std::shared_ptr<VLRecorder> temp = VLRecorder::recorderForTempFile(recordingFilePath(), format);
  if (!temp) {
    vl::log::error("could not create temp file recorder");
    return false;
  }
  setTempFilePath(temp->path());  // removed with the enhancer, also when the pass fails
  setRecorder(temp);
  temp->setShiftSampleCount(-latency);
  lastError_ = AudioUnitAddRenderNotify(output, &recordRenderNotify, temp.get());
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "could not set file saving render callback (%ld)", long(lastError_));
    return false;
  }

  VolumeMeterReset(meter);
  VolumeMeterSetGainProbes(meter, true);
  VolumeMeterSetSampleRate(meter, processingSampleRate);

  // The pitch stage costs about as much as everything after it: reading, repair and pitch run on
  // a thread of their own, a few blocks ahead of the dynamics and warmth stages.
  if (pitch && renderAheadEnabled()) renderFrontAhead(pitchNode, expand ? expandNode : compress ? compressNode : gainNode);

  if (!renderLoop(Pass::Two, false)) return false;
  // Read again from the start, the input must give every frame it gave pass one: a file cut
  // short (or rewritten) meanwhile would give a result that is silence after the cut.
  if (!inputWasReadWhole(frames)) return false;
  // A temporary file that could not be written whole (a full disk) would make pass three
  // encode a part of the music.
  if (const bool written = temp->finishRecording(); !written && !isCancelled()) {
    vl::log::printf(Level::Error, "could not write the temporary file of '%s'", file->path().c_str());
    return false;
  }
  temporaryFrames_ = temp->currentSampleCount();
  settleRenderNotifications();
  volume = float(VolumeMeterGetVolume(meter, 0.0));
  peakVolume = float(VolumeMeterGetPeak(meter));

  std::optional<std::vector<double>> peaks;
  if (repair) {
    if (AudioUnit unit = nodeUnit(repairNode)) {
      UInt32 size = 0;
      OSStatus s = AudioUnitGetPropertyInfo(unit, kClipRepairPeakTimes, kAudioUnitScope_Global, 0, &size, nullptr);
      if (s != noErr) {
        vl::log::printf(Level::Error, "could not get fixed peaks info (%ld)", long(s));
      } else {
        std::vector<double> times;
        bool allocated = true;
        try {
          times.resize(size / sizeof(double));
        } catch (const std::bad_alloc&) {
          vl::log::printf(Level::Error, "failed to allocate %lu bytes", static_cast<unsigned long>(size));
          allocated = false;
        }
        if (allocated) {
          UInt32 got = UInt32(times.size() * sizeof(double));
          s = times.empty() ? noErr
                            : AudioUnitGetProperty(unit, kClipRepairPeakTimes, kAudioUnitScope_Global, 0,
                                                   times.data(), &got);
          if (s != noErr) {
            vl::log::printf(Level::Error, "could not get fixed peaks (%ld)", long(s));
          } else {
            times.resize(got / sizeof(double));
            peaks = std::move(times);
          }
        }
      }
    }
  }
  onMain([&] {
    auto& info = *file->processingInfo;
    info.expansionApplied = expand ? 1 : 0;
    info.compressionApplied = compress ? 1 : 0;
    info.fixedPeaks = peaks ? std::int64_t(peaks->size()) : 0;
    info.flatTopsLeft = flatTopsLeft;
    info.flatTopsLevel = flatTopsLevel;
    info.repairLevel = repairLevel;
    info.fixedPeakLocations = std::move(peaks);
    info.pitchCorrected = pitch;
    info.tempoAdjustmentFactor = tempoFactor;
  });
  destroyGraph();
  return true;
}

}  // namespace vl::pipeline
