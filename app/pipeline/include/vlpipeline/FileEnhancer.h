#pragma once

#include <vlpipeline/FileItem.h>
#include <vlpipeline/OutputNames.h>
#include <vlpipeline/Recorder.h>
#include <vlpipeline/Template.h>
#include <vlpipeline/VolumeMeter.h>

#include <BRVAudio/BRVAudioFile.h>
#include <vlaudio/AUGraph.h>
#include <vlaudio/AudioUnit.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vl::pipeline {

class RenderAhead;

// Turns one input file into one output file in three passes, each a graph of Audio Units that
// the whole file is pulled through:
//   pass one   measures loudness, peak and tuning and chooses the processing sample rate;
//   pass two   repairs clipped peaks, corrects the tuning and runs the dynamics and warmth
//              stages into a temporary 32-bit float file, measuring its loudness;
//   pass three sets the final loudness with the limiter and encodes the output file.
//
// A processor task creates one enhancer per file, sets the template and the replace decision,
// and calls enhanceFile on a thread of its own. `setCancelled` may be called from any thread;
// the render loops see it at their next 512-frame block. Everything else runs on the task's
// thread; the file item is written on the main queue (status without waiting, results while
// the task thread waits), so the main thread must keep serving its queue while tasks run.
class VLFileEnhancer {
 public:
  // Node names of the units the passes add.
  static constexpr const char* kClipRepairName = "ClipRepair";
  static constexpr const char* kPitchShiftName = "PitchShift";
  static constexpr const char* kBraidlineName = "Quarrion Braidline";
  static constexpr const char* kGainName = "Quarrion Gain";
  static constexpr const char* kLimiterName = "Quarrion Limiter";
  static constexpr const char* kGenericOutputName = "GenericOutput";

  // The passes, as render observers see them.
  enum class Pass : std::int32_t { One = 1, Two = 2, Three = 3, LatencyCheck = 4 };

  // The application's resources folder: "audio units" (the component bundles and the engine
  // bundle "Corvessa.core") and "quarrion presets" (the engine presets) live in it. By default
  // the Resources folder of the running program's bundle; tests point it at a tree of their
  // own before the first enhancer exists.
  static void setResourcesFolder(std::filesystem::path folder);
  static std::filesystem::path resourcesFolder();
  // "<resources>/audio units/Corvessa.core:<entry>" for the bridge's core-path property.
  static std::string engineLocation(const char* entryPoint);
  // "<resources>/quarrion presets/<name>.dat".
  static std::string presetPath(const char* name);

  // Registers the component bundles of "<resources>/audio units" with the process's Audio Unit
  // registry, once per process. Every constructor calls it.
  static void initialize();

  // Called on the task's thread after every block that a pass renders (the block count of the
  // pass so far). For tests and diagnostics: tests cancel, hold or end the process inside a
  // pass through it. Process-wide; nullptr removes it.
  using RenderObserver = std::function<void(VLFileEnhancer& enhancer, Pass pass, std::int64_t blocks)>;
  static void setRenderObserver(RenderObserver observer);

  // Whether pass two renders its front (reading, repair and pitch) on a thread of its own, ahead
  // of its dynamics and warmth stages; the result is the same either way. On unless turned off;
  // tests and benchmarks compare the two. Process-wide, read as each pass two starts.
  static void setRenderAhead(bool on);

  VLFileEnhancer();
  ~VLFileEnhancer();  // removes the temporary file of pass two
  VLFileEnhancer(const VLFileEnhancer&) = delete;
  VLFileEnhancer& operator=(const VLFileEnhancer&) = delete;

  std::shared_ptr<VLTemplate> vlTemplate() const;
  void setVlTemplate(std::shared_ptr<VLTemplate> t);
  // The output replaces the input file (the task moves it into place afterwards).
  bool replaceOriginal = false;
  // The batch run's output names, so that no two items of a run write one file; none outside
  // a batch. Set before enhanceFile.
  std::shared_ptr<VLOutputNames> outputNames;

  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Only ever goes from false to true.
  void setCancelled(bool cancelled) {
    if (cancelled) cancelled_.store(true, std::memory_order_release);
  }

  // True when the file was processed or the run was cancelled (then nothing is left written);
  // false on an error or when the file was processed before (its error then is 1).
  bool enhanceFile(const std::shared_ptr<VLFile>& file);
  bool checkIfAlreadyProcessed(const std::shared_ptr<VLFile>& file);
  bool openInputFile(const std::string& readPath, AudioStreamBasicDescription* stream,
                     const std::string& shownPath = {});
  // After a render loop over the input: false (logged, "the input changed or ended while it was
  // read") when the reader found the data cut short or damaged, or when fewer frames came than
  // `expectedFrames` (an earlier read of the same file, or what the file was written with; below
  // 0 when there is none). A result padded with silence after the cut never counts as finished.
  bool inputWasReadWhole(std::int64_t expectedFrames);

  // The passes; each returns false on failure, true when done or cancelled.
  bool analyzeVolumeAndPitch(const std::shared_ptr<VLFile>& file);
  bool healFileandAnalyzeVolume(const std::shared_ptr<VLFile>& file);
  bool postProcessAndEncode(const std::shared_ptr<VLFile>& file);
  // Renders the result once more and logs how far its loudest sample and its length are from
  // the input's. Not part of a batch.
  bool finalLatencyCheck(const std::shared_ptr<VLFile>& file);

  // Stage tests of pass two.
  bool shouldFixClippedPeaksForFile(const std::shared_ptr<VLFile>& file) const;
  bool shouldFixPitchForFile(const std::shared_ptr<VLFile>& file) const;
  bool shouldApplyMultibandExpansion() const;
  bool shouldApplyMultibandCompression() const;

  // Graph helpers; each keeps its status in lastError().
  OSStatus newGraph();
  AUNode addUnitToGraph(const AudioComponentDescription& description, const std::string& name);
  OSStatus initGraph();
  SInt32 getGraphLatency();
  bool updateGraphFormat(double sampleRate);
  // The passes' common set-up of a graph's ends: the float format on the last unit's output (then
  // every unit's rate), and the input file as the render callback of `unit`. Both log as the
  // passes always have; `pass` and `unitName` fill those lines.
  bool setOutputFormat(AudioUnit output, const char* pass, double sampleRate, UInt32 channels);
  bool setReadCallback(AudioUnit unit, const char* unitName);
  void destroyGraph();
  // Adds `notify` (with `refCon`) as a render notification of `unit` that takes each rendered
  // block after the render, on a thread of its own, in order: a meter or an analysis runs beside
  // the rendering instead of after each block. Only the after-render call is made (flag 8; no
  // time stamp). The thread goes with the graph.
  OSStatus addRenderNotifyOnItsOwnThread(AudioUnit unit, AURenderCallback notify, void* refCon);
  // Waits until every such notification has taken every block rendered so far.
  void settleRenderNotifications();

  // The float format of the passes: 32-bit float, packed, interleaved.
  static AudioStreamBasicDescription floatFormat(double sampleRate, UInt32 channels);

  // State, as the passes leave it.
  AUGraph graph() const { return graph_; }
  OSStatus lastError() const { return lastError_; }
  const std::vector<AUNode>& nodes() const { return nodes_; }
  AUNode firstUnitNode() const { return firstUnitNode_; }
  // Whether the graph's front is rendered on a thread of its own (pass two, while it renders).
  bool rendersFrontAhead() const { return ahead_ != nullptr; }
  AUNode lastUnitNode() const { return lastUnitNode_; }
  double processingSampleRate = 44100.0;
  double finalOutputSampleRate = 0.0;
  float volume = 0.0f;      // dB, of the last pass that measured
  float peakVolume = 0.0f;
  bool done = false;
  std::int64_t currentInputSampleCount = 0;
  std::int64_t currentOutputSampleCount = 0;
  std::int64_t paddingSampleCount = 0;

  // From the input's LAME information header (pass one).
  bool decodeUsingVbrHeader = false;
  bool inputHasXingHeader = false;
  bool inputHasInfoHeader = false;
  bool inputHasLameTag = false;
  std::int32_t inputLameInfoLatency = 0;
  std::int32_t inputLameInfoPadding = 0;
  std::int32_t inputLameStartSkipSamples = 0;
  bool inputVbrHeaderStereoModeChange = false;
  bool inputLameInfoHasCorrectCrc = false;
  char inputLameTag[10] = {};
  std::int32_t inputDecoderDelaySamples = 0;
  bool outputHasVbrHeader = false;

  std::string tempFilePath() const;
  void setTempFilePath(std::string path);
  std::shared_ptr<VLRecorder> recorder() const;
  void setRecorder(std::shared_ptr<VLRecorder> recorder);
  VolumeMeter* volumeAnalyzer() const { return volumeAnalyzer_.get(); }
  BRVAudioFile* inputFile() const { return inputFile_; }

 private:
  friend OSStatus readCallback(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                               AudioBufferList*);
  // Pulls 512 frames at a time from the last unit until cancelled or done (pass one: until done
  // and the render said silence). False after a render error.
  bool renderLoop(Pass pass, bool untilSilence);
  AudioUnit nodeUnit(AUNode node);
  // Renders the graph up to `front` on a thread of its own for the next render loop, feeding
  // `taker` (the unit after it); false (logged) when it cannot, and the graph runs in one thread.
  bool renderFrontAhead(AUNode front, AUNode taker);
  // AUGraphOpen, under the process-wide graph-open lock when `locked`; logs a failure.
  OSStatus openGraph(const char* operation, const std::string& inputPath, bool locked);

  static constexpr UInt32 kRenderFrames = 512;

  AUGraph graph_ = nullptr;
  OSStatus lastError_ = noErr;
  AUNode firstUnitNode_ = 0;
  AUNode lastUnitNode_ = 0;
  std::string lastUnitName_;
  std::vector<AUNode> nodes_;
  BRVAudioFile* inputFile_ = nullptr;
  // The input's name for log lines, and whether a failed read comes after the file was read once
  // already (then the file changed while it was processed).
  std::string inputShownPath_;
  bool inputReadBefore_ = false;
  // Frames pass two wrote into its temporary file: what pass three must read back.
  std::int64_t temporaryFrames_ = -1;
  VolumeMeterPtr volumeAnalyzer_;
  std::atomic<bool> cancelled_{false};

  mutable std::mutex propertyLock_;  // vlTemplate, tempFilePath, recorder
  std::shared_ptr<VLTemplate> template_;
  std::string tempFilePath_;
  std::shared_ptr<VLRecorder> recorder_;
  VLRecorder* activeRecorder_ = nullptr;  // recorder_, for the read callback's end test
  // The file enhanceFile works on: its render position follows each block of the passes.
  std::shared_ptr<VLFile> renderingFile_;
  // Pass two's front (reading, repair, pitch) rendered on a thread of its own while the rest of
  // the graph renders here; none when the graph runs in one thread.
  std::unique_ptr<RenderAhead> ahead_;
  struct NotifyThread;
  struct NotifyThreadEnd {
    void operator()(NotifyThread* thread) const;
  };
  std::vector<std::unique_ptr<NotifyThread, NotifyThreadEnd>> notifyThreads_;
};

// ---- Feeding and tapping a graph -------------------------------------------------------------

// Render callback of the first unit: reads the input file (reference: the enhancer), completes
// short reads with silence and marks the end with the output-is-silence flag.
OSStatus readCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                      UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData);
// After each render of the last unit: feeds the volume meter (reference: the VolumeMeter).
OSStatus volumeRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                            const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                            AudioBufferList* ioData);
// After each render that is not the end's silence: hands the audio to the recorder
// (reference: the VLRecorder).
OSStatus recordRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                            const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                            AudioBufferList* ioData);
// After each render with audio: feeds the tuning estimate (reference: the tONaRTIf).
OSStatus tuningRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                            const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                            AudioBufferList* ioData);

// ---- Unit parameters --------------------------------------------------------------------------

// Sets parameter i to values[i].value for every flagged entry, in order (global scope);
// the first failure is logged and gives false.
bool setUnitParameters(AudioUnit unit, const UnitParameterValue* values, std::size_t count);
// Sets one of a bridge unit's parameters (global scope, as a 32-bit float); failures are logged.
void setQuarrionParameter(AudioUnit unit, AudioUnitParameterID parameter, double value);

double clampUnit(double value);
// dB to the engine's normalised gain parameter.
double decibelsToParameter(double db);
// A dynamics ratio to its normalised parameter: 1 → 0.5, 1:30 → 0, 30:1 → 1.
double ratioToParameter(double ratio);
// A crossover frequency to its normalised parameter: 60 Hz → 0, 12000 Hz → 1.
double crossoverToParameter(double hz);

// Loads Braidline with the "Dynamics" preset into a bridge unit and sets its bands, crossovers
// and gain offset from the settings (expansion uses each band's reciprocal ratio).
void setupDynamicsUnit(AudioUnit unit, const VLMultibandSettings& settings, bool expansion, double offsetDb);
// Loads Braidline with the "Gain" preset and sets the gain offset.
void setupGainUnit(AudioUnit unit, double offsetDb);

}  // namespace vl::pipeline
