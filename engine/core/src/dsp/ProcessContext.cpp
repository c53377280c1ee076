#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace corvessa {

void StereoBlock::fillSilence(int n) {
  if (n <= 0) return;
  if (left != nullptr) std::fill_n(left, n, 0.0f);
  if (right != nullptr) std::fill_n(right, n, 0.0f);
}

namespace {
constexpr float kSilenceLimit = 9.5367431640625e-7f;  // 2^-20

// True while the sample lies strictly inside +-2^-20; NaN is never inside.
inline bool isQuiet(float v) { return v > -kSilenceLimit && v < kSilenceLimit; }
}  // namespace

bool detectSilence(StereoBlock& block, int n) {
  block.silent = true;
  int i = 0;
#if defined(__SSE__) || defined(__x86_64__)
  // Four frames at a time: all eight samples strictly inside the limits (a NaN fails both tests).
  const __m128 above = _mm_set1_ps(-kSilenceLimit), below = _mm_set1_ps(kSilenceLimit);
  for (; i + 4 <= n; i += 4) {
    const __m128 l = _mm_loadu_ps(block.left + i), r = _mm_loadu_ps(block.right + i);
    const __m128 quiet = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(l, above), _mm_cmplt_ps(l, below)),
                                    _mm_and_ps(_mm_cmpgt_ps(r, above), _mm_cmplt_ps(r, below)));
    if (_mm_movemask_ps(quiet) != 0xF) {
      block.silent = false;
      return false;
    }
  }
#endif
  for (; i < n; ++i) {
    if (!isQuiet(block.left[i]) || !isQuiet(block.right[i])) {
      block.silent = false;
      break;
    }
  }
  return block.silent;
}

}  // namespace corvessa
