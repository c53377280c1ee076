#pragma once

#include <vlplatform/Export.h>

#include <vector>

// A partial of a spectrum frame: position in bins (with its fractional offset) and amplitude.
struct SineWave {
  float position;
  float amplitude;
};

// Estimates, frame by frame, how far a track's tuning lies from A = 440 Hz, in semitones
// (positive is sharp), as a curve that may drift slowly. Feed every frame's partials with
// AddPitches, call Finish, then read curve().
class VL_EXPORT TuningDetector {
 public:
  // A curve segment around a centre frame c: o + l*x + q*x*x with x = (frame - c) / 16.
  struct Segment {
    double q = 0.0;
    double l = 0.0;
    double o = 0.0;
  };

  // `stepsPerSemitone` (R) is a power of two: positions wrap with R - 1 as a mask.
  explicit TuningDetector(int stepsPerSemitone = 16);

  // Appends one frame's histogram of the partials' pitch fractions.
  void AddPitches(const std::vector<SineWave>& partials, double binWidth);
  // Fits the curve through all frames.
  void Finish();

  const std::vector<double>& curve() const { return curve_; }
  int frameCount() const { return static_cast<int>(frames_.size()); }
  int stepsPerSemitone() const { return R_; }

  Segment CalculateBestCurve(int centre, int halfWidth) const;
  // Grid search around `in`: every coefficient from -count to +count steps of range/count.
  void TryParameters(int centre, int halfWidth, const Segment& in, Segment& out, double rangeQ, int countQ,
                     double rangeL, int countL, double rangeO, int countO) const;
  double CalculateScoreRegion(double q, double l, double o, int centre, int halfWidth) const;
  // The frame's histogram at `offset` semitones, interpolated; 0 when the frame does not exist.
  double CalculateScoreSlice(double offset, int frame) const;
  // 0.5 - 0.5 cos(2 pi x) inside (0, 1), else 0.
  static double Hanning(double x);

 private:
  int R_;
  std::vector<std::vector<float>> frames_;
  std::vector<double> curve_;
};
