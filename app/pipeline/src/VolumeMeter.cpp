/*
 * Measures stereo loudness by sorting sample magnitudes into histograms and reading a gated RMS
 * level from them, and estimates the gain that brings a recording to a target loudness. A
 * LevelMeter applies its own gain, optionally imitates a limiter, and fills the histogram that
 * belongs to its mode; volume() later reads that same histogram. The VolumeMeter functions keep
 * one main LevelMeter and a ladder of probes at rising gains in step on mode and sample rate. So
 * rate, mode and probes are set before samples go in, and VolumeMeterGetGainForVolume then reads
 * the loudness at each gain.
 */
#include <vlpipeline/VolumeMeter.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The coefficient of a one-pole smoother whose distance to its target halves in `time` seconds.
double halfLifeCoefficient(double sampleRate, double time) {
  // Each step leaves 2^(-1/N) of the distance, where N = sampleRate * time, so N steps leave
  // exactly half. At 48000 Hz and 0.01 s, N is 480.
  return 1.0 - std::pow(2.0, -1.0 / (sampleRate * time));
}

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

// Floor of the results in dB, returned when nothing measurable was counted, so that no logarithm
// of zero is taken.
constexpr double kSilenceDb = -200.0;
// Added to mode 2 results after the floor, so silence reads -196.8 there and not -200.
constexpr double kFollowerOffsetDb = 3.2;

struct CurvePoint {
  double x;
  double y;
};

// One refinement inserts the cubic Hermite value at the middle of every segment.
std::vector<CurvePoint> refine(const std::vector<CurvePoint>& p) {
  // Turns n points into 2n - 1. The x values must rise strictly, since every slope divides by a
  // difference of them, and the list must not be empty.
  std::vector<CurvePoint> out;
  out.reserve(p.size() * 2);
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const CurvePoint p0 = p[i];
    const CurvePoint p1 = p[i + 1];
    // At either end the missing neighbour is the mirror image of the segment's other point, which
    // makes the outer slope equal to the segment's own.
    const CurvePoint a = i > 0 ? p[i - 1] : CurvePoint{2 * p0.x - p1.x, 2 * p0.y - p1.y};
    const CurvePoint d = i + 2 < p.size() ? p[i + 2] : CurvePoint{2 * p1.x - p0.x, 2 * p1.y - p0.y};
    const double sPrev = (p0.y - a.y) / (p0.x - a.x);
    const double sCur = (p1.y - p0.y) / (p1.x - p0.x);
    const double sNext = (d.y - p1.y) / (d.x - p1.x);
    // The tangent at a point blends the slopes on both sides, weighted by segment length, so
    // unevenly spaced points (3 dB steps, then 6, then 23) do not skew it.
    const double m0 = sPrev + (sCur - sPrev) * (p0.x - a.x) / (p1.x - a.x);
    const double m1 = sCur + (sNext - sCur) * (p1.x - p0.x) / (d.x - p0.x);
    double y = (p0.y + p1.y) / 2 + (p1.x - p0.x) * (m0 - m1) / 8;
    // The two clamps keep the inserted value between its neighbours on a rising segment, so the
    // cubic cannot overshoot and put a dip or bump in the curve.
    y = std::max(y, p0.y);
    y = std::min(y, p1.y);
    out.push_back(p0);
    out.push_back({(p0.x + p1.x) / 2, y});
  }
  out.push_back(p.back());
  return out;
}

// Linear reading; the end segments extend in straight lines.
double curveAt(const std::vector<CurvePoint>& p, double x) {
  // Needs at least two points. The bound i + 2 stops at the last segment, so p[i + 1] exists even
  // for an x beyond the end.
  std::size_t i = 0;
  while (i + 2 < p.size() && !(p[i + 1].x > x)) ++i;
  const CurvePoint p0 = p[i];
  const CurvePoint p1 = p[i + 1];
  return p0.y + (p1.y - p0.y) * (x - p0.x) / (p1.x - p0.x);
}

}  // namespace

LevelMeter::LevelMeter(double gainDb, bool limiterSimulation)
    : limiterSimulation_(limiterSimulation), gainDb_(gainDb), gain_(dbToGain(gainDb)) {
  // Two milliseconds in whole frames: 44100 Hz gives 88, and a ring of 96. The 8 spare slots keep
  // the ring longer than the lookahead, which the wrap in run() and runLimited() relies on.
  lookaheadLength_ = static_cast<std::int32_t>(sampleRate_ * 0.002);
  lookaheadRing_.assign(static_cast<std::size_t>(lookaheadLength_) + 8, 0.0f);
  computeCoefficients();
}

void LevelMeter::computeCoefficients() {
  releaseCoefficient_ = halfLifeCoefficient(sampleRate_, releaseTime_);
  attackCoefficient_ = halfLifeCoefficient(sampleRate_, attackTime_);
  followerCoefficient_ = halfLifeCoefficient(sampleRate_, followerTime_);
}

void LevelMeter::setSampleRate(double sampleRate) {
  // Written as a negation so that NaN is refused along with zero and negative rates.
  if (!(sampleRate > 0.0) || sampleRate == sampleRate_) return;
  sampleRate_ = sampleRate;
  computeCoefficients();
  const auto length = static_cast<std::int32_t>(sampleRate_ * 0.002);
  // The ring is cleared only if its length changes; 44100 and 44200 Hz both give 88 frames and
  // keep it. Histograms, peak and envelope stay in either case.
  if (length != lookaheadLength_) {
    lookaheadLength_ = length;
    lookaheadRing_.assign(static_cast<std::size_t>(length) + 8, 0.0f);
    ringPosition_ = 0;  // the old position may lie outside a smaller ring
  }
}

void LevelMeter::setMode(std::int32_t mode, double gateDb) {
  // Mode 2 counts into the follower histogram, other modes into the magnitude histogram, and
  // volume() reads the one for the current mode. Levels counted under the other kind are not
  // carried over.
  mode_ = mode;
  gateDb_ = gateDb;
}

void LevelMeter::reset() {
  magnitudeHistogram_.fill(0);
  followerHistogram_.fill(0);
  // The envelope is a divisor, so 1 means no reduction; zero here would break the division in
  // run().
  envelope_ = 1.0f;
  peak_ = 0.0f;
  followerLeft_ = 0.0;
  followerRight_ = 0.0;
  std::fill(lookaheadRing_.begin(), lookaheadRing_.end(), 0.0f);
  ringPosition_ = 0;
}

std::size_t LevelMeter::binOf(float value) {
  // Maps 0 to 1 evenly onto the bins. Values of 1 and above share the top bin, and the range
  // checks come before the cast because converting NaN or an out-of-range double to an integer is
  // undefined.
  const double x = static_cast<double>(value) * static_cast<double>(binCount);
  if (!(x >= 0.0)) return 0;  // NaN from a damaged decode counts as silence
  if (x >= static_cast<double>(binCount - 1)) return binCount - 1;
  return static_cast<std::size_t>(x);
}

void LevelMeter::process(float left, float right) { process(&left, &right, 1, 1); }

// The meter follows the magnitude of the samples as they are, with no frequency weighting: a
// DC offset counts as level, and the limiter it predicts sees it as the real one does. This is
// the meter's design, kept: music riding on an offset reads louder than the same music without
// it, and the offset stays in the result.
void LevelMeter::process(const float* left, const float* right, std::size_t frames, std::size_t stride) {
  // The choices are made once per block and become template arguments, so the loop over the frames
  // does not test them.
  if (limiterSimulation_) {
    if (mode_ == 2) run<true, true>(left, right, frames, stride);
    else run<true, false>(left, right, frames, stride);
  } else {
    if (mode_ == 2) run<false, true>(left, right, frames, stride);
    else run<false, false>(left, right, frames, stride);
  }
}

void LevelMeter::process(LevelMeter* const* meters, std::size_t count, const float* left, const float* right,
                         std::size_t frames, std::size_t stride) {
  if (count == 0) return;
  // Side by side only where the meters differ in nothing but their gain (the gain probes).
  const LevelMeter& first = *meters[0];
  // runLimited() has arrays for 16 meters, always limits and has no branch for a zero lookahead,
  // so anything else goes through the separate path.
  bool alike = count <= 16 && first.limiterSimulation_ && first.lookaheadLength_ > 0;
  for (std::size_t m = 1; m < count && alike; ++m) {
    const LevelMeter& o = *meters[m];
    // These values are read from the first meter and used for all, the ring position included.
    // Peak, envelope and follower state may differ, as they are kept per meter.
    alike = o.limiterSimulation_ && o.mode_ == first.mode_ && o.lookaheadLength_ == first.lookaheadLength_ &&
            o.lookaheadRing_.size() == first.lookaheadRing_.size() && o.attackCoefficient_ == first.attackCoefficient_ &&
            o.releaseCoefficient_ == first.releaseCoefficient_ && o.followerCoefficient_ == first.followerCoefficient_ &&
            o.ringPosition_ == first.ringPosition_;
  }
  if (!alike) {
    for (std::size_t m = 0; m < count; ++m) meters[m]->process(left, right, frames, stride);
    return;
  }
  if (first.mode_ == 2) runLimited<true>(meters, count, left, right, frames, stride);
  else runLimited<false>(meters, count, left, right, frames, stride);
}

template <bool follower>
void LevelMeter::runLimited(LevelMeter* const* meters, std::size_t count, const float* left, const float* right,
                            std::size_t frames, std::size_t stride) {
  // Does for several meters at once what run() does for one with its limiter on. The arithmetic of
  // the two must stay the same, or a probe's result would depend on which path it took.
  const LevelMeter& first = *meters[0];
  const double attack = first.attackCoefficient_, release = first.releaseCoefficient_,
               followerStep = first.followerCoefficient_;
  const std::int32_t size = static_cast<std::int32_t>(first.lookaheadRing_.size()), lookahead = first.lookaheadLength_;
  std::int32_t position = first.ringPosition_;
  double gain[16], followerLeft[16], followerRight[16];
  float peak[16], envelope[16];
  float* ring[16];
  std::uint64_t* histogram[16];
  for (std::size_t m = 0; m < count; ++m) {
    LevelMeter& meter = *meters[m];
    gain[m] = meter.gain_;
    peak[m] = meter.peak_;
    envelope[m] = meter.envelope_;
    followerLeft[m] = meter.followerLeft_;
    followerRight[m] = meter.followerRight_;
    ring[m] = meter.lookaheadRing_.data();
    histogram[m] = follower ? meter.followerHistogram_.data() : meter.magnitudeHistogram_.data();
  }
  for (std::size_t n = 0; n < frames; ++n) {
    const double l = static_cast<double>(left[n * stride]), r = static_cast<double>(right[n * stride]);
    // The slot written now is read `lookahead` frames later, when the position reaches it. The sum
    // is below twice the ring size, so one subtraction wraps it.
    std::int32_t write = position + lookahead;
    if (write >= size) write -= size;
    for (std::size_t m = 0; m < count; ++m) {
      float a = static_cast<float>(std::fabs(l * gain[m]));
      float b = static_cast<float>(std::fabs(r * gain[m]));
      peak[m] = std::max({peak[m], a, b});
      float x = std::max(a, b);
      ring[m][write] = x;
      const float delayed = ring[m][position];
      // The envelope is driven by the louder of the current frame and the one `lookahead` frames
      // back, so a peak acts on it twice: on arrival and again after the delay.
      x = std::max(delayed, x);
      float target;
      double coefficient;
      if (x > envelope[m]) {
        target = x;
        coefficient = attack;
      } else {
        // The target never drops below 1, so the envelope recovers to unity and quiet passages are
        // not amplified.
        target = std::max(1.0f, x);
        coefficient = release;
      }
      // With an envelope of 1, x = 1.5 and a coefficient of 0.1, the envelope becomes 1.05 and the
      // sample reads 1.43, which lands in the top bin.
      envelope[m] = static_cast<float>(envelope[m] + (target - envelope[m]) * coefficient);
      a /= envelope[m];
      b /= envelope[m];
      if constexpr (follower) {
        // The followers smooth the magnitudes after limiting, one per channel, and it is the
        // smoothed value that is counted.
        followerLeft[m] += (a - followerLeft[m]) * followerStep;
        followerRight[m] += (b - followerRight[m]) * followerStep;
        ++histogram[m][binOf(static_cast<float>(followerLeft[m]))];
        ++histogram[m][binOf(static_cast<float>(followerRight[m]))];
      } else {
        ++histogram[m][binOf(a)];
        ++histogram[m][binOf(b)];
      }
    }
    // Advanced once per frame, outside the loop over the meters, because all of them share the
    // position.
    if (++position == size) position = 0;
  }
  for (std::size_t m = 0; m < count; ++m) {
    LevelMeter& meter = *meters[m];
    // The working copies go back into the meters, so a recording can be fed in blocks of any size.
    meter.peak_ = peak[m];
    meter.envelope_ = envelope[m];
    meter.followerLeft_ = followerLeft[m];
    meter.followerRight_ = followerRight[m];
    meter.ringPosition_ = position;
  }
}

template <bool limiter, bool follower>
void LevelMeter::run(const float* left, const float* right, std::size_t frames, std::size_t stride) {
  const double gain = gain_;
  float peak = peak_, envelope = envelope_;
  double followerLeft = followerLeft_, followerRight = followerRight_;
  const double attack = attackCoefficient_, release = releaseCoefficient_, followerStep = followerCoefficient_;
  const std::int32_t size = static_cast<std::int32_t>(lookaheadRing_.size()), lookahead = lookaheadLength_;
  float* ring = lookaheadRing_.data();
  std::int32_t position = ringPosition_;
  for (std::size_t n = 0; n < frames; ++n) {
    float a = static_cast<float>(std::fabs(static_cast<double>(left[n * stride]) * gain));
    float b = static_cast<float>(std::fabs(static_cast<double>(right[n * stride]) * gain));
    // Taken after the gain but before the limiter, so it can exceed 1. VolumeMeterGetGainForVolume
    // uses this to tell whether a probe ever limited.
    peak = std::max({peak, a, b});

    if constexpr (limiter) {
      float x = std::max(a, b);
      if (lookahead > 0) {
        // Wrap by comparison: the ring is longer than the lookahead, so one subtraction suffices.
        std::int32_t write = position + lookahead;
        if (write >= size) write -= size;
        ring[write] = x;
        const float delayed = ring[position];
        if (++position == size) position = 0;
        x = std::max(delayed, x);
      }
      float target;
      double coefficient;
      if (x > envelope) {
        target = x;
        coefficient = attack;
      } else {
        target = std::max(1.0f, x);
        coefficient = release;
      }
      envelope = static_cast<float>(envelope + (target - envelope) * coefficient);
      a /= envelope;
      b /= envelope;
    }

    if constexpr (follower) {
      followerLeft += (a - followerLeft) * followerStep;
      followerRight += (b - followerRight) * followerStep;
      ++followerHistogram_[binOf(static_cast<float>(followerLeft))];
      ++followerHistogram_[binOf(static_cast<float>(followerRight))];
    } else {
      ++magnitudeHistogram_[binOf(a)];
      ++magnitudeHistogram_[binOf(b)];
    }
  }
  peak_ = peak;
  envelope_ = envelope;
  followerLeft_ = followerLeft;
  followerRight_ = followerRight;
  ringPosition_ = position;
}

double LevelMeter::volume(double referenceDb) const {
  const bool soft = mode_ == 2;
  const auto& histogram = soft ? followerHistogram_ : magnitudeHistogram_;
  // Mode 2 gates 3 dB higher: a gate of -28 dB acts as -25.
  const double gate = soft ? gateDb_ + 3.0 : gateDb_;
  const double n = static_cast<double>(binCount);

  const double ref = referenceDb <= -1e9 ? 0.0 : dbToGain(referenceDb);
  // The gate is relative to this top, the smallest of reference, full scale and measured peak, so
  // a quiet recording gets a correspondingly lower threshold.
  const double top = std::min(ref, std::min(1.0, static_cast<double>(peak_)));
  const double threshold = gate <= -1e9 ? 0.0 : top * dbToGain(gate);
  const double pos = std::clamp(threshold * n, 0.0, n);
  // The bin the threshold falls in. It equals binCount when the threshold is at full scale, hence
  // the bounds checks below.
  const auto k = static_cast<std::size_t>(std::min(std::floor(pos), n));

  auto level = [&](double low, double high) {
    // A bin counts as the midpoint of its edges, each capped at the top, so a bin reaching past
    // the peak is not read as louder than the peak.
    return std::min(ref, (std::min(top, low) + std::min(top, high)) / 2.0);
  };
  double c = 0.0;
  double e = 0.0;
  auto add = [&](std::size_t bin, double weight, double lvl) {
    const double count = static_cast<double>(histogram[bin]) * weight;
    c += count;
    e += count * lvl * lvl;
  };

  // Bins wholly above the threshold count in full. Starting at k + 1 leaves bin k to the branches
  // below, so it is not counted twice.
  for (std::size_t i = k + 1; i < binCount; ++i) add(i, 1.0, level(i / n, (i + 1) / n));
  if (soft) {
    const double half = pos / 2.0;
    for (std::size_t j = 0; j <= k && j < binCount; ++j) {
      // A soft gate: the weight climbs from 0 at half the threshold to 1 at the threshold. With
      // pos = 100, bin 75 gets (75.5 - 50) / 50 = 0.51 and bins below 50 are skipped. With pos = 0
      // the division gives infinity, which the minimum turns into full weight.
      const double f = std::min(1.0, (static_cast<double>(j) + 0.5 - half) / half);
      if (f < 0.0) continue;
      add(j, f, level(j / n, (j + 1) / n));
    }
  } else if (k < binCount) {
    // The hard gate splits the threshold's own bin: pos = 40.25 counts 0.75 of bin 40, at a level
    // between the threshold and the bin's upper edge.
    const double weight = 1.0 - std::clamp(pos - static_cast<double>(k), 0.0, 1.0);
    add(k, weight, level(std::max(threshold, k / n), (k + 1) / n));
  }

  double result = kSilenceDb;
  if (c > 0.0 && e > 0.0) {
    // Root mean square of the levels that passed the gate, weighted by their counts.
    const double v = std::sqrt(e / c);
    if (v > 1e-9) result = std::max(kSilenceDb, 20.0 * std::log10(v));
  }
  if (soft) result += kFollowerOffsetDb;
  return result;
}

VolumeMeter::VolumeMeter() = default;

// The caller owns the meter and releases it with VolumeMeterFree.
VolumeMeter* VolumeMeterCreate() { return new VolumeMeter(); }

void VolumeMeterFree(VolumeMeter* meter) { delete meter; }

void VolumeMeterSetMode(VolumeMeter* meter, std::int32_t mode) {
  meter->mode = mode;
  // The gate is stored in the meter as well, because probes made later take their mode and gate
  // from there.
  meter->gateDb = mode == 1 ? -36.0 : -28.0;
  meter->main.setMode(meter->mode, meter->gateDb);
  for (auto& probe : meter->probes) probe->setMode(meter->mode, meter->gateDb);
}

void VolumeMeterSetGainProbes(VolumeMeter* meter, bool enabled) {
  if (enabled == meter->probesEnabled) return;
  meter->probesEnabled = enabled;
  if (!enabled) {
    // Switching off discards the probes with all they measured; switching on again starts new
    // ones.
    meter->probes.clear();
    return;
  }
  if (!meter->probes.empty()) return;
  double gainDb = 0.0;
  while (true) {
    // Gives gains of 3, 6, 9, 12, 15, 18, 21, 27 and 50 dB: the step after 27 reaches 33, which is
    // replaced by 50 and ends the ladder. The rising order matters, as VolumeMeterGetGainForVolume
    // takes the last probe as the largest.
    gainDb += gainDb < 20.0 ? 3.0 : 6.0;
    const bool last = gainDb >= 33.0;
    if (last) gainDb = 50.0;
    auto probe = std::make_unique<LevelMeter>(gainDb, true);
    probe->setSampleRate(meter->sampleRate);
    probe->setMode(meter->mode, meter->gateDb);
    meter->probes.push_back(std::move(probe));
    if (last) break;
  }
}

void VolumeMeterSetSampleRate(VolumeMeter* meter, double sampleRate) {
  meter->sampleRate = sampleRate;
  meter->main.setSampleRate(sampleRate);
  for (auto& probe : meter->probes) probe->setSampleRate(sampleRate);
}

void VolumeMeterReset(VolumeMeter* meter) {
  meter->main.reset();
  for (auto& probe : meter->probes) probe->reset();
}

double VolumeMeterGetVolume(VolumeMeter* meter, double referenceDb) {
  return meter->main.volume(referenceDb);
}

double VolumeMeterGetPeak(VolumeMeter* meter) {
  // Capped at full scale, so the result is never above 0 dB.
  const double p = std::min(static_cast<double>(meter->main.peak()), 1.0);
  if (p <= 0.0 || p <= 1e-9) return kSilenceDb;
  return std::max(kSilenceDb, 20.0 * std::log10(p));
}

double VolumeMeterGetGainForVolume(VolumeMeter* meter, double targetDb) {
  if (meter->probes.empty()) return 0.0;
  const double l0 = meter->main.volume(0.0);
  // Turning down needs no limiter, so the plain difference is exact: -10 dB measured and -16
  // wanted gives -6.
  if (l0 > targetDb) return targetDb - l0;

  // Up to the gain at which its loudest sample reaches full scale, a probe's limiter stays idle,
  // so there the loudness rises exactly dB for dB above the last probe that never limited. The
  // curve below cannot show that: above 27 dB its next point is the 50 dB probe, and the straight
  // line between the two runs several dB under the true loudness, which made quiet files that
  // need a large gain come out too loud. A target on that idle stretch is therefore read from the
  // probe directly; everything past it still comes from the curve.
  const LevelMeter* idle = nullptr;
  // No break on a match: the gains rise, so the last match is the largest gain that never limited.
  // Silent probes are left out because their peak has no logarithm.
  for (const auto& probe : meter->probes)
    if (probe->peak() > 0.0f && probe->peak() <= 1.0f) idle = probe.get();
  if (idle) {
    const double level = idle->volume(0.0);
    // The gain at which the loudest sample reaches 1. A 27 dB probe with peak 0.25 gives 39.04; if
    // its level is -30, a target of -20 lies on the idle stretch and returns 37.
    const double fullScale = idle->gainDb() - 20.0 * std::log10(static_cast<double>(idle->peak()));
    const double end = std::min(fullScale, meter->probes.back()->gainDb());
    if (targetDb >= level && targetDb <= level + (end - idle->gainDb())) return idle->gainDb() + (targetDb - level);
  }

  std::vector<CurvePoint> curve{{0.0, l0}};
  for (const auto& probe : meter->probes) curve.push_back({probe->gainDb(), probe->volume(0.0)});
  // Four rounds turn the 10 points into 19, 37, 73 and 145.
  for (int i = 0; i < 4; ++i) curve = refine(curve);

  double bestScore = -1e9;
  double best = 0.0;
  // The small excess in the limit keeps the 50 dB step despite rounding in the repeated additions
  // of 0.1. Only a strictly better score replaces the best, so ties go to the smallest gain, and a
  // flat curve, as silence gives, returns 0.
  for (double x = 0.0; x <= 50.0001; x += 0.1) {
    const double score = -std::fabs(curveAt(curve, x) - targetDb);
    if (score > bestScore) {
      bestScore = score;
      best = x;
    }
  }
  const double coarse = best;
  // Searches again around the coarse result in steps of 0.001. It may reach 0.2 dB outside 0 to
  // 50, where curveAt extends the end segments.
  for (double x = coarse - 0.2; x <= coarse + 0.2; x += 0.001) {
    const double score = -std::fabs(curveAt(curve, x) - targetDb);
    if (score > bestScore) {
      bestScore = score;
      best = x;
    }
  }
  return best;
}
