/*
 * Holds interleaved float samples in an aligned heap block with a single owner, and derives new
 * buffers from them. Copies duplicate the block, moves hand over the pointer, and the destructor
 * frees it. Reads outside the frames give zero or the edge sample, as the caller chooses. The
 * resampler at the end builds a table of windowed sinc kernels and runs it over zero-padded copies
 * of the channels.
 */
#include <corvessa/dsp/SampleBuffer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

namespace corvessa {

std::int64_t sampleCountFor(std::int64_t frameCount, std::int32_t channels) {
  return frameCount * channels;
}

// Rounds the count up to a multiple of four floats and zeroes that much, so the last group of four
// can be read whole. std::aligned_alloc wants a size that is a multiple of the alignment, hence
// the second rounding: 9 floats become 12, or 48 zeroed bytes in a 64-byte block. A count of zero
// or less gives null.
float* allocateSampleData(std::int64_t frameCount, std::int32_t channels) {
  const std::int64_t count = sampleCountFor(frameCount, channels);
  if (count <= 0) return nullptr;
  const std::int64_t padded = (count + 3) / 4 * 4;
  const auto bytes = static_cast<std::size_t>(padded) * sizeof(float);
  auto* p = static_cast<float*>(std::aligned_alloc(32, (bytes + 31) / 32 * 32));
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  return p;
}

void freeSampleData(float* data) { std::free(data); }

SampleBuffer::SampleBuffer(std::int32_t frameCount, std::int32_t channels, float sampleRate)
    : sampleRate_(sampleRate),
      channels_(channels),
      frameCount_(frameCount),
      data_(allocateSampleData(frameCount, channels)) {}

// Takes ownership of `data`, which the destructor passes to std::free; it must come from
// allocateSampleData() or a compatible allocation, and nobody else may free it.
SampleBuffer::SampleBuffer(std::int32_t frameCount, float* data, std::int32_t channels, float sampleRate)
    : sampleRate_(sampleRate), channels_(channels), frameCount_(frameCount), data_(data) {}

SampleBuffer::SampleBuffer(const SampleBuffer& other)
    : sampleRate_(other.sampleRate_), channels_(other.channels_), frameCount_(other.frameCount_) {
  if (frameCount_ > 0) {
    data_ = allocateSampleData(frameCount_, channels_);
    if (data_ != nullptr) std::memcpy(data_, other.data_, static_cast<std::size_t>(sampleCount()) * sizeof(float));
  }
}

SampleBuffer::SampleBuffer(SampleBuffer&& other) noexcept
    : sampleRate_(other.sampleRate_),
      channels_(other.channels_),
      frameCount_(other.frameCount_),
      data_(std::exchange(other.data_, nullptr)) {}

SampleBuffer& SampleBuffer::operator=(const SampleBuffer& other) {
  if (this == &other) return *this;
  // Copying first means that a failed allocation throws before this buffer has changed.
  SampleBuffer copy(other);
  *this = std::move(copy);
  return *this;
}

// Swaps instead of freeing, so the old samples live on in `other` until it is destroyed or
// assigned again.
SampleBuffer& SampleBuffer::operator=(SampleBuffer&& other) noexcept {
  if (this == &other) return *this;
  std::swap(sampleRate_, other.sampleRate_);
  std::swap(channels_, other.channels_);
  std::swap(frameCount_, other.frameCount_);
  std::swap(data_, other.data_);
  return *this;
}

SampleBuffer::~SampleBuffer() { freeSampleData(data_); }

// A bad channel gives 0 even with `clamp`, which only repeats the first or last frame; an empty
// buffer gives 0 as well.
float SampleBuffer::sampleClamped(std::int32_t channel, std::int64_t frame, bool clamp) const {
  if (channel < 0 || channel >= channels_) return 0.0f;
  if (frame >= 0 && frame < frameCount_) return data_[channel + frame * channels_];
  if (clamp && frameCount_ > 0) {
    const std::int64_t f = frame < 0 ? 0 : frameCount_ - 1;
    return data_[channel + f * channels_];
  }
  return 0.0f;
}

float SampleBuffer::sampleCubic(std::int32_t channel, double position, bool clamp) const {
  if (channel < 0 || channel >= channels_) return 0.0f;
  // std::floor rather than a plain cast, so that t stays a forward fraction below zero: -0.25
  // gives i = -1 and t = 0.75.
  const double fi = std::floor(position);
  const auto i = static_cast<std::int64_t>(fi);
  const double t = position - fi;
  const double p0 = sampleClamped(channel, i - 1, clamp);
  const double p1 = sampleClamped(channel, i, clamp);
  const double p2 = sampleClamped(channel, i + 1, clamp);
  const double p3 = sampleClamped(channel, i + 2, clamp);
  // Slopes are centred differences, so the curve passes through the samples but may overshoot
  // them: 0, 1, 1, 0 gives 1.125 halfway between the middle two.
  const double m1 = (p2 - p0) / 2.0;
  const double m2 = (p3 - p1) / 2.0;
  return static_cast<float>(p1 + m1 * t + (3.0 * (p2 - p1) - 2.0 * m1 - m2) * t * t +
                            (2.0 * (p1 - p2) + m1 + m2) * t * t * t);
}

// A mono buffer gives zeros here, not its one channel twice; toStereo() does the doubling.
std::pair<float, float> SampleBuffer::stereoFrame(std::int32_t frame) const {
  if (frame < 0 || frame >= frameCount_ || channels_ < 2) return {0.0f, 0.0f};
  return {data_[frame * channels_], data_[frame * channels_ + 1]};
}

SampleBuffer SampleBuffer::toStereo() const {
  if (channels_ == 2) return *this;
  SampleBuffer out(frameCount_, 2, sampleRate_);
  for (std::int32_t f = 0; f < frameCount_; ++f) {
    out.setSample(0, f, sample(0, f));
    out.setSample(1, f, channels_ == 1 ? sample(0, f) : sample(1, f));
  }
  return out;
}

// A mono buffer comes back whole whatever `channel` says; otherwise an invalid channel gives
// silence.
SampleBuffer SampleBuffer::extractChannel(std::int32_t channel) const {
  if (channels_ == 1) return *this;
  SampleBuffer out(frameCount_, 1, sampleRate_);
  for (std::int32_t f = 0; f < frameCount_; ++f) out.setSample(0, f, sampleClamped(channel, f, false));
  return out;
}

SampleBuffer SampleBuffer::reversed() const {
  SampleBuffer out(frameCount_, channels_, sampleRate_);
  for (std::int32_t f = 0; f < frameCount_; ++f)
    std::memcpy(out.data_ + static_cast<std::int64_t>(frameCount_ - 1 - f) * channels_,
                data_ + static_cast<std::int64_t>(f) * channels_, sizeof(float) * channels_);
  return out;
}

// memmove allows overlapping ranges within one buffer. Both ranges must lie inside their buffers
// and the channel counts must match, since the byte count uses this buffer's.
void SampleBuffer::copyFrames(std::int32_t destinationFrame, const SampleBuffer& source, std::int32_t sourceFrame,
                              std::int32_t count) {
  if (count <= 0) return;
  std::memmove(data_ + static_cast<std::int64_t>(destinationFrame) * channels_,
               source.data_ + static_cast<std::int64_t>(sourceFrame) * source.channels_,
               sizeof(float) * static_cast<std::size_t>(count) * channels_);
}

ResampledBuffer resampleSampleBuffer(const SampleBuffer& source, float targetRate, double stretch, float level) {
  constexpr int kPhases = 1024, kTaps = 128, kHalf = 64;
  // Output frames per source frame: stretch 2 at equal rates gives r = 2 and about twice the
  // length.
  const double r = stretch * targetRate / source.sampleRate();
  const std::int32_t channels = source.channels();
  // A ratio that is not a positive number has no meaningful result; it gives an empty buffer.
  if (source.frameCount() <= 0 || !(r > 0.0) || !std::isfinite(r)) return {SampleBuffer(0, channels, targetRate), 0};

  std::vector<float> table(static_cast<std::size_t>(kPhases + 1) * kTaps);
  // When r is below 1 the sinc is widened, to hold back content that the lower output rate cannot
  // carry.
  const double cutoff = std::min(r, 1.0);
  const double gain = std::min(1.0 / r, 1.0) * level;
  // One row more than there are phases, so that interpolating from row 1023 still has a row after
  // it. The kernel centre, x = 64, falls on tap 63 in row 0 and on tap 64 in the last.
  for (int p = 0; p <= kPhases; ++p)
    for (int k = 0; k < kTaps; ++k) {
      const double x = k + 1 - static_cast<double>(p) / kPhases;
      const double u = (x - kHalf) * cutoff * std::numbers::pi;
      const double sinc = u == 0.0 ? 1.0 : std::sin(u) / u;
      const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * x / kTaps);
      table[static_cast<std::size_t>(p) * kTaps + k] = static_cast<float>(sinc * window * gain);
    }

  const std::int64_t frames = source.frameCount();
  // Source frames covered by the 64 output frames before the source begins. With r = 0.5 and 1000
  // frames, f is 128, the padded length 1392 and the output 628 frames.
  const auto f = static_cast<std::int64_t>(std::ceil(kHalf / r));
  const std::int64_t paddedLength = frames + 2 * f + 136;
  const auto n = static_cast<std::int32_t>(std::ceil(r * static_cast<double>(frames)) + kTaps);
  SampleBuffer out(n, channels, targetRate);
  // One zero-extended copy per channel; the interpolated kernel of each output frame serves all.
  std::vector<float> padded(static_cast<std::size_t>(paddedLength) * static_cast<std::size_t>(channels), 0.0f);
  for (std::int32_t c = 0; c < channels; ++c) {
    float* lane = padded.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(paddedLength);
    for (std::int64_t i = 0; i < frames; ++i) lane[f + 68 + i] = source.sample(c, static_cast<std::int32_t>(i));
  }
  std::vector<float> weights(kTaps);
  for (std::int32_t j = 0; j < n; ++j) {
    const double q = (j - kHalf) / r;
    const double fi = std::floor(q);
    const auto i = static_cast<std::int64_t>(fi);
    const double phi = (q - fi) * kPhases;
    // Rounding can make the fraction of a tiny negative q exactly 1; the cap then gives row 1023
    // with frac = 1 and keeps w1 inside the table.
    const int p0 = std::min(static_cast<int>(phi), kPhases - 1);
    const auto frac = static_cast<float>(phi - p0);
    const float* w0 = table.data() + static_cast<std::size_t>(p0) * kTaps;
    const float* w1 = w0 + kTaps;
    for (int k = 0; k < kTaps; ++k) weights[k] = w0[k] + frac * (w1[k] - w0[k]);
    // Taps outside the padded copy (never reached for the lengths above) read as zeros.
    const std::int64_t base = i + f + 5;
    const int kBegin = static_cast<int>(std::clamp<std::int64_t>(-base, 0, kTaps));
    const int kEnd = static_cast<int>(std::clamp<std::int64_t>(paddedLength - base, 0, kTaps));
    for (std::int32_t c = 0; c < channels; ++c) {
      const float* lane = padded.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(paddedLength);
      float acc = 0.0f;
      for (int k = kBegin; k < kEnd; ++k) acc += weights[k] * lane[base + k];
      out.setSample(c, j, acc);
    }
  }
  // Source frame 0 lands on output frame kHalf, so the caller gets that offset with the samples.
  return {std::move(out), kHalf};
}

}  // namespace corvessa
