/*
 * Runs a block by setting ramp targets and phase increments, splitting each frame into an even and
 * an odd sub-sample, and passing both in time order through plainStep or scrollStep, which share
 * ramps, phases and lines. Each step gets its delay times from delays(), reads a line before
 * writing input plus feedback to it, and gives output only on the even sub-sample. Ramps set over
 * 2n steps must advance once per sub-sample, the dry and wet gains once per frame. setSampleRate
 * has to size the lines first, because processAudio returns without touching the buffers while
 * they are empty.
 */
#include "Flanger.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

namespace corvessa::flanger {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kWindowStep = 0.19039957f;  // 2 pi / 33

float fraction(float x) { return x - std::floor(x); }

}  // namespace

// --- delay line ----------------------------------------------------------------------------------

void FlangerDelayLine::setRate(float rate) {
  const int n = static_cast<int>(std::ceil(kMaxTime * rate)) + 3;
  int length = 1;
  while (length <= n) length <<= 1;  // the smallest power of two above n
  if (length != length_) {
    buffer_.assign(static_cast<std::size_t>(length) + 3, 0.0f);
    length_ = length;
    mask_ = length - 1;
  }
  clear();
}

void FlangerDelayLine::clear() {
  // Only the four slots a first read can touch are zeroed, with the repeats of the first three.
  // Older data stays in the ring, and fill_ keeps reads away from it until it has been
  // overwritten, so a clear costs the same at any length.
  write_ = fill_ = 3;
  if (buffer_.empty()) return;
  for (int i = 0; i < 4; ++i) buffer_[static_cast<std::size_t>(i)] = 0.0f;
  for (int i = 0; i < 3; ++i) buffer_[static_cast<std::size_t>(length_ + i)] = 0.0f;
}

float FlangerDelayLine::read(float d) const {
  const int whole = static_cast<int>(d);
  // d = 0 gives p2, the sample before the last one written, since t is 1 there. d = 2.25 gives k =
  // 5 and t = 0.75, three quarters of the way from p1 to p2. d must not be negative.
  const int k = std::min(whole + 3, fill_);
  const int i = (write_ - k) & mask_;
  const float* p = buffer_.data() + i;
  const float t = 1.0f - (d - static_cast<float>(whole));
  const float p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
  return p1 + 0.5f * t * (p2 - p0) + t * t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
         t * t * t * (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3);
}

void FlangerDelayLine::write(float v) {
  write_ = (write_ + 1) & mask_;
  buffer_[static_cast<std::size_t>(write_)] = v;
  if (write_ < 3) buffer_[static_cast<std::size_t>(length_ + write_)] = v;
  fill_ = std::min(fill_ + 1, length_);
}

// --- up-sampler ----------------------------------------------------------------------------------

const std::array<float, 32>& FlangerUpsampler::coefficients() {
  static const std::array<float, 32> c = [] {
    std::array<float, 32> out{};
    // Single precision throughout; the sinc's division is the processor's reciprocal estimate
    // of pi x refined by one Newton step (its last bits are the processor maker's).
    for (int k = 0; k < 32; ++k) {
      // k - 15.5 is never zero, so the reciprocal needs no special case; the nearest taps lie half
      // a frame from the centre.
      const float px = kPi * (static_cast<float>(k) - 15.5f);
      const float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(px)));
      const float r1 = r0 * (2.0f - px * r0);
      const float sinc = std::sin(px) * r1;
      const float window = 0.5f - 0.5f * std::cos(static_cast<float>(k + 1) * kWindowStep);
      out[static_cast<std::size_t>(k)] = sinc * window;
    }
    return out;
  }();
  return c;
}

FlangerUpsampler::FlangerUpsampler() { clear(); }

void FlangerUpsampler::clear() {
  for (auto& h : history_) std::fill(std::begin(h), std::end(h), 0.0f);
  index_ = 0;
}

void FlangerUpsampler::step(float left, float right, float even[2], float odd[2]) {
  const auto& c = coefficients();
  index_ = (index_ + 31) & 31;
  const float in[2] = {left, right};
  for (int ch = 0; ch < 2; ++ch) {
    float* h = history_[ch];
    // Each sample is stored twice, 32 apart, so the 32 newest lie in one run from index_, newest
    // first, and the sum needs no wrap.
    h[index_] = h[index_ + 32] = in[ch];
    const float* from = h + index_;
    float sum = 0.0f;
    for (int k = 0; k < 32; ++k) sum += c[static_cast<std::size_t>(k)] * from[k];
    even[ch] = from[16];
    odd[ch] = sum;
  }
}

// --- voice ---------------------------------------------------------------------------------------

FlangerDsp::FlangerDsp() {
  for (effects::BlockRamp* r : {&feedback_, &dry_, &wet_, &depth_, &delay_, &negatedOffset_}) r->rearm();
  spread_.rearm();
}

void FlangerDsp::setSampleRate(float rate) {
  rate_ = rate;
  for (FlangerDelayLine& line : lines_) line.setRate(2.0f * rate);
  reset();
}

std::int32_t FlangerDsp::tailSamples(double) { return static_cast<std::int32_t>(std::ceil(0.01f * rate_ + 0.01f)); }

void FlangerDsp::clearLines() {
  for (FlangerDelayLine& line : lines_) line.clear();
}

void FlangerDsp::resetState() {
  pair_.clear();
  clearLines();
  for (effects::BlockRamp* r : {&feedback_, &dry_, &wet_, &depth_, &delay_, &negatedOffset_}) r->rearm();
  spread_.rearm();
  upsampler_.clear();
  lastScroll_ = false;
  motionPhase_ = ratePhase_ = 0.0;
}

void FlangerDsp::delays(float t[2]) {
  const float base = delay_.next();
  const float depth = depth_.next();
  const auto& spread = spread_.readAfterAdvance();
  const float phase = static_cast<float>(ratePhase_);
  // Two frames come off the set time. At 48 kHz, 1 ms without depth is 96 sub-samples less 4, so
  // 92; reading before writing puts 2 back, and the wet signal ends up 47 frames behind the dry
  // one.
  const float latency = 2.0f / rate_;
  for (int ch = 0; ch < 2; ++ch)
    t[ch] = base + depth * (0.5f + 0.5f * std::sin(kTwoPi * (phase + spread[static_cast<std::size_t>(ch)]))) - latency;
}

void FlangerDsp::plainStep(const float x[2], bool even, float dry, float wet, float out[2]) {
  const float fb = feedback_.next();
  // The value is not used here, but the ramp has to keep pace with the others for a later switch
  // to "Scroll".
  negatedOffset_.next();
  ratePhase_ += rateIncrement_;
  float t[2];
  delays(t);
  for (int ch = 0; ch < 2; ++ch) {
    // Below 20 kHz the shortest settings would ask for a position before the newest sample.
    const float d = std::max(2.0f * rate_ * t[ch], 0.0f);
    const float w = lines_[ch].read(d);
    lines_[ch].write(x[ch] + fb * w);
    if (even) out[ch] = dry * x[ch] + wet * w;
  }
}

void FlangerDsp::scrollStep(const float x[2], bool even, float dry, float wet, float out[2]) {
  const float fb = feedback_.next();
  const float offset = negatedOffset_.next();
  motionPhase_ += motionIncrement_;
  ratePhase_ += rateIncrement_;
  float t[2];
  delays(t);
  const auto& spread = spread_.current();
  const float psi = static_cast<float>(motionPhase_);
  for (int ch = 0; ch < 2; ++ch) {
    const QuadratureAllPassPair::Output z = pair_.process(ch, static_cast<double>(x[ch]));
    const float p = static_cast<float>(z.quadrature);
    const float q = static_cast<float>(z.inPhase);
    const float d = std::max(2.0f * rate_ * t[ch], 0.0f);
    const float re = lines_[ch].read(d);
    const float im = lines_[ch + 2].read(d);
    // The delayed pair turns by theta and the dry one by -theta, so the angle between them is
    // twice theta. Hence offset and spread are halved here and "Motion" is divided by four times
    // the rate: at 1 Hz psi moves half a turn a second and the angle between the two a full turn.
    const float theta = kTwoPi * (psi + 0.5f * (offset - spread[static_cast<std::size_t>(ch)]));
    const float c = std::cos(theta), s = std::sin(theta);
    const float rx = c * re - s * im;
    const float ry = c * im + s * re;
    lines_[ch].write(q + fb * rx);
    lines_[ch + 2].write(p + fb * ry);
    if (even) out[ch] = dry * (c * q + s * p) + wet * rx;
  }
}

void FlangerDsp::processAudio(ProcessContext& context) {
  FlangerDspModel* model = this->model();
  if (model == nullptr || lines_[0].length() == 0) return;
  const int n = context.frames;
  if (n <= 0) return;
  const int m = 2 * n;
  negatedOffset_.setTarget(-model->ownFloat(Offset), m);
  delay_.setTarget(model->ownFloat(Delay), m);
  depth_.setTarget(model->ownFloat(Depth), m);
  feedback_.setTarget(model->ownFloat(Feedback), m);
  const float s = model->ownFloat(Spread);
  spread_.setTarget({-0.25f * s, 0.25f * s}, m);
  const float mix = model->ownFloat(Mix);
  // "Mix" 0 gives the gains 1 and 0, "Mix" 1 gives 0.7071 for both, so the top of the range is an
  // equal blend and not the wet signal alone.
  dry_.setTarget(std::cos(mix * kQuarterPi), n);
  wet_.setTarget(std::sin(mix * kQuarterPi), n);

  rateIncrement_ = static_cast<double>(model->ownFloat(Rate)) / static_cast<double>(2.0f * rate_);
  const bool scroll = (model->ownInt(Scroll) & 1) != 0;
  if (scroll) {
    motionIncrement_ = static_cast<double>(model->ownFloat(Motion)) / static_cast<double>(-4.0f * rate_);
  } else {
    motionIncrement_ = 0.0;
    motionPhase_ = 0.0;
  }
  // The first two lines hold the bare input in one mode and the pair's in-phase output in the
  // other, and the last two are not written in plain mode, so their content cannot be carried
  // across a switch.
  if (scroll != lastScroll_) clearLines();
  lastScroll_ = scroll;

  float* left = context.main.left;
  float* right = context.main.right;
  for (int j = 0; j < n; ++j) {
    const float dry = dry_.next();
    const float wet = wet_.next();
    float even[2], odd[2], out[2] = {0.0f, 0.0f};
    upsampler_.step(left[j], right[j], even, odd);
    if (scroll) {
      scrollStep(even, true, dry, wet, out);
      scrollStep(odd, false, dry, wet, out);
    } else {
      plainStep(even, true, dry, wet, out);
      plainStep(odd, false, dry, wet, out);
    }
    left[j] = out[0];
    right[j] = out[1];
  }
  // Taking off whole turns keeps the phases small without a jump in the sines. The floor also
  // brings the motion phase, which runs backwards for a positive "Motion", into 0 to 1.
  motionPhase_ -= std::floor(motionPhase_);
  ratePhase_ -= std::floor(ratePhase_);

  const float current = -2.0f / rate_ + delay_.value() +
                        depth_.value() * (0.5f + 0.5f * std::sin(kTwoPi * static_cast<float>(ratePhase_)));
  model->publishOwn(CurrentDelay, current);
  const float phase = scroll ? fraction(2.0f * static_cast<float>(motionPhase_) + 0.5f * negatedOffset_.value()) : 0.0f;
  model->publishOwn(CurrentPhase, phase);
}

}  // namespace corvessa::flanger
