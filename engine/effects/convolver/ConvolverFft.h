// The Convolver's own split-complex radix-2 FFT, resumable in small pieces. A call is given an
// absolute target of work units and a progress record; it stops once the progress reaches the
// target (or the transform is complete) and returns the progress to resume from. The segments
// of the convolution engine spread their transforms evenly over a block period this way; the
// kernel builder and the bake's spectrum measurements run transforms to completion in one call.
//
// The forward transform expects the upper half of its input (elements M/2..M-1 of both arrays) to
// be zero and skips the work those zeros would cause. Orders below 4 are not supported.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace corvessa::convolver {

// Where a transform stands. All zero: not started; stage -1: complete, `units` then holds the
// transform's total unit count.
struct FftProgress {
  std::int32_t stage = 0;
  std::int32_t group = 0;
  std::int32_t offset = 0;
  std::int32_t units = 0;

  bool complete() const { return stage == -1; }
  friend bool operator==(const FftProgress&, const FftProgress&) = default;
};

inline constexpr std::int32_t kRunToCompletion = 2147483647;

// The plan of one transform size. One unit covers 4 consecutive elements, or 8 in the butterfly
// stages of block length 16 and more in the 8-wide form; both forms give identical values.
class IncrementalFft {
 public:
  static constexpr int kMinOrder = 4;

  // Set-up (allocates, may build the process-wide tables): order, the form from the processor's
  // features, tables, and the measured costs. Never on the audio thread.
  void prepare(int order);
  // The same with the form chosen by the caller (tests compare the two forms).
  void prepare(int order, bool wide);

  // Both arrays hold M floats, 32-byte aligned. Never allocate.
  FftProgress forward(float* re, float* im, std::int32_t target, FftProgress progress) const;
  // Scaled by 1/M: inverse(forward(x)) = x.
  FftProgress inverse(float* re, float* im, std::int32_t target, FftProgress progress) const;

  std::int32_t forwardCost() const { return forwardCost_; }
  std::int32_t inverseCost() const { return inverseCost_; }
  int order() const { return order_; }
  std::int32_t size() const { return size_; }
  bool wide() const { return wide_; }

  // The unit count of a complete transform of this order in either form.
  static std::int32_t unitCount(int order, bool wide);

  // The unit target at which a transform has done `num / den` of its work, with units weighted by
  // what they cost: a permutation unit moves two 4 x 4 blocks whose rows lie far apart in memory
  // and costs several butterfly units. Callers that spread a transform over time use these so
  // that the permutation's share of the time matches its cost. 0 <= num <= den, den > 0.
  std::int32_t forwardUnitsAt(std::int64_t num, std::int64_t den) const;
  std::int32_t inverseUnitsAt(std::int64_t num, std::int64_t den) const;

 private:
  void measureForwardCost();
  void measureInverseCost();

  std::int32_t forwardCost_ = 0;
  std::int32_t inverseCost_ = 0;
  int order_ = 0;
  std::int32_t size_ = 0;
  bool wide_ = false;
  // The 8-element steps run as AVX vectors where the processor has them, else as two SSE steps.
  bool avx_ = false;
  // Twiddle tables by order (entries below half the order's size are read).
  const float* twiddleRe_[32] = {};
  const float* twiddleIm_[32] = {};
};

// 32-byte aligned float arrays for transform data.
float* allocateFftArray(std::int32_t count);
void freeFftArray(float* p);

// The four lanes in reverse order: bins read from the mirrored half of a spectrum.
inline __m128 reversedLanes(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

}  // namespace corvessa::convolver
