#pragma once

#include <brvanalysis/BRVEnergySegment.h>
#include <brvanalysis/BRVVolumeAnalysis.h>
#include <brvanalysis/EnergyFeatureExtractor.h>
#include <vlaudio/CoreAudioTypes.h>

#include <memory>
#include <vector>

// Measures the energy character of a track, 32 beats at a time: create, feed every block of
// 44.1 kHz audio in order, finishAnalysis, then read energySegments. One thread at a time.
class VL_EXPORT BRVEnergyAnalyzer {
 public:
  // The track's duration in seconds and the parts at its start and end (fractions of the
  // duration) that are left out. Negative values count as 0; the two fractions must leave
  // something to analyse (stops the process otherwise).
  BRVEnergyAnalyzer(double duration, double skipStart, double skipEnd);
  static std::unique_ptr<BRVEnergyAnalyzer> initWithDuriation(double duration, double skipStart, double skipEnd) {
    return std::make_unique<BRVEnergyAnalyzer>(duration, skipStart, skipEnd);
  }
  ~BRVEnergyAnalyzer();
  BRVEnergyAnalyzer(const BRVEnergyAnalyzer&) = delete;
  BRVEnergyAnalyzer& operator=(const BRVEnergyAnalyzer&) = delete;

  // One interleaved buffer (its channel count) or one buffer per channel. Always answers 0.
  OSStatus analyzeFrames(UInt32 frames, const AudioBufferList* buffer);
  // Interleaved two-channel float frames (at most byte length / 8 of them). Always answers 0.
  OSStatus analyzeFrames(std::int64_t frames, BRVSampleBufferBytes sampleBuffer);
  // Collects a segment for every segment result that was not skipped; false without an extractor.
  bool finishAnalysis();

  const std::vector<std::shared_ptr<const BRVEnergySegment>>& energySegments() const { return energySegments_; }
  void setEnergySegments(std::vector<std::shared_ptr<const BRVEnergySegment>> segments) {
    energySegments_ = std::move(segments);
  }
  EnergyFeatureExtractor* extractorPtr() const { return extractor_.get(); }

 private:
  std::vector<std::shared_ptr<const BRVEnergySegment>> energySegments_;
  std::unique_ptr<EnergyFeatureExtractor> extractor_;
};
