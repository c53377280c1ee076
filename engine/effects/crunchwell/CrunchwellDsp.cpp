/*
 * Processes a block of up to 64 frames in place. processAudio feeds the input to the dry lines and
 * the oversampler; from there the stages pass the signal on in buffer_, two samples per frame.
 * normalise leaves its divisors in envelopeValues_, and they are multiplied back after the fuzz
 * stage, so the stages between see a signal freed of its level. Both channels must be through
 * those stages before clip, which derives one gain from the pair. setSampleRate has to come first,
 * as it sizes the delay lines and sets the coefficients and the clipper's window.
 */
#include "Crunchwell.h"

#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/model/Mappers.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvessa::crunchwell {

namespace {

// Floor for the divisors below, and the level under which decaying envelopes are set to zero.
constexpr float kTiny = 1.1920929e-7f;  // 2^-23
// One step above 0.01 s: the width delay's full scale.
constexpr float kWidthSeconds = 0.010000001f;

struct Tables {
  std::array<float, 65> tanh{};
  std::array<float, 65> fold{};
  Tables() {
    for (int i = 0; i < 64; ++i) tanh[static_cast<std::size_t>(i)] = static_cast<float>(std::tanh(3.0 * i / 64.0));
    // tanh(3) is 0.995; ending on 1 instead lets a fully driven sample reach full level.
    tanh[64] = 1.0f;
    // Set by hand, since the formula divides by s, which would be 0 here. 0.31830987 is 1/pi, so
    // towards entry 0 the sine's argument nears pi and the curve starts from 0; entry 1 is about
    // 0.231.
    fold[0] = 0.0f;
    fold[64] = 0.0f;
    for (int i = 1; i < 64; ++i) {
      const double s = std::sqrt(5.0 * i / 64.0);
      fold[static_cast<std::size_t>(i)] = static_cast<float>(0.77 * std::sin(1.0 / ((i / 32.0) * s + 0.31830987)) / s);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}
// Builds the tables at load, so the audio loops read through a plain reference. foldTable and
// tanhTable go through tables() and therefore also work from an initialiser that runs earlier.
const Tables& kTablesAtLoad = tables();

// Rounds half up within 0 to 63. The negated test also sends NaN to 0, and both tests precede the
// cast, which is undefined for values an int cannot hold.
std::int32_t roundedLength(float x) {
  const float k = x + 0.5f;
  if (!(k >= 0.0f)) return 0;
  if (k >= 63.0f) return 63;
  return static_cast<std::int32_t>(k);
}

}  // namespace

const std::array<float, 65>& foldTable() { return tables().fold; }
const std::array<float, 65>& tanhTable() { return tables().tanh; }

// Symmetric in p and s. From 0.2 to 0.6 the lower is 0.2 and the step 0.4: the first term is 0.1 /
// 0.4 = 0.25, the second clamps to 0, so the weight is 0.25. A zero step is answered first because
// it would be the divisor.
float fuzzWeight(float p, float s) {
  const float lo = std::min(p, s);
  const float d = std::fabs(s - p);
  if (d == 0.0f) return lo >= 0.1f && lo <= 0.5f ? 1.0f : 0.0f;
  return std::clamp((lo - 0.1f) / d, 0.0f, 1.0f) - std::clamp((lo - 0.5f) / d, 0.0f, 1.0f);
}

// Sample i of a stage's block, read before the ramp advances: the ramp's own step form.
float stageRampValue(float start, float target, float step, std::int32_t i) {
  return start + (target - start) * step * static_cast<float>(i);
}

std::int32_t clipperLength(float rate) { return std::max(1, roundedLength(0.004f * 2.0f * rate)); }

// At 44100 Hz the look-ahead is capped at 63, which delays by 62 oversampled samples or 31 frames;
// with the resampler's 7 that makes 38.
std::int32_t CrunchwellDsp::latencyFor(float rate) { return (roundedLength(0.008f * rate) >> 1) + 7; }

// --- DelayLine -------------------------------------------------------------------------------------

void DelayLine::setSize(std::int32_t samples) {
  // For 441 samples the need is 444 and the ring becomes 512. A power of two is required because
  // positions wrap with a mask.
  const double need = static_cast<double>(samples) + 3.0;
  std::int32_t length = 4;
  while (length < need && length < (1 << 24)) length <<= 1;
  if (length != mask_ + 1) {
    buffer_.assign(static_cast<std::size_t>(length) + 3, 0.0f);
    mask_ = length - 1;
  }
  reset();
}

void DelayLine::reset() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  // index_ and valid_ start equal and advance together, so until the ring has filled, a read
  // clamped to valid_ lands on slot 0, which still holds silence.
  index_ = 3;
  valid_ = 3;
}

// --- SmoothedBiquad ---------------------------------------------------------------------------------

std::array<double, 5> SmoothedBiquad::design(double w, double g) {
  const double q = 16.0 * 0.1 * 0.1 + 0.5;
  const double alpha = std::sin(w) / (2.0 * q);
  // Before the division by g the section has gain g * g at w and 1 far from it; afterwards g and
  // 1/g. With g = 1 numerator and denominator match and the signal passes unchanged.
  const double a0 = 1.0 + alpha / g;
  const double cw = std::cos(w);
  return {(1.0 + alpha * g) / (g * a0), -2.0 * cw / (g * a0), (1.0 - alpha * g) / (g * a0), -2.0 * cw / a0,
          (1.0 - alpha / g) / a0};
}

void SmoothedBiquad::reset() {
  x1_ = x2_ = y1_ = y2_ = 0.0;
  // Makes the next block jump to its frequency instead of gliding from the old one.
  first_ = true;
}

double SmoothedBiquad::centreFrequency(float position) {
  static const PowMapper<float> kColor(50.0f, 2000.0f, 2.0f);
  return static_cast<double>(kColor.fromNormalized(position));
}

void SmoothedBiquad::process(float* x, std::int32_t m, float p) {
  const double f = centreFrequency(p);
  // The gain grows from 1 at position 0, where the bell is neutral, to 2 at position 0.1 and stays
  // there.
  const double g = 1.0 + std::min(10.0 * p, 1.0);
  const double target = std::min(std::max(f, 0.0) / rate_, 0.499) * 2.0 * std::numbers::pi;
  std::array<double, 5> step{};
  if (first_) {
    w_ = target;
    c_ = design(w_, g);
    first_ = false;
  } else {
    // Scaled by m so the glide does not depend on the block size. At 88200 Hz a block of 128 may
    // move w_ by 0.046, so going from 50 to 2000 Hz, a distance of 0.139, takes four blocks.
    const double most = 31.41592653589793 * m / rate_;
    w_ += std::clamp(target - w_, -most, most);
    const auto next = design(w_, g);
    // Measured from the present coefficients, not from the last block's goal, so rounding in the
    // per-sample additions does not build up.
    for (int k = 0; k < 5; ++k) step[static_cast<std::size_t>(k)] = (next[static_cast<std::size_t>(k)] - c_[static_cast<std::size_t>(k)]) / m;
  }
  for (std::int32_t i = 0; i < m; ++i) {
    const double in = x[i];
    const double y = c_[0] * in + c_[1] * x1_ + c_[2] * x2_ - c_[3] * y1_ - c_[4] * y2_;
    x2_ = x1_;
    x1_ = in;
    y2_ = y1_;
    y1_ = y;
    x[i] = static_cast<float>(y);
    for (int k = 0; k < 5; ++k) c_[static_cast<std::size_t>(k)] += step[static_cast<std::size_t>(k)];
  }
}

// --- CrunchwellDsp ------------------------------------------------------------------------------------

void CrunchwellDsp::setSampleRate(float rate) {
  if (std::fabs(rate_ - rate) < 0.001f) return;
  rate_ = rate;
  // 10 ms; the dry lines also hold the latency plus one block, which 10 ms does not at low rates.
  const auto tenMs = static_cast<std::int32_t>(std::ceil(0.01 * static_cast<double>(rate)));
  for (int c = 0; c < 2; ++c) {
    width_[c].setSize(tenMs);
    // At 8000 Hz, for example, 10 ms is 80 samples, while latency and block need 38 + 64 = 102.
    dry_[c].setSize(std::max(tenMs, latencyFor(rate) + kMaxFrames));
    bell_[c].setRate(2.0f * rate);
  }
  // The envelope steps twice per frame, so this is a time constant of 10 ms.
  envelopeCoefficient_ = std::exp(-50.0f / rate);
  // Below 62.5 Hz the rounded look-ahead would be empty; one sample keeps the clipper defined.
  clipN_ = clipperLength(rate);
  for (std::int32_t j = 0; j < 64; ++j) {
    if (j < clipN_) {
      // The weight falls smoothly with j, from 1 for the sample about to leave. For a length of 4
      // it runs 1, 0.844, 0.5, 0.156.
      const float t = static_cast<float>(clipN_ - j) / static_cast<float>(clipN_);
      // The square first, then the product: the window's last bits follow that order.
      clipWindow_[static_cast<std::size_t>(j)] = (3.0f - 2.0f * t) * (t * t);
    } else {
      clipWindow_[static_cast<std::size_t>(j)] = 0.0f;
    }
  }
  // Halves the excess every 10 ms.
  clipRelease_ = std::exp2(-1.0f / (0.01f * 2.0f * rate));
  reset();
}

// The width delay holds back up to 10 ms; the further 64 samples exceed the largest latency, 38.
std::int32_t CrunchwellDsp::tailSamples(double) { return static_cast<std::int32_t>(0.01f * rate_) + 64; }

void CrunchwellDsp::resetState() {
  for (int c = 0; c < 2; ++c) {
    oversampler_[c].reset();
    dry_[c].reset();
    width_[c].reset();
    envelope_[c] = 0.0f;
    bell_[c].reset();
    foldRamp_[c].rearm();
    halfRamp_[c].rearm();
    fuzzRamp_[c].rearm();
    fuzzPrevious_[c] = 0.0f;
    widthRamp_[c].rearm();
  }
  envelopeCoefficient_ = std::exp(-100.0f / (2.0f * rate_));
  clipE_ = 0.0f;
  clipC_ = 0;
  clipPeak_ = 0.0f;
  clipLeft_.fill(0.0f);
  clipRight_.fill(0.0f);
  clipExcess_.fill(0.0f);
  mixRamp_.rearm();
}

void CrunchwellDsp::publishMeters(VuDspModel& meter, float followerLeft, float followerRight, float fall) {
  CrunchwellDspModel* m = model();
  const DspParameter& left = meter.records[MeterLeft];
  const DspParameter& right = meter.records[MeterRight];
  // A level rises at once to the follower but falls by no more than the factor fall per block,
  // about 3.8 for 64 frames at 44100 Hz.
  m->publishValue(left.index, ParameterRawData::fromFloat(std::max(left.value.asFloat() / fall, followerLeft)));
  m->publishValue(right.index, ParameterRawData::fromFloat(std::max(right.value.asFloat() / fall, followerRight)));
}

void CrunchwellDsp::normalise(int channel, std::int32_t m) {
  float e = envelope_[channel];
  const float k = envelopeCoefficient_;
  float* x = buffer_[channel].data();
  float* stored = envelopeValues_[channel].data();
  for (std::int32_t i = 0; i < m; ++i) {
    const float u = std::fabs(x[i]);
    if (u > e) {
      e = u;
    } else {
      e = (e - u) * k + u;
      if (e < kTiny) e = 0.0f;
    }
    // Silence divides by the floor and stays 0. The floored value is the one stored, so
    // multiplying back undoes exactly this division.
    const float d = std::max(e, kTiny);
    x[i] /= d;
    stored[i] = d;
  }
  envelope_[channel] = e;
}

// Gain runs from 0.1 at drive 0 to 5.1 at drive 1, and dividing by o makes up for gains below 1: a
// sample of 1 at drive 0 reads 0.0985 and leaves as 0.985. The sign is put back at the end, which
// keeps the curve odd.
void CrunchwellDsp::fold(int channel, std::int32_t m) {
  const auto& F = kTablesAtLoad.fold;
  const effects::BlockRamp& r = foldRamp_[channel];
  const float g0 = 5.0f * r.start()[0] + 0.1f, g1 = 5.0f * r.target()[0] + 0.1f;
  const float o0 = std::min(1.0f, g0), o1 = std::min(1.0f, g1);
  float* x = buffer_[channel].data();
  for (std::int32_t i = 0; i < m; ++i) {
    const float g = stageRampValue(g0, g1, r.step(), i);
    const float o = stageRampValue(o0, o1, r.step(), i);
    const float s = x[i];
    // 64/15 table steps per unit. The cap at 63 keeps q + 1 inside the table.
    const float u = std::min(std::fabs(g * s) * 4.2666667f, 63.0f);
    const auto q = static_cast<std::size_t>(u);
    const float f = u - static_cast<float>(q);
    const float v = (F[q] + (F[q + 1] - F[q]) * f) / o;
    x[i] = s < 0.0f ? -v : (s > 0.0f ? v : 0.0f);
  }
}

// Shapes positive samples and leaves the rest alone, which makes the wave asymmetric. The table
// spans 0 to 3 at 64/3 steps per unit: a sample of 1 gives 0.996 at drive 0 and hits the end value
// 1 at drive 1.
void CrunchwellDsp::halfWave(int channel, std::int32_t m) {
  const auto& T = kTablesAtLoad.tanh;
  const effects::BlockRamp& r = halfRamp_[channel];
  const float g0 = 5.0f * r.start()[0] + 0.1f, g1 = 5.0f * r.target()[0] + 0.1f;
  const float o0 = std::min(1.0f, g0), o1 = std::min(1.0f, g1);
  float* x = buffer_[channel].data();
  for (std::int32_t i = 0; i < m; ++i) {
    const float s = x[i];
    if (!(s > 0.0f)) continue;
    const float g = stageRampValue(g0, g1, r.step(), i);
    const float o = stageRampValue(o0, o1, r.step(), i);
    const float u = std::min(g * s * 21.333334f, 64.0f);
    const auto q = static_cast<std::size_t>(u);
    const float f = u - static_cast<float>(q);
    x[i] = (q >= 64 ? T[64] : T[q] + (T[q + 1] - T[q]) * f) / o;
  }
}

void CrunchwellDsp::fuzzStage(int channel, std::int32_t m) {
  effects::BlockRamp& r = fuzzRamp_[channel];
  float p = fuzzPrevious_[channel];
  float* x = buffer_[channel].data();
  for (std::int32_t i = 0; i < m; ++i) {
    const float z = r.nextBeforeAdvance();
    const float s = x[i];
    x[i] = s - z * fuzzWeight(p, s);
    // The next weight compares unprocessed samples, so s is kept rather than the gated result,
    // across blocks too.
    p = s;
  }
  fuzzPrevious_[channel] = p;
}

// A sample leaves n - 1 steps after it came in, and by then its excess E over 0.999 has full
// window weight, so clipE_ is at least E. The output is thus at most (0.999 + E) / (1 + E), below
// 1: a lone 1.998 leaves as 1.998 / 1.999. Sharing the gain keeps the balance between the
// channels.
void CrunchwellDsp::clip(std::int32_t m) {
  const std::int32_t n = clipN_;
  float* l = buffer_[0].data();
  float* rr = buffer_[1].data();
  for (std::int32_t i = 0; i < m; ++i) {
    const auto c = static_cast<std::size_t>(clipC_);
    clipLeft_[c] = l[i];
    clipRight_[c] = rr[i];
    clipExcess_[c] = std::max(std::fabs(l[i]) - 0.999f, std::fabs(rr[i]) - 0.999f);
    float peak = 0.0f;
    for (std::int32_t j = 0; j < n; ++j)
      peak = std::max(peak, clipExcess_[static_cast<std::size_t>((clipC_ - n + 1 + j) & 63)] * clipWindow_[static_cast<std::size_t>(j)]);
    clipE_ = std::max(clipE_, peak);
    const float gain = 1.0f / (clipE_ + 1.0f);
    const auto out = static_cast<std::size_t>((clipC_ - n + 1) & 63);
    l[i] = clipLeft_[out] * gain;
    rr[i] = clipRight_[out] * gain;
    clipPeak_ = std::max(clipPeak_, std::max(std::fabs(l[i]), std::fabs(rr[i])));
    clipE_ *= clipRelease_;
    if (clipE_ < kTiny) clipE_ = 0.0f;
    clipC_ = (clipC_ + 1) & 63;
  }
}

void CrunchwellDsp::processAudio(ProcessContext& context) {
  CrunchwellDspModel* model = this->model();
  if (model == nullptr) return;
  const std::int32_t count = std::min(context.frames, kMaxFrames);
  const std::int32_t m = 2 * count;
  float* io[2] = {context.main.left, context.main.right};

  const float fall = std::pow(10.0f, 400.0f * static_cast<float>(count) / rate_);
  const float a = 0.5f - 0.5f * std::exp(-100.0f / rate_);
  for (std::int32_t j = 0; j < count; ++j) {
    for (int c = 0; c < 2; ++c) {
      const float x = io[c][j];
      float& v = followers_[c];
      v = std::max(v, kTiny);
      // Settles where v * v equals the magnitude, so a steady 0.25 reads 0.5. The floor above
      // keeps the divisor from being 0.
      v = v + a * (std::fabs(x) / v - v);
      dry_[c].write(x);
      oversampler_[c].interpolate(&x, buffer_[c].data() + 2 * j);
    }
  }
  publishMeters(model->inputMeter, followers_[0], followers_[1], fall);

  const float drive = model->ownFloat(Drive);
  const float fuzz = model->ownFloat(Fuzz);
  const float position = model->own(Color).normalized;
  for (int c = 0; c < 2; ++c) {
    normalise(c, m);
    bell_[c].process(buffer_[c].data(), m, position);
  }
  for (int c = 0; c < 2; ++c) {
    foldRamp_[c].setTarget(drive, m);
    fold(c, m);
  }
  for (int c = 0; c < 2; ++c) {
    halfRamp_[c].setTarget(drive, m);
    halfWave(c, m);
  }
  for (int c = 0; c < 2; ++c) {
    fuzzRamp_[c].setTarget(fuzz, m);
    fuzzStage(c, m);
  }
  // Pairs each sample with its own divisor by index, so no stage in between may shift the signal.
  for (int c = 0; c < 2; ++c)
    for (std::int32_t i = 0; i < m; ++i) buffer_[c][static_cast<std::size_t>(i)] *= envelopeValues_[c][static_cast<std::size_t>(i)];
  clip(m);

  mixRamp_.setTarget(model->ownFloat(Mix), count);
  const std::int32_t latency = model->getDefaults().getParameter(DefaultsDspModel::Latency).value.asInt();
  for (std::int32_t j = 0; j < count; ++j) {
    const float mix = mixRamp_.nextBeforeAdvance();
    for (int c = 0; c < 2; ++c) {
      float wet;
      oversampler_[c].decimate(buffer_[c].data() + 2 * j, &wet);
      // The whole block is already in the line, so frame j lies count - 1 - j further back. The
      // Latency record has to match the wet path's delay, or the two mix out of step.
      const float dry = dry_[c].read(latency + (count - 1 - j));
      io[c][j] = mix * wet + (1.0f - mix) * dry;
    }
  }

  const float w = model->ownFloat(Width);
  // Positive width delays the left channel, negative the right, while the other goes to 0. At
  // 44100 Hz a width of 0.5 is 221 samples.
  widthRamp_[0].setTarget(std::max(w, 0.0f) * kWidthSeconds, count);
  widthRamp_[1].setTarget(std::max(-w, 0.0f) * kWidthSeconds, count);
  for (std::int32_t j = 0; j < count; ++j)
    for (int c = 0; c < 2; ++c) {
      const float d = widthRamp_[c].nextBeforeAdvance();
      // Written before the read, so a delay of 0 returns the current sample.
      width_[c].write(io[c][j]);
      io[c][j] = width_[c].read(static_cast<std::int32_t>(rate_ * d + 0.5f));
    }

  for (std::int32_t j = 0; j < count; ++j)
    for (int c = 0; c < 2; ++c) {
      float& v = followers_[2 + c];
      v = std::max(v, kTiny);
      v = v + a * (std::fabs(io[c][j]) / v - v);
    }
  publishMeters(model->outputMeter, followers_[2], followers_[3], fall);
}

void CrunchwellDsp::processSilent(ProcessContext& context) {
  const float k = std::pow(envelopeCoefficient_, static_cast<float>(context.frames));
  for (float& e : envelope_) e *= k;
}

void CrunchwellDsp::onSleep() {
  // No block runs during sleep to let the levels fall, so they are set to zero here.
  if (CrunchwellDspModel* m = model())
    for (const VuDspModel* meter : {&m->inputMeter, &m->outputMeter})
      for (int i : {MeterLeft, MeterRight})
        m->publishValue(meter->records[static_cast<std::size_t>(i)].index, ParameterRawData::fromFloat(0.0f));
}

}  // namespace corvessa::crunchwell
