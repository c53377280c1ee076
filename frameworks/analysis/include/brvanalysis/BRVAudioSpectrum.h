#pragma once

#include <vlaudio/CoreAudioTypes.h>
#include <vlplatform/Export.h>

#include <atomic>
#include <cstdint>
#include <memory>

// Waveform data: one point per block of audio, the mean absolute sample value of the left and
// the right side. The record layout and its ownership rules are shared with the application,
// which creates, copies and disposes spectra itself.
extern "C" {

struct BRVAudioSpectrum {
  long long size;  // points held in each array (the allocation may be larger after finishing)
  float* left;
  float* right;
  bool adjusted;  // true only in a copy re-spaced to beats
};

// A new spectrum of `size` points (contents undefined), or null when allocation fails.
VL_EXPORT BRVAudioSpectrum* BRVAudioSpectrumCreate(long long size);
// Frees the arrays and the record; null does nothing.
VL_EXPORT void BRVAudioSpectrumDispose(BRVAudioSpectrum* spectrum);
// A copy of `size` points and the adjusted flag, or null (no source, or allocation failed).
VL_EXPORT BRVAudioSpectrum* BRVAudioSpectrumCopy(const BRVAudioSpectrum* spectrum);
// Resizes both arrays by `sizeChange` points (negative shrinks). 0 on success, 1 when a
// reallocation fails (size unchanged).
VL_EXPORT int BRVAudioSpectrumExpand(BRVAudioSpectrum* spectrum, long long sizeChange);
// A copy whose points between the first and the last beat are re-spaced so that the beats fall
// at equal intervals. `positions` are ascending fractions (0 to 1) of the whole length.
VL_EXPORT BRVAudioSpectrum* BRVAudioSpectrumCopyAdjustedForBeats(const BRVAudioSpectrum* spectrum,
                                                                  const double* positions,
                                                                  std::uint32_t count);
}

// Fills a spectrum while a file is read block by block: each block adds one point.
// Create with the expected number of blocks, feed every block in order, finish, then read.
class VL_EXPORT BRVWaveformAnalyzer {
 public:
  // An analyzer for `audioLength` blocks (its spectrum starts with audioLength + 1 points).
  static std::unique_ptr<BRVWaveformAnalyzer> analyzerWithAudioLength(long long audioLength) {
    return std::make_unique<BRVWaveformAnalyzer>(audioLength);
  }

  BRVWaveformAnalyzer();
  explicit BRVWaveformAnalyzer(long long audioLength);
  ~BRVWaveformAnalyzer();
  BRVWaveformAnalyzer(const BRVWaveformAnalyzer&) = delete;
  BRVWaveformAnalyzer& operator=(const BRVWaveformAnalyzer&) = delete;

  // Adds at most one point for a block of interleaved 32-bit float frames (first buffer only).
  // Always answers noErr.
  OSStatus analyzeFrames(UInt32 frames, const AudioBufferList* buffer);
  // Trims the spectrum to the points written; false when the analyzer holds no spectrum.
  bool finishAnalysis();

  // The analyzer's own record, valid until the next setSpectrum or the analyzer's end.
  BRVAudioSpectrum* spectrum() const { return spectrum_; }
  // Keeps a copy of `spectrum` (the caller keeps its own); the same pointer changes nothing.
  void setSpectrum(const BRVAudioSpectrum* spectrum);

  std::uint32_t bucket() const { return bucket_.load(); }
  void setBucket(std::uint32_t bucket) { bucket_.store(bucket); }

 private:
  BRVAudioSpectrum* spectrum_ = nullptr;
  std::atomic<std::uint32_t> bucket_{0};
};
