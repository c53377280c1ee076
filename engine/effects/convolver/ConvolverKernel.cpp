/*
 * Turns a two-channel impulse response into the direct head taps and the transformed partitions
 * that the engine reads. FIRCombinedKernel::build reverses the first 128 taps in groups of four,
 * then has one KernelSegment per doubling of the length copy its two partitions and transform them
 * in place. The segments own their arrays, and release() is the one path that frees them.
 */
#include "ConvolverKernel.h"

#include "ConvolverFft.h"

#include <algorithm>
#include <utility>

namespace corvessa::convolver {

KernelSegment::KernelSegment(KernelSegment&& other) noexcept
    : order_(std::exchange(other.order_, 0)), arrays_(std::exchange(other.arrays_, {})) {}

KernelSegment& KernelSegment::operator=(KernelSegment&& other) noexcept {
  if (this != &other) {
    release();
    order_ = std::exchange(other.order_, 0);
    arrays_ = std::exchange(other.arrays_, {});
  }
  return *this;
}

KernelSegment::~KernelSegment() { release(); }

void KernelSegment::release() {
  for (float*& a : arrays_) {
    freeFftArray(a);
    a = nullptr;
  }
  order_ = 0;
}

void KernelSegment::build(const SampleBuffer& response, int order) {
  release();
  const std::int32_t m = std::int32_t{1} << order;
  const std::int32_t n = m / 2;
  // Each pointer goes into arrays_ as soon as it is allocated, so a throw part way lets release()
  // free the earlier ones. order_ is set only after all four succeed. The zero fill also supplies
  // the empty upper halves that the forward transform requires.
  try {
    for (float*& a : arrays_) {
      a = allocateFftArray(m);
      std::fill_n(a, m, 0.0f);
    }
  } catch (...) {
    release();
    throw;
  }
  order_ = order;
  for (std::int32_t i = 0; i < n; ++i) {
    const auto [l1, r1] = response.stereoFrame(m + i);
    const auto [l2, r2] = response.stereoFrame(m + n + i);
    arrays_[0][i] = l1;
    arrays_[1][i] = r1;
    arrays_[2][i] = l2;
    arrays_[3][i] = r2;
  }
  IncrementalFft plan;
  plan.prepare(order);
  plan.forward(arrays_[0], arrays_[1], kRunToCompletion, FftProgress{});
  plan.forward(arrays_[2], arrays_[3], kRunToCompletion, FftProgress{});
}

int FIRCombinedKernel::segmentCountFor(std::int64_t frames) {
  int s = 0;
  // For 300 frames, covered goes 128, 256, 512 and the result is 2; 128 frames or fewer give 0.
  for (std::int64_t covered = kHeadTaps; covered < frames; covered *= 2) ++s;
  return s;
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
  for (int s = 0; s < count; ++s) segments_[static_cast<std::size_t>(s)].build(response, s + kFirstSegmentOrder);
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
