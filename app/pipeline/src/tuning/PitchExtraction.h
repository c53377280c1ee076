#pragma once

// Pitch extraction: one frame of 4096 mono samples at 11025 Hz becomes a pitch-salience vector
// over 256 log-frequency bins, three per semitone (bin 0 is 25.956539 Hz, bin 147 is 440 Hz).

#include "tuning/TuningKit.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vl::tuning {

constexpr float kLowestFrequency = 25.956539f;
constexpr int kBinsPerSemitone = 3;
constexpr int kBinCount = 256;
constexpr int kFrameLength = 4096;
constexpr float kAnalysisRate = 11025.0f;

using BinVector = std::array<float, kBinCount>;

// The angle of the semitone-periodic component that 440 Hz has on an axis whose bin 0 lies at
// `lowestFrequency`: fmod(pi - 2 pi * 12 log2(440 / lowestFrequency), -2 pi), in float.
float tuningReferenceAngle(float lowestFrequency);

// Magnitude spectrum on the log-frequency axis, through weights fixed at creation.
class LogFreqSpectrum {
 public:
  static constexpr int kOversampling = 80;

  LogFreqSpectrum();
  // `frame` holds kFrameLength samples.
  const BinVector& process(std::span<const float> frame);
  // For the frame processed last: the position on the axis (in bins, with a fraction) of the
  // strongest spectral peak that each bin reads, interpolated between the FFT bins; the bin's own
  // index where it reads no peak.
  const BinVector& peakPositions();

  struct BinWeights {
    int firstFftBin = 0;
    std::vector<float> weights;
  };
  const std::vector<BinWeights>& binWeights() const { return bins_; }

 private:
  RealFft fft_;
  std::vector<float> window_;
  std::vector<float> windowed_;
  std::vector<float> magnitudes_;
  std::vector<BinWeights> bins_;
  BinVector output_{};
  BinVector positions_{};
};

// Subtracts the local level and divides by the local deviation (Hamming window of 19 bins).
class SpectralWhitening {
 public:
  static constexpr int kHalfLength = 9;
  SpectralWhitening();
  void process(BinVector& x, float threshold) const;

 private:
  std::array<float, 2 * kHalfLength + 1> window_{};
  float windowSum_ = 0.0f;
};

// Iterative harmonic summation: moves the energy of harmonic series onto their fundamentals.
class IterativeHSS {
 public:
  static constexpr int kHarmonicCount = 20;
  static constexpr float kStopRatio = 0.01f;
  static constexpr int kMaxIterations = 30;

  IterativeHSS();
  // 0, or tONaRTInvalidSetup for parameters that cannot work (never for the fixed ones).
  std::int32_t setup(float lowestFrequency, int binsPerSemitone, int binCount, int harmonicCount,
                     float stopRatio, int maxIterations, float lowestCandidate, float highestCandidate);
  void process(const BinVector& x);
  const BinVector& getResult() const { return extracted_; }
  const BinVector& getResidual() const { return residual_; }

  const std::vector<int>& harmonicOffsets() const { return offsets_; }
  int harmonicsPerBin(int bin) const { return harmonicsPerBin_[static_cast<std::size_t>(bin)]; }

 private:
  int firstCandidate_ = 0;
  int lastCandidate_ = kBinCount - 1;
  float stopRatio_ = kStopRatio;
  int maxIterations_ = kMaxIterations;
  std::vector<int> offsets_;
  std::vector<float> salienceWeights_;
  std::vector<float> keepFactors_;
  std::array<int, kBinCount> harmonicsPerBin_{};
  BinVector residual_{};
  BinVector salience_{};
  BinVector extracted_{};
};

class PitchExtraction {
 public:
  PitchExtraction();
  // `frame` holds kFrameLength samples at 11025 Hz.
  const BinVector& process(std::span<const float> frame);
  // The positions of the spectral peaks behind the salience of the frame processed last (see
  // LogFreqSpectrum::peakPositions).
  const BinVector& peakPositions() { return spectrum_.peakPositions(); }
  const BinVector& binFrequencies() const { return binFrequencies_; }
  const BinVector& binWindow() const { return binWindow_; }

 private:
  LogFreqSpectrum spectrum_;
  SpectralWhitening whitening_;
  IterativeHSS hss_;
  BinVector binFrequencies_{};
  BinVector binWindow_{};
  BinVector logSpectrum_{};
  BinVector output_{};
};

// The bin frequency f_i = 25.956539 × 2^(i/36).
float binFrequency(int bin);

}  // namespace vl::tuning
