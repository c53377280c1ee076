/*
 * Filters stereo audio in place through two biquads in series, redesigned from the model's current
 * values at the start of each block. processAudio gets both sections from designFormantSections,
 * then runs each channel through the lower and the upper one. lower_ and upper_ carry the delay
 * history from block to block until resetState zeroes it.
 */
#include "Formant.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

namespace corvessa::vocalfilter {

// X 900 and Y 500 give lo 500 and hi 900, the same as the reverse setting. q must be above zero
// for the logarithm; Q 4 gives 12.04 dB.
FormantSections designFormantSections(float x, float y, float q, bool lows, bool highs, float sampleRate) {
  // Either control may hold the lower formant.
  const float lo = std::min(x, y), hi = std::max(x, y);
  // A peak of 20 log10 Q dB reaches Q at its centre, as high as the resonant passes' corners.
  const float gain = 20.0f * std::log10(q);
  FormantSections s;
  designBiquad(s.lower, lows ? BiquadType::Peaking : BiquadType::HighPass, sampleRate, lo, q, gain);
  designBiquad(s.upper, highs ? BiquadType::Peaking : BiquadType::LowPass, sampleRate, hi, q, gain);
  return s;
}

void VocalFilterDsp::resetState() {
  lower_ = History{};
  upper_ = History{};
}

void VocalFilterDsp::processAudio(ProcessContext& context) {
  VocalFilterDspModel* m = model();
  if (m == nullptr) return;
  // Only bit 0 of a switch counts, so a stored 2 would read as off.
  const FormantSections s = designFormantSections(m->ownFloat(X), m->ownFloat(Y), m->ownFloat(Q),
                                                  (m->ownInt(Lows) & 1) != 0, (m->ownInt(Highs) & 1) != 0, rate_);
  const BiquadSection& a = s.lower;
  const BiquadSection& b = s.upper;
  const std::int32_t n = context.frames;
  float* channels[2] = {context.main.left, context.main.right};
  for (int c = 0; c < 2; ++c) {
    float* io = channels[c];
    if (io == nullptr) continue;
    double lx1 = lower_.x1[c], lx2 = lower_.x2[c], ly1 = lower_.y1[c], ly2 = lower_.y2[c];
    double ux1 = upper_.x1[c], ux2 = upper_.x2[c], uy1 = upper_.y1[c], uy2 = upper_.y2[c];
    for (std::int32_t i = 0; i < n; ++i) {
      const double x = io[i];
      const double yl = a.b0 * x + a.b1 * lx1 + a.b2 * lx2 - (a.a1 * ly1 + a.a2 * ly2);
      // The older value moves first; the other order would lose it.
      lx2 = lx1;
      lx1 = x;
      ly2 = ly1;
      ly1 = yl;
      // The signal between the sections is single precision.
      const double u = static_cast<float>(yl);
      const double z = b.b0 * u + b.b1 * ux1 + b.b2 * ux2 - (b.a1 * uy1 + b.a2 * uy2);
      ux2 = ux1;
      ux1 = u;
      uy2 = uy1;
      uy1 = z;
      io[i] = static_cast<float>(z);
    }
    // A null channel never gets here, so its history stays as it was.
    lower_.x1[c] = lx1;
    lower_.x2[c] = lx2;
    lower_.y1[c] = ly1;
    lower_.y2[c] = ly2;
    upper_.x1[c] = ux1;
    upper_.x2[c] = ux2;
    upper_.y1[c] = uy1;
    upper_.y2[c] = uy2;
  }
}

}  // namespace corvessa::vocalfilter
