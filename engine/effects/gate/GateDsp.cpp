/*
 * Moves a position between 0 and 1 towards open or closed, shapes it into a gain and applies that
 * to the input as read back from two delay rings. The decision comes from the louder detector
 * channel, undelayed, so the gain can begin to move before the sound that caused it leaves the
 * ring. Position, open flag, hold timer, followers and rings carry over from block to block, and
 * resetState returns them to a closed gate. processAudio and processSilent divide by the rate, so
 * setSampleRate has to come first. processSilent runs no detector: it decays the meters in one
 * step and feeds zeros to the rings.
 */
#include "Gate.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

namespace corvessa::gate {

namespace {

constexpr float kHoldExtra = 0.005f;
constexpr float kPeakHold = 0.5f;
// The longest ring: far beyond any rate a host runs at, and bounded whatever rate arrives.
constexpr std::uint32_t kMaxRingSamples = 1u << 24;

// (1 - c)^n in double precision, rounded to single.
inline float decay(float coefficient, std::int32_t n) {
  return static_cast<float>(std::pow(1.0 - static_cast<double>(coefficient), static_cast<double>(n)));
}

}  // namespace

// --- delay ring ----------------------------------------------------------------------------------

void DelayRing::setRate(float rate) {
  const float samples = std::ceil(maximumDelay_ * rate);
  const std::uint32_t n =
      samples > 0.0f ? static_cast<std::uint32_t>(std::min(samples, static_cast<float>(kMaxRingSamples))) : 0u;
  // A power of two lets mask_ be length - 1. With n = 13, bit_ceil(17) gives 32; with n = 0 the
  // ring still has the four samples that clear() writes.
  const auto length = static_cast<std::int32_t>(std::bit_ceil(n + 4));  // the smallest power of two above n + 3
  if (length != length_) {
    buffer_.assign(static_cast<std::size_t>(length), 0.0f);
    length_ = length;
    mask_ = length - 1;
  }
  clear();
}

void DelayRing::clear() {
  index_ = 3;
  filled_ = 3;
  // Only four samples are zeroed, so the cost of a reset does not grow with the ring.
  std::fill_n(buffer_.begin(), 4, 0.0f);
}

// --- gate ----------------------------------------------------------------------------------------

void GateDsp::setSampleRate(float rate) {
  rate_ = rate;
  left_.setRate(rate);
  right_.setRate(rate);
  level_.setRate(rate);
  peak_.setRate(rate);
}

void GateDsp::resetState() {
  // FLT_MAX counts as expired, and adding a tick to it changes nothing in single precision, so the
  // timer stays expired until a new peak sets it to zero.
  peakHoldTimer_ = FLT_MAX;
  position_ = 0.0f;
  holdTimer_ = FLT_MAX;  // closed with the hold expired
  open_ = false;
  left_.clear();
  right_.clear();
  range_.rearm();
  level_.reset();
  peak_.reset();
  if (GateDspModel* m = model()) {
    m->publishOwn(CurrentGain, 0.0f);
    m->publishOwn(CurrentPeak, 0.0f);
    m->publishOwn(CurrentGate, 0.0f);
  }
}

bool GateDsp::isInputSilent(ProcessContext& context) {
  if (!context.main.silent) return false;
  const GateDspModel* m = model();
  if (m == nullptr) return true;
  const bool flip = m->ownInt(Flip) != 0;
  // Settled where silence leaves it: closed, or open when flipped.
  if (flip ? !(position_ >= 0.9999f) : !(position_ <= 0.0001f)) return false;
  const StereoBlock* side = effects::selectedSideInput(context, m->sidechainIndex());
  return side == nullptr || side->silent;
}

void GateDsp::processAudio(ProcessContext& context) {
  GateDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames;
  const float r = rate_;
  const float attack = m->ownFloat(Attack);
  const float release = m->ownFloat(Release);
  const float rise = attack > 0.0f ? 1.0f / (attack * r) : 1.0f;
  const float fall = release > 0.0f ? 1.0f / (release * r) : 1.0f;
  // Hold 0.025 gives a limit of 0.03 s, about 1440 samples at 48 kHz.
  const float holdLimit = m->ownFloat(Hold) + kHoldExtra;
  const float openAt = m->ownFloat(Threshold);
  // Tolerance is a ratio: threshold 0.1 with tolerance 2 opens at 0.1 and closes below 0.05.
  const float closeAt = openAt / m->ownFloat(Tolerance);
  const bool flip = m->ownInt(Flip) != 0;
  // The ring always holds the look-ahead; a larger latency set by hand reads the oldest sample.
  const auto lookAhead = static_cast<std::uint32_t>(
      std::clamp(m->getDefaults().getParameter(DefaultsDspModel::Latency).value.asInt(), 0, left_.length() - 1));
  range_.setTarget(m->ownFloat(Range), n);
  if (n <= 0) return;

  const StereoBlock* side = effects::selectedSideInput(context, m->sidechainIndex());
  float* left = context.main.left;
  float* right = context.main.right;
  const float* detectLeft = side != nullptr ? side->left : left;
  const float* detectRight = side != nullptr ? side->right : right;
  const float tick = 1.0f / r;

  float shownPeak = m->ownFloat(CurrentPeak);
  float u = position_;
  for (std::int32_t i = 0; i < n; ++i) {
    left_.write(left[i]);
    right_.write(right[i]);
    // The detector may be reading the very buffers this loop overwrites, so sample i is taken
    // here, before the gain is written to it.
    const float h = std::max(std::fabs(detectLeft[i]), std::fabs(detectRight[i]));
    const float g = level_.follow(h);

    float j;
    if (g > shownPeak) {
      peakHoldTimer_ = 0.0f;
      j = g;
    } else {
      j = peakHoldTimer_ < kPeakHold ? shownPeak : g;
    }
    peakHoldTimer_ += tick;
    shownPeak = peak_.follow(j);

    bool up;
    if (h >= (open_ ? closeAt : openAt)) {
      open_ = true;
      holdTimer_ = 0.0f;
      up = true;
    } else if (holdTimer_ < holdLimit) {
      open_ = true;
      up = true;
    } else {
      open_ = false;
      up = false;
    }
    if (flip) up = !up;
    holdTimer_ += tick;

    u = up ? std::min(u + rise, 1.0f) : std::max(u - fall, 0.0f);
    // Flat at both ends: u = 0.25 gives 2.5 x 0.0625 = 0.15625, and u = 0.5 gives 0.5.
    const float s = (3.0f - 2.0f * u) * (u * u);  // the square first: its last bit shows in the gain
    const float depth = range_.nextBeforeAdvance();
    // Depth 0.9 gives gain 0.1 at s = 0 and gain 1 at s = 1.
    const float gain = depth * s + (1.0f - depth);
    left[i] = left_.read(lookAhead) * gain;
    right[i] = gain * right_.read(lookAhead);
    if (i == n - 1) m->publishOwn(CurrentGate, s);
  }
  position_ = u;
  m->publishOwn(CurrentPeak, shownPeak);
  m->publishOwn(CurrentGain, level_.value);
}

void GateDsp::processSilent(ProcessContext& context) {
  GateDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames;
  peakHoldTimer_ += static_cast<float>(n) / rate_;
  if (peakHoldTimer_ > kPeakHold) {
    // One power replaces n per-sample decay steps, so the meter falls at the same speed whatever
    // the block size.
    peak_.value *= decay(peak_.releaseCoefficient, n);
    m->publishOwn(CurrentPeak, peak_.value);
  }
  level_.value *= decay(level_.releaseCoefficient, n);
  m->publishOwn(CurrentGain, level_.value);
  m->publishOwn(CurrentGate, 0.0f);
  for (std::int32_t i = 0; i < n; ++i) {
    // Zeros push the old input out, so waking does not replay it.
    left_.write(0.0f);
    right_.write(0.0f);
  }
}

}  // namespace corvessa::gate
