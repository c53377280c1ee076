/*
 * Turns one audio frame into a pitch-salience vector in three stages: a windowed FFT projected
 * onto the logarithmic axis, whitening against the local level, and iterative moving of harmonic
 * energy onto fundamentals. PitchExtraction owns one object per stage and chains them in
 * process(). Windows, weights and harmonic offsets are computed once in the constructors. Results
 * live in member buffers, so a returned reference shows the latest frame only. peakPositions()
 * reads the magnitudes left by the last LogFreqSpectrum::process() and must follow it.
 */
#include "tuning/PitchExtraction.h"

#include <vlpipeline/Tuning.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

namespace vl::tuning {

namespace {
constexpr int kBinsPerOctave = 12 * kBinsPerSemitone;
}  // namespace

float binFrequency(int bin) {
  return kLowestFrequency * std::pow(2.0f, static_cast<float>(bin) / static_cast<float>(kBinsPerOctave));
}

LogFreqSpectrum::LogFreqSpectrum()
    : fft_(kFrameLength), window_(kFrameLength), windowed_(kFrameLength), magnitudes_(kFrameLength / 2) {
  // The window and the weights are single-precision values computed in float.
  const float pi = std::numbers::pi_v<float>;
  // A Hann window counted 1 to 4096 over 4097, so neither end sample is multiplied by zero.
  for (int n = 0; n < kFrameLength; ++n)
    window_[static_cast<std::size_t>(n)] =
        (1.0f - std::cos(2.0f * pi * static_cast<float>(n + 1) / static_cast<float>(kFrameLength + 1))) / 2.0f;

  // Weights on a grid kOversampling times finer than the FFT bins: a raised cosine one log bin
  // wide either side, divided by the log bin's width in Hz, spread onto the FFT bins through a
  // raised-cosine interpolation window whose shifted copies add up to one.
  const float fineLength = static_cast<float>(kFrameLength * kOversampling);
  const float perOctave = static_cast<float>(kBinsPerOctave);
  const float ln2 = std::numbers::ln2_v<float>;
  const int lastFftBin = kFrameLength / 2 - 1;
  bins_.resize(kBinCount);
  for (int i = 0; i < kBinCount; ++i) {
    const float fi = binFrequency(i);
    // For bin 0, a grid step is 11025 / 327680, about 0.0336 Hz, so 25.96 Hz lies near grid point
    // 771.5, and lo = 757, hi = 786. Rounding inward keeps the cosine below within one half-turn,
    // where it falls from 1 to 0 without rising again.
    const auto lo = static_cast<long>(std::ceil(fi * std::pow(2.0f, -1.0f / perOctave) * fineLength / kAnalysisRate));
    const auto hi = static_cast<long>(std::floor(fi * std::pow(2.0f, 1.0f / perOctave) * fineLength / kAnalysisRate));
    // Rounding the first FFT bin down and the last one up takes in both neighbours of a grid
    // point: bin 0 reads FFT bins 9 and 10.
    const long jFirst = lo / kOversampling;
    // The Nyquist bin is never read; the axis ends far below it (bin 255 reads FFT bins near 1333).
    const long jLast = std::min<long>((hi + kOversampling - 1) / kOversampling, lastFftBin);
    BinWeights& w = bins_[static_cast<std::size_t>(i)];
    w.firstFftBin = static_cast<int>(jFirst);
    for (long j = jFirst; j <= jLast; ++j) {
      float weight = 0.0f;
      // The interpolation window of FFT bin j reaches 79 grid points either side of 80 j; further
      // out its cosine would rise again.
      const long from = std::max(lo, kOversampling * (j - 1) + 1);
      const long to = std::min(hi, kOversampling * (j + 1) - 1);
      for (long n = from; n <= to; ++n) {
        const float fn = static_cast<float>(n) * kAnalysisRate / fineLength;
        const float k = (0.5f + 0.5f * std::cos(perOctave * pi * (std::log2(fn) - std::log2(fi)))) /
                        (fn * ln2 / perOctave);
        const long m = n - kOversampling * j + (kOversampling - 1);
        // m - 79 is the distance from FFT bin j in grid points. A point 20 above it gives about
        // 0.854 to bin j and 0.146 to bin j + 1.
        const float g = 0.5f + 0.5f * std::cos(2.0f * pi * static_cast<float>(m - (kOversampling - 1)) /
                                               static_cast<float>(2 * kOversampling));
        weight += k * g;
      }
      w.weights.push_back(weight);
    }
  }
}

const BinVector& LogFreqSpectrum::process(std::span<const float> frame) {
  for (std::size_t n = 0; n < windowed_.size(); ++n) windowed_[n] = frame[n] * window_[n];
  const auto spectrum = fft_.forward(windowed_);
  // 2 / 4096 is a power of two, so the product is the quotient 2|X| / 4096 to the bit.
  const float norm = 2.0f / static_cast<float>(kFrameLength);
  // More than scratch: peakPositions() reads these magnitudes afterwards.
  for (std::size_t j = 0; j < magnitudes_.size(); ++j) magnitudes_[j] = std::abs(spectrum[j]) * norm;
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    const BinWeights& w = bins_[i];
    float x = 0.0f;
    for (std::size_t k = 0; k < w.weights.size(); ++k)
      x += magnitudes_[static_cast<std::size_t>(w.firstFftBin) + k] * w.weights[k];
    output_[i] = x;
  }
  return output_;
}

const BinVector& LogFreqSpectrum::peakPositions() {
  // A peak of a Hann-windowed sinusoid at FFT bin j + d (|d| <= 1/2) has its two largest bins
  // in the ratio |M_j| / |M_(j±1)| = (2 - |d|) / (1 + |d|), whatever the amplitude: the ratio
  // gives the fraction. The axis alone would place every peak on a bin, a third of a semitone
  // apart, and the tuning read from it would snap toward the nearest bin.
  const double hzPerFftBin = kAnalysisRate / static_cast<double>(kFrameLength);
  const int last = static_cast<int>(magnitudes_.size()) - 1;
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    const BinWeights& w = bins_[i];
    int peak = -1;
    for (std::size_t k = 0; k < w.weights.size(); ++k) {
      const int j = w.firstFftBin + static_cast<int>(k);
      if (j < 1 || j >= last) continue;
      const float m = magnitudes_[static_cast<std::size_t>(j)];
      // Neighbours come from the whole spectrum, so a bin that reads only the slope of a peak does
      // not claim it. Strict on the left and loose on the right, the test counts two equal
      // neighbours once, at the lower one.
      if (!(m > magnitudes_[static_cast<std::size_t>(j - 1)]) || m < magnitudes_[static_cast<std::size_t>(j + 1)])
        continue;
      if (peak < 0 || m > magnitudes_[static_cast<std::size_t>(peak)]) peak = j;
    }
    if (peak < 0) {
      positions_[i] = static_cast<float>(i);
      continue;
    }
    const double m = magnitudes_[static_cast<std::size_t>(peak)];
    const double left = magnitudes_[static_cast<std::size_t>(peak - 1)];
    const double right = magnitudes_[static_cast<std::size_t>(peak + 1)];
    const double side = std::max(left, right);
    double d = 0.0;
    if (side > 0.0) {
      const double ratio = m / side;
      // A ratio of 2 gives 0, 1.25 gives 1/3 and 1 gives 1/2. A ratio above 2 would turn negative
      // and is clamped to 0.
      d = std::clamp((2.0 - ratio) / (1.0 + ratio), 0.0, 0.5);
      if (left > right) d = -d;
    }
    const double hz = (peak + d) * hzPerFftBin;
    // May fall off the axis: a peak exactly on FFT bin 9 (24.2 Hz), which bin 0 reads, comes out
    // near -3.6. The logarithm stays finite because peak is at least 1 and d at least -0.5.
    positions_[i] = static_cast<float>(kBinsPerOctave * std::log2(hz / kLowestFrequency));
  }
  return positions_;
}

SpectralWhitening::SpectralWhitening() {
  for (int k = 0; k < 2 * kHalfLength + 1; ++k) {
    window_[static_cast<std::size_t>(k)] =
        0.54f + 0.46f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(k - kHalfLength) /
                                 static_cast<float>(2 * kHalfLength));
    windowSum_ += window_[static_cast<std::size_t>(k)];
  }
}

void SpectralWhitening::process(BinVector& x, float threshold) const {
  BinVector mean{};
  BinVector deviation{};
  for (int i = 0; i < kBinCount; ++i) {
    float s = 0.0f;
    for (int k = 0; k < 2 * kHalfLength + 1; ++k) {
      const int b = i + k - kHalfLength;
      if (b >= 0 && b < kBinCount) s += window_[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(b)];
    }
    mean[static_cast<std::size_t>(i)] = s / windowSum_;
  }
  for (int i = 0; i < kBinCount; ++i) {
    float s = 0.0f;
    for (int k = 0; k < 2 * kHalfLength + 1; ++k) {
      const int b = i + k - kHalfLength;
      if (b < 0 || b >= kBinCount) continue;
      // Each neighbour is measured against its own local mean, not that of bin i, so the first
      // pass must be complete. Replacing the low edge means before this pass would change the
      // deviations of bins 9 to 17.
      const float d = x[static_cast<std::size_t>(b)] - mean[static_cast<std::size_t>(b)];
      s += window_[static_cast<std::size_t>(k)] * d * d;
    }
    float variance = s / windowSum_;
    if (variance < FLT_MIN) variance = 0.0f;
    // The floor keeps the last loop from dividing by zero where the variance is 0.
    deviation[static_cast<std::size_t>(i)] = std::max(std::sqrt(variance), FLT_MIN);
  }
  // The edges have too little context: they take the values of the nearest full window.
  for (int i = 0; i < kHalfLength; ++i) {
    mean[static_cast<std::size_t>(i)] = mean[kHalfLength];
    deviation[static_cast<std::size_t>(i)] = deviation[kHalfLength];
  }
  for (int i = kBinCount - kHalfLength + 1; i < kBinCount; ++i) {
    mean[static_cast<std::size_t>(i)] = mean[kBinCount - kHalfLength];
    deviation[static_cast<std::size_t>(i)] = deviation[kBinCount - kHalfLength];
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    // A bin survives only if it exceeds the mean by more than one deviation: 0.5 with mean 0.2 and
    // deviation 0.1 leaves 0.2 and becomes 2.
    float y = x[i] - mean[i] - deviation[i];
    if (y < threshold) y = 0.0f;
    x[i] = y / deviation[i];
  }
}

IterativeHSS::IterativeHSS() {
  setup(kLowestFrequency, kBinsPerSemitone, kBinCount, kHarmonicCount, kStopRatio, kMaxIterations, 0.0f,
        std::numeric_limits<float>::max());
}

std::int32_t IterativeHSS::setup(float lowestFrequency, int binsPerSemitone, int binCount, int harmonicCount,
                                 float stopRatio, int maxIterations, float lowestCandidate,
                                 float highestCandidate) {
  // The !(x > 0) form also refuses NaN. Nothing is modified before this return, so a refused call
  // leaves the earlier setup in force.
  if (!(lowestFrequency > 0.0f) || binsPerSemitone <= 0 || binCount <= 0 || binCount > kBinCount ||
      harmonicCount <= 0 || !(stopRatio > 0.0f) || maxIterations <= 0 || lowestCandidate > highestCandidate)
    return tONaRTInvalidSetup;
  const double perOctave = 12.0 * binsPerSemitone;
  auto toBin = [&](float f) {
    if (!(f > 0.0f)) return 0;
    const double b = perOctave * std::log2(static_cast<double>(f) / lowestFrequency);
    return static_cast<int>(std::clamp(b, 0.0, static_cast<double>(binCount - 1)));
  };
  firstCandidate_ = toBin(lowestCandidate);
  lastCandidate_ = toBin(highestCandidate);
  stopRatio_ = stopRatio;
  maxIterations_ = maxIterations;
  offsets_.clear();
  salienceWeights_.clear();
  keepFactors_.clear();
  for (int h = 0; h < harmonicCount; ++h) {
    // Rounded to the nearest bin: at 36 bins per octave the first harmonics lie 0, 36, 57 and 72
    // bins up.
    offsets_.push_back(static_cast<int>(perOctave * std::log2(h + 1.0) + 0.5));
    const float a = 1.0f / static_cast<float>((h + 1) * (h + 1));
    salienceWeights_.push_back(a);
    // The fundamental keeps nothing, the second harmonic 3/4, the third 8/9, so partials shared
    // with other notes are mostly left for later iterations.
    keepFactors_.push_back(1.0f - a);
  }
  for (int b = 0; b < kBinCount; ++b) {
    int count = 0;
    // Offsets ascend, so the count is also the length of the usable prefix. With 256 bins, bin 147
    // has 108 above it and fits harmonics 1 to 8. Bins at or beyond binCount get 0.
    for (int off : offsets_)
      if (off <= binCount - 1 - b) ++count;
    harmonicsPerBin_[static_cast<std::size_t>(b)] = count;
  }
  return tONaRTNoError;
}

void IterativeHSS::process(const BinVector& x) {
  // Cleared before the early returns, so a silent frame does not show the previous result.
  residual_.fill(0.0f);
  extracted_.fill(0.0f);
  float energy = sum(x);
  if (energy == 0.0f) return;
  residual_ = x;
  const float stopLevel = stopRatio_ * energy;
  if (!(energy > stopLevel)) return;

  for (int iteration = 0; iteration < maxIterations_; ++iteration) {
    int best = firstCandidate_;
    float bestSalience = -std::numeric_limits<float>::infinity();
    for (int b = firstCandidate_; b <= lastCandidate_; ++b) {
      float s = 0.0f;
      const int harmonics = harmonicsPerBin_[static_cast<std::size_t>(b)];
      for (int h = 0; h < harmonics; ++h)
        s += residual_[static_cast<std::size_t>(b + offsets_[static_cast<std::size_t>(h)])] *
             salienceWeights_[static_cast<std::size_t>(h)];
      salience_[static_cast<std::size_t>(b)] = s;
      // Strict, so the lowest bin wins a tie.
      if (s > bestSalience) {
        bestSalience = s;
        best = b;
      }
    }
    float removed = 0.0f;
    const int harmonics = harmonicsPerBin_[static_cast<std::size_t>(best)];
    for (int h = 0; h < harmonics; ++h) {
      float& r = residual_[static_cast<std::size_t>(best + offsets_[static_cast<std::size_t>(h)])];
      // Taken before r is scaled. With 4 on the fundamental and 2 on the second harmonic, 4.5
      // moves and 0 and 1.5 remain.
      removed += r * (1.0f - keepFactors_[static_cast<std::size_t>(h)]);
      r *= keepFactors_[static_cast<std::size_t>(h)];
    }
    // Added, not assigned: a bin can win again through what its harmonics still hold.
    extracted_[static_cast<std::size_t>(best)] += removed;
    energy -= removed;
    if (!(energy > stopLevel)) break;
  }
}

PitchExtraction::PitchExtraction() {
  for (int i = 0; i < kBinCount; ++i) {
    binFrequencies_[static_cast<std::size_t>(i)] = binFrequency(i);
    // Tapers both ends of the axis towards zero; bins 127 and 128 weigh most.
    binWindow_[static_cast<std::size_t>(i)] =
        (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i + 1) /
                         static_cast<float>(kBinCount + 1))) /
        2.0f;
  }
}

const BinVector& PitchExtraction::process(std::span<const float> frame) {
  // A copy, because whitening works in place.
  logSpectrum_ = spectrum_.process(frame);
  if (sum(logSpectrum_) > 0.0f) whitening_.process(logSpectrum_, 1e-4f);
  hss_.process(logSpectrum_);
  const BinVector& e = hss_.getResult();
  const BinVector& r = hss_.getResidual();
  // Extraction only relocates energy, so adding the residual restores the whitened total, up to
  // rounding, before the taper.
  for (std::size_t i = 0; i < output_.size(); ++i) output_[i] = (e[i] + r[i]) * binWindow_[i];
  return output_;
}

}  // namespace vl::tuning
