#pragma once

// What the enhancer's source files share and nobody else needs.
#include <vlpipeline/FileEnhancer.h>

#include <vlaudio/AudioFile.h>
#include <vlaudio/CFString.h>
#include <vlplatform/Dispatch.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vl::pipeline {

// Opening a graph of passes two and three is serialised across tasks.
std::mutex& graphOpenLock();
// Runs the block on the main thread and waits (inline on the main thread).
void onMain(const std::function<void()>& block);
// Whether pass two may render its front on a thread of its own (VLFileEnhancer::setRenderAhead).
bool renderAheadEnabled();
// Posts the file's new status to the main thread without waiting.
void postStatus(const std::shared_ptr<VLFile>& file, std::int64_t status);
// False (logged) when the file's folder, held since its processing began, is no longer at its
// path: the input there is not the file the user added.
bool inputFolderIsStillThere(const VLFile& file);

// Sets a string-valued property (global scope, element 0) as a string reference.
inline OSStatus setStringProperty(AudioUnit unit, AudioUnitPropertyID id, const std::string& value) {
  CFStringRef s = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8);
  const OSStatus status = AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &s, sizeof s);
  CFStringRelease(s);
  return status;
}
inline OSStatus setUInt32Property(AudioUnit unit, AudioUnitPropertyID id, UInt32 value) {
  return AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &value, sizeof value);
}

// The bridge unit's custom properties.
enum : AudioUnitPropertyID {
  kBridgelingCorePath = 64000,
  kBridgelingPresetPath = 64001,
  kBridgelingParameterCount = 64002,
  kBridgelingBandEnabled = 64003,
};
// The clipped-peak repair unit's property with the repaired peaks' times (Float64[], seconds).
constexpr AudioUnitPropertyID kClipRepairPeakTimes = 64002;

constexpr AudioComponentDescription kClipRepairDescription{kAudioUnitType_Effect, vl::fourcc("clip"),
                                                           vl::fourcc("Qelt"), 0, 0};
constexpr AudioComponentDescription kPitchShiftDescription{kAudioUnitType_FormatConverter, vl::fourcc("ptsh"),
                                                           vl::fourcc("Qelt"), 0, 0};
constexpr AudioComponentDescription kBridgeDescription{kAudioUnitType_Effect, vl::fourcc("qarr"), vl::fourcc("Qelt"),
                                                       0, 0};
constexpr AudioComponentDescription kGenericOutputDescription{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                                              kAudioUnitManufacturer_Apple, 0, 0};

// The processing sample rate: an MP3 keeps 48, 44.1, 32 or 22.05 kHz, anything else keeps a rate
// above 22.05 kHz; otherwise 44.1 kHz.
double processingRateFor(const AudioStreamBasicDescription& input);

// Pass three's choices.
// The output format number for the "output file format" setting (5: the input's own format);
// -1 for an input format that has none.
std::int32_t outputFormatFor(std::int64_t setting, const AudioStreamBasicDescription& input, const std::string& name);
// 16, 24 or 32 for lossless and PCM inputs by their bits per channel; 0 (the recorder's own) else.
std::uint32_t outputBitDepthFor(const AudioStreamBasicDescription& input);
// The rate the output file is written at.
double outputSampleRateFor(std::int32_t format, double processingRate);
// Bytes of sound a PCM result of an input of `frames` frames at `inputRate` holds at
// `outputRate`, played `tempo` times as fast, in `channels` channels of `bitDepth` bits (0: 16).
double expectedSoundBytes(double frames, double inputRate, double outputRate, double tempo, unsigned channels,
                          std::uint32_t bitDepth);
// Whether that much sound, with its header and tags, fits an AIFF form (32-bit sizes: at most
// `formLimit` bytes after the form's header).
bool fitsAiffForm(double soundBytes, std::uint64_t formLimit = 0xFFFFFFFFull);
// The headroom the loudness target keeps under a threshold above -12.5 dB.
double limiterHeadroom(double headroomDb, double thresholdDb);
// The Limiter's normalised input gain, output gain and threshold for a required gain.
struct LimiterSettings {
  double inputGain, outputGain, threshold;
};
LimiterSettings limiterSettingsFor(double gainDb, double headroomDb);
// Alignment of the output with the input: whether an MP3 output carries the information frame,
// the frames the recorder drops at the start (B, before the graph latency) and the target length.
struct AlignmentInput {
  std::int32_t outputFormat = 0;
  bool inputIsMP3 = false;
  bool hasXing = false;
  bool hasInfo = false;
  std::int32_t lameLatency = 0;
  double inputRate = 0;
  double outputRate = 0;
  std::int32_t decoderDelay = 0;
  double tempoFactor = 1.0;
  std::int64_t inputSampleCount = 0;
};
struct Alignment {
  bool writeLame = false;
  std::int64_t B = 0;
  std::int64_t target = 0;
};
Alignment alignmentFor(const AlignmentInput& in);

constexpr const char* kBraidlineEntry = "VSTPluginMain_qbrd";
constexpr const char* kLimiterEntry = "VSTPluginMain_qnlt";

}  // namespace vl::pipeline
