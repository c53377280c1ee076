/*
 * Stores a curve as points joined by cubic segments and evaluates it, either once, periodically,
 * or with a hint for successive lookups. A segment keeps both of its slopes on its left point:
 * startSlope where it leaves that point and endSlope where it reaches the next. Evaluation only
 * reads these stored slopes, so updateTangents has to run after points are changed by hand.
 * Lookups expect x in ascending order, which the editing methods do not enforce.
 */
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/model/Components.h>
#include <corvessa/model/ParameterTypes.h>
#include <corvessa/runtime/Text.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

namespace corvessa {

namespace {

// Cubic Hermite step from 0 at t = 0 to 1 at t = 1. Slopes are relative to the straight line
// between the ends: m0 = m1 = 1 reduces to t, a straight line, and 0 for both gives a smooth ease
// in and out.
float shape(float t, float m0, float m1) {
  const float t2 = t * t, t3 = t2 * t;
  return (3.0f * t2 - 2.0f * t3) + (t - 2.0f * t2 + t3) * m0 + (t3 - t2) * m1;
}

float shapeSlope(float t, float m0, float m1) {
  const float t2 = t * t;
  return 6.0f * t - 6.0f * t2 + (1.0f - 4.0f * t + 3.0f * t2) * m0 + (3.0f * t2 - 2.0f * t) * m1;
}

// Two slopes within 0 to 3 keep a cubic segment monotone, so it cannot overshoot its end points.
// NaN is handled first because std::clamp would pass it through.
float clampSlope(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 3.0f);
}

}  // namespace

float CurvePoint::valueAt(const CurvePoint& next, float x) const {
  const float dx = next.x_ - x_;
  // Written as a negated comparison so that a NaN width also takes this exit, along with
  // coinciding or reversed points; the division below needs a positive width.
  if (!(static_cast<double>(dx) >= 1e-10)) return next.y_;
  return valueAtFraction(next, (x - x_) / dx);
}

float CurvePoint::valueAtFraction(const CurvePoint& next, float t) const {
  return y_ + (next.y_ - y_) * shape(t, startSlope_, endSlope_);
}

// The result is relative to the segment's chord; multiply by the height over the width of the
// segment for the real slope.
float CurvePoint::slopeAtFraction(float t) const { return shapeSlope(t, startSlope_, endSlope_); }

void SegmentedCurve::insertPoint(int position, const CurvePoint& point) {
  // Position is limited to the valid range but x is not looked at; upperBound(x) gives a place
  // that keeps the order.
  position = std::clamp(position, 0, pointCount());
  points_.insert(points_.begin() + position, point);
}

void SegmentedCurve::removePoint(int position) {
  if (position >= 0 && position < pointCount()) points_.erase(points_.begin() + position);
}

int SegmentedCurve::findPointByIndex(std::int32_t index) const {
  for (int i = 0; i < pointCount(); ++i)
    if (point(i).index() == index) return i;
  return -1;
}

// Binary search for the first point whose x is greater than the argument. With x values 0, 0.5,
// 0.5, 1, a search for 0.5 returns 3, after both equal points.
int SegmentedCurve::upperBound(float x) const {
  int lo = 0, hi = pointCount();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (point(mid).x() > x) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

float SegmentedCurve::evaluate(float x, const SegmentedCurve* following) const {
  const int n = pointCount();
  // The strict comparison picks the segment after a jump: if two points share x = 0.5, evaluating
  // at 0.5 starts from the second one.
  for (int i = 0; i + 1 < n; ++i)
    if (point(i + 1).x() > x) return segmentValue(i, x);
  if (n > 0 && following != nullptr && following->pointCount() > 0) {
    CurvePoint next = following->point(0);
    // The following curve starts one unit later. With the last point at 0.9 and its first at 0.1,
    // the bridge runs from 0.9 to 1.1, so x = 1 lies halfway.
    next.setX(next.x() + 1.0f);
    return point(n - 1).valueAt(next, x);
  }
  return n == 0 ? 0.0f : point(n - 1).y();
}

float SegmentedCurve::evaluatePeriodic(float x, float period) const {
  const int n = pointCount();
  if (n == 0) return 0.0f;
  if (n == 1) return point(0).y();
  const float first = point(0).x();
  // Folds x into the period that starts at the first point. With first = 0.25, period = 1 and x =
  // 2.5, floor(2.25) = 2 and xp = 0.5. The period must not be zero.
  const float xp = x - std::floor((x - first) / period) * period;
  if (xp > point(n - 1).x()) {
    CurvePoint next = point(0);
    next.setX(first + period);
    return point(n - 1).valueAt(next, xp);
  }
  for (int i = 0; i + 1 < n; ++i)
    if (point(i + 1).x() > xp) return segmentValue(i, xp);
  return point(n - 1).y();
}

int SegmentedCurve::findSegment(int hint, float x) const {
  const int n = pointCount();
  if (n == 0) return -1;
  // The search walks from the hint, so lookups close to the previous one cost few steps. A
  // returned -1 may be passed back in, since it is clamped to 0. Exactly on a point the result
  // depends on the side the walk comes from: for points 0, 1, 2 and x = 1, hint 0 stays at 0 and
  // hint 1 at 1.
  int i = std::clamp(hint, 0, std::max(0, n - 2));
  while (point(i).x() > x)
    if (--i < 0) return -1;
  while (i < n - 1 && point(i + 1).x() < x) ++i;
  return i;
}

std::pair<int, float> SegmentedCurve::evaluateWithHint(int hint, float x) const {
  const int n = pointCount();
  if (n == 0) return {-1, 0.0f};
  const int i = findSegment(hint, x);
  if (i < 0) return {i, point(0).y()};
  if (i >= n - 1) return {i, point(n - 1).y()};
  return {i, segmentValue(i, x)};
}

void SegmentedCurve::updateTangents(float period) {
  const int n = pointCount();
  if (n == 0) return;
  const bool periodic = period > 0.0f;
  const auto prev = [n](int i) { return (i + n - 1) % n; };
  const auto next = [n](int i) { return (i + 1) % n; };
  std::vector<int> corners, smooth;  // lists A and B

  for (int i = 0; i < n; ++i) {
    CurvePoint& p = point(i);
    const bool corner = (p.flags() & CurvePoint::Corner) != 0;
    const bool end = !periodic && (i == 0 || i == n - 1);
    if (!end) {
      const float dy1 = point(i).y() - point(prev(i)).y(), dy2 = point(next(i)).y() - point(i).y();
      // Heights 0, 1, 0 give 1 * -1 <= 0, a peak, so both sides get slope 0. A flat neighbour
      // counts as well, which keeps zero height differences out of the smooth list and its
      // divisions.
      const bool extremum = dy2 * dy1 <= 0.0f;
      const float value = extremum && !corner ? 0.0f : 1.0f;
      point(prev(i)).setEndSlope(value);
      p.setStartSlope(value);
      if (corner) corners.push_back(i);
      else if (!extremum) smooth.push_back(i);
    } else {
      const float value = corner ? 1.0f : 0.0f;
      p.setStartSlope(value);
      if (i == n - 1 && i > 0) point(i - 1).setEndSlope(value);
      if (corner) corners.push_back(i);
    }
  }

  struct Slopes {
    float u, v;
  };
  std::vector<Slopes> computed(smooth.size());
  for (int round = 0; round < 40; ++round) {
    for (int i : corners) {
      // Slopes that add up to 2 cancel the cubic term, leaving a parabola: a far end of 0 gives 2
      // here, and a far end of 1 gives 1, a straight line.
      point(i).setStartSlope(std::max(0.0f, 2.0f - point(i).endSlope()));
      if (i > 0 || periodic) {
        CurvePoint& p = point(prev(i));
        p.setEndSlope(std::max(0.0f, 2.0f - p.startSlope()));
      }
    }
    for (std::size_t k = 0; k < smooth.size(); ++k) {
      const int o = smooth[k];
      const CurvePoint& c = point(o);
      CurvePoint p = point(prev(o)), q = point(next(o));
      // Neighbours across the seam are moved by one period, on copies, so that x still ascends
      // from p through c to q.
      if (periodic && o == 0) p.setX(p.x() - period);
      if (periodic && o == n - 1) q.setX(q.x() + period);
      // Widening both sides by 0.1 keeps the divisors below away from zero even when neighbouring
      // points share the same x.
      p.setX(p.x() - 0.1f);
      q.setX(q.x() + 0.1f);
      const float s1 = (c.y() - p.y()) / (c.x() - p.x());
      const float s2 = (q.y() - c.y()) / (q.x() - c.x());
      const float s3 = (q.y() - p.y()) / (q.x() - p.x());
      // The outer slopes are converted from their own chords to the chord from p to q, so that
      // shape can draw one curve across both segments.
      const float a = point(prev(o)).startSlope() * s1 / s3;
      const float b = c.endSlope() * s2 / s3;
      const float t = (c.x() - p.x()) / (q.x() - p.x());
      const float hv = shape(t, a, b);
      const float sv = s3 * shapeSlope(t, a, b);
      const auto length = [](float dx, float dy) {
        const float sq = dx * dx + dy * dy;
        return sq < FLT_MIN ? 0.0f : std::sqrt(sq);
      };
      const float l1 = length(c.x() - p.x(), c.y() - p.y()), l2 = length(q.x() - c.x(), q.y() - c.y());
      // The shorter side weighs more: lengths 1 and 3 give 0.75 * s1 + 0.25 * s2.
      const float sw = s1 + (s2 - s1) * l1 / (l1 + l2);
      const float hc = (c.y() - p.y()) / (q.y() - p.y());
      // If c lies on the joint curve, hc equals hv and its slope sv is used; the further c is
      // above or below, the more the result moves to sw.
      const float m = hc >= hv ? sv + (sw - sv) * (hc - hv) / (1.0f - hv) : sw + (sv - sw) * hc / hv;
      const float u0 = clampSlope(m / s1);
      // The slope is expressed on the second chord, limited, then converted back, so both sides
      // agree on the widened chords. With s1 = 4, s2 = 1 and m = 4, u0 is 1, u is cut from 4 to 3
      // and v becomes 0.75, a real slope of 3 on either side.
      const float u = clampSlope(u0 * s1 / s2);
      const float v = clampSlope(u * s2 / s1);
      computed[k] = {u, v};
    }
    // Results are stored only after every smooth point has been computed, so within a round the
    // outcome does not depend on their order.
    for (std::size_t k = 0; k < smooth.size(); ++k) {
      point(prev(smooth[k])).setEndSlope(computed[k].v);
      point(smooth[k]).setStartSlope(computed[k].u);
    }
  }
}

namespace {

void writeFloat(std::ostream& out, float v) { writeUInt32(out, std::bit_cast<std::uint32_t>(v)); }
float readFloat(std::istream& in) { return std::bit_cast<float>(readUInt32(in)); }

}  // namespace

void SegmentedCurve::write(std::ostream& out) const {
  writeInt32(out, 1);
  writeInt32(out, pointCount());
  for (const CurvePoint& p : points_) {
    writeFloat(out, p.x());
    writeFloat(out, p.y());
    writeFloat(out, p.startSlope());
    writeFloat(out, p.endSlope());
    writeInt32(out, p.flags());
  }
}

bool SegmentedCurve::read(std::istream& in) {
  points_.clear();
  readInt32(in);  // the record's version carries no meaning yet
  const std::int32_t count = readInt32(in);
  if (!in || count < 0) {
    in.setstate(std::ios::failbit);
    return false;
  }
  // Points are appended as they arrive, so a count larger than the stream allocates nothing
  // beyond the bytes that are really there.
  for (std::int32_t i = 0; i < count; ++i) {
    CurvePoint p;
    p.setX(readFloat(in));
    p.setY(readFloat(in));
    p.setStartSlope(readFloat(in));
    p.setEndSlope(readFloat(in));
    p.setFlags(readInt32(in));
    if (!in) {
      // A truncated record leaves no partial curve behind; the caller gets false and an empty
      // point list.
      points_.clear();
      points_.shrink_to_fit();
      return false;
    }
    // The index is not part of the record, so points are renumbered by position after a load.
    p.setIndex(i);
    points_.push_back(p);
  }
  return true;
}

// --- persisted curve slots ---------------------------------------------------------------------

void writeSegmentedCurveSlot(std::ostream& out, const DataSlotEditor<SegmentedCurve>& slot) {
  const auto& curve = slot.get();
  out.put(curve ? 1 : 0);
  if (curve) curve->write(out);
}

void readSegmentedCurveSlot(std::istream& in, DataSlotEditor<SegmentedCurve>& slot) {
  char flag = 0;
  in.get(flag);
  if (!in || flag == 0) {
    slot.setValue({}, ChangeFlags::FromState);
    return;
  }
  auto curve = boost::make_shared<SegmentedCurve>();
  // The result is not passed on: when the record is cut short, the slot receives an empty curve,
  // while a zero flag gives it none.
  curve->read(in);
  slot.setValue(curve, ChangeFlags::FromState);
}

void PersistedDataSlotEditor<SegmentedCurve>::readState(StateReadContext& context) {
  if (context.in != nullptr) readSegmentedCurveSlot(*context.in, *this);
}

void PersistedDataSlotEditor<SegmentedCurve>::writeState(StateReadContext& context) const {
  if (context.out != nullptr) writeSegmentedCurveSlot(*context.out, *this);
}

}  // namespace corvessa
