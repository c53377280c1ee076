#pragma once

#include <brvanalysis/BRVAnalysisResults.h>
#include <brvanalysis/BRVVolumeAnalysis.h>
#include <brvanalysis/KeyFeatureExtractor.h>
#include <vlaudio/CoreAudioTypes.h>

#include <memory>

// The key feature extractor in the calling order of the library's analyzers: create, feed every
// block, finishAnalysis, then read the features into a segment. The extractor always works at
// 44100 Hz: audio at another rate is read with its frequencies scaled by 44100 / rate.
class VL_EXPORT BRVNewKeyAnalyzer {
 public:
  BRVNewKeyAnalyzer();
  ~BRVNewKeyAnalyzer();
  BRVNewKeyAnalyzer(const BRVNewKeyAnalyzer&) = delete;
  BRVNewKeyAnalyzer& operator=(const BRVNewKeyAnalyzer&) = delete;

  static int algorithmVersion() { return KeyFeatureExtractor::StaticGetAlgorithmVersion(); }

  // One interleaved buffer, or several (one per channel or per group of channels), interleaved here
  // buffer after buffer. Always answers 0.
  OSStatus analyzeFrames(UInt32 frames, const AudioBufferList* buffer);
  // Interleaved float frames; channels = (byte length / frames) / 4. Always answers 0.
  OSStatus analyzeFrames(std::int64_t frames, BRVSampleBufferBytes sampleBuffer);
  bool finishAnalysis();

  void getResult(BRVAnalysisSegment& segment) const;
  void getResultForTimeRange(BRVAnalysisSegment& segment, double startTime, double endTime, bool harmonicityMode);
  void getRawResultForTimeRange(BRVAnalysisSegment& segment, double startTime, double endTime, bool harmonicityMode);
  void accumulateRawResultForTimeRange(BRVAnalysisSegment& segment, std::size_t featureIndexOffset, double startTime,
                                       double endTime, bool harmonicityMode);
  std::unique_ptr<BRVAnalysisSegment> result() const;

  KeyFeatureExtractor* extractorPtr() const { return extractor_.get(); }
  IKeyFeatureExtractor::Features* featuresPtr() const { return features_.get(); }

 private:
  std::unique_ptr<KeyFeatureExtractor> extractor_;
  std::unique_ptr<IKeyFeatureExtractor::Features> features_;
};
