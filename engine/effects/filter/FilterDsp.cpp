/*
 * Runs each voice's stereo block through a cascade of state-variable sections and sums the voices'
 * output for the editor's display. processAudio reads the parameters once per block, has the
 * current cascade designed for them, runs it and writes the result back over the input. A change
 * of type or order instead starts a fade to the second cascade, while the old one goes on with its
 * last design. Cutoff, Q and gain changes need no fade, because the cascade moves its coefficients
 * linearly across the block. The master clears the display sum in beginBlock, the voices add to
 * it, and endBlock pushes it to the stream, so the calls must keep that order.
 */
#include "Filter.h"

#include <corvessa/dsp/ProcessContext.h>

#include <cstring>

namespace corvessa::filter {

namespace {

// Types outside 1 to 6 count as low pass, so -1 and 7 both become 0 and compare equal to it in the
// cache and in the fade test.
std::int32_t normalisedType(std::int32_t type) { return type >= 1 && type <= 6 ? type : 0; }

// Compares bit patterns, not values: a NaN matches itself and does not force a new design each
// block, while 0.0 and -0.0 count as different.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void SvfCascade::reset() {
  inUse_ = 0;
  s1_.fill({});
  s2_.fill({});
  // Makes the next process call take its coefficients at once; otherwise a reused cascade would
  // glide in from those of its former filter.
  jump_.fill(true);
  cacheType_ = 0;
  cacheRate_ = cacheCutoff_ = cacheQ_ = cacheGain_ = 0.0f;
  cacheOrder_ = 0;
  designedCount_ = 0;
  undesigned_ = true;
}

// A cascade that has not been designed since its reset has no sound to fade from, so it answers
// no. Otherwise a new type or order, or a cascade left without sections, asks for a fade.
bool SvfCascade::needsCrossfade(std::int32_t type, std::int32_t order) const {
  if (undesigned_) return false;
  return inUse_ == 0 || order != cacheOrder_ || normalisedType(type) != cacheType_;
}

// Only fills designed_ and the cache; the filter memories stay as they are, and process moves to
// the new coefficients. Unchanged input returns early. A design that gave no sections is not taken
// from the cache but tried again.
void SvfCascade::design(std::int32_t type, std::int32_t order, float cutoff, float q, float gain, float sampleRate) {
  undesigned_ = false;
  const std::int32_t t = normalisedType(type);
  if (designedCount_ > 0 && t == cacheType_ && order == cacheOrder_ && sameBits(sampleRate, cacheRate_) &&
      sameBits(cutoff, cacheCutoff_) && sameBits(q, cacheQ_) && sameBits(gain, cacheGain_)) {
    inUse_ = designedCount_;
    return;
  }
  const auto bt = static_cast<BiquadType>(t);
  double f = cutoff;
  const double fs = sampleRate;
  if (order <= 2) {
    designBiquad(designed_[0], bt, fs, f, q, gain);
    designedCount_ = 1;
  } else {
    const bool band = t == FilterConstants::Notch || t == FilterConstants::Peak;
    // The band designs pre-warp with tan(pi f / fs) themselves; at or above half the rate that
    // gives an unstable cascade, so there they get the limit the single-section design uses.
    // Below half the rate they take the cutoff as it is.
    if (band && f >= 0.5 * fs) f = 0.49 * fs;
    // Room for order / 2 + 1 sections; the cascade never asks for more than six.
    std::array<BiquadSection, kMaxSections + 1> out{};
    // A notch or peak is asked for with half the order: at slope 3 the order is 6, and it passes 3
    // where a low pass passes 6.
    const int n = designFilterSections(bt, band ? order / 2 : order, out, fs, f, q, gain);
    // A negative result counts as no sections, in which case process leaves the audio unchanged.
    designedCount_ = n < 0 ? 0 : (n > kMaxSections ? kMaxSections : n);
    for (int i = 0; i < designedCount_; ++i) designed_[static_cast<std::size_t>(i)] = out[static_cast<std::size_t>(i)];
  }
  cacheType_ = t;
  cacheRate_ = sampleRate;
  cacheCutoff_ = cutoff;
  cacheQ_ = q;
  cacheGain_ = gain;
  cacheOrder_ = order;
  inUse_ = designedCount_;
}

// Runs the sections in series and in place, each over the whole block before the next one starts.
void SvfCascade::process(float (*frames)[4], std::int32_t n) {
  if (n <= 0) return;
  for (int i = 0; i < inUse_; ++i) {
    const auto si = static_cast<std::size_t>(i);
    SvfCoefficients target;
    stageCoefficients(target, designed_[si]);
    SvfCoefficients& c = current_[si];
    SvfCoefficients step{};
    if (jump_[si]) {
      c = target;
      jump_[si] = false;
    } else {
      // The first frame uses the old coefficients, and the targets are reached just after the
      // last. If g goes from 0.1 to 0.2 over 64 frames, it grows by 0.0015625 per frame.
      const double dn = n;
      step = {(target.g - c.g) / dn, (target.r - c.r) / dn, (target.m0 - c.m0) / dn, (target.m1 - c.m1) / dn,
              (target.m2 - c.m2) / dn};
    }
    double g = c.g, r = c.r, mHP = c.m0, mBP = c.m1, mLP = c.m2;
    double s1l = s1_[si].l, s1r = s1_[si].r, s2l = s2_[si].l, s2r = s2_[si].r;
    for (std::int32_t k = 0; k < n; ++k) {
      const double twoRg = 2.0 * r + g;
      const double w = 1.0 / (1.0 + g * twoRg);
      // The three outputs are computed from the memories as they stood before this frame, so s1
      // and s2 may change only after them. The term x - yLP - 2 r yBP is the high-pass output
      // again.
      auto run = [&](double x, double& s1, double& s2) {
        const double yLP = (g * x + s1 - g * s2) * g * w + s2;
        const double yHP = x - (twoRg * (g * x + s1) + s2) * w;
        const double yBP = g * yHP + s1;
        s1 = 2.0 * g * (x - yLP - 2.0 * r * yBP) + s1;
        s2 = 2.0 * g * yBP + s2;
        return static_cast<float>(mHP * yHP + mBP * yBP + mLP * yLP);
      };
      frames[k][0] = run(frames[k][0], s1l, s2l);
      frames[k][1] = run(frames[k][1], s1r, s2r);
      frames[k][2] = 0.0f;
      frames[k][3] = 0.0f;
      g += step.g;
      r += step.r;
      mHP += step.m0;
      mBP += step.m1;
      mLP += step.m2;
    }
    s1_[si] = {s1l, s1r};
    s2_[si] = {s2l, s2r};
    // After the block the coefficients are the targets (not the summed steps).
    c = target;
  }
}

void FilterDsp::resetState() {
  crossfading_ = false;
  elapsed_ = 0.0f;
  current_ = 0;
  cascades_[0].reset();
  cascades_[1].reset();
}

// The work buffers hold 64 frames, so a block must not be longer. Without a model the audio passes
// unchanged and nothing reaches the display.
void FilterDsp::processAudio(ProcessContext& context) {
  FilterDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames;
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t k = 0; k < n; ++k) {
    work_[k][0] = left[k];
    work_[k][1] = right[k];
    work_[k][2] = work_[k][3] = 0.0f;
  }
  const std::int32_t type = m->ownInt(Type);
  // Slopes 1 to 6 give orders 2 to 12, which is at most six second-order sections.
  const std::int32_t order = 2 * m->ownInt(Slope);
  const float cutoff = m->ownFloat(Cutoff), q = m->ownFloat(Q), gain = m->ownFloat(Gain);
  SvfCascade* now = &cascades_[static_cast<std::size_t>(current_)];
  const bool change = now->needsCrossfade(type, order);
  // A further change during a fade matches neither branch: the incoming cascade keeps its design
  // until the fade ends, and the next block then starts a new fade to the latest setting.
  if (change && !crossfading_) {
    current_ ^= 1;
    now = &cascades_[static_cast<std::size_t>(current_)];
    crossfading_ = true;
    elapsed_ = 0.0f;
    // Everything zero and not armed: the first fade block ramps up from 0.
    crossfadeRamp_ = effects::BlockRamp{};
    crossfadeRamp_.setTarget(0.0f, 1);
    now->design(type, order, cutoff, q, gain, rate_);
  } else if (!change) {
    now->design(type, order, cutoff, q, gain, rate_);
  }
  if (crossfading_) {
    SvfCascade& old = cascades_[static_cast<std::size_t>(current_ ^ 1)];
    elapsed_ += static_cast<float>(n) / rate_;
    // The fade lasts a tenth of a second. At 44100 Hz a block of 64 frames adds 0.0145, so mix
    // passes 1 in the 69th block.
    const float mix = 10.0f * elapsed_;
    // Both cascades work in place and need the same unfiltered input, hence the copy before either
    // runs.
    std::memcpy(fade_, work_, sizeof(float) * 4 * static_cast<std::size_t>(n));
    now->process(fade_, n);
    old.process(work_, n);
    crossfadeRamp_.setTarget(mix < 0.0f ? 0.0f : (mix > 1.0f ? 1.0f : mix), n);
    for (std::int32_t k = 0; k < n; ++k) {
      const float w = crossfadeRamp_.nextBeforeAdvance();
      for (int c = 0; c < 2; ++c) work_[k][c] = work_[k][c] + w * (fade_[k][c] - work_[k][c]);
    }
    // The ramp has been sent to 1 by now, so the old cascade can go. Its reset readies it to be
    // the incoming one next time.
    if (mix > 1.0f) {
      crossfading_ = false;
      old.reset();
    }
  } else {
    now->process(work_, n);
  }
  for (std::int32_t k = 0; k < n; ++k) {
    left[k] = work_[k][0];
    right[k] = work_[k][1];
  }
  // Must follow the copy back, since the master reads the output from the context's channels.
  if (master_ != nullptr) master_->addToDisplay(context);
}

void FilterMasterDsp::beginBlock(ProcessContext& context) {
  KnotletMasterDsp::beginBlock(context);
  const std::int32_t n = context.frames < 64 ? context.frames : 64;
  for (std::int32_t k = 0; k < n; ++k) display_[static_cast<std::size_t>(k)] = 0.0f;
  // The voices are built by the shared controller, which knows no master; they learn theirs here,
  // before the first block they process.
  for (std::int32_t i = 0; i < count(); ++i) voice(i)->attachMaster(this);
}

void FilterMasterDsp::addToDisplay(const ProcessContext& block) {
  const std::int32_t n = block.frames < 64 ? block.frames : 64;
  for (std::int32_t k = 0; k < n; ++k)
    display_[static_cast<std::size_t>(k)] += (block.main.left[k] + block.main.right[k]) * 0.5f;
}

void FilterMasterDsp::endBlock(ProcessContext& context) {
  const std::int32_t n = context.frames < 64 ? context.frames : 64;
  // Without frames, a model or a connected stream nothing is pushed, but the base class still ends
  // its block.
  if (n > 0)
    if (FilterDspModel* m = typedModel())
      if (DisplayStream* s = m->display.get()) s->push(display_.data(), n);
  KnotletMasterDsp::endBlock(context);
}

}  // namespace corvessa::filter
