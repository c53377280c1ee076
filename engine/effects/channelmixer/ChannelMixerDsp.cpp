/*
 * Multiplies each stereo sample pair by a 2x2 gain matrix, in place. processAudio reads the target
 * gains from the model once per block, glides towards them from coefficients_, then stores them
 * there as the next block's starting point. A reset raises jump_, so the following block takes its
 * gains at once.
 */
#include "ChannelMixer.h"

#include <corvessa/dsp/ProcessContext.h>

#include <cmath>

namespace corvessa::matrix {

void MatrixDsp::setSampleRate(float rate) {
  rate_ = rate;
  reset();
}

void MatrixDsp::resetState() {
  jump_ = true;
  coefficients_ = {0.0f, 0.0f, 0.0f, 0.0f};
}

void MatrixDsp::processAudio(ProcessContext& context) {
  MatrixDspModel* m = model();
  if (m == nullptr) return;
  const std::array<float, 4> e = {m->ownFloat(LeftToLeft), m->ownFloat(RightToLeft), m->ownFloat(LeftToRight),
                                  m->ownFloat(RightToRight)};
  if (jump_) {
    coefficients_ = e;
    jump_ = false;
  }
  const std::array<float, 4> f = coefficients_;
  float distance = 0.0f;
  // Absolute differences keep opposite changes from cancelling: 0.5 up and 0.5 down give 1, not 0.
  for (int k = 0; k < 4; ++k) distance += std::fabs(e[k] - f[k]);
  const std::int32_t n = context.frames;
  float* left = context.main.left;
  float* right = context.main.right;
  if (distance > 0.0f) {
    // From the old gains on the first sample to one step short of the new ones on the last.
    const float inverse = 1.0f / static_cast<float>(n);
    for (std::int32_t i = 0; i < n; ++i) {
      const float t = static_cast<float>(i) * inverse;
      float g[4];
      for (int k = 0; k < 4; ++k) g[k] = f[k] + (e[k] - f[k]) * t;
      // Both inputs are copied first, since right[i] still needs the old left sample after left[i]
      // is overwritten.
      const float l = left[i], r = right[i];
      left[i] = g[0] * l + g[1] * r;
      right[i] = g[2] * l + g[3] * r;
    }
  } else {
    for (std::int32_t i = 0; i < n; ++i) {
      const float l = left[i], r = right[i];
      left[i] = f[0] * l + f[1] * r;
      right[i] = f[2] * l + f[3] * r;
    }
  }
  coefficients_ = e;
}

}  // namespace corvessa::matrix
