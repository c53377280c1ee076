/*
 * Runs a variable-length chain of identical all-pass stages over each voice's audio in place, and
 * gathers what went in and came out for the display. Each block, a voice designs one set of
 * coefficients, passes interleaved stereo frames through the stages in turn, and cross-fades when
 * the stage count has changed since its last block. The master clears the voices' display flags
 * before they run and afterwards sums the copies kept by those that did. That order matters:
 * without the clearing, a voice that did not run would add its old samples again.
 */
#include "Spreadwell.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace corvessa::spreadwell {

void SpreadwellDsp::setSampleRate(float rate) {
  if (std::fabs(rate_ - rate) < 0.001f) return;
  rate_ = rate;
  reset();
}

// The value -1 means that no block has run yet, so the next block adopts the current stage count
// instead of fading from an old one.
void SpreadwellDsp::resetState() {
  previous_ = -1;
  s1_.fill({});
  s2_.fill({});
}

// One all-pass stage in state-variable form; float64 inside, float32 between stages. The two
// channels run together as the two lanes of one pair of doubles.
void SpreadwellDsp::runStage(int stage, const SvfCoefficients& c, float (*work)[2], std::int32_t n) {
  const __m128d g = _mm_set1_pd(c.g), r2 = _mm_set1_pd(2.0 * c.r);
  const __m128d twoG = _mm_mul_pd(_mm_set1_pd(2.0), g);
  // This denominator solves the feedback loop without a sample of delay. With g = 1, r = 1, empty
  // states and x = 1, d is 4 and hp, bp and lp all come out as 0.25; both states then become 0.5.
  const __m128d d = _mm_set1_pd(1.0 + 2.0 * c.r * c.g + c.g * c.g);
  const __m128d cHP = _mm_set1_pd(c.m0), cBP = _mm_set1_pd(c.m1), cLP = _mm_set1_pd(c.m2);
  const __m128d r2PlusG = _mm_add_pd(r2, g);
  Lanes& s1s = s1_[static_cast<std::size_t>(stage)];
  Lanes& s2s = s2_[static_cast<std::size_t>(stage)];
  // _mm_set_pd takes the high lane first, so left sits in the low lane, matching the order of a
  // frame in work and of out below.
  __m128d s1 = _mm_set_pd(s1s.r, s1s.l), s2 = _mm_set_pd(s2s.r, s2s.l);
  for (std::int32_t i = 0; i < n; ++i) {
    const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(work[i]))));
    const __m128d v = _mm_add_pd(_mm_mul_pd(g, x), s1);
    const __m128d hp = _mm_sub_pd(x, _mm_div_pd(_mm_add_pd(_mm_mul_pd(r2PlusG, v), s2), d));
    const __m128d bp = _mm_add_pd(_mm_mul_pd(g, hp), s1);
    // Algebraically this is g * bp + s2, written from v; it needs s2 as it was before this
    // sample's update.
    const __m128d lp = _mm_add_pd(_mm_div_pd(_mm_mul_pd(_mm_sub_pd(v, _mm_mul_pd(g, s2)), g), d), s2);
    const __m128d y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(cHP, hp), _mm_mul_pd(cLP, lp)), _mm_mul_pd(cBP, bp));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(work[i]), _mm_castps_si128(_mm_cvtpd_ps(y)));
    // x - lp - r2 * bp equals hp, so each state moves by twice g times its integrator's input.
    s1 = _mm_add_pd(s1, _mm_mul_pd(twoG, _mm_sub_pd(_mm_sub_pd(x, lp), _mm_mul_pd(r2, bp))));
    s2 = _mm_add_pd(s2, _mm_mul_pd(twoG, bp));
  }
  alignas(16) double out[2];
  _mm_store_pd(out, s1);
  s1s = {out[0], out[1]};
  _mm_store_pd(out, s2);
  s2s = {out[0], out[1]};
}

void SpreadwellDsp::processAudio(ProcessContext& context) {
  SpreadwellDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = std::clamp(context.frames, 0, 64);
  float* left = context.main.left;
  float* right = context.main.right;
  const float* inRight = right != nullptr ? right : left;
  // The input is kept now because the same buffers receive the output later. A mono voice feeds
  // its one channel to both lanes.
  std::memcpy(in_[0].data(), left, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(in_[1].data(), inRight, sizeof(float) * static_cast<std::size_t>(n));

  // The stage arrays hold 32: the count is kept within them whatever the record holds.
  const std::int32_t stages = std::clamp(m->ownInt(Amount), 0, kMaxStages);
  if (previous_ == -1) previous_ = stages;
  const std::int32_t from = previous_;
  // With no stages before or now, the buffers are left untouched, which keeps the signal
  // bit-exact.
  if (from != 0 || stages != 0) {
    float work[64][2];
    for (std::int32_t i = 0; i < n; ++i) {
      work[i][0] = left[i];
      work[i][1] = inRight[i];
    }
    BiquadSection section;
    designBiquad(section, BiquadType::AllPass, rate_, m->ownFloat(Frequency), m->ownFloat(Pinch), 0.0);
    SvfCoefficients c;
    stageCoefficients(c, section);
    // Going from 16 stages to 4 gives lo = 4 and hi = 16: stages 0 to 3 run, their result is
    // copied, and stages 4 to 15 continue from it. Both chains are thus heard while each stage's
    // state advances just once.
    const std::int32_t lo = std::min(from, stages), hi = std::max(from, stages);
    for (std::int32_t j = 0; j < lo; ++j) runStage(j, c, work, n);
    if (lo < hi) {
      float shorter[64][2];
      std::memcpy(shorter, work, sizeof(float) * 2 * static_cast<std::size_t>(n));
      for (std::int32_t j = lo; j < hi; ++j) runStage(j, c, work, n);
      // From the chain of `from` stages towards the chain of `stages` stages within this block.
      const bool growing = from < stages;
      // h is the weight of the longer chain. Over 64 frames it rises from 0 to 63/64 or falls from
      // 1 to 1/64, and the next block uses the new count alone.
      float h = growing ? 0.0f : 1.0f;
      const float step = (growing ? 1.0f : -1.0f) / static_cast<float>(n);
      for (std::int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k) work[i][k] = shorter[i][k] + h * (work[i][k] - shorter[i][k]);
        h += step;
      }
      // Stages that left the chain start from rest when they return.
      for (std::int32_t j = stages; j < from; ++j) {
        s1_[static_cast<std::size_t>(j)] = {};
        s2_[static_cast<std::size_t>(j)] = {};
      }
    }
    previous_ = stages;
    for (std::int32_t i = 0; i < n; ++i) {
      left[i] = work[i][0];
      if (right != nullptr) right[i] = work[i][1];
    }
  }
  std::memcpy(out_[0].data(), left, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(out_[1].data(), right != nullptr ? right : left, sizeof(float) * static_cast<std::size_t>(n));
  // Set only once both copies are filled; a voice that returned early for want of a model is left
  // out of the sums.
  displayed_ = true;
}

void SpreadwellMasterDsp::beginBlock(ProcessContext& context) {
  KnotletMasterDsp::beginBlock(context);
  for (std::int32_t i = 0; i < count(); ++i) voice(i)->clearDisplayed();
}

void SpreadwellMasterDsp::endBlock(ProcessContext& context) {
  const std::int32_t n = std::clamp(context.frames, 0, 64);
  const auto un = static_cast<std::size_t>(n);
  for (auto* sum : {&inputLeft_, &inputRight_, &outputLeft_, &outputRight_, &outputMid_})
    std::fill_n(sum->begin(), un, 0.0f);
  for (std::int32_t v = 0; v < count(); ++v) {
    const SpreadwellDsp& d = *voice(v);
    if (!d.displayed()) continue;
    for (std::size_t i = 0; i < un; ++i) {
      inputLeft_[i] += d.inputLeft()[i];
      inputRight_[i] += d.inputRight()[i];
      outputLeft_[i] += d.outputLeft()[i];
      outputRight_[i] += d.outputRight()[i];
      // Here the channels are averaged, while the display blocks get their plain sum: 0.5 and 0.25
      // give 0.375 in the stream and 0.75 in the block.
      outputMid_[i] += (d.outputLeft()[i] + d.outputRight()[i]) * 0.5f;
    }
  }
  for (std::size_t i = 0; i < un; ++i) {
    // Channels are summed over the voices before being added together; another order could round
    // differently in float.
    inputSum_[i] = inputLeft_[i] + inputRight_[i];
    outputSum_[i] = outputLeft_[i] + outputRight_[i];
  }
  if (n > 0)
    if (SpreadwellDspModel* m = typedModel()) {
      // A full block waits for the editor to take it; what arrives meanwhile is dropped.
      if (m->display.inputBlock) m->display.inputBlock->fill(inputSum_.data(), n);
      if (m->display.outputBlock) m->display.outputBlock->fill(outputSum_.data(), n);
      if (m->display.output) m->display.output->push(outputMid_.data(), n);
    }
  KnotletMasterDsp::endBlock(context);
}

}  // namespace corvessa::spreadwell
