#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <utility>
#include <vector>

// The editable shape behind the curve-driven modulators: points joined by cubic segments whose
// slopes at both ends are stored with the points. A curve is changed only while private to its
// builder; once shared (through a data slot) it is immutable and the audio thread evaluates it
// without locks or allocations.
namespace corvessa {

// A normalised slope is the segment's slope divided by the slope of the straight line between its
// two points: 1 at both ends gives a straight segment, 0 a flat tangent, and start + end = 2 a
// quadratic segment.
class CurvePoint {
 public:
  static constexpr std::int32_t Corner = 1;    // both neighbouring segments become quadratic
  static constexpr std::int32_t FixedEnd = 2;  // an end point the editor keeps in place

  CurvePoint() = default;
  CurvePoint(std::int32_t index, float x, float y, float startSlope, float endSlope)
      : x_(x), y_(y), startSlope_(startSlope), endSlope_(endSlope), index_(index) {}
  CurvePoint(std::pair<float, float> position, std::int32_t index, float startSlope, float endSlope)
      : CurvePoint(index, position.first, position.second, startSlope, endSlope) {}

  float x() const { return x_; }
  void setX(float x) { x_ = x; }
  float y() const { return y_; }
  void setY(float y) { y_ = y; }
  std::pair<float, float> position() const { return {x_, y_}; }
  void setPosition(std::pair<float, float> p) { x_ = p.first; y_ = p.second; }
  float startSlope() const { return startSlope_; }
  void setStartSlope(float s) { startSlope_ = s; }
  float endSlope() const { return endSlope_; }
  void setEndSlope(float s) { endSlope_ = s; }
  std::int32_t flags() const { return flags_; }
  void setFlags(std::int32_t flags) { flags_ = flags; }
  std::int32_t index() const { return index_; }
  void setIndex(std::int32_t index) { index_ = index; }

  // The segment from this point to `next` at x (extrapolated outside the segment); a segment
  // narrower than 1e-10 yields next's y.
  float valueAt(const CurvePoint& next, float x) const;
  float valueAtFraction(const CurvePoint& next, float t) const;
  // The derivative of the normalised segment shape at fraction t.
  float slopeAtFraction(float t) const;

  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;

 private:
  float x_ = 0.0f;
  float y_ = 0.0f;
  float startSlope_ = 1.0f;
  float endSlope_ = 1.0f;
  std::int32_t flags_ = 0;
  std::int32_t index_ = 0;
};

// Points in ascending x; nothing sorts them.
class SegmentedCurve {
 public:
  void initPoints() { points_.clear(); }
  void clear() { points_.clear(); }

  int pointCount() const { return static_cast<int>(points_.size()); }
  const CurvePoint& point(int position) const { return points_[static_cast<std::size_t>(position)]; }
  CurvePoint& point(int position) { return points_[static_cast<std::size_t>(position)]; }
  const std::vector<CurvePoint>& points() const { return points_; }
  // Inserts before `position`; the point count appends.
  void insertPoint(int position, const CurvePoint& point);
  void removePoint(int position);
  // The position of the first point with that index field, or -1.
  int findPointByIndex(std::int32_t index) const;
  // The position of the first point whose x is greater than x (the count when none is).
  int upperBound(float x) const;

  // The first segment also serves x before the first point. Beyond the last point: the segment
  // to `following`'s first point moved one unit right, when given; else the last y (0 when empty).
  float evaluate(float x, const SegmentedCurve* following = nullptr) const;
  // One period starts at the first point; beyond the last point the curve runs into the first
  // point of the next period.
  float evaluatePeriodic(float x, float period) const;
  // The segment around x, searched from `hint`: -1 before the first point, count - 1 beyond the
  // last; -1 also for an empty curve.
  int findSegment(int hint, float x) const;
  // {segment, value}; {-1, 0} for an empty curve.
  std::pair<int, float> evaluateWithHint(int hint, float x) const;
  float span() const { return points_.empty() ? 0.0f : points_.back().x() - points_.front().x(); }

  // Recomputes every point's slopes from the positions and corner flags; period <= 0: a curve
  // with two free ends.
  void updateTangents(float period);

  // int32 1, int32 count, per point x, y, start slope, end slope (float32) and flags (int32).
  void write(std::ostream& out) const;
  // Replaces the points and renumbers their indices. A negative count or one that the stream does
  // not hold leaves the curve empty, sets the stream's failure state and answers false.
  bool read(std::istream& in);

  friend bool operator==(const SegmentedCurve&, const SegmentedCurve&) = default;

 private:
  float segmentValue(int i, float x) const { return points_[static_cast<std::size_t>(i)].valueAt(points_[static_cast<std::size_t>(i) + 1], x); }

  std::vector<CurvePoint> points_;
};

template <typename T>
class DataSlotEditor;

// The state form of a curve slot: one byte (1 = a curve follows) and the curve record. Reading
// always stores a new curve (or empties the slot) with the change flags of a state load.
void writeSegmentedCurveSlot(std::ostream& out, const DataSlotEditor<SegmentedCurve>& slot);
void readSegmentedCurveSlot(std::istream& in, DataSlotEditor<SegmentedCurve>& slot);

}  // namespace corvessa
