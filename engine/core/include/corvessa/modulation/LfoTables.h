#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The prepared form of a wavetable for an "LFO Table" modulator: per frame the raw samples, the
// mean and a twice-integrated copy, so that the audio thread can average a frame under a
// triangular window of any width in constant time. Built once in the background, then immutable.
namespace corvessa {

class LfoTableMipMaps {
 public:
  static constexpr int kFrames = 256;
  static constexpr int kFrameSize = 2048;
  static constexpr int kRowLength = kFrameSize + 4;  // four values repeated: no wrap test per read
  static constexpr std::size_t kRawOffset = 0;
  static constexpr std::size_t kMeansOffset = std::size_t{kFrames} * kRowLength;        // 525,312
  static constexpr std::size_t kIntegralOffset = kMeansOffset + kFrames;                // 525,568
  static constexpr std::size_t kFloatCount = kIntegralOffset + std::size_t{kFrames} * kRowLength;  // 1,050,880
  // Widths above this are read from the integral rows; up to it the raw samples are summed.
  static constexpr float kNarrowWidth = 0.003f;

  // Adopts an array of kFloatCount floats (filled by buildLfoTable).
  explicit LfoTableMipMaps(std::unique_ptr<float[]> data) : data_(std::move(data)) {}
  LfoTableMipMaps(const LfoTableMipMaps&) = delete;
  LfoTableMipMaps& operator=(const LfoTableMipMaps&) = delete;

  const float* data() const { return data_.get(); }
  const float* rawRow(int frame) const { return data_.get() + kRawOffset + std::size_t(frame) * kRowLength; }
  const float* integralRow(int frame) const { return data_.get() + kIntegralOffset + std::size_t(frame) * kRowLength; }
  float mean(int frame) const { return data_[kMeansOffset + std::size_t(frame)]; }

  // The frame's value at `phase` (cycles, any real value) averaged under a triangular window of
  // half-width `width` (cycles). Audio thread: no allocation, no lock. The frame is clamped to
  // 0..255; a width of 0 is not meaningful (callers keep it at least 0.0005).
  float sample(int frame, float phase, float width) const noexcept;

 private:
  std::unique_ptr<float[]> data_;
};

// Fills all three parts of `destination` (kFloatCount floats) from 256 frames of 2048 samples.
void buildLfoTable(float* destination, const float* source);

// Allocates and builds a table from 256 x 2048 samples.
std::unique_ptr<LfoTableMipMaps> makeLfoTable(const float* source);

}  // namespace corvessa
