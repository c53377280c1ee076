/*
 * Prepares each wavetable frame for smoothed reading and reads it back. The build stores the raw
 * samples, the mean and a double integral of the mean-free signal. sample() averages around a
 * phase with a triangular window reaching width cycles to each side: narrow windows are summed
 * directly, wide ones need only three reads of the integral.
 */
#include <corvessa/modulation/LfoTables.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace corvessa {

namespace {

constexpr int kLfoFrame = LfoTableMipMaps::kFrameSize;
constexpr int kRow = LfoTableMipMaps::kRowLength;
constexpr double kStep = 1.0 / 2048.0;  // one sample in cycles

// Interpolates from q[1] at t = 0 to q[2] at t = 1; q[0] and q[3] shape the slopes.
float catmullRom(const float* q, float t) {
  const float t2 = t * t, t3 = t2 * t;
  return q[0] * (-0.5f * t + t2 - 0.5f * t3) + q[1] * (1.0f - 2.5f * t2 + 1.5f * t3) +
         q[2] * (0.5f * t + 2.0f * t2 - 1.5f * t3) + q[3] * (-0.5f * t2 + 0.5f * t3);
}

float integralAt(const float* row, double position) {
  const double n = std::floor(position);
  const auto t = static_cast<float>(position - n);
  // The mask wraps positions of either sign, which needs a power-of-two frame. Position 0.25 gives
  // start -1, masked to 2047, and reads entries 2047 to 2050, so a row must repeat at least three
  // samples past the frame.
  const auto start = static_cast<std::int64_t>(n) - 1;
  return catmullRom(row + (start & (kLfoFrame - 1)), t);
}

}  // namespace

void buildLfoTable(float* destination, const float* source) {
  float* raw = destination + LfoTableMipMaps::kRawOffset;
  float* means = destination + LfoTableMipMaps::kMeansOffset;
  float* integral = destination + LfoTableMipMaps::kIntegralOffset;
  std::array<double, kLfoFrame> i1, i2;  // 32 KB of stack: the build allocates nothing
  for (int f = 0; f < LfoTableMipMaps::kFrames; ++f) {
    const float* x = source + std::size_t(f) * kLfoFrame;
    double sum = 0.0;
    for (int j = 0; j < kLfoFrame; ++j) sum += x[j];
    const double mean = sum * kStep;
    i1[0] = 0.0;
    // Removing the mean makes the running sum close over one cycle; m1 does the same for the
    // second sum. Otherwise the integral would jump where it wraps.
    for (int j = 1; j < kLfoFrame; ++j) i1[j] = i1[j - 1] + (x[j - 1] - mean) * kStep;
    double sum1 = 0.0;
    for (int j = 0; j < kLfoFrame; ++j) sum1 += i1[j];
    const double m1 = sum1 * kStep;
    i2[0] = 0.0;
    for (int j = 1; j < kLfoFrame; ++j) i2[j] = i2[j - 1] + (i1[j - 1] - m1) * kStep;
    means[f] = static_cast<float>(mean);
    float* rawRow = raw + std::size_t(f) * kRow;
    float* intRow = integral + std::size_t(f) * kRow;
    for (int k = 0; k < kRow; ++k) {
      rawRow[k] = x[k % kLfoFrame];
      intRow[k] = static_cast<float>(i2[k % kLfoFrame]);
    }
  }
}

std::unique_ptr<LfoTableMipMaps> makeLfoTable(const float* source) {
  std::unique_ptr<float[]> data(new float[LfoTableMipMaps::kFloatCount]);
  buildLfoTable(data.get(), source);
  return std::make_unique<LfoTableMipMaps>(std::move(data));
}

float LfoTableMipMaps::sample(int frame, float phase, float width) const noexcept {
  frame = std::clamp(frame, 0, kFrames - 1);
  if (width > kNarrowWidth) {
    const float* row = integralRow(frame);
    const double p = phase, w = width;
    // The two exclusive running sums leave the double integral one sample late; reading one
    // sample later keeps this branch in phase with the direct sum, so the output does not jump
    // when the width crosses the threshold.
    const float lo = integralAt(row, (p - w) * kLfoFrame + 1.0);
    const float mid = integralAt(row, p * kLfoFrame + 1.0);
    const float hi = integralAt(row, (p + w) * kLfoFrame + 1.0);
    // The second difference of the double integral, divided by the squared width, is the
    // triangular average of the mean-free signal, so the mean is added back.
    return (lo - 2.0f * mid + hi) / (width * width) + mean(frame);
  }
  const float* row = rawRow(frame);
  const auto start = static_cast<std::int64_t>(std::floor((phase - width) * 2048.0f));
  const auto end = static_cast<std::int64_t>(std::ceil((phase + width) * 2048.0f));
  const float inverseWidth = 1.0f / width;
  float sum = 0.0f, weights = 0.0f;
  for (std::int64_t i = start; i <= end; ++i) {
    // The weight is 1 at phase and falls to 0 at a distance of width. Phase 0.5 with width 2/2048
    // visits samples 1022 to 1026 with weights 0, 0.5, 1, 0.5, 0; dividing by their sum keeps the
    // level.
    const float weight = std::max(0.0f, 1.0f - std::fabs(static_cast<float>(i) * (1.0f / 2048.0f) - phase) * inverseWidth);
    weights += weight;
    sum += weight * row[i & (kLfoFrame - 1)];
  }
  return sum / weights;
}

}  // namespace corvessa
