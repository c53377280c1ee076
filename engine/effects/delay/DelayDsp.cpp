// The Delay's processing: two lines sized for 5 s, a glided delay time read at the nearest sample
// while it holds still and through a windowed sinc while it moves, a tone shelf in the loop, and
// the display records the master publishes 60 times a second.
#include "Delay.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvessa::delay {

namespace {

constexpr float kQuiet = 1.0f / 1048576.0f;  // 2^-20
constexpr float kDuckFloor = 1.0f / 1024.0f;  // 2^-10: the follower's level for a silent input
constexpr float kGlideSeconds = 0.05f;
constexpr std::int32_t kMirror = 15;

std::int32_t roundHalfAway(float v) { return static_cast<std::int32_t>(std::lround(v)); }

float windowedSinc(float x) {
  constexpr float pi = std::numbers::pi_v<float>;
  const float w = 0.5f + 0.5f * std::cos(std::clamp(pi * x / 8.0f, -pi, pi));
  return x == 0.0f ? w : w * std::sin(pi * x) / (pi * x);
}

}  // namespace

void SubBlockRamp::next(float value, std::int32_t n) {
  if (restart) {
    start = target = current = value;
    step = 0.0f;
    restart = false;
    return;
  }
  const double d = static_cast<double>(value) - static_cast<double>(target);
  if (d >= 1e-15 || d <= -1e-15) {
    start = target;
    target = value;
    step = 1.0f / static_cast<float>(n);
  } else {
    start = target = current = value;
    step = 0.0f;
  }
}

void DelayDsp::setSampleRate(float rate) {
  rate_ = rate;
  resizeLines(rate);
  duckCoefficient_ = 0.5f - 0.5f * std::exp2(-1.0f / (0.05f * rate));
  reset();
}

void DelayDsp::resizeLines(float rate) {
  const std::int64_t need = static_cast<std::int64_t>(std::ceil(static_cast<double>(kMaxDelaySeconds) * rate)) + kMirror;
  std::int32_t l = 16;
  while (l <= need) l *= 2;
  if (l != length_) {
    // Zeroed once here, so even entries the fill count keeps from being read hold no garbage.
    for (auto& line : lines_) line.reset(new float[static_cast<std::size_t>(l + kMirror)]());
    length_ = l;
    mask_ = l - 1;
  }
  emptyLines();
}

void DelayDsp::emptyLines() {
  for (auto& line : lines_) {
    float* p = line.get();
    std::fill(p, p + 16, 0.0f);
    std::fill(p + length_, p + length_ + kMirror, 0.0f);
  }
  write_ = kMirror;
  fill_ = kMirror;
}

double DelayDsp::modelTarget(float tempo) const {
  const DelayDspModel* m = model();
  return targetDelayTime(m->ownInt(SyncModeParameter), m->ownFloat(TimeSeconds), m->ownInt(TimeSteps),
                         m->ownInt(Denominator), tempo);
}

std::int32_t DelayDsp::tailSamples(double beatsPerSecond) {
  if (model() == nullptr) return 64;
  return static_cast<std::int32_t>(modelTarget(static_cast<float>(beatsPerSecond)) * rate_ + 64.0);
}

void DelayDsp::resetState() {
  if (length_ > 0) emptyLines();
  glideRestart_ = panRestart_ = true;
  for (SubBlockRamp* r : {&time_, &feedback_, &duckAmount_, &mix_}) r->restart = true;
  duckLevel_ = 0.005f;
  s1_[0] = s1_[1] = s2_[0] = s2_[1] = 0.0;
}

void DelayDsp::onWake() {
  glideRestart_ = panRestart_ = true;
  for (SubBlockRamp* r : {&time_, &feedback_, &duckAmount_, &mix_}) r->restart = true;
  if (length_ > 0) emptyLines();
}

void DelayDsp::processSilent(ProcessContext& context) {
  // Asleep the input is silent, so the follower heads for the level a silent input gives while
  // running; decaying further would keep the echoes ducked for a while after the next wake.
  const double keep = std::pow(1.0 - static_cast<double>(duckCoefficient_), context.frames);
  duckLevel_ = static_cast<float>((duckLevel_ - kDuckFloor) * keep + kDuckFloor);
}

void DelayDsp::readInterpolated(float t, float& left, float& right) const {
  const float p = std::max(0.0f, t * rate_ - 7.0f) + 7.0f;
  const float whole = std::trunc(p);
  const float f = p - whole;
  const std::int32_t startAge = std::min(static_cast<std::int32_t>(whole) + 8, fill_);
  const std::int32_t first = (write_ - startAge) & mask_;
  const float* l = lines_[0].get() + first;
  const float* r = lines_[1].get() + first;
  float sl = 0.0f, sr = 0.0f;
  for (int k = 0; k < 16; ++k) {
    const float h = windowedSinc(f - 8.0f + static_cast<float>(k));
    sl += h * l[k];
    sr += h * r[k];
  }
  left = sl;
  right = sr;
}

void DelayDsp::processAudio(ProcessContext& context) {
  DelayDspModel* m = model();
  if (m == nullptr || length_ == 0) return;
  const std::int32_t n = context.frames;

  const float tempo = static_cast<float>(context.beatsPerSecond);
  m->publishOwn(Bps, tempo);

  // The time glides linearly to a new target in 0.05 s, counted in whole sub-blocks.
  const float target = static_cast<float>(modelTarget(tempo));
  if (std::fabs(target - glideLast_) >= 1.0f / 8388608.0f) {
    glideStart_ = glideCurrent_;
    glideProgress_ = 0.0f;
  }
  glideLast_ = target;
  if (glideRestart_) {
    glideCurrent_ = target;
    glideProgress_ = 1.0f;
    glideRestart_ = false;
  } else if (glideProgress_ < 1.0f) {
    glideProgress_ += static_cast<float>(n) / (kGlideSeconds * rate_);
    glideCurrent_ = glideProgress_ < 1.0f ? glideStart_ + (target - glideStart_) * glideProgress_ : target;
  }

  const float duck = m->ownFloat(Duck);
  time_.next(glideCurrent_, n);
  feedback_.next(m->ownFloat(Feedback), n);
  duckAmount_.next(10.0f * (duck * duck), n);  // ten times the square, formed in that order
  mix_.next(m->ownFloat(Mix), n);
  const bool moving = time_.step != 0.0f;

  const double angle = std::numbers::pi / 2.0 * static_cast<double>(m->own(Pan).normalized);
  const float gains[2] = {static_cast<float>(std::numbers::sqrt2 * std::cos(angle)),
                          static_cast<float>(std::numbers::sqrt2 * std::sin(angle))};
  if (panRestart_) {
    panStart_[0] = panTarget_[0] = gains[0];
    panStart_[1] = panTarget_[1] = gains[1];
    panStep_ = 0.0f;
    panRestart_ = false;
  } else {
    panStart_[0] = panTarget_[0];
    panStart_[1] = panTarget_[1];
    panTarget_[0] = gains[0];
    panTarget_[1] = gains[1];
    panStep_ = 1.0f / static_cast<float>(n);
  }

  // The tone shelf: |Tone| x 48 dB per second of delay on every pass, below or above 800 Hz.
  const double u = static_cast<double>(glideCurrent_) * 48.0 * static_cast<double>(m->ownFloat(Tone));
  const double v = std::pow(10.0, -std::fabs(u) / 20.0);
  const double lowGain = u >= 0.0 ? v : 1.0;
  const double highGain = u >= 0.0 ? 1.0 : v;
  const double bandGain = (2.0 - std::numbers::sqrt2) * v + std::numbers::sqrt2;
  const double fc = std::min(0.4999 * static_cast<double>(rate_), 800.0);
  const double g = std::tan(std::numbers::pi * fc / static_cast<double>(rate_));
  const double a1 = 1.0 / (1.0 + g * (g + 2.0));

  const bool bounce = m->ownInt(Bounce) != 0;
  float* left = context.main.left;
  float* right = context.main.right;
  float peak = 0.0f;
  float* lines[2] = {lines_[0].get(), lines_[1].get()};
  for (std::int32_t i = 0; i < n; ++i) {
    const float t = time_.at(i);
    const float fb = feedback_.at(i);
    const float amount = duckAmount_.at(i);
    const float wet = mix_.at(i);
    // The pan gains always ramp, a steady pair and the last frame too: (1 - k) s + k t need not give
    // t back exactly (k = n x (1/n) is not 1 for some n).
    const float k = static_cast<float>(i + 1) * panStep_;
    const float gl = (1.0f - k) * panStart_[0] + k * panTarget_[0];
    const float gr = (1.0f - k) * panStart_[1] + k * panTarget_[1];
    const float inL = left[i], inR = right[i];

    float dL, dR;
    if (moving) {
      readInterpolated(t, dL, dR);
    } else {
      const std::int32_t age = std::min(roundHalfAway(t * rate_ - 7.0f) + 7, fill_);
      const std::int32_t index = (write_ - age) & mask_;
      dL = lines[0][index];
      dR = lines[1][index];
    }

    const double x[2] = {bounce ? gr * inL + fb * dL : gl * inL + fb * dL,
                         bounce ? gl * inR + fb * dR : gr * inR + fb * dR};
    float y[2];
    for (int c = 0; c < 2; ++c) {
      const double hp = (x[c] - (2.0 + g) * s1_[c] - s2_[c]) * a1;
      const double bp = g * hp + s1_[c];
      const double lp = g * bp + s2_[c];
      s1_[c] = 2.0 * g * (x[c] - lp - 2.0 * bp) + s1_[c];
      s2_[c] = 2.0 * g * bp + s2_[c];
      y[c] = static_cast<float>(highGain * hp + lowGain * lp + bandGain * bp);
    }

    write_ = (write_ + 1) & mask_;
    fill_ = std::min(fill_ + 1, length_);
    const float toLeft = bounce ? y[1] : y[0];
    const float toRight = bounce ? y[0] : y[1];
    lines[0][write_] = toLeft;
    lines[1][write_] = toRight;
    if (write_ < kMirror) {
      lines[0][length_ + write_] = toLeft;
      lines[1][length_ + write_] = toRight;
    }

    // A damped Newton step toward the square root: the level follows the input's RMS.
    const float ms = std::max((inL * inL + inR * inR) * 0.5f, kQuiet);
    duckLevel_ += duckCoefficient_ * (ms / duckLevel_ - duckLevel_);

    const float share = std::clamp(1.0f - duckLevel_ * amount, 0.0f, 1.0f) * wet;
    left[i] = inL + share * (dL - inL);
    right[i] = inR + share * (dR - inR);
    peak = std::max(peak, std::max(std::fabs(dL), std::fabs(dR)));
    if (master_ != nullptr) master_->addDisplayFrame(i, inL, inR, dL, dR);
  }
  time_.current = time_.target;
  feedback_.current = feedback_.target;
  duckAmount_.current = duckAmount_.target;
  mix_.current = mix_.target;
  // Echoes still sounding keep the voice awake.
  if (peak > kQuiet) context.main.silent = false;
}

void DelayMasterDsp::setSampleRate(float rate) {
  rate_ = rate;
  coefficient_ = 1.0f - std::exp2(-1.0f / (0.01f * rate));
}

void DelayMasterDsp::beginBlock(ProcessContext& context) {
  KnotletMasterDsp::beginBlock(context);
  const std::int32_t n = std::clamp(context.frames, 0, 64);
  for (std::int32_t i = 0; i < n; ++i) input_[i][0] = input_[i][1] = delayed_[i][0] = delayed_[i][1] = 0.0f;
}

void DelayMasterDsp::endBlock(ProcessContext& context) {
  const std::int32_t n = std::clamp(context.frames, 0, 64);
  const std::int32_t period = displayFrameSamples(rate_);
  DisplayStream* stream = typedModel() != nullptr ? typedModel()->display.get() : nullptr;
  for (std::int32_t i = 0; i < n; ++i) {
    for (int c = 0; c < 2; ++c) {
      inputState_[c] += coefficient_ * (input_[i][c] * input_[i][c] - inputState_[c]);
      delayedState_[c] += coefficient_ * (delayed_[i][c] * delayed_[i][c] - delayedState_[c]);
    }
    if (counter_ == 0 && stream != nullptr) {
      DisplayRecord record = {{inputState_[0], inputState_[1]}, {delayedState_[0], delayedState_[1]}};
      stream->push(record);
    }
    counter_ = (counter_ + 1) % period;
  }
  KnotletMasterDsp::endBlock(context);
}

}  // namespace corvessa::delay
