// The baked impulse response in the form the convolution engine uses: taps 0..127 as a direct
// FIR head, and the rest as segments s = 0, 1, ... of transform order s + 7 (size M = 2^(s+7),
// partition length N = M/2), segment s covering taps M..2M-1 as two partitions of N taps,
// [M, M + N) and [M + N, 2M). Each partition starts at least two partition lengths after tap 0,
// which leaves the engine one block period for its transforms and so no latency of its own.
// Both channels share every transform: the left channel is the real part and the right channel
// the imaginary part of one complex signal. A kernel is filled once on the bake's worker and is
// read-only once published.
#pragma once

#include <corvessa/dsp/SampleBuffer.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvessa::convolver {

inline constexpr int kHeadTaps = 128;
inline constexpr int kFirstSegmentOrder = 7;

class KernelSegment {
 public:
  KernelSegment() = default;
  KernelSegment(const KernelSegment&) = delete;
  KernelSegment& operator=(const KernelSegment&) = delete;
  KernelSegment(KernelSegment&& other) noexcept;
  KernelSegment& operator=(KernelSegment&& other) noexcept;
  ~KernelSegment();

  // Frames M..2M - 1 of the two-channel response (zero outside it) as the forward transforms of
  // its two partitions, each packed as left + i right and followed by N zeros.
  void build(const SampleBuffer& response, int order);

  int order() const { return order_; }
  std::int32_t size() const { return order_ == 0 ? 0 : std::int32_t{1} << order_; }
  // The four arrays of M floats: partition 1 (taps M..M + N - 1) real and imaginary parts,
  // partition 2 (taps M + N..2M - 1) real and imaginary parts.
  const float* real1() const { return arrays_[0]; }
  const float* imag1() const { return arrays_[1]; }
  const float* real2() const { return arrays_[2]; }
  const float* imag2() const { return arrays_[3]; }

 private:
  void release();

  int order_ = 0;
  std::array<float*, 4> arrays_{};
};

class FIRCombinedKernel {
 public:
  FIRCombinedKernel() = default;

  // Stores the three values, then the head and as many segments as reach the response's end.
  void build(const SampleBuffer& response, std::int32_t latency, std::int32_t frames, float peak);
  // The kernel of no response: latency and frames 0, no segments, and a unit tap at delay 0 in
  // both channels. The peak is left as it is.
  void clear();

  std::int32_t latency() const { return latency_; }
  std::int32_t frames() const { return frames_; }
  float peak() const { return peak_; }
  // Left taps in floats 0..127, right in 128..255; within each group of four in reverse order
  // (float 4g + i holds tap 4g + 3 - i).
  const float* head() const { return head_.data(); }
  const std::vector<KernelSegment>& segments() const { return segments_; }
  // Tap d of a channel (0 left, 1 right), read back from the grouped head.
  float headTap(int channel, int tap) const { return head_[static_cast<std::size_t>(channel * 128 + (tap & ~3) + 3 - (tap & 3))]; }

  // The number of segments a response of `frames` frames needs: the doublings of 128 while it
  // stays below the frame count.
  static int segmentCountFor(std::int64_t frames);

 private:
  alignas(32) std::array<float, 256> head_{};
  std::vector<KernelSegment> segments_;
  std::int32_t latency_ = 0;
  std::int32_t frames_ = 0;
  float peak_ = 1.0f;
};

}  // namespace corvessa::convolver
