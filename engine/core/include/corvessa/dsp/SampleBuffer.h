// Recorded audio as an engine value: sample files, impulse responses, wavetables.
#pragma once

#include <cstdint>
#include <utility>

namespace corvessa {

// An interleaved sample array, 32-byte aligned, padded with zeros to a multiple of four floats so
// that vector code may read whole groups past the last frame. Null for zero samples.
float* allocateSampleData(std::int64_t frameCount, std::int32_t channels);
void freeSampleData(float* data);
std::int64_t sampleCountFor(std::int64_t frameCount, std::int32_t channels);

class SampleBuffer {
 public:
  SampleBuffer() = default;
  SampleBuffer(std::int32_t frameCount, std::int32_t channels, float sampleRate);
  // Adopts an array made by allocateSampleData.
  SampleBuffer(std::int32_t frameCount, float* data, std::int32_t channels, float sampleRate);
  SampleBuffer(const SampleBuffer& other);
  SampleBuffer(SampleBuffer&& other) noexcept;
  SampleBuffer& operator=(const SampleBuffer& other);
  // Takes the other's format and array and hands it this buffer's previous array.
  SampleBuffer& operator=(SampleBuffer&& other) noexcept;
  ~SampleBuffer();

  float sampleRate() const { return sampleRate_; }
  std::int32_t channels() const { return channels_; }
  std::int32_t frameCount() const { return frameCount_; }
  const float* data() const { return data_; }
  float* data() { return data_; }

  // Unchecked access; callers keep the indices in range.
  float sample(std::int32_t channel, std::int32_t frame) const { return data_[channel + frame * channels_]; }
  void setSample(std::int32_t channel, std::int32_t frame, float value) { data_[channel + frame * channels_] = value; }

  // 0 for a channel out of range; with `clamp` and at least one frame, frames outside read the
  // nearest end frame, otherwise 0.
  float sampleClamped(std::int32_t channel, std::int64_t frame, bool clamp) const;
  // 4-point cubic Hermite (Catmull-Rom) at a fractional frame position.
  float sampleCubic(std::int32_t channel, double position, bool clamp) const;
  // Left and right of a two-channel buffer; both 0 outside the frames.
  std::pair<float, float> stereoFrame(std::int32_t frame) const;

  std::int64_t sampleCount() const { return sampleCountFor(frameCount_, channels_); }
  std::int64_t byteSize() const { return sampleCount() * 4; }

  SampleBuffer toStereo() const;
  SampleBuffer extractChannel(std::int32_t channel) const;
  SampleBuffer reversed() const;
  // Copies count x channels floats from the source's frame sourceFrame to this buffer's frame
  // destinationFrame; meant for buffers of equal channel count. Unchecked.
  void copyFrames(std::int32_t destinationFrame, const SampleBuffer& source, std::int32_t sourceFrame,
                  std::int32_t count);

 private:
  float sampleRate_ = 44100.0f;
  std::int32_t channels_ = 1;
  std::int32_t frameCount_ = 0;
  float* data_ = nullptr;
};

struct ResampledBuffer {
  SampleBuffer buffer;
  std::int32_t leadIn = 0;  // frames before the source's first sample: 64, or 0 for an empty source
};

// Windowed-sinc resampling to targetRate, lengthened in time by `stretch`, keeping the sum of the
// samples (an impulse response's gain). Meant for background work: it builds its kernel table on
// every call.
ResampledBuffer resampleSampleBuffer(const SampleBuffer& source, float targetRate, double stretch, float level);

}  // namespace corvessa
