#pragma once

#include <cstdint>
#include <vector>

namespace quarrion {

// Second-order all-pass (Q 1/√2) run backwards in time: four state values (two used), then the
// coefficients.
struct AllpassSection {
  double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  double a0 = 1, a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
};

// Undoes the phase of a crossover's summed bands for one channel: a cascade of all-passes at the
// split frequencies, run backwards over overlapping blocks. A filter run backwards has the
// opposite phase of the same filter run forwards, so the magnitude is kept and the phase removed,
// at a fixed delay of block length + overlap samples.
class CrossoverCompensator {
 public:
  static constexpr std::int32_t kBlockLength = 16384;
  static constexpr std::int32_t kOverlap = 4096;

  void Configure(double rate, const std::vector<double>& frequencies);
  void Process(float* buffer, std::int32_t count);
  std::int32_t GetLatency() const { return blockLength_ + overlap_; }

  double rate() const { return rate_; }
  const std::vector<double>& frequencies() const { return frequencies_; }
  const std::vector<AllpassSection>& sections() const { return sections_; }

 private:
  void BlockStep();

  double rate_ = 0;
  std::vector<double> frequencies_;
  std::int32_t blockLength_ = 0;
  std::int32_t overlap_ = 0;
  std::vector<AllpassSection> sections_;
  std::vector<float> input_;
  std::vector<float> output_;
  std::int32_t fill_ = 0;
  std::int32_t readPosition_ = 0;
};

}  // namespace quarrion
