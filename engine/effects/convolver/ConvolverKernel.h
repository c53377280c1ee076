// The baked impulse response in the form the convolution engine uses: taps 0..127 as a direct
// FIR head, and the rest as segments s = 0, 1, ... of transform order s + 7 (size M = 2^(s+7),
// partition length N = M/2) covering taps M..2M-1 as two partitions of N taps, each given as the
// spectrum of its N taps followed by N zeros (bins 0..N of each channel). Segment sizes stop
// doubling at order kLastSegmentOrder, or at the first order past it where at most
// kMaxPartitions partitions reach the response's end: that segment takes as many partitions of
// its N taps as it needs (taps M..M + P N - 1), so that the long part of a response costs
// products, which are cheap, and not ever larger transforms; the partition limit keeps the
// products' memory traffic per sample in bounds for very long responses. A kernel is filled once on the bake's worker and is read-only once published.
#pragma once

#include <corvessa/dsp/SampleBuffer.h>

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvessa::convolver {

inline constexpr int kHeadTaps = 128;
inline constexpr int kFirstSegmentOrder = 7;
inline constexpr int kLastSegmentOrder = 13;
inline constexpr int kMaxPartitions = 32;

// The spectra of a segment's transform size, as the engine multiplies them: bins 0..N of both
// channels in groups of eight bins, each group the left channel's eight real parts, its eight
// imaginary parts, then the right channel's (32 floats); bins past N are zero.
inline std::size_t spectrumGroups(int order) { return (std::size_t{1} << order) / 16 + 1; }
inline std::size_t spectrumFloats(int order) { return 32 * spectrumGroups(order); }

// Groups [first, end) of the two channels' spectra from a transform of size M = 2^order that
// carries the left channel in its real part and the right in its imaginary part.
void separateSpectrum(const float* re, const float* im, int order, float* out, std::size_t first, std::size_t end);

class KernelSegment {
 public:
  KernelSegment() = default;
  KernelSegment(const KernelSegment&) = delete;
  KernelSegment& operator=(const KernelSegment&) = delete;
  KernelSegment(KernelSegment&& other) noexcept;
  KernelSegment& operator=(KernelSegment&& other) noexcept;
  ~KernelSegment();

  // Frames M..M + P N - 1 of the two-channel response (zero outside it) as the P partitions'
  // spectra; P >= 2.
  void build(const SampleBuffer& response, int order, int partitions = 2);

  int order() const { return order_; }
  int partitions() const { return partitions_; }
  std::int32_t size() const { return order_ == 0 ? 0 : std::int32_t{1} << order_; }
  // Partition p's spectra (taps M + p N ..) in the grouped layout above.
  const float* spectrum(int p) const { return data_ + static_cast<std::size_t>(p) * spectrumFloats(order_); }
  // Bin q (0..N) of a channel (0 left, 1 right) of partition p.
  std::complex<float> bin(int p, int channel, std::int32_t q) const {
    const float* g = spectrum(p) + 32 * static_cast<std::size_t>(q / 8) + 16 * channel + q % 8;
    return {g[0], g[8]};
  }

 private:
  void release();

  int order_ = 0;
  int partitions_ = 0;
  float* data_ = nullptr;  // the partitions' arrays one after another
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

  // The number of segments a response of `frames` frames needs, and the partitions of its last.
  static int segmentCountFor(std::int64_t frames);
  static int lastSegmentPartitionsFor(std::int64_t frames);
  // The order at which segments stop doubling for a response of `frames` frames.
  static int lastSegmentOrderFor(std::int64_t frames);

 private:
  alignas(32) std::array<float, 256> head_{};
  std::vector<KernelSegment> segments_;
  std::int32_t latency_ = 0;
  std::int32_t frames_ = 0;
  float peak_ = 1.0f;
};

}  // namespace corvessa::convolver
