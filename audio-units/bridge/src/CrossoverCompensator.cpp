#include "CrossoverCompensator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quarrion {

void CrossoverCompensator::Configure(double rate, const std::vector<double>& frequencies) {
  *this = CrossoverCompensator();
  rate_ = rate;
  frequencies_ = frequencies;
  if (!(rate > 0) || frequencies.empty()) return;

  blockLength_ = kBlockLength;
  overlap_ = kOverlap;
  input_.assign(std::size_t(blockLength_ + overlap_), 0.0f);
  output_.assign(std::size_t(blockLength_ + overlap_), 0.0f);
  for (const double f : frequencies) {
    // The all-pass of the bilinear transform at f (the Audio EQ Cookbook's), the phase of a
    // fourth-order Linkwitz-Riley crossover's summed bands.
    const double a = 1.0 / std::tan(std::numbers::pi * f / rate);
    const double c = 1.0 / (1.0 + std::numbers::sqrt2 * a + a * a);
    AllpassSection s;
    s.a1 = 2.0 * c * (1.0 - a * a);
    s.a2 = c * (1.0 - std::numbers::sqrt2 * a + a * a);
    s.b0 = s.a2;
    s.b1 = s.a1;
    s.b2 = 1.0;
    sections_.push_back(s);
  }
}

void CrossoverCompensator::Process(float* buffer, std::int32_t count) {
  if (sections_.empty() || count <= 0) return;
  const std::int32_t window = blockLength_ + overlap_;
  while (count > 0) {
    const std::int32_t m = std::min(window - fill_, count);
    std::copy_n(buffer, m, input_.begin() + fill_);
    std::copy_n(output_.begin() + readPosition_, m, buffer);
    fill_ += m;
    readPosition_ += m;
    if (fill_ == window) BlockStep();
    buffer += m;
    count -= m;
  }
}

void CrossoverCompensator::BlockStep() {
  const std::int32_t window = blockLength_ + overlap_;
  readPosition_ = 0;
  for (auto& s : sections_) s.s1 = s.s2 = s.s3 = s.s4 = 0;

  const float* source = input_.data();
  for (auto& s : sections_) {
    double s1 = 0, s2 = 0;
    for (std::int32_t k = window - 1; k >= 0; --k) {
      const double x = source[k];
      const double y = s.b0 * x + s1;
      s1 = s.b1 * x - s.a1 * y + s2;
      s2 = s.b2 * x - s.a2 * y;
      output_[std::size_t(k)] = float(y);
    }
    s.s1 = s1;
    s.s2 = s2;
    source = output_.data();
  }

  // The window's last samples only let the reversed filters settle; they start the next window.
  std::copy(input_.begin() + blockLength_, input_.end(), input_.begin());
  fill_ -= blockLength_;
}

}  // namespace quarrion
