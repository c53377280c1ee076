// The Reverser's processing: a 20 s ring and two heads running backwards through it. Head A plays
// the section that has just ended, newest sample first; head B carries on through the section
// before it and is faded out over the first part of each section.
#include "Reverser.h"

#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/effects/SyncSteps.h>

#include <algorithm>
#include <cmath>

namespace corvessa::reverser {

namespace {

std::int32_t roundHalfAway(double v) { return static_cast<std::int32_t>(std::lround(v)); }

}  // namespace

std::int32_t headDistance(std::int32_t count, const DelayBuffer& ring) {
  const std::int64_t d = 2 * static_cast<std::int64_t>(count) + 1;
  if (d <= ring.fill) return static_cast<std::int32_t>(d);
  return ring.fill == ring.length ? 1 : ring.fill;
}

double sectionLength(std::int32_t mode, float seconds, std::int32_t steps, std::int32_t denominator, double tempo,
                     float sampleRate) {
  double g = static_cast<double>(seconds) * static_cast<double>(sampleRate);
  if (mode == static_cast<std::int32_t>(ReverserConstants::SyncMode::Sync)) {
    const auto q = static_cast<float>(static_cast<double>(steps) * effects::syncStepBeats(denominator) / tempo);
    g = static_cast<double>(sampleRate * q);
  }
  // Sync sections at slow tempos would outgrow what the ring holds for the heads (four sections
  // back): held to the longest time-mode section. A broken tempo (0, NaN) lands here as well.
  const double longest = kMaxSectionSeconds * static_cast<double>(sampleRate);
  if (!(g <= longest)) g = longest;
  return std::max(g, 1.0);
}

void ReverserDsp::Smoother::next(float p, std::int32_t n) {
  counter = 0.0f;
  if (restart) {
    start = target = current = p;
    step = 0.0f;
    restart = false;
    return;
  }
  const double d = static_cast<double>(p) - static_cast<double>(target);
  if (d > -1e-15 && d < 1e-15) {
    start = target = current = p;
    step = 0.0f;
  } else {
    start = current = target;
    target = p;
    step = 1.0f / static_cast<float>(n);
  }
}

void ReverserDsp::setSampleRate(float rate) {
  rate_ = rate;
  ring_.setSampleRate(rate);
  reset();
}

double ReverserDsp::modelSection(double tempo) const {
  const ReverserDspModel* m = model();
  return sectionLength(m->ownInt(SyncModeParameter), m->ownFloat(DelayTime), m->ownInt(DelaySteps),
                       m->ownInt(Denominator), tempo, rate_);
}

std::int32_t ReverserDsp::tailSamples(double beatsPerSecond) {
  if (model() == nullptr) return 64;
  return 2 * static_cast<std::int32_t>(std::ceil(modelSection(beatsPerSecond))) + 64;
}

void ReverserDsp::resetState() {
  // Same length: only the head of the ring and its guard samples are zeroed, and the fill count
  // keeps the heads away from the rest.
  ring_.setSampleRate(rate_);
  mix_.restart = crossfade_.restart = true;
  current_ = previous_ = -1;
  progress_ = 1.0;
}

void ReverserDsp::onWake() { mix_.restart = crossfade_.restart = true; }

void ReverserDsp::processSilent(ProcessContext& context) {
  for (std::int32_t i = 0; i < context.frames; ++i) ring_.write(0.0f, 0.0f);
}

void ReverserDsp::processAudio(ProcessContext& context) {
  ReverserDspModel* m = model();
  if (m == nullptr || ring_.length == 0) return;
  const std::int32_t n = context.frames;
  const double tempo = context.beatsPerSecond;
  const double g = modelSection(tempo);
  const bool sync = m->ownInt(SyncModeParameter) == static_cast<std::int32_t>(ReverserConstants::SyncMode::Sync);
  // Steering to the host's grid needs a song position; without one the sections run free.
  const bool grid = sync && context.beats >= 0.0 && tempo > 0.0 && std::isfinite(context.beats);

  double f = 1.0 / g;
  double boundary = g;
  if (grid) {
    const double x = context.beats * static_cast<double>(rate_) / (tempo * g) - 1.0 / 1048576.0;
    const double phi = x - std::floor(x);
    const double c1 = g * (1.0 - phi);
    const double c2 = g * (2.0 - phi);
    const double r = (1.0 - progress_) * g;
    boundary = std::fabs(c1 - r) < std::fabs(c2 - r) ? c1 : c2;
    f = boundary > 0.0 ? (1.0 - progress_) / boundary : 1.0;
  }
  if (current_ < 0 || previous_ < 0) {
    if (grid) {
      current_ = roundHalfAway(g - boundary);
      previous_ = roundHalfAway(2.0 * g - boundary);
      progress_ = static_cast<double>(current_) / g;
    } else {
      current_ = 0;
      previous_ = roundHalfAway(g);
      progress_ = 0.0;
    }
  }
  mix_.next(m->ownFloat(Mix), n);
  crossfade_.next(m->ownFloat(Crossfade), n);

  // Steering never makes a section longer than two section lengths; a song position that stops
  // moving against the grid (a stalled transport, a vanishing tempo) could otherwise hold one
  // open for ever while the heads drift past what the ring holds.
  const auto longest = static_cast<std::int32_t>(std::ceil(2.0 * g));
  float* left = context.main.left;
  float* right = context.main.right;
  for (std::int32_t i = 0; i < n; ++i) {
    const float mix = mix_.advance();
    const float fade = crossfade_.advance();
    if (progress_ >= 1.0 || current_ > longest) {
      progress_ = 0.0;
      previous_ = current_;
      current_ = 0;
      f = 1.0 / g;
    }
    const float inL = left[i], inR = right[i];
    ring_.write(inL, inR);

    const float x = fade <= 0.0f ? 1.0f : std::clamp(static_cast<float>(progress_ / fade), 0.0f, 1.0f);
    const float s = std::sin(x * 1.5707964f);
    const float c = std::cos(x * 1.5707964f);
    // Each head moves back one sample per sample.
    const std::int32_t a = headDistance(current_, ring_), b = headDistance(previous_, ring_);
    const float wetL = s * ring_.readLeft(a) + c * ring_.readLeft(b);
    const float wetR = s * ring_.readRight(a) + c * ring_.readRight(b);
    left[i] = inL + mix * (wetL - inL);
    right[i] = inR + mix * (wetR - inR);
    ++current_;
    ++previous_;
    progress_ += f;
  }
}

}  // namespace corvessa::reverser
