#pragma once

#include <vlaudio/CoreAudioTypes.h>
#include <vlplatform/Export.h>

#include <cstddef>
#include <cstdint>
#include <span>

// Loudness without a second pass: every sample's magnitude is counted into a histogram of
// amplitude bins, and the levels and the clipping test come from the counts alone. Bin i of
// `size` counts magnitudes in [i / size, (i + 1) / size); the top bin also holds 1 and above.
// The functions stop the process with the expression's text when a precondition fails.
extern "C" {

// Sets all `size` counters to 0.
VL_EXPORT void BRVClearVolume(std::uint64_t* hist, std::int32_t size);
// Counts one sample (clamped to [-1, 1]; NaN counts as full scale).
VL_EXPORT void BRVAddVolumeSample(std::uint64_t* hist, std::int32_t size, float sample);
// RMS level in dB of the samples in bins min..max (inclusive); 1.0 when that range is empty.
VL_EXPORT float BRVRangeVolumeDB(const std::uint64_t* hist, std::int32_t size, std::int32_t min,
                                 std::int32_t max);
// RMS level in dB of all samples; 1.0 when none were counted.
VL_EXPORT float BRVVolumeDB(const std::uint64_t* hist, std::int32_t size);
// RMS level in dB of the samples within `threshold` dB (<= 0) of the highest occupied bin.
VL_EXPORT float BRVThresholdVolumeDB(const std::uint64_t* hist, std::int32_t size, float threshold);
// Whether three or more samples reached `threshold` (0..1) of full scale.
VL_EXPORT bool BRVVolumeIsClipped(const std::uint64_t* hist, std::int32_t size, float threshold);
// Prints the counts folded into `groups` groups on standard output.
VL_EXPORT void BRVPrintHistogram(const std::uint64_t* hist, std::int32_t size, std::int32_t groups);
}

// A read-only view of a media sample buffer's bytes: interleaved 32-bit float frames.
using BRVSampleBufferBytes = std::span<const std::byte>;

// Measures a whole file in one streaming pass: feed every block, then read volume and isClipped.
class VL_EXPORT BRVVolumeAnalyzer {
 public:
  static constexpr std::uint64_t kBins = 1000;

  BRVVolumeAnalyzer();

  // Counts every float of every buffer of the list (the frame count is not used). Answers 0.
  OSStatus analyzeFrames(UInt32 frames, const AudioBufferList* buffer);
  // Counts the left samples, then the right samples, of interleaved two-channel float frames
  // (byte length / 8 frames; the frame count only gates an empty call). Answers 0.
  OSStatus analyzeFrames(std::int64_t frames, BRVSampleBufferBytes sampleBuffer);

  float volume() const;
  bool isClipped() const;

  struct Histogram {
    std::uint64_t data[kBins];
    std::uint64_t size;
  };
  const Histogram& histogram() const { return histogram_; }

 private:
  Histogram histogram_;
};
