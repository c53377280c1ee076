/*
 * Feeds audio of any channel layout to a key feature extractor and copies its results into
 * analysis segments. Both analyzeFrames overloads bring their input into one interleaved float
 * block for AddAudio. finishAnalysis then stores the whole-track features in features_. Every
 * getter takes the pitch from there, so finishAnalysis must come first; the time-range getters ask
 * the extractor for the rest.
 */
#include <brvanalysis/BRVNewKeyAnalyzer.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

// features_ is allocated at once so that the getters can read it even before finishAnalysis has
// filled it.
BRVNewKeyAnalyzer::BRVNewKeyAnalyzer()
    : extractor_(std::make_unique<KeyFeatureExtractor>(44100, false)),
      features_(std::make_unique<IKeyFeatureExtractor::Features>()) {}

BRVNewKeyAnalyzer::~BRVNewKeyAnalyzer() = default;

OSStatus BRVNewKeyAnalyzer::analyzeFrames(UInt32 frames, const AudioBufferList* buffer) {
  if (!extractor_ || frames == 0 || !buffer || buffer->mNumberBuffers == 0 || !buffer->mBuffers[0].mData ||
      buffer->mBuffers[0].mDataByteSize == 0)
    return 0;
  const UInt32 n = buffer->mNumberBuffers;
  if (n > 64) return 0;
  // Every channel of every buffer is heard: a buffer holds its own channels interleaved, and a
  // list of several is laid side by side, buffer after buffer, in each frame.
  UInt32 channels = 0;
  for (UInt32 b = 0; b < n; ++b) {
    const AudioBuffer& one = buffer->mBuffers[b];
    // One unusable buffer drops the whole call, since leaving it out would shift the channels
    // after it.
    if (!one.mData || one.mNumberChannels == 0 || one.mNumberChannels > 64) return 0;
    channels += one.mNumberChannels;
  }
  // Never read past a buffer, whatever the frame count says.
  UInt32 count = std::min<UInt32>(frames, std::numeric_limits<int>::max() / channels);
  for (UInt32 b = 0; b < n; ++b)
    count = std::min<UInt32>(count, buffer->mBuffers[b].mDataByteSize / (4 * buffer->mBuffers[b].mNumberChannels));
  // count is now limited by the shortest buffer, and count * channels fits in an int.
  if (count == 0) return 0;
  // A single buffer is already interleaved and can be passed on without a copy.
  if (n == 1) {
    extractor_->AddAudio(static_cast<const float*>(buffer->mBuffers[0].mData), int(channels), int(count));
    return 0;
  }
  std::vector<float> interleaved(std::size_t(count) * channels);
  UInt32 first = 0;  // the buffer's first channel in a frame of the whole list
  for (UInt32 b = 0; b < n; ++b) {
    const auto* src = static_cast<const float*>(buffer->mBuffers[b].mData);
    const UInt32 own = buffer->mBuffers[b].mNumberChannels;
    // With a stereo buffer followed by a mono one, channels is 3 and first is 2 for the second
    // buffer, so its frame 4 goes to 4 * 3 + 2 = 14.
    for (UInt32 j = 0; j < count; ++j)
      std::copy_n(src + std::size_t(j) * own, own, interleaved.data() + std::size_t(j) * channels + first);
    first += own;
  }
  extractor_->AddAudio(interleaved.data(), int(channels), int(count));
  return 0;
}

OSStatus BRVNewKeyAnalyzer::analyzeFrames(std::int64_t frames, BRVSampleBufferBytes sampleBuffer) {
  if (!extractor_ || frames <= 0 || sampleBuffer.empty()) return 0;
  // The channel count is worked out from the size: 8192 bytes for 1024 frames are 8 bytes a frame,
  // hence 2 channels. Under 4 bytes a frame it comes out as 0, and the call is ignored.
  const std::size_t channels = (sampleBuffer.size() / std::size_t(frames)) / 4;
  if (channels == 0 || channels > 64) return 0;
  const std::size_t count = std::min<std::size_t>(std::size_t(frames), std::numeric_limits<int>::max() / channels);
  std::vector<float> copy(count * channels);
  // Stays within the source, because both divisions above round down. Copying also removes any
  // need for the bytes to be aligned for floats.
  std::memcpy(copy.data(), sampleBuffer.data(), copy.size() * sizeof(float));
  extractor_->AddAudio(copy.data(), int(channels), int(count));
  return 0;
}

bool BRVNewKeyAnalyzer::finishAnalysis() {
  if (!extractor_) return false;
  extractor_->GetResults(*features_);
  return true;
}

void BRVNewKeyAnalyzer::getResult(BRVAnalysisSegment& segment) const {
  if (!extractor_) return;
  segment.setPitch(static_cast<float>(features_->tuningFrequency));
  segment.setFeatures(features_->values);
}

void BRVNewKeyAnalyzer::getResultForTimeRange(BRVAnalysisSegment& segment, double t0, double t1, bool harmonicity) {
  if (!extractor_) return;
  // The pitch is that of the whole track; only the feature values depend on the time range.
  segment.setPitch(static_cast<float>(features_->tuningFrequency));
  IKeyFeatureExtractor::Features range;
  extractor_->GetResultsForTimeRange(range, t0, t1, harmonicity);
  segment.setFeatures(range.values);
}

void BRVNewKeyAnalyzer::getRawResultForTimeRange(BRVAnalysisSegment& segment, double t0, double t1,
                                                 bool harmonicity) {
  if (!extractor_) return;
  segment.setPitch(static_cast<float>(features_->tuningFrequency));
  IKeyFeatureExtractor::Features range;
  extractor_->GetResultsForTimeRange(range, t0, t1, harmonicity);
  // Differs from getResultForTimeRange only in storing rawValues instead of values.
  segment.setFeatures(range.rawValues);
}

// Adds to what the segment already holds instead of replacing it, so repeated calls with one
// offset sum several ranges, and different offsets fill separate blocks of 88 values.
void BRVNewKeyAnalyzer::accumulateRawResultForTimeRange(BRVAnalysisSegment& segment, std::size_t offset, double t0,
                                                        double t1, bool harmonicity) {
  if (!extractor_) return;
  segment.setPitch(static_cast<float>(features_->tuningFrequency));
  IKeyFeatureExtractor::Features range;
  extractor_->GetResultsForTimeRange(range, t0, t1, harmonicity);
  std::vector<double> features = segment.features().value_or(std::vector<double>{});
  // Grows with zeros and never shrinks: 88 stored values and an offset of 88 give 176.
  if (features.size() < offset + 88) features.resize(offset + 88, 0.0);
  for (std::size_t i = 0; i < range.rawValues.size() && i < 88; ++i) features[offset + i] += range.rawValues[i];
  segment.setFeatures(std::move(features));
}

std::unique_ptr<BRVAnalysisSegment> BRVNewKeyAnalyzer::result() const {
  auto segment = BRVAnalysisSegment::segment();
  getResult(*segment);
  return segment;
}
