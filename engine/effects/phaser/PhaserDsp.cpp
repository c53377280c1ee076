// The Phaser's signal path: the LFO and the filter design once per block, the all-pass chain
// stage by stage over the whole block, then the ramped blend with the dry input.
#include "Phaser.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

namespace corvessa::phaser {

namespace {

float frac(float x) { return x - std::floor(x); }

// The all-pass at f in state-variable form.
SvfCoefficients allPassAt(float frequency, float sampleRate) {
  BiquadSection s;
  designBiquad(s, BiquadType::AllPass, static_cast<double>(sampleRate), static_cast<double>(frequency),
               static_cast<double>(0.70710677f), 0.0);
  SvfCoefficients c;
  stageCoefficients(c, s);
  return c;
}

}  // namespace

PhaserDsp::PhaserDsp() { resetState(); }

void PhaserDsp::resetState() {
  mixRamp_.rearm();
  for (auto& s : stages_) s.reset();
  lfoPosition_ = 0.0f;
}

void PhaserDsp::processSilent(ProcessContext& context) {
  // The LFO keeps time while the effect sleeps, so it wakes where it would have been.
  const PhaserDspModel* m = model();
  if (m == nullptr) return;
  lfoPosition_ = frac(lfoPosition_) + static_cast<float>(context.frames) * m->ownFloat(Rate) / sampleRate_;
}

void PhaserDsp::processAudio(ProcessContext& context) {
  PhaserDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = std::min<std::int32_t>(context.frames, 64);
  if (n <= 0) return;
  const std::int32_t order = std::clamp<std::int32_t>(m->ownInt(Order), 0, kMaxStages);
  const float cutoff = m->own(Cutoff).normalized;  // after modulation, before mapping
  const float depth = m->ownFloat(Depth);
  const float rate = m->ownFloat(Rate);
  const float spread = m->ownFloat(Spread);

  mixRamp_.setTarget(m->ownFloat(Mix) * 0.5f, n);
  lfoPosition_ = frac(lfoPosition_) + rate * static_cast<float>(n) / sampleRate_;
  const float positions[2] = {frac(lfoPosition_), frac(lfoPosition_ + spread * 0.5f)};
  SvfCoefficients targets[2];
  for (int ch = 0; ch < 2; ++ch) {
    const float x = phaserTriangle(positions[ch]) * depth * 0.5f + cutoff;
    targets[ch] = allPassAt(phaserFrequency(x, sampleRate_), sampleRate_);
  }

  const float* left = context.main.left;
  const float* right = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    work_[i][0] = left[i];
    work_[i][1] = right[i];
  }
  for (int k = 0; k < kMaxStages; ++k) {
    effects::PhaserSvfStage& stage = stages_[static_cast<std::size_t>(k)];
    if (k >= order) {
      stage.reset();  // a stage added later starts from silence with its coefficients loaded
      continue;
    }
    stage.prepare(targets[0], targets[1], n);
    stage.process(work_, n);
  }
  float* outLeft = context.main.left;
  float* outRight = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    const float mix = mixRamp_.next();
    const float dl = outLeft[i], dr = outRight[i];
    outLeft[i] = dl + mix * (work_[i][0] - dl);
    outRight[i] = dr + mix * (work_[i][1] - dr);
  }
}

}  // namespace corvessa::phaser
