/*
 * Checks curves made of points joined by cubic segments: plain, periodic and hinted evaluation,
 * tangent smoothing, the binary record, and the slot that stores a curve in saved state. A point
 * carries the two slopes of the segment that starts at it, relative to the straight line to the
 * next point, so slopes of 1 and 1 give a straight segment. The record tests write to a string
 * stream and read back from it, and the slot puts one presence byte before the same record. The
 * path helpers are checked at the end.
 */
#include <corvessa/model/Components.h>
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/runtime/Text.h>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace corvessa {
namespace {

// Inserts the points at positions 0, 1, 2 and so on, exactly in the order given, so the list must
// already run in ascending x. The first number of a point is its stored index, which is separate
// from its position.
SegmentedCurve curveOf(std::initializer_list<CurvePoint> points) {
  SegmentedCurve c;
  int i = 0;
  for (const CurvePoint& p : points) c.insertPoint(i++, p);
  return c;
}

TEST(SegmentedCurve, EvaluatesSegmentsAndEnds) {
  const SegmentedCurve empty;
  const SegmentedCurve one = curveOf({{0, 0.3f, 0.7f, 1, 1}});
  for (float x : {-2.0f, 0.0f, 0.3f, 5.5f}) {
    EXPECT_EQ(empty.evaluate(x), 0.0f);
    EXPECT_EQ(empty.evaluatePeriodic(x, 1.0f), 0.0f);
    EXPECT_EQ(one.evaluate(x), 0.7f);
    EXPECT_EQ(one.evaluatePeriodic(x, 1.0f), 0.7f);
  }
  // The line is y = 2x. Left of the first point its first segment is continued, so -0.5 gives -1;
  // right of the last point the last y is held, so 3 gives 2.
  const SegmentedCurve line = curveOf({{0, 0.0f, 0.0f, 1, 1}, {1, 1.0f, 2.0f, 1, 1}});
  struct Case {
    float x, expected;
  } cases[] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {-0.5f, -1.0f}, {1.0f, 2.0f}, {3.0f, 2.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(line.evaluate(c.x), c.expected) << c.x;
  // Flat tangents give the smooth step 3t^2 - 2t^3.
  const SegmentedCurve smooth = curveOf({{0, 0.0f, 0.0f, 0, 0}, {1, 1.0f, 1.0f, 1, 1}});
  // At t = 0.25 this is 0.1875 - 0.03125 = 0.15625.
  EXPECT_FLOAT_EQ(smooth.evaluate(0.25f), 3 * 0.0625f - 2 * 0.015625f);
  // Two points at the same x: the segment yields the second point's y.
  const SegmentedCurve step = curveOf({{0, 0.5f, 0.1f, 1, 1}, {1, 0.5f, 0.9f, 1, 1}, {2, 1.0f, 0.0f, 1, 1}});
  // Asks the zero-width segment directly, where dividing by the segment's width would not give a
  // usable position.
  EXPECT_FLOAT_EQ(step.point(0).valueAt(step.point(1), 0.5f), 0.9f);
  // Beyond the last point a following curve continues one unit later.
  const SegmentedCurve next = curveOf({{0, 1.0f, 4.0f, 1, 1}});  // moved one unit: x = 2
  // The gap runs from (1, 2) to (2, 4), so x = 1.5 lies halfway and gives 3. Without a following
  // curve the value would stay at 2.
  EXPECT_FLOAT_EQ(line.evaluate(1.5f, &next), 3.0f);
}

TEST(SegmentedCurve, PeriodicEvaluationWraps) {
  const SegmentedCurve c = curveOf({{0, 0.0f, 0.0f, 1, 1}, {1, 0.5f, 1.0f, 1, 1}});
  for (float x : {0.1f, 0.3f, 0.45f}) {
    // A tolerance is needed because adding or removing whole periods rounds x; at x = 0.1 the
    // value is about 0.2.
    EXPECT_NEAR(c.evaluatePeriodic(x, 1.0f), c.evaluatePeriodic(x + 1.0f, 1.0f), 1e-5f) << x;
    EXPECT_NEAR(c.evaluatePeriodic(x, 1.0f), c.evaluatePeriodic(x - 3.0f, 1.0f), 1e-5f) << x;
  }
  // From the last point (0.5, 1) to the first one a period later (1, 0).
  EXPECT_FLOAT_EQ(c.evaluatePeriodic(0.75f, 1.0f), 0.5f);
  EXPECT_FLOAT_EQ(c.evaluatePeriodic(0.5f, 1.0f), 1.0f);
}

TEST(SegmentedCurve, SearchesWithAHint) {
  const SegmentedCurve c = curveOf({{0, 0.0f, 0.0f, 1, 1}, {1, 1.0f, 1.0f, 1, 1}, {2, 2.0f, 4.0f, 1, 1}});
  // A wrong hint costs nothing but a search: hint 1 still finds segment 0 for x = 0.5, and the
  // hints 5 and -3 outside the curve are accepted. For x = 1.5 the result is 1 + 3 * 0.5 = 2.5 on
  // segment 1. Before the first point the segment is -1 and the value 0, not a continued line;
  // after the last it is the last point's position. A shared x = 1 is reported here as the end of
  // segment 0.
  struct Case {
    int hint;
    float x;
    int segment;
    float value;
  } cases[] = {{0, 0.5f, 0, 0.5f}, {1, 0.5f, 0, 0.5f}, {0, 1.5f, 1, 2.5f}, {5, -1.0f, -1, 0.0f}, {0, 3.0f, 2, 4.0f}, {-3, 1.0f, 0, 1.0f}};
  for (const Case& k : cases) {
    const auto [segment, value] = c.evaluateWithHint(k.hint, k.x);
    EXPECT_EQ(segment, k.segment) << k.hint << " " << k.x;
    EXPECT_FLOAT_EQ(value, k.value) << k.hint << " " << k.x;
  }
  EXPECT_EQ(SegmentedCurve().evaluateWithHint(0, 1.0f), (std::pair<int, float>{-1, 0.0f}));
  // Position of the first point whose x is strictly greater: x = 1 skips the point at 1 and gives
  // 2, and an x past the end gives the point count, 3.
  EXPECT_EQ(c.upperBound(1.0f), 2);
  EXPECT_EQ(c.upperBound(-5.0f), 0);
  EXPECT_EQ(c.upperBound(9.0f), 3);
  EXPECT_FLOAT_EQ(c.span(), 2.0f);
  EXPECT_EQ(c.findPointByIndex(2), 2);
  EXPECT_EQ(c.findPointByIndex(7), -1);
}

TEST(SegmentedCurve, TangentSmoothingOfFreeEndsAndCorners) {
  SegmentedCurve free = curveOf({{0, -1.0f, -1.0f, 1, 1}, {1, 0.0f, 0.5f, 1, 1}, {2, 1.0f, 1.0f, 1, 1}});
  // The argument is the period; 0 means the curve does not repeat, so its two ends are free and
  // get flat slopes.
  free.updateTangents(0.0f);
  EXPECT_EQ(free.point(0).startSlope(), 0.0f);
  EXPECT_EQ(free.point(1).endSlope(), 0.0f);
  // In a cubic Hermite segment, relative slopes from 0 to 3 keep the curve monotone between its
  // points, so it does not overshoot them.
  for (float s : {free.point(0).endSlope(), free.point(1).startSlope()}) {
    EXPECT_GE(s, 0.0f);
    EXPECT_LE(s, 3.0f);
  }
  // The curve stays continuous in slope at the middle point: both sides agree in real slope.
  const float left = free.point(0).endSlope() * (0.5f - -1.0f) / 1.0f;
  // The segments rise by 1.5 and 0.5 over a width of 1, so the stored numbers differ for one real
  // slope: 0.75 would be kept as 0.5 on the left and 1.5 on the right.
  const float right = free.point(1).startSlope() * (1.0f - 0.5f) / 1.0f;
  EXPECT_NEAR(left, right, 1e-4f);

  SegmentedCurve corner = curveOf({{0, 0.0f, 0.0f, 1, 1}, {1, 0.5f, 1.0f, 1, 1}, {2, 1.0f, 0.0f, 1, 1}});
  // The flag must be set before updateTangents, which then treats the two sides of the point
  // separately.
  corner.point(1).setFlags(CurvePoint::Corner);
  corner.updateTangents(0.0f);
  EXPECT_EQ(corner.point(0).startSlope(), 0.0f);
  // With a flat free end at the other side, a slope of 2 cancels the cubic term and the segment
  // becomes the parabola t^2.
  EXPECT_EQ(corner.point(0).endSlope(), 2.0f);
  EXPECT_EQ(corner.point(1).startSlope(), 2.0f);
  EXPECT_EQ(corner.point(1).endSlope(), 0.0f);

  // A periodic curve treats every point as inner; extrema get flat tangents.
  SegmentedCurve wave = curveOf({{0, 0.0f, 0.0f, 1, 1}, {1, 0.25f, 1.0f, 1, 1}, {2, 0.5f, 0.0f, 1, 1}, {3, 0.75f, -1.0f, 1, 1}});
  wave.updateTangents(1.0f);
  // The point at 0.25 is the maximum, so the segment leaving it and the one arriving from point 0
  // are both flat there.
  EXPECT_EQ(wave.point(1).startSlope(), 0.0f);
  EXPECT_EQ(wave.point(0).endSlope(), 0.0f);
  // Point 3 counts too: in a periodic curve its segment runs on to point 0 one period later.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::isfinite(wave.point(i).startSlope()));
    EXPECT_TRUE(std::isfinite(wave.point(i).endSlope()));
  }
}

TEST(SegmentedCurve, RecordRoundTripRenumbersIndices) {
  // The indices 7 and 9 are chosen to differ from the positions, since reading gives the points 0
  // and 1 instead.
  SegmentedCurve c = curveOf({{7, 0.1f, 0.2f, 0.3f, 0.4f}, {9, 0.5f, -0.6f, 1.7f, 2.8f}});
  c.point(1).setFlags(CurvePoint::Corner | CurvePoint::FixedEnd);
  std::ostringstream out;
  c.write(out);
  // Two 4-byte integers form the header and a point takes five 4-byte values, 48 bytes here; the
  // index is not among them.
  EXPECT_EQ(out.str().size(), 8u + 2 * 20u);
  std::istringstream in(out.str());
  SegmentedCurve back;
  ASSERT_TRUE(back.read(in));
  ASSERT_EQ(back.pointCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.point(i).position(), c.point(i).position());
    EXPECT_EQ(back.point(i).startSlope(), c.point(i).startSlope());
    EXPECT_EQ(back.point(i).endSlope(), c.point(i).endSlope());
    EXPECT_EQ(back.point(i).flags(), c.point(i).flags());
    EXPECT_EQ(back.point(i).index(), i);
  }
}

TEST(SegmentedCurve, DamagedRecordsAreRefusedWithoutAllocating) {
  // Writes a header with the claimed count but only as many zeroed points as asked, so that count
  // and length can disagree. A count of 0x7FFFFFFF at 20 bytes a point would claim about 43 GB.
  const auto record = [](std::int32_t count, int pointsPresent) {
    std::ostringstream out;
    writeInt32(out, 1);
    writeInt32(out, count);
    for (int i = 0; i < pointsPresent * 5; ++i) writeInt32(out, 0);
    return out.str();
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"negative count", record(-1, 0)},
      {"count beyond the stream", record(0x7FFFFFFF, 1)},
      {"one point short", record(3, 2)},
      {"no count", std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    // Starts with one point, so a count of 0 afterwards shows that a failed read empties the curve
    // instead of leaving the old one.
    SegmentedCurve curve = curveOf({{0, 0.0f, 1.0f, 1, 1}});
    EXPECT_FALSE(curve.read(in)) << c.name;
    EXPECT_EQ(curve.pointCount(), 0) << c.name;
    EXPECT_TRUE(in.fail()) << c.name;
  }
}

TEST(SegmentedCurveSlot, PresenceByteThenRecord) {
  PersistedDataSlotEditor<SegmentedCurve> slot;
  EXPECT_EQ(slot.persisted, 1);
  std::ostringstream empty;
  StateReadContext writeEmpty;
  writeEmpty.out = &empty;
  slot.writeState(writeEmpty);
  EXPECT_EQ(empty.str(), std::string(1, '\0'));

  slot.setValue(boost::make_shared<SegmentedCurve>(curveOf({{0, 0.0f, 0.5f, 1, 1}})), ChangeFlags::Interactive);
  std::ostringstream full;
  StateReadContext writeFull;
  writeFull.out = &full;
  slot.writeState(writeFull);
  // One presence byte, the 8-byte header and one point make 29 bytes.
  EXPECT_EQ(full.str().size(), 1u + 8u + 20u);

  PersistedDataSlotEditor<SegmentedCurve> other;
  std::vector<std::uint32_t> flags;
  EventTokenProvider owner;
  other.changedEvent.then(owner.getEventToken(),
                          [&](DataSlotEditorBase&, boost::shared_ptr<const void>, boost::shared_ptr<const void>, std::uint32_t f) { flags.push_back(f); },
                          ChangeFlags::All);
  std::istringstream in(full.str());
  StateReadContext read;
  read.in = &in;
  other.readState(read);
  ASSERT_TRUE(other.get());
  // Compares the curves themselves; the two slots hold different objects.
  EXPECT_EQ(*other.get(), *slot.get());
  std::istringstream zero(std::string(1, '\0'));
  // The read context is reused with a new stream. A zero byte clears a filled slot, and that
  // counts as a second change from state.
  read.in = &zero;
  other.readState(read);
  EXPECT_FALSE(other.get());
  EXPECT_EQ(flags, (std::vector<std::uint32_t>{ChangeFlags::FromState, ChangeFlags::FromState}));
}

TEST(ResourcePaths, SplitAndJoin) {
  // Both kinds of slash end a component, and the text after the last one is added only if it is
  // not empty. That is why "a//" gives "a" and an empty part, while "a\b/c/" has no fourth part.
  struct Case {
    std::wstring text;
    std::vector<std::wstring> parts;
  } cases[] = {
      {L"", {}},
      {L"factory/LFOs/Morph.flac", {L"factory", L"LFOs", L"Morph.flac"}},
      {L"a\\b/c/", {L"a", L"b", L"c"}},
      {L"a//b", {L"a", L"", L"b"}},
      {L"a//", {L"a", L""}},
      {L"/", {L""}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitResourcePath(c.text), c.parts) << std::string(c.text.begin(), c.text.end());
  EXPECT_EQ(joinResourcePath({L"factory", L"LFOs", L"Morph.flac"}), L"factory/LFOs/Morph.flac");
  EXPECT_EQ(joinResourcePath({}), L"");
  // Joining does not undo this split exactly: "a/" would be read back as the single part "a".
  EXPECT_EQ(joinResourcePath({L"a", L""}), L"a/");
}

}  // namespace
}  // namespace corvessa
