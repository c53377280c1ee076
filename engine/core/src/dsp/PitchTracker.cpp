/*
 * Tracks the period of a stereo signal by normalised autocorrelation at a table of candidate
 * periods. process() updates running sums for each candidate at every sample; estimate() turns
 * them into scores, picks a peak and returns the median of recent finds, or the previous period if
 * nothing usable shows. Key range and rate changes make old sums useless, so they are cleared, and
 * a stale period table is rebuilt before process() reads it.
 */
#include <corvessa/dsp/PitchTracker.h>

#include <algorithm>
#include <cmath>

namespace corvessa {

namespace {
// The gap to the target halves every `time` seconds: 0.03 s at 48000 Hz takes 1440 samples. A time
// of zero or less jumps at once.
float envelopeCoefficient(float time, float rate) {
  if (time <= 0.0f) return 1.0f;
  return 1.0f - std::exp2(-1.0f / (time * rate));
}
}  // namespace

void PitchTracker::init() {
  attackTime_ = 0.0001f;
  releaseTime_ = 0.03f;
  floor_ = 9.5367431640625e-7f;
  envelope_ = 0.0f;
  lowKey_ = 24;
  highKey_ = 108;
  sampleRate_ = 1.0f;
  energy_.fill(0.0f);
  correlation_.fill(0.0f);
  nsdf_.fill(0.0f);
  inputEnergy_ = 0.0f;
  history_.fill(0.0f);
  historyIndex_ = 0;
  period_ = 0.0f;
  silent_ = unclear_ = false;
  setSmoothing(0.5f);
  resetPending_ = true;
  tableDirty_ = true;
}

void PitchTracker::setSampleRate(float rate) {
  sampleRate_ = rate;
  rings_.setSampleRate(rate);
  if (std::fabs(rate - coefficientRate_) > 9.5367431640625e-7f) {
    coefficientRate_ = rate;
    attackCoeff_ = envelopeCoefficient(attackTime_, rate);
    releaseCoeff_ = envelopeCoefficient(releaseTime_, rate);
  }
  // The smoothing depends on the rate too; keep the last control value.
  setSmoothing(smoothingControl_);
  computePeriods();
  resetPending_ = true;
}

// The high key ends at least one above the low key, except at the top: 60 and 50 become 60 to 61,
// while 108 and 108 stay.
void PitchTracker::setKeyRange(std::int32_t low, std::int32_t high) {
  low = std::clamp(low, 24, 108);
  high = std::min(std::max(high, low + 1), 108);
  if (low == lowKey_ && high == highKey_) return;
  lowKey_ = low;
  highKey_ = high;
  tableDirty_ = true;
  energy_.fill(0.0f);
  correlation_.fill(0.0f);
  nsdf_.fill(0.0f);
}

void PitchTracker::setSmoothing(float x) {
  smoothingControl_ = x;
  // h is the number of halvings per second of the running sums: 10 at x = 0, 400 at x = 1. The
  // factor 0.5 below offsets the 2 in process(), where a sum keeps 1 - 2k = 2^(-h / rate) of
  // itself per sample.
  const float h = 10.0f * std::pow(40.0f, x);
  smoothing_ = 0.5f - 0.5f * std::exp2(-h / sampleRate_);
}

// Spreads the candidates evenly in key, longest period first. Rounding can make neighbours equal:
// at 48000 Hz with keys 24 to 108, i = 98 and i = 99 both get period 11.
void PitchTracker::computePeriods() {
  const float first = static_cast<float>(lowKey_ - 1);
  const float span = static_cast<float>((highKey_ + 1) - (lowKey_ - 1));
  for (int i = 0; i < kCandidates; ++i) {
    const float key = first + static_cast<float>(i) * span / 99.0f;
    const float f = 440.0f * std::exp2((key - 69.0f) / 12.0f);
    periods_[i] = static_cast<std::int32_t>(std::floor(sampleRate_ / f + 0.5f));
  }
  tableDirty_ = false;
}

void PitchTracker::process(const float* left, const float* right, int count) {
  const float k = smoothing_;
  for (int n = 0; n < count; ++n) {
    if (tableDirty_) computePeriods();
    if (resetPending_) {
      resetPending_ = false;
      inputEnergy_ = 0.0f;
      energy_.fill(0.0f);
      correlation_.fill(0.0f);
      nsdf_.fill(0.0f);
      history_.fill(0.0f);
    }
    const float l = left[n], r = right[n];
    rings_.write(l, r);
    const float u = std::max({std::fabs(l), std::fabs(r), floor_});
    envelope_ += (u > envelope_ ? attackCoeff_ : releaseCoeff_) * (u - envelope_);
    inputEnergy_ += k * (l * l + r * r - 2.0f * inputEnergy_);
    for (int i = 0; i < kCandidates; ++i) {
      // The latest sample is at distance 1, so a period p back is distance p + 1.
      const float b = rings_.readLeft(periods_[i] + 1);
      const float c = rings_.readRight(periods_[i] + 1);
      energy_[i] += k * (b * b + c * c - 2.0f * energy_[i]);
      correlation_[i] += k * (c * r + b * l - 2.0f * correlation_[i]);
    }
  }
}

// Stands in for process() over silent input: the envelope takes `count` release steps towards zero
// at once, and the zeros keep the rings in step with time.
void PitchTracker::decay(int count) {
  if (count <= 0) return;
  envelope_ *= std::pow(1.0f - releaseCoeff_, static_cast<float>(count));
  for (int i = 0; i < count; ++i) rings_.write(0.0f, 0.0f);
  resetPending_ = true;
}

void PitchTracker::push(float p) {
  history_[historyIndex_] = p;
  historyIndex_ = historyIndex_ == kHistory - 1 ? 0 : historyIndex_ + 1;
}

// Fits a parabola through a peak and its neighbours and takes the vertex. Scores 0.7, 0.9, 0.8 at
// periods 102, 100, 98 give about 99.67 and 0.904. On false, both outputs keep what the caller put
// in them.
bool PitchTracker::refine(int index, float& period, float& value) const {
  if (index < 2 || index > kCandidates - 2) return false;
  const double y0 = nsdf_[index - 1], y1 = nsdf_[index], y2 = nsdf_[index + 1];
  if (y1 < y0 || y1 < y2) return false;  // not a local peak
  const double x0 = periods_[index - 1], x1 = periods_[index], x2 = periods_[index + 1];
  const double denom = (x0 - x1) * (x0 - x2) * (x1 - x2);
  if (denom == 0.0) return false;  // rounded periods coincide at short periods
  const double a = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / denom;
  const double b = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / denom;
  const double c = (x1 * x2 * (x1 - x2) * y0 + x2 * x0 * (x2 - x0) * y1 + x0 * x1 * (x0 - x1) * y2) / denom;
  if (a >= 0.0) return false;
  const double xv = -b / (2.0 * a);
  if (xv < std::min(x0, x2) || xv > std::max(x0, x2)) return false;
  period = static_cast<float>(xv);
  value = static_cast<float>(c - b * b / (4.0 * a));
  return true;
}

float PitchTracker::estimate() {
  if (envelope_ < threshold_) {
    silent_ = true;
    push(0.0f);
    return period_;
  }
  // All the sums carry the same factor of one half, which cancels here, so a steadily repeating
  // signal scores near 1 at its period.
  for (int i = 0; i < kCandidates; ++i)
    nsdf_[i] = correlation_[i] / (std::sqrt(energy_[i] * inputEnergy_) + 1e-12f);

  int start = 0;
  while (start < kCandidates && nsdf_[start] >= -0.25f) ++start;
  if (start == kCandidates) {
    push(0.0f);
    return period_;
  }

  // Regions run from one dip below -0.25 to the next dip that follows a part above +0.25; a
  // region still open at the end of the candidates has no peak that a shorter period would not
  // also explain, and is left out.
  int bestIndex = -1;
  float bestValue = -1e30f;
  bool anyStrong = false;
  bool seenPositive = false;
  for (int i = start; i < kCandidates; ++i) {
    if (nsdf_[i] > 0.25f) seenPositive = true;
    if (!(seenPositive && nsdf_[i] < -0.25f)) continue;
    const int end = i;  // the region is [start, end)
    if (end - start > 1) {
      int m = start;
      for (int j = start + 1; j < end; ++j)
        if (nsdf_[j] > nsdf_[m]) m = j;
      if (nsdf_[m] > 0.4f) anyStrong = true;
      float refinedPeriod = static_cast<float>(periods_[m]);
      float refinedValue = nsdf_[m];
      refine(m, refinedPeriod, refinedValue);
      // Favours short periods, since multiples of the true period score as well: at 48000 Hz, 0.95
      // becomes 0.633 at period 480 but 0.475 at 960.
      const float biased = refinedValue / (1.0f + static_cast<float>(periods_[m]) * 50.0f / sampleRate_);
      if (biased > bestValue) {
        bestValue = biased;
        bestIndex = m;
      }
    }
    start = end;
    seenPositive = false;
  }
  if (!anyStrong || bestIndex < 0) {
    push(0.0f);
    return period_;
  }

  float sumSquares = 0.0f;
  for (float v : nsdf_) sumSquares += v * v;
  // Unlike the other early exits, this one pushes nothing into the history.
  if (std::sqrt(sumSquares / kCandidates) < 0.3f) {
    unclear_ = true;
    return period_;
  }
  silent_ = unclear_ = false;
  float found = static_cast<float>(periods_[bestIndex]);
  float unused = 0.0f;
  refine(bestIndex, found, unused);
  push(found);
  std::array<float, kHistory> sorted = history_;
  std::sort(sorted.begin(), sorted.end());
  const auto zeros = static_cast<int>(std::count(sorted.begin(), sorted.end(), 0.0f));
  // Median of the nonzero entries; zeros mark failed estimates and sort first. With 8 entries, 3
  // of them zero, the index is 3 + 5 / 2 = 5, the middle of the five periods.
  period_ = sorted[static_cast<std::size_t>(zeros + (kHistory - zeros) / 2)];
  return period_;
}

// Inverts the key formula of computePeriods(); 17.31234 is 12 / ln 2. At 48000 Hz, period 100 is
// 480 Hz, key 70.5. Zero, negative and NaN periods give 0.
float pitchFromPeriod(float sampleRate, float period) {
  if (!(period > 0.0f)) return 0.0f;
  const float f = sampleRate / period;
  return 69.0f + 17.31234f * std::log(f / 440.0f);
}

}  // namespace corvessa
