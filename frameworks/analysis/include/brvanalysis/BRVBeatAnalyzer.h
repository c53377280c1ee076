#pragma once

#include <brvanalysis/BRVAnalysisResults.h>
#include <brvanalysis/BRVBeatKit.h>
#include <brvanalysis/BRVVolumeAnalysis.h>
#include <vlaudio/CoreAudioTypes.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

// Finds the beats, the tempo and the time signature of a track through the beat tracker.
// Create, feed every block in order, finishAnalysis, then read beats and beatmarks. The tracker
// always counts at 44100 frames per second, whatever the audio's rate: at another rate the beat
// times come out scaled by the ratio of the two rates. All tracker calls of all analyzers in the
// process are serialised by one lock.
class VL_EXPORT BRVBeatAnalyzer {
 public:
  static constexpr float kKitSampleRate = 44100.0f;

  // None when the tracker cannot be created (logged).
  static std::unique_ptr<BRVBeatAnalyzer> create() { return createWithNumberOfChannels(2); }
  static std::unique_ptr<BRVBeatAnalyzer> createWithNumberOfChannels(unsigned channels);
  // The same with another tracker (tests).
  static std::unique_ptr<BRVBeatAnalyzer> createWithKitFactory(unsigned channels, const BRVBeatKitFactory& factory);
  ~BRVBeatAnalyzer();
  BRVBeatAnalyzer(const BRVBeatAnalyzer&) = delete;
  BRVBeatAnalyzer& operator=(const BRVBeatAnalyzer&) = delete;

  // Tracker version for new analyzers: 0 or 1 (1 until set); other values are logged and refused.
  static int aufTAKTVersion();
  static void setAufTAKTVersion(long version);
  static std::string aufTAKTBuild();
  static std::string aufTAKTDate();

  // One interleaved buffer (its channel count) or one buffer per channel. Always answers 0.
  OSStatus analyzeFrames(UInt32 frames, const AudioBufferList* buffer);
  // Interleaved two-channel float frames (at most byte length / 8 of them). Always answers 0.
  OSStatus analyzeFrames(std::int64_t frames, BRVSampleBufferBytes sampleBuffer);
  // True on success, also for a track too short to hold beats (then beats stay none).
  bool finishAnalysis();

  // One 12-byte beat-mark record per beat, unchanged from the tracker.
  const std::vector<std::array<std::byte, 12>>& beatmarks() const { return beatmarks_; }
  const BRVBeats* beats() const { return beats_.get(); }
  int signature() const { return signature_; }
  float adaptationSpeed() const { return adaptationSpeed_; }
  void setAdaptationSpeed(float speed) { adaptationSpeed_ = speed; }
  void setSignature(int signature) { signature_ = signature; }

 private:
  explicit BRVBeatAnalyzer(std::unique_ptr<BRVBeatKit> kit) : _aufTAKT(std::move(kit)) {}
  void preAnalyze(const float* const* channels, int channelCount, int frames);

  std::unique_ptr<BRVBeatKit> _aufTAKT;
  std::vector<std::array<std::byte, 12>> beatmarks_;
  std::unique_ptr<BRVBeats> beats_;
  int signature_ = 0;
  float adaptationSpeed_ = 0.0f;
};
