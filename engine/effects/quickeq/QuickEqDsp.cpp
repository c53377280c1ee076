// The 3-Band EQ's signal path: two shelves designed once per block, run in series as ramped
// state-variable stages, and the display sum of the voices.
#include "QuickEq.h"

#include <corvessa/dsp/Finite.h>
#include <corvessa/dsp/ProcessContext.h>

#include <cmath>

namespace corvessa::quickeq {

void designShelves(BiquadSection& lowShelf, BiquadSection& highShelf, float low, float mid, float high,
                   float lowSplit, float highSplit, float sampleRate) {
  designBiquad(lowShelf, BiquadType::LowShelf, sampleRate, lowSplit, kShelfQ, static_cast<double>(low - mid));
  designBiquad(highShelf, BiquadType::HighShelf, sampleRate, highSplit, kShelfQ, static_cast<double>(high - mid));
  // The stages run in series, so each carries half the middle band's gain in decibels.
  const double g = static_cast<double>(std::pow(10.0f, mid * 0.025f));
  for (BiquadSection* s : {&lowShelf, &highShelf}) {
    s->b0 *= g;
    s->b1 *= g;
    s->b2 *= g;
  }
}

void QuickEqDsp::resetState() {
  lowShelf_.reset();
  highShelf_.reset();
}

void QuickEqDsp::processAudio(ProcessContext& context) {
  const QuickEqDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames < 64 ? context.frames : 64;
  BiquadSection lowSection, highSection;
  designShelves(lowSection, highSection, m->ownFloat(Low), m->ownFloat(Mid), m->ownFloat(High), m->ownFloat(LowSplit),
                m->ownFloat(HighSplit), sampleRate_);
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    work_[i][0] = finiteOrZero(left[i]);
    work_[i][1] = finiteOrZero(right[i]);
  }
  SvfCoefficients c;
  stageCoefficients(c, lowSection);
  lowShelf_.prepare(c, n);
  lowShelf_.process(work_, n);
  stageCoefficients(c, highSection);
  highShelf_.prepare(c, n);
  highShelf_.process(work_, n);
  for (std::int32_t i = 0; i < n; ++i) {
    left[i] = work_[i][0];
    right[i] = work_[i][1];
  }
  for (std::int32_t i = 0; i < n; ++i) master_->addToDisplay(i, (left[i] + right[i]) * 0.5f);
}

void QuickEqMasterDsp::beginBlock(ProcessContext& context) {
  // The unit holds no nested knotlets and its DSP model has no per-block work: the sub-block
  // starts with an empty display sum and nothing else.
  const std::int32_t n = context.frames < 64 ? context.frames : 64;
  for (std::int32_t k = 0; k < n; ++k) displayBlock_[static_cast<std::size_t>(k)] = 0.0f;
}

void QuickEqMasterDsp::endBlock(ProcessContext& context) {
  // The awake voices have added their output while they ran; sleeping or bypassed ones left 0.
  const std::int32_t n = context.frames < 64 ? context.frames : 64;
  if (n > 0)
    if (QuickEqDspModel* m = typedModel()) {
      // Held for the push, so the ring outlives a model released meanwhile.
      const boost::shared_ptr<DisplayStream> stream = m->displayStream;
      if (stream) stream->push(displayBlock_.data(), n);
    }
}

}  // namespace corvessa::quickeq
