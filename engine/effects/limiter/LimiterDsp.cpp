#include "Limiter.h"

#include <corvessa/dsp/ProcessContext.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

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
// gives the same envelope.
void scanRunScalar(float e, const float* excess, const float* weight, std::int32_t run, float* t, float* f) {
  std::int32_t i = 0;
  for (; i + 4 <= run; i += 4)
    for (int lane = 0; lane < 4; ++lane) {
      const float v = excess[i + lane];
      const float candidate = e + (v - e) * weight[i + lane];
      t[lane] = candidate > t[lane] ? candidate : t[lane];
      f[lane] = v > f[lane] ? v : f[lane];
    }
  for (; i < run; ++i) {
    const float v = excess[i];
    const float candidate = e + (v - e) * weight[i];
    t[0] = candidate > t[0] ? candidate : t[0];
    f[0] = v > f[0] ? v : f[0];
  }
}

#if defined(__SSE2__)
// Four lanes, two independent accumulators so that the maxima do not wait on one another.
void scanRunSse(float e, const float* excess, const float* weight, std::int32_t run, float* t, float* f) {
  std::int32_t i = 0;
  const __m128 ev = _mm_set1_ps(e);
  __m128 t0 = _mm_loadu_ps(t), t1 = ev;
  __m128 f0 = _mm_loadu_ps(f), f1 = _mm_setzero_ps();
  for (; i + 8 <= run; i += 8) {
    const __m128 v0 = _mm_loadu_ps(excess + i);
    const __m128 v1 = _mm_loadu_ps(excess + i + 4);
    t0 = _mm_max_ps(_mm_add_ps(ev, _mm_mul_ps(_mm_sub_ps(v0, ev), _mm_loadu_ps(weight + i))), t0);
    t1 = _mm_max_ps(_mm_add_ps(ev, _mm_mul_ps(_mm_sub_ps(v1, ev), _mm_loadu_ps(weight + i + 4))), t1);
    f0 = _mm_max_ps(v0, f0);
    f1 = _mm_max_ps(v1, f1);
  }
  _mm_storeu_ps(t, _mm_max_ps(t0, t1));
  _mm_storeu_ps(f, _mm_max_ps(f0, f1));
  scanRunScalar(e, excess + i, weight + i, run - i, t, f);
}

// Eight lanes where the processor has AVX.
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
    f0 = _mm256_max_ps(v0, f0);
    f1 = _mm256_max_ps(v1, f1);
  }
  if (i + 8 <= run) {
    const __m256 v0 = _mm256_loadu_ps(excess + i);
    t0 = _mm256_max_ps(_mm256_add_ps(ev, _mm256_mul_ps(_mm256_sub_ps(v0, ev), _mm256_loadu_ps(weight + i))), t0);
    f0 = _mm256_max_ps(v0, f0);
    i += 8;
  }
  const __m256 tm = _mm256_max_ps(t0, t1), fm = _mm256_max_ps(f0, f1);
  __m128 t4 = _mm_max_ps(_mm_max_ps(_mm256_castps256_ps128(tm), _mm256_extractf128_ps(tm, 1)), _mm_loadu_ps(t));
  __m128 f4 = _mm_max_ps(_mm_max_ps(_mm256_castps256_ps128(fm), _mm256_extractf128_ps(fm, 1)), _mm_loadu_ps(f));
  if (i + 4 <= run) {
    const __m128 e4 = _mm256_castps256_ps128(ev);
    const __m128 v0 = _mm_loadu_ps(excess + i);
    t4 = _mm_max_ps(_mm_add_ps(e4, _mm_mul_ps(_mm_sub_ps(v0, e4), _mm_loadu_ps(weight + i))), t4);
    f4 = _mm_max_ps(v0, f4);
    i += 4;
  }
  _mm_storeu_ps(t, t4);
  _mm_storeu_ps(f, f4);
  for (; i < run; ++i) {
    const float v = excess[i];
    const float candidate = e + (v - e) * weight[i];
    t[0] = candidate > t[0] ? candidate : t[0];
    f[0] = v > f[0] ? v : f[0];
  }
}

#endif

std::vector<detail::ScanRun> availableScans() {
  std::vector<detail::ScanRun> forms{&scanRunScalar};
#if defined(__SSE2__)
  forms.push_back(&scanRunSse);
  if (__builtin_cpu_supports("avx")) forms.push_back(&scanRunAvx);
#endif
  return forms;
}

const detail::ScanRun scanWindowRun = availableScans().back();

}  // namespace

std::vector<detail::ScanRun> detail::scanForms() { return availableScans(); }

void LimiterDsp::setSampleRate(float rate) {
  rate_ = rate;
  levelFollower_.setRate(rate);
  peakSmoother_.setRate(rate);
  lookAhead_ = lookAheadLength(rate);
}

void LimiterDsp::resetState() {
  ringLeft_.fill(0.0f);
  ringRight_.fill(0.0f);
  ringExcess_.fill(0.0f);
  // Weights that fade the reduction for a peak in over the window ahead of it: the oldest
  // position (the sample going out) takes its excess in full.
  const std::int32_t n = lookAhead_;
  const float inverse = 1.0f / static_cast<float>(n);
  for (std::int32_t j = 0; j < n; ++j) {
    const double d = static_cast<float>(n - j) * inverse;
    const double e = static_cast<float>(n - j - 1) * inverse;
    attackTable_[static_cast<std::size_t>(j)] = static_cast<float>((smoothstep(d) - smoothstep(e)) / (1.0 - smoothstep(e)));
  }
  attackFalls_ = true;
  for (std::int32_t j = 1; j < n; ++j)
    if (attackTable_[static_cast<std::size_t>(j)] > attackTable_[static_cast<std::size_t>(j - 1)]) attackFalls_ = false;
  envelope_ = 0.0f;
  writeIndex_ = 0;
  preRamp_.rearm();
  postRamp_.rearm();
  if (LimiterDspModel* m = model()) {
    m->publishOwn(CurrentGain, 0.0f);
    m->publishOwn(CurrentPeak, 0.0f);
    m->publishOwn(CurrentAttenuation, 1.0f);
  }
  levelFollower_.reset();
  peakSmoother_.reset();
  holdTime_ = FLT_MAX;
  windowPeak_.reset(n);
}

void LimiterDsp::processAudio(ProcessContext& context) {
  LimiterDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t count = context.frames;
  const float inGain = m->ownFloat(InputGain);
  const float outGain = m->ownFloat(OutputGain);
  const float threshold = m->ownFloat(Threshold);
  const float release = m->ownFloat(Release);
  const float g = std::exp2(-1.0f / (release * rate_));
  const float fall = 1.0f - g;
  preRamp_.setTarget(inGain / threshold, count);
  postRamp_.setTarget(outGain * threshold, count);

  const std::int32_t n = lookAhead_;
  const float* weights = attackTable_.data();
  float* left = context.main.left;
  float* right = context.main.right;
  const float period = 1.0f / rate_;
  // The meters run on locals and reach the model once per block: the editor only ever reads the
  // last value of a block, and the shown peak is the previous sample's smoothed peak.
  float shown = m->ownFloat(CurrentPeak);
  float hold = holdTime_;
  float envelope = envelope_;
  std::int32_t write = writeIndex_;
  float gain = 1.0f;
  if (n >= 1 && windowPeak_.length() != n) {
    // The window changed length without a reset: take the ring's window as it stands.
    windowPeak_.reset(n);
    for (std::int32_t j = 0; j < n; ++j) windowPeak_.push(ringExcess_[static_cast<std::size_t>((writeIndex_ - n + j) & (kRing - 1))]);
  }
  for (std::int32_t k = 0; k < count; ++k) {
    const float pre = preRamp_.next();
    const float post = postRamp_.next();
    const float a = finiteOrZero(left[k] * pre);
    const float b = finiteOrZero(right[k] * pre);
    const auto w0 = static_cast<std::size_t>(write);
    ringLeft_[w0] = a;
    ringRight_[w0] = b;
    const float x = std::max(std::fabs(a), std::fabs(b));
    const float over = x - 1.0f;
    ringExcess_[w0] = over;
    windowPeak_.push(over);
    write = (write + 1) & (kRing - 1);

    // Meters: the level after the input gain, and its peak held for half a second.
    const float level = levelFollower_.follow(x * threshold);
    float peakTarget;
    if (level > shown) {
      hold = 0.0f;
      peakTarget = level;
    } else {
      peakTarget = hold >= 0.5f ? level : shown;
    }
    hold += period;
    shown = peakSmoother_.follow(peakTarget);

    // The reduction the window ahead needs. A position whose excess is not above the envelope
    // offers E + (excess - E) x weight <= E, so while the window's largest excess is not above
    // it the reduction stays E and only the largest excess (or 0) matters for the release; only
    // otherwise is the window scanned, over at most two contiguous runs of the ring.
    const std::int32_t first = (write - n) & (kRing - 1);
    const float e = envelope;
    // (Without a window, before the rate is known, nothing is ahead: no reduction, no peak.)
    const float windowMax = n >= 1 ? windowPeak_.maximum() : 0.0f;
    float top = e;
    float peak = windowMax > 0.0f ? windowMax : 0.0f;
    if (windowMax > e) {
      float t[4] = {e, e, e, e};
      float f[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      // Scans window positions [from, to) over at most two contiguous runs of the ring.
      const auto scan = [&](std::int32_t from, std::int32_t to) {
        std::int32_t j = from;
        while (j < to) {
          const std::int32_t position = (first + j) & (kRing - 1);
          const std::int32_t run = std::min(to - j, kRing - position);
          scanWindowRun(e, ringExcess_.data() + position, weights + j, run, t, f);
          j += run;
        }
      };
      if (attackFalls_) {
        // The window in stretches that end at the kept values of the running maximum, oldest
        // first: no excess in a stretch is above the value it ends at, and no weight in it above
        // the weight of its first position, so E + (value - E) x that weight bounds every
        // candidate in it. The bounds fall from stretch to stretch, so once one is not above the
        // best candidate found, none of the rest can be either: the result is the full scan's.
        const std::uint32_t pushed = windowPeak_.pushed();
        const std::int32_t kept = windowPeak_.kept();
        std::int32_t from = 0;
        for (std::int32_t i = 0; i < kept; ++i) {
          const float v = windowPeak_.keptValue(i);
          if (!(v > e)) break;
          const float best = std::max(std::max(t[0], t[1]), std::max(t[2], t[3]));
          if (!(e + (v - e) * weights[from] > best)) break;
          const std::int32_t to = n - static_cast<std::int32_t>(pushed - windowPeak_.keptPosition(i)) + 1;
          scan(from, to);
          from = to;
        }
      } else {
        scan(0, n);
      }
      top = std::max(std::max(t[0], t[1]), std::max(t[2], t[3]));
    }
    gain = 1.0f / (1.0f + top);
    envelope = top + (std::min(peak, top) - top) * fall;

    const auto q = static_cast<std::size_t>(first);
    left[k] = ringLeft_[q] * gain * post;
    right[k] = ringRight_[q] * gain * post;
  }
  envelope_ = envelope;
  writeIndex_ = write;
  holdTime_ = hold;
  if (count >= 1) {
    m->publishOwn(CurrentPeak, shown);
    m->publishOwn(CurrentGain, levelFollower_.value);
    m->publishOwn(CurrentAttenuation, gain);
  }
}

void LimiterDsp::processSilent(ProcessContext& context) {
  LimiterDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t count = context.frames;
  holdTime_ += static_cast<float>(count) / rate_;
  if (holdTime_ > 0.5f) {
    peakSmoother_.value *= static_cast<float>(std::pow(1.0 - peakSmoother_.releaseCoefficient, count));
    m->publishOwn(CurrentPeak, peakSmoother_.value);
  }
  levelFollower_.value *= static_cast<float>(std::pow(1.0 - levelFollower_.releaseCoefficient, count));
  m->publishOwn(CurrentGain, levelFollower_.value);
  m->publishOwn(CurrentAttenuation, 1.0f);
}

void LimiterDsp::onWake() {
  preRamp_.rearm();
  postRamp_.rearm();
}

bool LimiterDsp::isInputSilent(ProcessContext& context) { return context.main.silent && envelope_ <= 0.0001f; }

}  // namespace corvessa::limiter
