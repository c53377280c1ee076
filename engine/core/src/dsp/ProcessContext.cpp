#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>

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
  for (int i = 0; i < n; ++i) {
    if (!isQuiet(block.left[i]) || !isQuiet(block.right[i])) {
      block.silent = false;
      break;
    }
  }
  return block.silent;
}

}  // namespace corvessa
