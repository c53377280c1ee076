/*
 * Checks the drawing helpers by their results: tile splitting and repainting, colour conversion,
 * polar points, and the conversion, closing and stroking of paths. Each test builds its own input
 * and compares either exactly or within a tolerance where rounding enters. The two tests that
 * paint call brv::test::application() first, draw into a QImage and judge the pixels as well as
 * the returned values.
 */
#include "WidgetTestSupport.h"

#include <brvtoolkit/Drawing.h>

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace brv;

TEST(BRVTiledLayer, TilesOfAtMostTwoThousandPoints) {
  struct Case {
    double width;
    std::vector<QRectF> frames;
  };
  // The last tile takes the remainder: 4500 is 2000 + 2000 + 500. A width of exactly 2000 gives
  // one tile with no empty second one, and a width of zero gives none.
  const Case cases[] = {
      {4500, {QRectF(0, 0, 2000, 10), QRectF(2000, 0, 2000, 10), QRectF(4000, 0, 500, 10)}},
      {2000, {QRectF(0, 0, 2000, 10)}},
      {0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(BRVTiledLayer::layerWithSize(QSizeF(c.width, 10)).tileFrames(), c.frames);
}

TEST(BRVTiledLayer, RepaintsOnlyTouchedTiles) {
  brv::test::application();
  auto layer = BRVTiledLayer::layerWithSize(QSizeF(4500, 4));
  QImage image(4500, 4, QImage::Format_ARGB32_Premultiplied);
  // Red and green together encode the column, so no two columns look alike: x = 2000 gives red 208
  // and green 7. A tile drawn at the wrong offset would therefore fail the image comparison.
  for (int x = 0; x < 4500; ++x)
    for (int y = 0; y < 4; ++y) image.setPixel(x, y, qRgb(x % 256, x / 256, 7));
  layer.setImage(image);
  QImage target(4500, 4, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  {
    // The block ends the painter before the target's pixels are compared.
    QPainter p(&target);
    EXPECT_EQ(layer.paint(p, layer.bounds()), 3);
  }
  EXPECT_EQ(target, image.convertToFormat(target.format()));  // every tile shows its own part
  // The rectangle spans x 1990 to 2010 and so crosses the tile edge at 2000. Each part is kept in
  // its tile's own coordinates, which is why the second starts at 0.
  layer.setNeedsDisplayInRect(QRectF(1990, 0, 20, 2));
  EXPECT_EQ(layer.tileDirtyRect(0), QRectF(1990, 0, 10, 2));
  EXPECT_EQ(layer.tileDirtyRect(1), QRectF(0, 0, 10, 2));
  EXPECT_TRUE(layer.tileDirtyRect(2).isEmpty());
  QPainter p(&target);
  EXPECT_EQ(layer.paint(p, layer.bounds()), 2);
  // Painting clears the dirty areas, so a second pass has nothing to draw.
  EXPECT_EQ(layer.paint(p, layer.bounds()), 0);
  layer.setImage(image);  // the same image changes nothing
  EXPECT_EQ(layer.paint(p, layer.bounds()), 0);
}

TEST(Colours, DictionaryRoundTripInSinglePrecision) {
  const QVariantMap dict{{"red", 0.1}, {"green", 0.5}, {"blue", 1.0}};
  double c[4];
  rgbComponentsFromDictionary(dict, c);
  // This is 0.1 rounded to float and widened again; a component kept in double would fail the
  // exact comparison.
  EXPECT_EQ(c[0], 0.100000001490116119384765625);
  EXPECT_EQ(c[3], 1.0);  // no alpha: opaque
  rgbComponentsFromDictionary({{"alpha", 0.25}}, c);
  // A missing colour component reads as 0 and overwrites the 0.1 left in the array by the first
  // call.
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[3], 0.25);
  const QVariantMap back = rgbComponentsDictionary(colorWithRGBComponentsDictionary(dict));
  // QColor keeps 16 bits for a component, so the value returns only to within about 1/65535.
  EXPECT_NEAR(back["red"].toDouble(), 0.1, 1e-4);
  EXPECT_EQ(back["alpha"].toDouble(), 1.0);
}

TEST(Colours, ChangingOneHsbComponentKeepsTheOthers) {
  const QColor base = QColor::fromHsvF(0.25f, 0.5f, 0.75f, 0.5f);
  EXPECT_NEAR(colorByChangingHueTo(base, 0.5).hsvHueF(), 0.5, 1e-3);
  EXPECT_NEAR(colorByChangingHueTo(base, 0.5).hsvSaturationF(), 0.5, 1e-3);
  EXPECT_NEAR(colorByChangingSaturationTo(base, 0.1).hsvSaturationF(), 0.1, 1e-3);
  EXPECT_NEAR(colorByChangingBrightnessTo(base, 0.2).valueF(), 0.2, 1e-3);
  EXPECT_NEAR(colorByChangingBrightnessTo(base, 0.2).alphaF(), 0.5, 1e-3);
}

TEST(PolarPoints, ConversionsAndDegrees) {
  // A point on its centre has no direction; the angle is 0 and the way back gives the centre
  // again.
  const BRVPolarPoint zero = BRVPolarPointFromNSPoint(QPointF(3, 4), QPointF(3, 4));
  EXPECT_EQ(zero.radius, 0.0);
  EXPECT_EQ(zero.angle, 0.0);
  EXPECT_EQ(NSPointFromPolarPoint(zero, QPointF(3, 4)), QPointF(3, 4));
  // The second argument is the centre: the offset is (0, 4), so the radius is 4 and a growing y
  // means a positive angle.
  const BRVPolarPoint p = BRVPolarPointFromNSPoint(QPointF(1, 5), QPointF(1, 1));
  EXPECT_DOUBLE_EQ(p.radius, 4.0);
  EXPECT_DOUBLE_EQ(p.angle, M_PI / 2);
  const QPointF back = NSPointFromPolarPoint(p, QPointF(1, 1));
  EXPECT_NEAR(back.x(), 1.0, 1e-12);
  EXPECT_NEAR(back.y(), 5.0, 1e-12);
  EXPECT_EQ(BRVDegreesToRadians(180), 3.141592653589793);
  EXPECT_EQ(BRVRadiansToDegrees(3.141592653589793), 180.0);
  // The negative angle comes back as it was, not moved into the range from 0 to a full turn.
  const BRVPolarPoint kept = polarPointValue(valueWithPolarPoint(BRVPolarPointMake(2.5, -1.0)));
  EXPECT_EQ(kept.radius, 2.5);
  EXPECT_EQ(kept.angle, -1.0);
}

TEST(Paths, QuadraticBecomesTheSameCubicAndTheLastSubpathCloses) {
  using T = BRVPathElement::Type;
  const QPointF q(50, 100), p(100, 0);
  const QPainterPath path =
      brvBezierPathWithElements({{T::MoveTo, {{0, 0}}}, {T::QuadCurveTo, {q, p}}});
  // The expected path is closed by hand because positions by percent run over the whole length,
  // closing line included.
  QPainterPath quad;
  quad.moveTo(0, 0);
  quad.quadTo(q, p);
  quad.closeSubpath();
  for (double t : {0.1, 0.5, 0.9}) {
    EXPECT_NEAR(path.pointAtPercent(t).x(), quad.pointAtPercent(t).x(), 1e-9);
    EXPECT_NEAR(path.pointAtPercent(t).y(), quad.pointAtPercent(t).y(), 1e-9);
  }
  const auto elements = pathElements(path);
  ASSERT_GE(elements.size(), 3u);
  EXPECT_EQ(elements[1].type, T::CurveTo);
  // The first cubic control point lies two thirds of the way from the start (0, 0) to the control
  // point (50, 100), so its y is about 66.7.
  EXPECT_NEAR(elements[1].points[0].y(), 2.0 / 3.0 * 100, 1e-9);
  EXPECT_EQ(elements.back().type, T::Close);

  QPainterPath line;
  line.moveTo(0, 0);
  line.lineTo(10, 0);
  EXPECT_EQ(pathElements(brvBezierPathWithCGPath(line)).back().type, T::Close);
}

TEST(Paths, NewCGPathClosesOnlyAnOpenEnd) {
  EXPECT_FALSE(newCGPath(QPainterPath()).has_value());
  QPainterPath open;
  open.moveTo(0, 0);
  open.lineTo(10, 0);
  open.lineTo(10, 10);
  const auto closed = newCGPath(open);
  ASSERT_TRUE(closed);
  // Three points plus the line back to the start make four elements.
  EXPECT_EQ(closed->elementCount(), 4);
  EXPECT_EQ(QPointF(closed->elementAt(3)), QPointF(0, 0));
  QPainterPath shut = open;
  shut.closeSubpath();
  EXPECT_EQ(newCGPath(shut)->elementCount(), shut.elementCount());
  QPainterPath trailingMove = shut;
  trailingMove.moveTo(50, 50);
  // A move at the end has drawn nothing yet, so there is no open end to close and no element is
  // added.
  EXPECT_EQ(newCGPath(trailingMove)->elementCount(), trailingMove.elementCount());
}

TEST(Paths, StrokedOutlineAndGradientInIt) {
  brv::test::application();
  QPainterPath line;
  line.moveTo(10, 20);
  line.lineTo(90, 20);
  const QPainterPath outline = strokedPath(line, 4.0);
  // Butt caps: the outline ends where the line ends.
  EXPECT_NEAR(outline.boundingRect().left(), 10.0, 1e-9);
  // A width of 4 puts 2 on each side of the line, so the outline runs from y 18 to 22. The pixel
  // tested at y 30 lies outside it and must stay transparent.
  EXPECT_NEAR(outline.boundingRect().height(), 4.0, 1e-9);
  QImage image(100, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  strokeInBezierPath(p, {{0.0, Qt::red}, {1.0, Qt::blue}}, line, 4.0, 0.0);
  p.end();
  EXPECT_GT(qRed(image.pixel(11, 20)), qBlue(image.pixel(11, 20)));
  EXPECT_GT(qBlue(image.pixel(88, 20)), qRed(image.pixel(88, 20)));
  EXPECT_EQ(qAlpha(image.pixel(50, 30)), 0);
}
