#include "ConvolverKernel.h"

#include "ConvolverFft.h"

#include <immintrin.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace corvessa::convolver {

KernelSegment::KernelSegment(KernelSegment&& other) noexcept
    : order_(std::exchange(other.order_, 0)),
      partitions_(std::exchange(other.partitions_, 0)),
      data_(std::exchange(other.data_, nullptr)) {}

KernelSegment& KernelSegment::operator=(KernelSegment&& other) noexcept {
  if (this != &other) {
    release();
    order_ = std::exchange(other.order_, 0);
    partitions_ = std::exchange(other.partitions_, 0);
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

KernelSegment::~KernelSegment() { release(); }

void KernelSegment::release() {
  freeFftArray(data_);
  data_ = nullptr;
  order_ = 0;
  partitions_ = 0;
}

void KernelSegment::build(const SampleBuffer& response, int order, int partitions) {
  release();
  const std::int32_t m = std::int32_t{1} << order;
  const std::int32_t n = m / 2;
  const std::size_t stride = spectrumFloats(order);
  if (static_cast<std::size_t>(partitions) > (std::size_t{1} << 30) / stride)
    throw std::length_error("kernel segment too long");
  data_ = allocateFftArray(static_cast<std::int32_t>(stride * static_cast<std::size_t>(partitions)));
  order_ = order;
  partitions_ = partitions;
  float* re = nullptr;
  float* im = nullptr;
  try {
    re = allocateFftArray(m);
    im = allocateFftArray(m);
  } catch (...) {
    freeFftArray(re);
    release();
    throw;
  }
  const std::int32_t frames = response.frameCount();
  IncrementalFft plan;
  plan.prepare(order);
  for (int p = 0; p < partitions; ++p) {
    std::fill_n(re, m, 0.0f);
    std::fill_n(im, m, 0.0f);
    const std::int64_t first = std::int64_t{m} + std::int64_t{n} * p;
    for (std::int32_t k = 0; k < n && first + k < frames; ++k) {
      const auto [l, r] = response.stereoFrame(static_cast<std::int32_t>(first + k));
      re[k] = l;
      im[k] = r;
    }
    plan.forward(re, im, kRunToCompletion, FftProgress{});
    separateSpectrum(re, im, order, data_ + stride * static_cast<std::size_t>(p), 0, spectrumGroups(order));
  }
  freeFftArray(re);
  freeFftArray(im);
}

namespace {

// Bins q..q+3 (all within 1..N-1 or all mirrored to it) into out[0..3] of each of the four rows.
inline void separateFour(const float* re, const float* im, std::int32_t q, std::int32_t mirror, float* out) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 a = _mm_loadu_ps(re + q), b = _mm_loadu_ps(im + q);
  const __m128 c = reversedLanes(_mm_loadu_ps(re + mirror)), d = reversedLanes(_mm_loadu_ps(im + mirror));
  _mm_storeu_ps(out, _mm_mul_ps(half, _mm_add_ps(a, c)));
  _mm_storeu_ps(out + 8, _mm_mul_ps(half, _mm_sub_ps(b, d)));
  _mm_storeu_ps(out + 16, _mm_mul_ps(half, _mm_add_ps(b, d)));
  _mm_storeu_ps(out + 24, _mm_mul_ps(half, _mm_sub_ps(c, a)));
}

}  // namespace

void separateSpectrum(const float* re, const float* im, int order, float* out, std::size_t first, std::size_t end) {
  // With X = L + iR for real L and R: L[q] = (X[q] + conj X[M-q]) / 2, R[q] = (X[q] - conj X[M-q]) / 2i.
  const std::int32_t m = std::int32_t{1} << order, n = m / 2;
  const std::size_t last = static_cast<std::size_t>(n) / 8;  // the group that holds bin N alone
  for (std::size_t g = first; g < end; ++g) {
    float* o = out + 32 * g;
    const auto q0 = static_cast<std::int32_t>(8 * g);
    if (g != 0 && g != last) {
      separateFour(re, im, q0, m - q0 - 3, o);
      separateFour(re, im, q0 + 4, m - q0 - 7, o + 4);
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      const std::int32_t q = q0 + k;
      if (q > n) {
        o[k] = o[8 + k] = o[16 + k] = o[24 + k] = 0.0f;
        continue;
      }
      const std::int32_t mirror = (m - q) & (m - 1);
      const float a = re[q], b = im[q], c = re[mirror], d = im[mirror];
      o[k] = 0.5f * (a + c);
      o[8 + k] = 0.5f * (b - d);
      o[16 + k] = 0.5f * (b + d);
      o[24 + k] = 0.5f * (c - a);
    }
  }
}

namespace {

// Partitions of a last segment of order `order`: N = 2^(order - 1) taps each from tap 2^order on.
std::int64_t partitionsAt(std::int64_t frames, int order) {
  const std::int64_t start = std::int64_t{1} << order, n = start / 2;
  if (frames <= 2 * start) return 2;
  return (frames - start + n - 1) / n;
}

}  // namespace

int FIRCombinedKernel::lastSegmentOrderFor(std::int64_t frames) {
  int order = kLastSegmentOrder;
  while (order < 40 && partitionsAt(frames, order) > kMaxPartitions) ++order;
  return order;
}

int FIRCombinedKernel::segmentCountFor(std::int64_t frames) {
  int s = 0;
  for (std::int64_t covered = kHeadTaps; covered < frames; covered *= 2) ++s;
  return std::min(s, lastSegmentOrderFor(frames) - kFirstSegmentOrder + 1);
}

int FIRCombinedKernel::lastSegmentPartitionsFor(std::int64_t frames) {
  return static_cast<int>(partitionsAt(frames, lastSegmentOrderFor(frames)));
}

void FIRCombinedKernel::build(const SampleBuffer& response, std::int32_t latency, std::int32_t frames, float peak) {
  latency_ = latency;
  frames_ = frames;
  peak_ = peak;
  const int count = segmentCountFor(response.frameCount());
  segments_.resize(static_cast<std::size_t>(count));
  for (int c = 0; c < kHeadTaps; c += 4)
    for (int i = 0; i < 4; ++i) {
      const auto [l, r] = response.stereoFrame(c + 3 - i);
      head_[static_cast<std::size_t>(c + i)] = l;
      head_[static_cast<std::size_t>(128 + c + i)] = r;
    }
  for (int s = 0; s < count; ++s)
    segments_[static_cast<std::size_t>(s)].build(
        response, s + kFirstSegmentOrder,
        s + 1 == count ? lastSegmentPartitionsFor(response.frameCount()) : 2);
}

void FIRCombinedKernel::clear() {
  latency_ = 0;
  frames_ = 0;
  head_.fill(0.0f);
  // A unit tap at delay 0 (float 3 of each channel in the grouped order): the empty kernel passes
  // its input undelayed, as its latency of 0 says.
  head_[3] = 1.0f;
  head_[131] = 1.0f;
  segments_.clear();
}

}  // namespace corvessa::convolver
