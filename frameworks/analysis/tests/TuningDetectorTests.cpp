#include <brvanalysis/TuningDetector.h>

#include <gtest/gtest.h>

#include "AnalysisSignals.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kBinWidth = 44100.0 / 16384.0;

// Partials of a harmonic tone (six harmonics, amplitude 1/h) at `cents` from equal temperament.
std::vector<SineWave> harmonicPartials(double fundamentalHz, double cents) {
  std::vector<SineWave> out;
  const double f0 = fundamentalHz * std::pow(2.0, cents / 1200.0);
  for (int h = 1; h <= 6; ++h) out.push_back({float(f0 * h / kBinWidth), float(1.0 / h)});
  return out;
}


TEST(TuningDetector, FindsConstantOffsets) {
  // Notes change every 20 frames, all at the same detuning.
  const double notes[] = {220.0, 261.63, 329.63, 196.0, 293.66};
  for (double cents : {-40.0, -25.0, -10.0, 0.0, 10.0, 25.0, 40.0}) {
    TuningDetector d;
    for (int f = 0; f < 200; ++f) d.AddPitches(harmonicPartials(notes[(f / 20) % 5], cents), kBinWidth);
    d.Finish();
    ASSERT_EQ(d.curve().size(), 200u);
    EXPECT_NEAR(analysis_signals::median(d.curve()) * 100.0, cents, 5.0) << cents;
  }
}

TEST(TuningDetector, DriftAcrossASemitoneBoundaryKeepsRising) {
  TuningDetector d;
  const int n = 320;
  for (int f = 0; f < n; ++f) d.AddPitches(harmonicPartials(220.0, 30.0 + 50.0 * f / (n - 1)), kBinWidth);
  d.Finish();
  EXPECT_NEAR(d.curve()[20], 0.33, 0.06);
  EXPECT_GT(d.curve()[n - 20], 0.6);  // past 0.5, not wrapped back to about -0.2
}

TEST(TuningDetector, EqualScoresKeepTheFirstCandidate) {
  TuningDetector d;
  for (int f = 0; f < 40; ++f) d.AddPitches({}, kBinWidth);  // all-zero histograms
  const TuningDetector::Segment s = d.CalculateBestCurve(16, 16);
  double rq = 0, rl = 0, ro = 0, scale = 1;
  for (int pass = 0; pass < 8; ++pass, scale *= 0.7) {
    rq += 0.05 * scale;
    rl += 0.4 * scale;
    ro += 0.2 * scale;
  }
  EXPECT_NEAR(s.q, -rq, 1e-9);
  EXPECT_NEAR(s.l, -rl, 1e-9);
  EXPECT_NEAR(s.o, -0.5 - ro, 1e-9);
}

TEST(TuningDetector, ScoresAndHanning) {
  EXPECT_EQ(TuningDetector::Hanning(0.0), 0.0);
  EXPECT_EQ(TuningDetector::Hanning(1.0), 0.0);
  EXPECT_DOUBLE_EQ(TuningDetector::Hanning(0.5), 1.0);
  EXPECT_NEAR(TuningDetector::Hanning(0.25), 0.5, 1e-12);

  TuningDetector d;
  d.AddPitches({{float(440.0 / kBinWidth), 1.0f}}, kBinWidth);  // exactly in tune: step 0 peaks
  EXPECT_EQ(d.CalculateScoreSlice(0.0, 1), 0.0);  // beyond the last frame
  EXPECT_EQ(d.CalculateScoreSlice(0.0, -1), 0.0);
  const double atZero = d.CalculateScoreSlice(0.0, 0);
  EXPECT_GT(atZero, 0.0);
  EXPECT_DOUBLE_EQ(d.CalculateScoreSlice(1.0, 0), atZero);   // a whole semitone wraps
  EXPECT_DOUBLE_EQ(d.CalculateScoreSlice(-1.0, 0), atZero);
  EXPECT_LT(d.CalculateScoreSlice(0.5, 0), atZero * 0.01);
  // Halfway between two steps reads the mean of both.
  const double mid = d.CalculateScoreSlice(0.5 / 16, 0);
  EXPECT_NEAR(mid, 0.5 * (atZero + d.CalculateScoreSlice(1.0 / 16, 0)), 1e-6 * atZero);
  // A region reaching past the frames counts only the frame that exists.
  EXPECT_DOUBLE_EQ(d.CalculateScoreRegion(0, 0, 0, 0, 16), atZero);
}

TEST(TuningDetector, IgnoresPartialsWithoutPitch) {
  TuningDetector d;
  d.AddPitches({{0.0f, 1.0f}, {-3.0f, 1.0f}, {NAN, 1.0f}, {INFINITY, 1.0f}, {100.0f, NAN}}, kBinWidth);
  d.Finish();
  ASSERT_EQ(d.frameCount(), 1);
  for (double v : d.curve()) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(d.CalculateScoreSlice(0.0, 0), 0.0);
}

}  // namespace

// A segment's score takes each frame at the offset l·x + q·x² + o, the square formed first. Only
// frame 2 (i = -14 around centre 16) holds pitches, and for q = 0.3 the offset of that frame is
// one bit apart between the two orders, so the score shows which one was taken.
TEST(TuningDetector, ASegmentScoreTakesTheSquareOfItsPositionFirst) {
  TuningDetector d;
  for (int f = 0; f < 40; ++f)
    d.AddPitches(f == 2 ? harmonicPartials(261.63, 13.0) : std::vector<SineWave>{}, kBinWidth);
  const int c = 16, W = 16, i = -14;
  const double q = 0.3, l = 0.1, o = 0.05;
  const double x = double(i) / W;
  const double window = TuningDetector::Hanning(0.5 * i / (W + 1) + 0.5);
  const double expected = window * d.CalculateScoreSlice(l * x + q * (x * x) + o, c + i);
  const double otherOrder = window * d.CalculateScoreSlice(l * x + q * x * x + o, c + i);
  ASSERT_NE(expected, otherOrder) << "the case should tell the two orders apart";
  EXPECT_EQ(d.CalculateScoreRegion(q, l, o, c, W), expected);
}
