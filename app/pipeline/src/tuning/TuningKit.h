#pragma once

// The helpers of the tuning analysis: a streaming band-limited sample-rate converter, a real
// FFT and the element-wise vector operations the analysis uses.

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vl::tuning {

// Band-limited conversion between two rates with a Kaiser-windowed sinc kernel, read from a
// table. State carries across blocks so that the stream converts as one. Output sample n
// stands for input time n × inRate / outRate: the converter adds no delay of its own, and the
// last few input samples wait for the next block (or are never converted at the end).
class Resampler {
 public:
  // `quality` chooses the kernel length (zero crossings per side = 2 × quality + 4).
  Resampler(double inRate, double outRate, std::int32_t maxInputFrames, int quality);

  // Converts `input` and writes what it can to `output`; returns the number written.
  std::size_t process(std::span<const float> input, std::span<float> output);
  // The most output samples one call of `maxInputFrames` can yield.
  std::size_t maxOutputFrames() const;

 private:
  float kernel(double distance) const;

  double step_;        // input samples per output sample
  double cutoff_;      // in cycles per input sample
  int zeroCrossings_;
  int halfTaps_;       // input samples either side of an output instant
  std::size_t maxInput_;
  std::vector<float> table_;  // kernel over |distance| × 2 × cutoff, tableResolution per unit
  // When the two rates are whole numbers in the ratio p : q with few enough phases, output n
  // lies at input n × p / q, a whole sample plus one of q fractions: the kernel's taps for each
  // fraction are read from the table once, ahead (q rows of 2 × halfTaps_), not per sample.
  std::int64_t phaseStep_ = 0, phases_ = 0;  // p and q; 0: no phase table
  std::vector<float> phaseTaps_;
  std::vector<float> history_;
  std::size_t held_ = 0;        // samples in history_
  std::int64_t base_ = 0;       // absolute input index of history_[0]
  std::int64_t outputCount_ = 0;
};

// Real forward FFT of a fixed power-of-two length (FFTW, single precision).
class RealFft {
 public:
  explicit RealFft(std::size_t length);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t length() const { return length_; }
  // Transforms `input` (length samples); the result holds length / 2 + 1 bins.
  std::span<const std::complex<float>> forward(std::span<const float> input);

 private:
  std::size_t length_;
  float* in_ = nullptr;
  std::complex<float>* out_ = nullptr;
  void* plan_ = nullptr;
};

float sum(std::span<const float> x);
float sumOfMagnitudes(std::span<const float> x);
float rootMeanSquare(std::span<const float> x);
void add(std::span<float> accumulator, std::span<const float> x);
void scale(std::span<float> x, float factor);

}  // namespace vl::tuning
