#include "Limiter.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace corvessa::limiter {

namespace {

double smoothstep(double x) { return (3.0 - 2.0 * x) * x * x; }

// A sample that is not a finite number counts as silence: one NaN or infinity would otherwise
// hold the envelope (and so the output) at zero for the rest of the file.
float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// One contiguous run of the look-ahead window: t[lane] = the largest E + (excess - E) x weight,
// f[lane] = the largest excess. Maxima do not depend on the order they are taken in and the
// vector forms do the same arithmetic lane by lane (no fused multiply-add), so every form
// gives the same envelope. Without kPeak the f lanes are neither read nor written (f may be null):
// the DSP takes the window's largest excess from its running maximum and needs only t.
template <bool kPeak>
void scanRunScalar(float e, const float* excess, const float* weight, std::int32_t run, float* t, float* f) {
  std::int32_t i = 0;
  for (; i + 4 <= run; i += 4)
    for (int lane = 0; lane < 4; ++lane) {
      const float v = excess[i + lane];
      const float candidate = e + (v - e) * weight[i + lane];
      t[lane] = candidate > t[lane] ? candidate : t[lane];
      if constexpr (kPeak) f[lane] = v > f[lane] ? v : f[lane];
    }
  for (; i < run; ++i) {
    const float v = excess[i];
    const float candidate = e + (v - e) * weight[i];
    t[0] = candidate > t[0] ? candidate : t[0];
    if constexpr (kPeak) f[0] = v > f[0] ? v : f[0];
  }
}

#if defined(__SSE2__)
// Four lanes, two independent accumulators so that the maxima do not wait on one another.
template <bool kPeak>
void scanRunSse(float e, const float* excess, const float* weight, std::int32_t run, float* t, float* f) {
  std::int32_t i = 0;
  const __m128 ev = _mm_set1_ps(e);
  __m128 t0 = _mm_loadu_ps(t), t1 = ev;
  __m128 f0 = _mm_setzero_ps(), f1 = _mm_setzero_ps();
  if constexpr (kPeak) f0 = _mm_loadu_ps(f);
  for (; i + 8 <= run; i += 8) {
    const __m128 v0 = _mm_loadu_ps(excess + i);
    const __m128 v1 = _mm_loadu_ps(excess + i + 4);
    t0 = _mm_max_ps(_mm_add_ps(ev, _mm_mul_ps(_mm_sub_ps(v0, ev), _mm_loadu_ps(weight + i))), t0);
    t1 = _mm_max_ps(_mm_add_ps(ev, _mm_mul_ps(_mm_sub_ps(v1, ev), _mm_loadu_ps(weight + i + 4))), t1);
    if constexpr (kPeak) f0 = _mm_max_ps(v0, f0);
    if constexpr (kPeak) f1 = _mm_max_ps(v1, f1);
  }
  _mm_storeu_ps(t, _mm_max_ps(t0, t1));
  if constexpr (kPeak) _mm_storeu_ps(f, _mm_max_ps(f0, f1));
  scanRunScalar<kPeak>(e, excess + i, weight + i, run - i, t, f);
}

// Eight lanes where the processor has AVX.
template <bool kPeak>
__attribute__((target("avx"))) void scanRunAvx(float e, const float* excess, const float* weight, std::int32_t run,
                                               float* t, float* f) {
  std::int32_t i = 0;
  const __m256 ev = _mm256_set1_ps(e);
  __m256 t0 = ev, t1 = ev;
  __m256 f0 = _mm256_setzero_ps(), f1 = _mm256_setzero_ps();
  for (; i + 16 <= run; i += 16) {
    const __m256 v0 = _mm256_loadu_ps(excess + i);
    const __m256 v1 = _mm256_loadu_ps(excess + i + 8);
    t0 = _mm256_max_ps(_mm256_add_ps(ev, _mm256_mul_ps(_mm256_sub_ps(v0, ev), _mm256_loadu_ps(weight + i))), t0);
    t1 = _mm256_max_ps(_mm256_add_ps(ev, _mm256_mul_ps(_mm256_sub_ps(v1, ev), _mm256_loadu_ps(weight + i + 8))), t1);
    if constexpr (kPeak) f0 = _mm256_max_ps(v0, f0);
    if constexpr (kPeak) f1 = _mm256_max_ps(v1, f1);
  }
  if (i + 8 <= run) {
    const __m256 v0 = _mm256_loadu_ps(excess + i);
    t0 = _mm256_max_ps(_mm256_add_ps(ev, _mm256_mul_ps(_mm256_sub_ps(v0, ev), _mm256_loadu_ps(weight + i))), t0);
    if constexpr (kPeak) f0 = _mm256_max_ps(v0, f0);
    i += 8;
  }
  const __m256 tm = _mm256_max_ps(t0, t1), fm = _mm256_max_ps(f0, f1);
  __m128 t4 = _mm_max_ps(_mm_max_ps(_mm256_castps256_ps128(tm), _mm256_extractf128_ps(tm, 1)), _mm_loadu_ps(t));
  __m128 f4 = _mm_setzero_ps();
  if constexpr (kPeak) f4 = _mm_max_ps(_mm_max_ps(_mm256_castps256_ps128(fm), _mm256_extractf128_ps(fm, 1)), _mm_loadu_ps(f));
  if (i + 4 <= run) {
    const __m128 e4 = _mm256_castps256_ps128(ev);
    const __m128 v0 = _mm_loadu_ps(excess + i);
    t4 = _mm_max_ps(_mm_add_ps(e4, _mm_mul_ps(_mm_sub_ps(v0, e4), _mm_loadu_ps(weight + i))), t4);
    if constexpr (kPeak) f4 = _mm_max_ps(v0, f4);
    i += 4;
  }
  _mm_storeu_ps(t, t4);
  if constexpr (kPeak) _mm_storeu_ps(f, f4);
  for (; i < run; ++i) {
    const float v = excess[i];
    const float candidate = e + (v - e) * weight[i];
    t[0] = candidate > t[0] ? candidate : t[0];
    if constexpr (kPeak) f[0] = v > f[0] ? v : f[0];
  }
}

#endif

template <bool kPeak>
std::vector<detail::ScanRun> availableScans() {
  std::vector<detail::ScanRun> forms{&scanRunScalar<kPeak>};
#if defined(__SSE2__)
  forms.push_back(&scanRunSse<kPeak>);
  if (__builtin_cpu_supports("avx")) forms.push_back(&scanRunAvx<kPeak>);
#endif
  return forms;
}

// The DSP's: the last form, without the f lanes.
const detail::ScanRun scanWindowRun = availableScans<false>().back();

}  // namespace

std::vector<detail::ScanRun> detail::scanForms() { return availableScans<true>(); }
std::vector<detail::ScanRun> detail::scanTopForms() { return availableScans<false>(); }

namespace {

constexpr std::int32_t kMask = detail::LimiterState::kRing - 1;

// The per-sample release factor's complement, 1 - 2^(-1 / (release x rate)).
float releaseFall(const detail::LimiterSettings& p, float rate) { return 1.0f - std::exp2(-1.0f / (p.release * rate)); }

// The release fall for the block, kept in the state while the release and the rate stand (the same
// bits as releaseFall: the same function of the same two values).
float keptReleaseFall(detail::LimiterState& s, const detail::LimiterSettings& p) {
  if (!s.fallKnown || std::memcmp(&p.release, &s.fallRelease, sizeof p.release) != 0 ||
      std::memcmp(&s.rate, &s.fallRate, sizeof s.rate) != 0) {
    s.fallKnown = true;
    s.fallRelease = p.release;
    s.fallRate = s.rate;
    s.fall = releaseFall(p, s.rate);
  }
  return s.fall;
}

void setRamps(detail::LimiterState& s, const detail::LimiterSettings& p, std::int32_t frames) {
  s.preRamp.setTarget(p.inputGain / p.threshold, frames);
  s.postRamp.setTarget(p.outputGain * p.threshold, frames);
}

// level + (target - level) x (the attack coefficient where the target is above the level, else
// the release coefficient), the choice taken as a branch. The level rises on few frames and falls on
// the rest, so the branch is foreseen and the choice stays off the chain that carries the level from
// one frame to the next; a select would wait on the comparison on every frame.
inline float followLevel(float level, float target, float attack, float release) {
  const float step = target - level;
  if (target > level) {
#if defined(__SSE2__)
    asm("" : "+x"(attack));  // opaque to the compiler, so that it cannot turn the branch into a select
#endif
    return level + step * attack;
  }
  return level + step * release;
}

// The meters of one frame: the level after the input gain with instant attack, and its peak
// held for half a second and smoothed. Locals so that they stay in registers across a block.
struct Meters {
  float level, levelAttack, levelRelease;
  float peak, peakAttack, peakRelease;
  float shown, hold, period, threshold;

  void follow(float x) {
    const float target = x * threshold;
    level = followLevel(level, target, levelAttack, levelRelease);
    // A new high restarts the hold; after half a second the shown peak follows the level down.
    float peakTarget = shown;
    if (level > shown) {
      hold = 0.0f;
      peakTarget = level;
    } else if (hold >= 0.5f) {
      peakTarget = level;
    }
    hold += period;
    peak += (peakTarget - peak) * (peakTarget > peak ? peakAttack : peakRelease);
    shown = peak;
  }

  // follow() once the shown peak is the smoothed one (after a block's first frame): a new high
  // rises with the attack, an expired hold falls with the release, and otherwise the peak stays
  // as it is (its own value as the target moves it by nothing). The same values as follow(), with
  // the next peak waiting on one comparison with the level instead of on two chained choices.
  void followShown(float x) {
    const float target = x * threshold;
    level = followLevel(level, target, levelAttack, levelRelease);
    const bool rises = level > peak;
    const bool keeps = !rises && !(hold >= 0.5f);
    hold = rises ? 0.0f : hold;
    hold += period;
    const float moved = peak + (level - peak) * (rises ? peakAttack : peakRelease);
    peak = keeps ? peak : moved;
    shown = peak;
  }
};

Meters metersOf(const detail::LimiterState& s, const detail::LimiterSettings& p, float shown) {
  return {s.levelFollower.value, s.levelFollower.attackCoefficient, s.levelFollower.releaseCoefficient,
          s.peakSmoother.value, s.peakSmoother.attackCoefficient,  s.peakSmoother.releaseCoefficient,
          shown,                s.holdTime,                         1.0f / s.rate,
          p.threshold};
}

void keepMeters(detail::LimiterState& s, const Meters& m, float& shown) {
  s.levelFollower.value = m.level;
  s.peakSmoother.value = m.peak;
  s.holdTime = m.hold;
  shown = m.shown;
}

}  // namespace

void detail::LimiterState::setRate(float newRate) {
  rate = newRate;
  levelFollower.setRate(newRate);
  peakSmoother.setRate(newRate);
  lookAhead = lookAheadLength(newRate);
}

void detail::LimiterState::reset() {
  ringLeft.fill(0.0f);
  ringRight.fill(0.0f);
  ringExcess.fill(0.0f);
  // Weights that fade the reduction for a peak in over the window ahead of it: the oldest
  // position (the sample going out) takes its excess in full.
  const std::int32_t n = lookAhead;
  const float inverse = 1.0f / static_cast<float>(n);
  for (std::int32_t j = 0; j < n; ++j) {
    const double d = static_cast<float>(n - j) * inverse;
    const double e = static_cast<float>(n - j - 1) * inverse;
    attackTable[static_cast<std::size_t>(j)] = static_cast<float>((smoothstep(d) - smoothstep(e)) / (1.0 - smoothstep(e)));
  }
  attackFalls = true;
  for (std::int32_t j = 1; j < n; ++j)
    if (attackTable[static_cast<std::size_t>(j)] > attackTable[static_cast<std::size_t>(j - 1)]) attackFalls = false;
  envelope = 0.0f;
  writeIndex = 0;
  preRamp.rearm();
  postRamp.rearm();
  levelFollower.reset();
  peakSmoother.reset();
  holdTime = FLT_MAX;
  windowPeak.reset(n);
  framesSincePositive = n;
  windowQuiet = true;
}

float detail::limitBlockPlain(LimiterState& s, const LimiterSettings& p, float* left, float* right,
                              std::int32_t frames, float& shownPeak) {
  const float fall = releaseFall(p, s.rate);
  setRamps(s, p, frames);
  const std::int32_t n = s.lookAhead;
  Meters meters = metersOf(s, p, shownPeak);
  float gain = 1.0f;
  for (std::int32_t k = 0; k < frames; ++k) {
    const float pre = s.preRamp.next();
    const float post = s.postRamp.next();
    const float a = finiteOrZero(left[k] * pre);
    const float b = finiteOrZero(right[k] * pre);
    const auto w = static_cast<std::size_t>(s.writeIndex);
    s.ringLeft[w] = a;
    s.ringRight[w] = b;
    const float x = std::max(std::fabs(a), std::fabs(b));
    s.ringExcess[w] = x - 1.0f;
    s.writeIndex = (s.writeIndex + 1) & kMask;
    meters.follow(x);
    const float e = s.envelope;
    float t = e;
    float f = 0.0f;
    for (std::int32_t j = 0; j < n; ++j) {
      const float v = s.ringExcess[static_cast<std::size_t>((s.writeIndex - n + j) & kMask)];
      const float candidate = e + (v - e) * s.attackTable[static_cast<std::size_t>(j)];
      t = candidate > t ? candidate : t;
      f = v > f ? v : f;
    }
    gain = 1.0f / (1.0f + t);
    s.envelope = t + (std::min(f, t) - t) * fall;
    const auto q = static_cast<std::size_t>((s.writeIndex - n) & kMask);
    left[k] = s.ringLeft[q] * gain * post;
    right[k] = s.ringRight[q] * gain * post;
  }
  keepMeters(s, meters, shownPeak);
  return gain;
}

namespace {

// Frames per pass of the fast kernel; the passes of a chunk must not write a ring position that a
// later frame of the same chunk still reads as old, so a window of n takes at most 1025 - n.
constexpr std::int32_t kChunk = 256;

// A ramp's value at step c (1 for a block's first frame) is start + (target - start) x step x c:
// the ramps hold start, target and step, the kernel forms the values itself, all of a pass at
// once. (The ramps' own step counters are left alone: a new target starts from the last target,
// which is all they carry into the next block.)
struct RampLine {
  float start;
  float slope;  // (target - start) x step
};

RampLine lineOf(const effects::BlockRamp& r) { return {r.start()[0], (r.target()[0] - r.start()[0]) * r.step()}; }

// Pass one over a contiguous run of the rings: the pre-gained frames into the rings, and each
// frame's louder channel into `louder`. `step` is the ramp step of the run's first frame.
void prepareRunSse(const float* left, const float* right, std::int32_t count, RampLine pre, float step, float* ringLeft,
                   float* ringRight, float* ringExcess, float* louder) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  const __m128 start = _mm_set1_ps(pre.start), slope = _mm_set1_ps(pre.slope);
  const __m128 sign = _mm_set1_ps(-0.0f), largest = _mm_set1_ps(FLT_MAX), one = _mm_set1_ps(1.0f);
  const __m128 four = _mm_set1_ps(4.0f);
  __m128 c = _mm_add_ps(_mm_set1_ps(step), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
  for (; i + 4 <= count; i += 4) {
    const __m128 g = _mm_add_ps(start, _mm_mul_ps(slope, c));
    c = _mm_add_ps(c, four);
    __m128 a = _mm_mul_ps(_mm_loadu_ps(left + i), g);
    __m128 b = _mm_mul_ps(_mm_loadu_ps(right + i), g);
    // Not a finite number: silence (see finiteOrZero).
    a = _mm_and_ps(a, _mm_cmple_ps(_mm_andnot_ps(sign, a), largest));
    b = _mm_and_ps(b, _mm_cmple_ps(_mm_andnot_ps(sign, b), largest));
    _mm_storeu_ps(ringLeft + i, a);
    _mm_storeu_ps(ringRight + i, b);
    const __m128 x = _mm_max_ps(_mm_andnot_ps(sign, a), _mm_andnot_ps(sign, b));
    _mm_storeu_ps(louder + i, x);
    _mm_storeu_ps(ringExcess + i, _mm_sub_ps(x, one));
  }
#endif
  for (; i < count; ++i) {
    const float g = pre.start + pre.slope * (step + static_cast<float>(i));
    const float a = finiteOrZero(left[i] * g);
    const float b = finiteOrZero(right[i] * g);
    ringLeft[i] = a;
    ringRight[i] = b;
    const float x = std::max(std::fabs(a), std::fabs(b));
    louder[i] = x;
    ringExcess[i] = x - 1.0f;
  }
}

// Pass three over a contiguous run of the rings: the delayed frames out, each scaled by
// 1 / (1 + its reduction) and the post-gain.
void outputRunSse(const float* ringLeft, const float* ringRight, const float* top, std::int32_t count, RampLine post,
                  float step, float* left, float* right) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  const __m128 start = _mm_set1_ps(post.start), slope = _mm_set1_ps(post.slope), one = _mm_set1_ps(1.0f);
  const __m128 four = _mm_set1_ps(4.0f);
  __m128 c = _mm_add_ps(_mm_set1_ps(step), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
  for (; i + 4 <= count; i += 4) {
    const __m128 g = _mm_add_ps(start, _mm_mul_ps(slope, c));
    c = _mm_add_ps(c, four);
    const __m128 gain = _mm_div_ps(one, _mm_add_ps(one, _mm_loadu_ps(top + i)));
    _mm_storeu_ps(left + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(ringLeft + i), gain), g));
    _mm_storeu_ps(right + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(ringRight + i), gain), g));
  }
#endif
  for (; i < count; ++i) {
    const float g = post.start + post.slope * (step + static_cast<float>(i));
    const float gain = 1.0f / (1.0f + top[i]);
    left[i] = ringLeft[i] * gain * g;
    right[i] = ringRight[i] * gain * g;
  }
}

#if defined(__SSE2__)
// The same two passes eight frames at a time where the processor has AVX, the rest by the forms
// above: the same arithmetic lane by lane (a ramp step is a whole number, exact in either width).
__attribute__((target("avx"))) void prepareRunAvx(const float* left, const float* right, std::int32_t count,
                                                  RampLine pre, float step, float* ringLeft, float* ringRight,
                                                  float* ringExcess, float* louder) {
  std::int32_t i = 0;
  const __m256 start = _mm256_set1_ps(pre.start), slope = _mm256_set1_ps(pre.slope);
  const __m256 sign = _mm256_set1_ps(-0.0f), largest = _mm256_set1_ps(FLT_MAX), one = _mm256_set1_ps(1.0f);
  const __m256 eight = _mm256_set1_ps(8.0f);
  __m256 c = _mm256_add_ps(_mm256_set1_ps(step), _mm256_set_ps(7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f));
  for (; i + 8 <= count; i += 8) {
    const __m256 g = _mm256_add_ps(start, _mm256_mul_ps(slope, c));
    c = _mm256_add_ps(c, eight);
    __m256 a = _mm256_mul_ps(_mm256_loadu_ps(left + i), g);
    __m256 b = _mm256_mul_ps(_mm256_loadu_ps(right + i), g);
    a = _mm256_and_ps(a, _mm256_cmp_ps(_mm256_andnot_ps(sign, a), largest, _CMP_LE_OQ));
    b = _mm256_and_ps(b, _mm256_cmp_ps(_mm256_andnot_ps(sign, b), largest, _CMP_LE_OQ));
    _mm256_storeu_ps(ringLeft + i, a);
    _mm256_storeu_ps(ringRight + i, b);
    const __m256 x = _mm256_max_ps(_mm256_andnot_ps(sign, a), _mm256_andnot_ps(sign, b));
    _mm256_storeu_ps(louder + i, x);
    _mm256_storeu_ps(ringExcess + i, _mm256_sub_ps(x, one));
  }
  if (i < count)
    prepareRunSse(left + i, right + i, count - i, pre, step + static_cast<float>(i), ringLeft + i, ringRight + i,
                  ringExcess + i, louder + i);
}

__attribute__((target("avx"))) void outputRunAvx(const float* ringLeft, const float* ringRight, const float* top,
                                                 std::int32_t count, RampLine post, float step, float* left,
                                                 float* right) {
  std::int32_t i = 0;
  const __m256 start = _mm256_set1_ps(post.start), slope = _mm256_set1_ps(post.slope), one = _mm256_set1_ps(1.0f);
  const __m256 eight = _mm256_set1_ps(8.0f);
  __m256 c = _mm256_add_ps(_mm256_set1_ps(step), _mm256_set_ps(7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f));
  for (; i + 8 <= count; i += 8) {
    const __m256 g = _mm256_add_ps(start, _mm256_mul_ps(slope, c));
    c = _mm256_add_ps(c, eight);
    const __m256 gain = _mm256_div_ps(one, _mm256_add_ps(one, _mm256_loadu_ps(top + i)));
    _mm256_storeu_ps(left + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(ringLeft + i), gain), g));
    _mm256_storeu_ps(right + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(ringRight + i), gain), g));
  }
  if (i < count)
    outputRunSse(ringLeft + i, ringRight + i, top + i, count - i, post, step + static_cast<float>(i), left + i,
                 right + i);
}

const bool passesHaveAvx = __builtin_cpu_supports("avx");
#endif

void prepareRun(const float* left, const float* right, std::int32_t count, RampLine pre, float step, float* ringLeft,
                float* ringRight, float* ringExcess, float* louder) {
#if defined(__SSE2__)
  if (passesHaveAvx) {
    prepareRunAvx(left, right, count, pre, step, ringLeft, ringRight, ringExcess, louder);
    return;
  }
#endif
  prepareRunSse(left, right, count, pre, step, ringLeft, ringRight, ringExcess, louder);
}

void outputRun(const float* ringLeft, const float* ringRight, const float* top, std::int32_t count, RampLine post,
               float step, float* left, float* right) {
#if defined(__SSE2__)
  if (passesHaveAvx) {
    outputRunAvx(ringLeft, ringRight, top, count, post, step, left, right);
    return;
  }
#endif
  outputRunSse(ringLeft, ringRight, top, count, post, step, left, right);
}

// Calls run(offset, position, length) for the contiguous runs of `count` ring positions from
// `position` on (one, or two where the ring wraps).
template <typename Run>
void forRingRuns(std::int32_t position, std::int32_t count, Run&& run) {
  position &= kMask;
  const std::int32_t first = std::min(count, kMask + 1 - position);
  run(0, position, first);
  if (first < count) run(first, 0, count - first);
}

}  // namespace

float detail::limitBlock(LimiterState& s, const LimiterSettings& p, float* left, float* right, std::int32_t frames,
                         float& shownPeak) {
  const std::int32_t n = s.lookAhead;
  // Without a window (before the rate is known) the plain form says what happens.
  if (n < 1) return limitBlockPlain(s, p, left, right, frames, shownPeak);
  const float fall = keptReleaseFall(s, p);
  setRamps(s, p, frames);
  const RampLine pre = lineOf(s.preRamp), post = lineOf(s.postRamp);
  const float* weights = s.attackTable.data();
  if (s.windowPeak.length() != n) {
    // The window changed length without a reset: take the ring's window as it stands.
    s.windowPeak.reset(n);
    s.framesSincePositive = n;
    for (std::int32_t j = 0; j < n; ++j) {
      const float v = s.ringExcess[static_cast<std::size_t>((s.writeIndex - n + j) & kMask)];
      s.windowPeak.push(std::max(v, 0.0f));
      s.framesSincePositive = v > 0.0f ? 0 : std::min(s.framesSincePositive + 1, n);
    }
    s.windowQuiet = false;
  }
  Meters meters = metersOf(s, p, shownPeak);
  float envelope = s.envelope;
  float lastTop = 0.0f;
  std::int32_t sincePositive = s.framesSincePositive;
  bool quiet = s.windowQuiet;
  const std::int32_t chunk = std::min(kChunk, kMask + 2 - n);
  float louder[kChunk];
  float top[kChunk];
  for (std::int32_t done = 0; done < frames;) {
    const std::int32_t count = std::min(chunk, frames - done);
    const std::int32_t write = s.writeIndex;
    // 1. The frames of the chunk into the rings (the positions its window scans read).
    forRingRuns(write, count, [&](std::int32_t offset, std::int32_t at, std::int32_t length) {
      const auto a = static_cast<std::size_t>(at);
      prepareRun(left + done + offset, right + done + offset, length, pre, static_cast<float>(done + offset + 1),
                 s.ringLeft.data() + a, s.ringRight.data() + a, s.ringExcess.data() + a, louder + offset);
    });
    // 2. Frame by frame: the meters and the envelope, the two recurrences. The shown peak coming
    // in may be another than the smoothed one; after the block's first frame they are the same, so
    // that frame is taken on its own and the loop over the rest asks nothing about it.
    const auto frameAt = [&](std::int32_t k, auto blockStart) __attribute__((always_inline)) {
      const float x = louder[k];
      if constexpr (decltype(blockStart)::value)
        meters.follow(x);
      else
        meters.followShown(x);
      const float over = x - 1.0f;
      // Only an excess above 0 can raise the envelope or hold it, so the window keeps 0 for the
      // rest; and while no excess above 0 is in the window at all (most of the time, on music) its
      // largest is 0 and the running maximum is left alone, to start afresh with the next one.
      float windowMax = 0.0f;
      if (over > 0.0f) {
        sincePositive = 0;
      } else if (sincePositive < n) {
        ++sincePositive;
      }
      if (sincePositive < n) {
        if (quiet) {
          s.windowPeak.reset(n);
          quiet = false;
        }
        s.windowPeak.push(over > 0.0f ? over : 0.0f);
        windowMax = s.windowPeak.maximum();
      } else {
        quiet = true;
      }
      // The reduction the window ahead needs. A position whose excess is not above the envelope
      // offers E + (excess - E) x weight <= E, so while the window's largest excess is not above
      // it the reduction stays E and only the largest excess (or 0) matters for the release; only
      // otherwise is the window scanned, over at most two contiguous runs of the ring.
      const float e = envelope;
      float t0 = e;
      if (windowMax > e) {
        const std::int32_t first = (write + k + 1 - n) & kMask;
        float t[4] = {e, e, e, e};
        // Scans window positions [from, to) over at most two contiguous runs of the ring.
        const auto scan = [&](std::int32_t from, std::int32_t to) {
          std::int32_t j = from;
          while (j < to) {
            const std::int32_t position = (first + j) & kMask;
            const std::int32_t run = std::min(to - j, kMask + 1 - position);
            scanWindowRun(e, s.ringExcess.data() + position, weights + j, run, t, nullptr);
            j += run;
          }
        };
        if (s.attackFalls) {
          // The window in stretches that end at the kept values of the running maximum, oldest
          // first: no excess in a stretch is above the value it ends at, and no weight in it above
          // the weight of its first position, so E + (value - E) x that weight bounds every
          // candidate in it. The bounds fall from stretch to stretch, so once one is not above the
          // best candidate found, none of the rest can be either: the result is the full scan's.
          const std::uint32_t pushed = s.windowPeak.pushed();
          const std::int32_t kept = s.windowPeak.kept();
          std::int32_t from = 0;
          for (std::int32_t i = 0; i < kept; ++i) {
            const float v = s.windowPeak.keptValue(i);
            if (!(v > e)) break;
            const float best = std::max(std::max(t[0], t[1]), std::max(t[2], t[3]));
            if (!(e + (v - e) * weights[from] > best)) break;
            const std::int32_t to = n - static_cast<std::int32_t>(pushed - s.windowPeak.keptPosition(i)) + 1;
            scan(from, to);
            from = to;
          }
        } else {
          scan(0, n);
        }
        t0 = std::max(std::max(t[0], t[1]), std::max(t[2], t[3]));
      }
      top[k] = t0;
      // With no excess above 0 in the window the envelope only falls: min(0, E) - E is -E exactly
      // and E + (-E x fall) is E - E x fall, one step less between one frame and the next.
      if (windowMax == 0.0f && t0 >= 0.0f)
        envelope = t0 - t0 * fall;
      else
        envelope = t0 + (std::min(windowMax, t0) - t0) * fall;
    };
    std::int32_t k = 0;
    if (done == 0) frameAt(k++, std::true_type{});
    for (; k < count; ++k) frameAt(k, std::false_type{});
    // 3. The frames n - 1 behind out, reduced and post-gained.
    forRingRuns(write + 1 - n, count, [&](std::int32_t offset, std::int32_t at, std::int32_t length) {
      const auto a = static_cast<std::size_t>(at);
      outputRun(s.ringLeft.data() + a, s.ringRight.data() + a, top + offset, length, post,
                static_cast<float>(done + offset + 1), left + done + offset, right + done + offset);
    });
    lastTop = top[count - 1];
    s.writeIndex = (write + count) & kMask;
    done += count;
  }
  s.envelope = envelope;
  s.framesSincePositive = sincePositive;
  s.windowQuiet = quiet;
  keepMeters(s, meters, shownPeak);
  return frames >= 1 ? 1.0f / (1.0f + lastTop) : 1.0f;
}

void LimiterDsp::setSampleRate(float rate) { state_.setRate(rate); }

void LimiterDsp::resetState() {
  state_.reset();
  if (LimiterDspModel* m = model()) {
    m->publishOwn(CurrentGain, 0.0f);
    m->publishOwn(CurrentPeak, 0.0f);
    m->publishOwn(CurrentAttenuation, 1.0f);
  }
}

void LimiterDsp::processAudio(ProcessContext& context) {
  LimiterDspModel* m = model();
  if (m == nullptr) return;
  const detail::LimiterSettings settings{m->ownFloat(InputGain), m->ownFloat(OutputGain), m->ownFloat(Threshold),
                                         m->ownFloat(Release)};
  // The meters reach the model once per block: the editor only ever reads the last value of a
  // block, and the shown peak is the previous sample's smoothed peak.
  float shown = m->ownFloat(CurrentPeak);
  const std::int32_t count = context.frames;
  const float gain = detail::limitBlock(state_, settings, context.main.left, context.main.right, count, shown);
  if (count >= 1) {
    m->publishOwn(CurrentPeak, shown);
    m->publishOwn(CurrentGain, state_.levelFollower.value);
    m->publishOwn(CurrentAttenuation, gain);
  }
}

void LimiterDsp::processSilent(ProcessContext& context) {
  LimiterDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t count = context.frames;
  auto& s = state_;
  s.holdTime += static_cast<float>(count) / s.rate;
  if (s.holdTime > 0.5f) {
    s.peakSmoother.value *= static_cast<float>(std::pow(1.0 - s.peakSmoother.releaseCoefficient, count));
    m->publishOwn(CurrentPeak, s.peakSmoother.value);
  }
  s.levelFollower.value *= static_cast<float>(std::pow(1.0 - s.levelFollower.releaseCoefficient, count));
  m->publishOwn(CurrentGain, s.levelFollower.value);
  m->publishOwn(CurrentAttenuation, 1.0f);
}

void LimiterDsp::onWake() {
  state_.preRamp.rearm();
  state_.postRamp.rearm();
}

bool LimiterDsp::isInputSilent(ProcessContext& context) { return context.main.silent && state_.envelope <= 0.0001f; }

}  // namespace corvessa::limiter
