/*
 * Measures loudness and clipping from a histogram of absolute sample values instead of keeping the
 * samples. The C functions work on any caller-owned array of size bins, where bin i covers
 * magnitudes from i / size up to (i + 1) / size. BRVVolumeAnalyzer owns one such histogram, clears
 * it once on construction and adds to it with each analyzeFrames call. Its results therefore cover
 * everything heard so far and can be read at any time.
 */
#include <brvanalysis/BRVVolumeAnalysis.h>

#include "BRVAnalysisPrecondition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {

void BRVClearVolume(std::uint64_t* hist, std::int32_t size) {
  BRV_REQUIRE(hist != NULL);
  BRV_REQUIRE(0 < size);
  std::fill(hist, hist + size, std::uint64_t{0});
}

void BRVAddVolumeSample(std::uint64_t* hist, std::int32_t size, float sample) {
  BRV_REQUIRE(hist != NULL);
  BRV_REQUIRE(0 < size);
  float s = sample;
  if (!(s <= 1.0f)) s = 1.0f;  // NaN too: counted as full scale
  if (s < -1.0f) s = -1.0f;
  // The sign is dropped: with 1000 bins, a sample of -0.25 goes to bin 250.
  const float scaled = std::fabs(s * static_cast<float>(size));
  std::int32_t bin = static_cast<std::int32_t>(scaled);
  // A full-scale sample gives exactly size, one past the end, and belongs in the last bin.
  if (bin > size - 1) bin = size - 1;
  ++hist[bin];
}

float BRVRangeVolumeDB(const std::uint64_t* hist, std::int32_t size, std::int32_t min, std::int32_t max) {
  BRV_REQUIRE(hist != NULL);
  BRV_REQUIRE(0 < size);
  BRV_REQUIRE(0 <= min && min <= max);
  // max may lie beyond the histogram. If min does too, the loop does not run and the range counts
  // as empty.
  const std::int32_t last = std::min(max, size - 1);
  float total = 0.0f;
  std::uint64_t n = 0;
  for (std::int32_t i = min; i <= last; ++i) {
    // Each bin stands for its middle value, so the result is an approximate RMS. With 1000 bins,
    // pure silence reads as 0.0005, about -66 dB, and never as minus infinity.
    const float c = static_cast<float>((i + 0.5) / size);
    total += c * c * static_cast<float>(hist[i]);
    n += hist[i];
  }
  if (n == 0) return 1.0f;  // no real level is positive: marks an empty range
  return 20.0f * std::log10(std::sqrt(total / static_cast<float>(n)));
}

float BRVVolumeDB(const std::uint64_t* hist, std::int32_t size) {
  BRV_REQUIRE(hist != NULL);
  BRV_REQUIRE(0 < size);
  return BRVRangeVolumeDB(hist, size, 0, size - 1);
}

// The threshold is relative to the loudest filled bin, not to full scale, so quiet passages are
// left out of the average however loud the track is.
float BRVThresholdVolumeDB(const std::uint64_t* hist, std::int32_t size, float threshold) {
  BRV_REQUIRE(hist != NULL);
  BRV_REQUIRE(0 < size);
  BRV_REQUIRE(threshold <= 0.0);
  std::int32_t top = size - 1;
  while (top > 0 && hist[top] == 0) --top;
  const float ratio = static_cast<float>((top + 0.5) / size);
  // Adding the logarithms multiplies the ratios. With 1000 bins, top = 799 and a threshold of -20
  // dB, the lower bound is 1000 * 0.1 * 0.7995 = 79.95, so bin 79.
  const double exponent = threshold / 20.0 + static_cast<double>(std::log10(ratio));
  const float lowerValue = static_cast<float>(size) * std::pow(10.0f, static_cast<float>(exponent));
  std::int32_t lower = static_cast<std::int32_t>(lowerValue);
  if (lower < 0) lower = 0;
  if (lower > top) lower = top;  // rounding must not leave an inverted range
  return BRVRangeVolumeDB(hist, size, lower, top);
}

bool BRVVolumeIsClipped(const std::uint64_t* hist, std::int32_t size, float threshold) {
  BRV_REQUIRE(hist != NULL);
  BRV_REQUIRE(0 < size);
  BRV_REQUIRE(0.0f <= threshold && threshold <= 1.0f);
  const std::int32_t first = static_cast<std::int32_t>(static_cast<float>(size) * threshold);
  // A threshold of 1 puts first at size, so nothing can count as clipped.
  if (first >= size) return false;
  std::uint64_t count = 0;
  for (std::int32_t i = first; i < size; ++i) count += hist[i];
  // One or two loud samples are tolerated; three anywhere in the audio are enough, adjacent or
  // not.
  return count >= 3;
}

void BRVPrintHistogram(const std::uint64_t* hist, std::int32_t size, std::int32_t groups) {
  BRV_REQUIRE(hist != NULL);
  if (size <= 0 || groups <= 0) return;
  std::uint64_t* folded = new std::uint64_t[groups]();
  // Bins are spread evenly over the groups: with 1000 bins and 10 groups, bin 250 goes to group 2.
  // The 64-bit product avoids overflow.
  for (std::int32_t i = 0; i < size; ++i)
    folded[static_cast<std::int64_t>(i) * groups / size] += hist[i];
  for (std::int32_t g = 0; g < groups; ++g)
    std::printf("[%3.2f - %3.2f] : %llu\n", double(g) / groups, double(g + 1) / groups,
                static_cast<unsigned long long>(folded[g]));
  delete[] folded;
}
}

BRVVolumeAnalyzer::BRVVolumeAnalyzer() {
  histogram_.size = kBins;
  BRVClearVolume(histogram_.data, static_cast<std::int32_t>(histogram_.size));
}

// The byte size of each buffer decides how much is read, not the frame count. Channel layout does
// not matter, as all samples go into one histogram.
OSStatus BRVVolumeAnalyzer::analyzeFrames(UInt32 /*frames*/, const AudioBufferList* buffer) {
  if (!buffer || buffer->mNumberBuffers == 0 || !buffer->mBuffers[0].mData) return 0;
  const auto size = static_cast<std::int32_t>(histogram_.size);
  for (UInt32 b = 0; b < buffer->mNumberBuffers; ++b) {
    // Each buffer is read to its own length: a shorter later buffer is never overrun.
    const AudioBuffer& ab = buffer->mBuffers[b];
    if (!ab.mData) continue;
    const auto* samples = static_cast<const float*>(ab.mData);
    const UInt32 count = ab.mDataByteSize / 4;
    for (UInt32 i = 0; i < count; ++i) BRVAddVolumeSample(histogram_.data, size, samples[i]);
  }
  return 0;
}

OSStatus BRVVolumeAnalyzer::analyzeFrames(std::int64_t frames, BRVSampleBufferBytes sampleBuffer) {
  if (frames == 0) return 0;
  // Counts stereo float frames of 8 bytes. The frame count is only tested for zero.
  const std::size_t n = sampleBuffer.size() / 8;
  const auto size = static_cast<std::int32_t>(histogram_.size);
  const std::byte* bytes = sampleBuffer.data();
  for (int side = 0; side < 2; ++side) {
    for (std::size_t i = 0; i < n; ++i) {
      float s;
      std::memcpy(&s, bytes + (2 * i + side) * 4, 4);  // the bytes need not be float-aligned
      BRVAddVolumeSample(histogram_.data, size, s);
    }
  }
  return 0;
}

float BRVVolumeAnalyzer::volume() const {
  // Returns 1.0 if no sample has been added yet, so callers must check for a positive value.
  return BRVVolumeDB(histogram_.data, static_cast<std::int32_t>(histogram_.size));
}

bool BRVVolumeAnalyzer::isClipped() const {
  return BRVVolumeIsClipped(histogram_.data, static_cast<std::int32_t>(histogram_.size), 0.997f);
}
