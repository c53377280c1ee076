#pragma once

#include <corvessa/runtime/Events.h>
#include <corvessa/samples/SampleFiles.h>

#include <array>
#include <complex>
#include <cstddef>
#include <istream>
#include <memory>
#include <span>
#include <string>

// The engine's wavetable: 256 frames of 2048 samples, one period per frame. Tables are shared
// through shared pointers and replaced rather than edited once a model holds them.
namespace corvessa {

class WavetableData {
 public:
  static constexpr int kFrames = 256;
  static constexpr int kFrameSize = 2048;
  static constexpr std::size_t kSampleCount = std::size_t{kFrames} * kFrameSize;  // 524,288

  WavetableData();  // all samples 0
  WavetableData(const WavetableData&) = delete;
  WavetableData& operator=(const WavetableData&) = delete;

  EventSlot<WavetableData&> changed;

  void clear();
  void notifyChanged() { changed.fire(*this); }
  void copyFrom(const WavetableData& other);

  std::span<float, kFrameSize> frame(int i) { return std::span<float, kFrameSize>(samples_.data() + offset(i), kFrameSize); }
  std::span<const float, kFrameSize> frame(int i) const {
    return std::span<const float, kFrameSize>(samples_.data() + offset(i), kFrameSize);
  }
  float* samples() { return samples_.data(); }
  const float* samples() const { return samples_.data(); }
  std::span<float> all() { return samples_; }

  // Packed spectrum of 2048 floats: DC, the real parts of harmonics 1..1023, Nyquist, then the
  // imaginary parts of harmonics 1..1023 (harmonic k at 1024 + k); scaled by 1/2048.
  void frameToSpectrum(int i, float* spectrum) const;
  // The inverse: frame i becomes the unscaled inverse transform of the packed spectrum.
  void setFrameFromSpectrum(int i, const float* spectrum);
  // 1025 complex values for harmonics 0..1024.
  void frameSpectrum(int i, std::complex<double>* spectrum) const;
  void setFrameSpectrum(int i, const std::complex<double>* spectrum);

 private:
  static std::size_t offset(int i) { return static_cast<std::size_t>(i) * kFrameSize; }
  std::array<float, kSampleCount> samples_{};
};

// Fills `table` from a sample file read from `stream`: a wavetable export with its marker chunk,
// or a mono file of exactly 256 x 2048 frames. On failure `error` says why and the table is left
// unchanged. The change event is not fired (the caller announces the table).
void loadWavetableFromSample(WavetableData& table, std::wstring& error, std::unique_ptr<std::istream> stream);

// The "clm " marker chunk that wavetable exports carry.
SampleChunk makeWavetableMarkerChunk();

}  // namespace corvessa
