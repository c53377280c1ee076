/*
 * Estimates how far the pitch lies from the semitone grid of A = 440 Hz, as a curve over time in
 * semitones. AddPitches folds one frame's partials into a circular histogram of R_ bins that spans
 * one semitone, and appends it to frames_. Finish then fits overlapping parabolas q*x^2 + l*x + o
 * that run through the strongest bins and blends them into curve_, so the frames have to be added
 * first.
 */
#include <brvanalysis/TuningDetector.h>

#include "AWeighting.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// R_ is a divisor and a modulus below, so a zero or negative argument becomes 16.
TuningDetector::TuningDetector(int stepsPerSemitone) : R_(stepsPerSemitone > 0 ? stepsPerSemitone : 16) {}

double TuningDetector::Hanning(double x) { return (x > 0.0 && x < 1.0) ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * x) : 0.0; }

void TuningDetector::AddPitches(const std::vector<SineWave>& partials, double binWidth) {
  std::vector<float> h(R_, 0.0f);
  for (const SineWave& p : partials) {
    const double f = double(p.position) * binWidth;
    // A partial without a positive, finite frequency has no pitch.
    if (!(f > 0.0) || !std::isfinite(f) || !std::isfinite(p.amplitude)) continue;
    const double g = aWeighting(f) * p.amplitude / std::pow(f, 0.25);
    const double s = 12.0 * std::log2(f / 440.0);
    const double phi = s - std::floor(s);
    for (int k = 0; k < R_; ++k) {
      double d = double(k) / R_ - phi;
      // Takes the shorter way round the circle: bin 15 of 16 is 0.9375 from phi = 0 and becomes
      // -0.0625. The window below then reaches 0.4 semitone to either side.
      d -= std::floor(d + 0.5);
      const double v = Hanning(d / 0.8 + 0.5) * g;
      h[k] += static_cast<float>(v * v);
    }
  }
  frames_.push_back(std::move(h));
}

double TuningDetector::CalculateScoreSlice(double offset, int frame) const {
  if (frame < 0 || frame >= frameCount() || !std::isfinite(offset)) return 0.0;
  const std::vector<float>& h = frames_[frame];
  const double y = R_ * offset;
  const double fi = std::floor(y);
  const double w = y - fi;
  const long long i = static_cast<long long>(fi);
  // % keeps the sign of k, so -1 needs the added R_ to land on bin 15 of 16.
  const auto wrap = [this](long long k) { return static_cast<int>(((k % R_) + R_) % R_); };
  return w * h[wrap(i + 1)] + (1.0 - w) * h[wrap(i)];
}

double TuningDetector::CalculateScoreRegion(double q, double l, double o, int c, int W) const {
  if (W <= 0) return Hanning(0.5) * CalculateScoreSlice(o, c);
  double sum = 0.0;
  for (int i = -W; i <= W; ++i) {
    const double x = double(i) / W;
    // Dividing by W + 1 instead of W leaves the two end frames a small non-zero weight.
    sum += Hanning(0.5 * i / (W + 1) + 0.5) * CalculateScoreSlice(l * x + q * (x * x) + o, c + i);
  }
  return sum;
}

void TuningDetector::TryParameters(int c, int W, const Segment& in, Segment& out, double rangeQ, int countQ,
                                   double rangeL, int countL, double rangeO, int countO) const {
  const auto stepOf = [](double range, int count) {
    double step = count > 0 ? range / count : range;
    return step > 0.0 ? step : 1.0;
  };
  const double sq = stepOf(rangeQ, countQ), sl = stepOf(rangeL, countL), so = stepOf(rangeO, countO);
  // A copy, because CalculateBestCurve passes the same object as in and out.
  const Segment start = in;
  double best = -1000000000.0;
  Segment chosen = start;
  for (int i = -countQ; i <= countQ; ++i)
    for (int j = -countL; j <= countL; ++j)
      for (int k = -countO; k <= countO; ++k) {
        const Segment cand{start.q + i * sq, start.l + j * sl, start.o + k * so};
        const double score = CalculateScoreRegion(cand.q, cand.l, cand.o, c, W);
        if (score > best) {
          best = score;
          chosen = cand;
        }
      }
  out = chosen;
}

TuningDetector::Segment TuningDetector::CalculateBestCurve(int c, int W) const {
  Segment seg;
  TryParameters(c, W, seg, seg, 0.0, 0, 0.0, 0, 0.5, 8);
  double rq = 0.05, rl = 0.4, ro = 0.2;
  for (int pass = 0; pass < 8; ++pass) {
    TryParameters(c, W, seg, seg, rq, 2, rl, 2, ro, 2);
    rq *= 0.7;
    rl *= 0.7;
    ro *= 0.7;
  }
  return seg;
}

void TuningDetector::Finish() {
  const int n = frameCount();
  curve_.assign(n, 0.0);
  Segment prev;
  for (int c = 0; c < n; c += 16) {
    Segment s = CalculateBestCurve(c, 16);
    // Unwrap against the previous segment: halfway between the centres they differ by < 1/2.
    s.o += std::floor((prev.o + 0.5 * prev.l + 0.25 * prev.q) - (s.o - 0.5 * s.l + 0.25 * s.q) + 0.5);
    for (int i = -16; i <= 16; ++i) {
      if (c + i < 0 || c + i >= n) continue;
      const double x = i / 16.0;
      const double v = s.o + s.l * x + s.q * (x * x);
      // Rises to 1 at the centre and stays there: the left half fades in over the previous
      // segment, the right half replaces the curve outright. The first segment starts at i = 0
      // with weight 1, so the initial zeros do not leak in.
      const double weight = std::min(1.0, Hanning(std::min(0.5, (i + 17) / 34.0)));
      double& old = curve_[c + i];
      old = old + (v - old) * weight;
    }
    prev = s;
  }
}
