/*
 * Adds up to 16 modulated copies of a stereo block to a delayed dry signal, in place. Two phases
 * walk the shared motion tables: one is read once per block to set the voices' all-pass corners,
 * the other advances with each sample to set their delays. A block first gives the gains, corners
 * and phase step their ramp targets, then for each sample writes the input to the delay line,
 * reads and filters the voices and adds the dry tap. With no model, no frames or a delay line of
 * length zero the audio is left as it came.
 */
#include "Unison.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvessa::unison {

namespace {

constexpr float kQuarterPi = 0.78539819f;
constexpr float kSqrt2 = 1.4142135f;
constexpr double kDamping = 1.4142135865763297;  // just above sqrt 2

// Catmull-Rom weights: w = c0 + c1 u + (c2 + c3 u) u^2.
constexpr float kC0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
// At u = 0 the weights are 0, 1, 0, 0 and at u = 1 they are 0, 0, 1, 0, so the curve runs from the
// second of the four entries to the third.
constexpr float kC1[4] = {-0.5f, 0.0f, 0.5f, 0.0f};
constexpr float kC2[4] = {1.0f, -2.5f, 2.0f, -0.5f};
constexpr float kC3[4] = {-0.5f, 1.5f, -1.5f, 0.5f};

void randomTable(MotionTable& table, LinearCongruentialRandom& random) {
  std::array<float, kTableLength> r{};
  std::array<float, kTableLength> scratch{};
  for (float& v : r) v = random.nextFloat(0.0f, 1.0f);
  const auto average = [](const float* from, float* to) {
    for (int k = 0; k < kTableLength; ++k) to[k] = 0.5f * (from[k] + from[(k + 1) % kTableLength]);
  };
  // Three circular passes weigh four neighbouring draws 1/8, 3/8, 3/8, 1/8. They alternate between
  // two buffers because the last entry wraps to entry 0, which an in-place pass would already have
  // overwritten.
  average(r.data(), table.data());
  average(table.data(), scratch.data());
  average(scratch.data(), table.data());
  float lo = 1.0f, hi = 0.0f;
  for (int k = 0; k < kTableLength; ++k) {
    lo = std::min(lo, table[static_cast<std::size_t>(k)]);
    hi = std::max(hi, table[static_cast<std::size_t>(k)]);
  }
  // Scaled by the reciprocal of the span: the largest entry lands on 1 within a step.
  const float scale = 1.0f / (hi - lo);
  for (int k = 0; k < kTableLength; ++k) table[static_cast<std::size_t>(k)] = (table[static_cast<std::size_t>(k)] - lo) * scale;
}

}  // namespace

// The loop order decides which draws go to which table, so reordering it changes the sound for the
// same seed. The slot loop is outermost, so an odd Symmetric slot finds its even neighbour already
// filled.
void buildMotionTables(MotionTables& tables, LinearCongruentialRandom& random) {
  for (int i = 0; i < kVoiceSlots; ++i) {
    for (int t = 0; t < 2; ++t) {
      for (int m = 0; m < 3; ++m) {
        MotionTable& table = tables[static_cast<std::size_t>(m)][static_cast<std::size_t>(i)][static_cast<std::size_t>(t)];
        if (m == UnisonConstants::Symmetric && (i & 1) != 0 && t == 0) {
          const MotionTable& even = tables[static_cast<std::size_t>(m)][static_cast<std::size_t>(i - 1)][0];
          for (int k = 0; k < kTableLength; ++k) table[static_cast<std::size_t>(k)] = 1.0f - even[static_cast<std::size_t>(k)];
        } else if (m == UnisonConstants::Sine) {
          // The factor 0.09765625 is 100/1024, so a table holds 100 whole cycles and joins up at
          // its ends; the offset shifts each slot and table by a different part of a cycle.
          const float o = static_cast<float>(16 * t + i) * 0.618034f;
          for (int k = 0; k < kTableLength; ++k)
            table[static_cast<std::size_t>(k)] =
                0.5f * std::sin(6.2831855f * (static_cast<float>(k) * 0.09765625f + o)) + 0.5f;
        } else {
          randomTable(table, random);
        }
        // A lookup starting at entry 1023 reads on to entry 1026, past the 1024 real entries.
        for (int k = 0; k < 4; ++k) table[static_cast<std::size_t>(kTableLength + k)] = table[static_cast<std::size_t>(k)];
      }
    }
  }
}

const MotionTables& motionTables() {
  // Built once, before the first voice exists; every instance reads the same tables.
  static const std::unique_ptr<const MotionTables> tables = [] {
    auto t = std::make_unique<MotionTables>();
    LinearCongruentialRandom random;
    random.setSeed(kMotionSeed);
    buildMotionTables(*t, random);
    return std::unique_ptr<const MotionTables>(std::move(t));
  }();
  return *tables;
}

// A whole p returns the entry after it. For p = 1030.25, k = 1030 wraps to j = 6 and the result
// lies a quarter of the way from entry 7 to entry 8.
float sampleMotionTable(const MotionTable& table, float p) {
  const float k = std::floor(p);
  const float u = p - k;
  const float u2 = u * u;
  const int j = static_cast<int>(static_cast<std::int64_t>(k) & (kTableLength - 1));
  float value = 0.0f;
  for (int w = 0; w < 4; ++w)
    value += (kC0[w] + kC1[w] * u + (kC2[w] + kC3[w] * u) * u2) * table[static_cast<std::size_t>(j + w)];
  return value;
}

float sampleMotionTable(int motion, int slot, int table, float p) {
  return sampleMotionTable(motionTables()[static_cast<std::size_t>(motion)][static_cast<std::size_t>(slot)]
                                        [static_cast<std::size_t>(table)],
                           p);
}

// At 44100 this gives 706. At 48000 the product rounds to just under 768 and ceil gives 768; with
// 0.016f it would round to just over and give 769.
std::int32_t baseDelayFor(float rate) { return static_cast<std::int32_t>(std::ceil(kBaseDelayTime * rate)); }

UnisonDsp::UnisonDsp() {
  // Builds the shared tables here, so that the first audio block does not have to.
  motionTables();
  increment_.rearm();
  dry_.rearm();
  for (auto& g : gains_) g.rearm();
  for (auto& c : corners_) c.rearm();
}

void UnisonDsp::setSampleRate(float rate) {
  rate_ = rate;
  line_.setSampleRate(rate);
  base_ = baseDelayFor(rate);
  // The swing of 0.015 s must stay below the base delay of 0.016 s, or the shortest voice delay
  // would turn negative.
  depth_ = rate * 0.015f;
}

void UnisonDsp::resetState() {
  line_.clear();
  increment_.rearm();
  dry_.rearm();
  for (auto& g : gains_) g.rearm();
  for (auto& c : corners_) c.rearm();
  for (AllPassState& s : allPass_) s = AllPassState{};
  cornerPhase_ = delayPhase_ = 0.0;
  previousVoices_ = 0;
}

void UnisonDsp::processAudio(ProcessContext& context) {
  UnisonDspModel* model = this->model();
  if (model == nullptr || line_.length() == 0) return;
  const int n = context.frames;
  if (n <= 0) return;
  // The mappers keep both in range; the tables are indexed by them, so they are held there here too.
  const std::int32_t voices = std::clamp(model->ownInt(Voices), 2, kVoiceSlots);
  const std::int32_t motion = std::clamp(model->ownInt(MotionParameter), 0, 2);
  const float detune = model->ownFloat(Detune);
  const float spread = model->ownFloat(Spread);
  const float mix = model->ownFloat(Mix);
  const MotionTables& tables = motionTables();
  const auto& byMotion = tables[static_cast<std::size_t>(motion)];

  dry_.setTarget(1.0f - mix, n);
  // Zero marks the first block after a reset. When the count drops from 8 to 4, active stays 8 for
  // one block so that slots 4 to 7 can ramp to zero.
  if (previousVoices_ == 0) previousVoices_ = voices;
  const int active = std::max(previousVoices_, voices);
  previousVoices_ = voices;

  const float cornerPosition = static_cast<float>(cornerPhase_ * 1024.0);
  for (int i = 0; i < kVoiceSlots; ++i) {
    auto& gain = gains_[static_cast<std::size_t>(i)];
    auto& corner = corners_[static_cast<std::size_t>(i)];
    if (i >= active) {
      // Silent and settled, so that a later activation fades in from silence; the corner jumps.
      gain.rearm();
      gain.setTarget({0.0f, 0.0f}, 1);
      corner.rearm();
      continue;
    }
    // Dividing by the root of the count keeps the summed power of unrelated voices level as the
    // count changes.
    float a = i < voices ? mix / std::sqrt(static_cast<float>(voices)) : 0.0f;
    if ((i & 2) != 0) a = -a;
    float o = (i & 1) == 0 ? kQuarterPi : -kQuarterPi;
    if (i == 0 && (voices & 1) != 0) o = 0.0f;
    // At full spread theta is pi/2 for even slots, which puts them right, and 0 for odd ones,
    // which puts them left. At zero spread both channels get the gain a.
    const float theta = o * spread + kQuarterPi;
    gain.setTarget({kSqrt2 * a * std::cos(theta), kSqrt2 * a * std::sin(theta)}, n);
    const float v = sampleMotionTable(byMotion[static_cast<std::size_t>(i)][1], cornerPosition);
    // Maps v exponentially from 50 Hz at 0 to 1000 Hz at 1, with about 224 Hz at 0.5. The cap in
    // the next line keeps tan short of its pole at half the sample rate.
    const float f = std::exp(v * 2.9957323f + 3.912023f);
    const double g = std::tan(static_cast<double>(std::min(0.4999f * rate_, f)) * M_PI / static_cast<double>(rate_));
    corner.setTarget(static_cast<float>(g), n);
  }
  // The position moves 8 Detune^2 + 0.4 entries per second: 2.4 at Detune 0.5, and still 0.4 at
  // zero.
  const float e = (detune * detune * 8.0f + 0.4f) / (1024.0f * rate_);
  increment_.setTarget(static_cast<double>(e), n);

  float* left = context.main.left;
  float* right = context.main.right;
  const float base = static_cast<float>(base_);
  for (int j = 0; j < n; ++j) {
    // The step can be under 1e-8, which a float phase near 1 would round away, hence the double.
    delayPhase_ += increment_.next();
    const float dry = dry_.next();
    line_.write(left[j], right[j]);
    const float p = static_cast<float>(delayPhase_ * 1024.0);
    float accL = 0.0f, accR = 0.0f;
    for (int i = 0; i < active; ++i) {
      const auto& gains = gains_[static_cast<std::size_t>(i)].readAfterAdvance();
      const double g = static_cast<double>(corners_[static_cast<std::size_t>(i)].next());
      const float v = sampleMotionTable(byMotion[static_cast<std::size_t>(i)][0], p);
      // At 44100 the delay runs from 44.5 samples at v = 0 through 706 at 0.5 to 1367.5 at 1.
      const float tau = base - depth_ + 2.0f * depth_ * v;
      const auto [yL, yR] = line_.readCubic(0.0f, tau);
      const double y[2] = {static_cast<double>(yL), static_cast<double>(yR)};
      AllPassState& s = allPass_[static_cast<std::size_t>(i)];
      // Solves the state-variable filter's feedback loop directly, so no sample of delay enters
      // it. Both states must be read for hp, bp and lp before they are updated; low plus high
      // minus damped band then gives the all-pass.
      const double h = 1.0 / (1.0 + g * (g + kDamping));
      float out[2];
      for (int ch = 0; ch < 2; ++ch) {
        const double t1 = g * y[ch] + s.s1[ch];
        const double hp = y[ch] - h * ((g + kDamping) * t1 + s.s2[ch]);
        const double bp = g * hp + s.s1[ch];
        const double lp = s.s2[ch] + g * h * (t1 - g * s.s2[ch]);
        s.s1[ch] = 2.0 * g * (y[ch] - lp - kDamping * bp) + s.s1[ch];
        s.s2[ch] = 2.0 * g * bp + s.s2[ch];
        out[ch] = static_cast<float>(lp + hp - kDamping * bp);
      }
      accL += out[0] * gains[0];
      accR += out[1] * gains[1];
    }
    const auto [dL, dR] = line_.readNearest(0.0f, base);
    left[j] = dry * dL + accL;
    right[j] = dry * dR + accR;
  }
  // One pass through the corner tables takes 128 seconds. Dropping whole turns leaves the table
  // position unchanged and keeps its float form precise.
  cornerPhase_ += static_cast<double>(n) * static_cast<double>(0.0078125f / rate_);
  cornerPhase_ -= std::floor(cornerPhase_);
  delayPhase_ -= std::floor(delayPhase_);
}

}  // namespace corvessa::unison
