/*
 * Checks the round summary gauge and the popover that explains its totals. The gauge is driven
 * with simulated clicks and rendered into an image, while the popover's sentences are checked
 * through a static function before a popover object is filled and its button clicked. Tests that
 * create widgets first call application(), because Qt needs a QApplication before the first
 * QWidget; the purely computed ones do without.
 */
#include "UiTestSupport.h"

#include <vlui/SummaryGauge.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vl::ui;

TEST(VLSummaryGaugeView, ClicksOnlyInsideTheDiscOfAnEnabledGauge) {
  vl::ui::test::application();
  VLSummaryGaugeView gauge;
  gauge.resize(100, 100);
  QSignalSpy spy(&gauge, &VLSummaryGaugeView::popoverRequested);
  QTest::mouseClick(&gauge, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(spy.count(), 0);  // not enabled
  gauge.setEnabledGauge(true);
  // The point lies about 64 from the centre at (50, 50), beyond the radius of 50, though still
  // inside the widget's square.
  QTest::mouseClick(&gauge, Qt::LeftButton, {}, QPoint(5, 5));  // a corner outside the oval
  EXPECT_EQ(spy.count(), 0);
  QTest::mouseClick(&gauge, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(spy.count(), 1);
}

TEST(VLSummaryGaugeView, EmptyBarsShowExactlyWhileEmpty) {
  vl::ui::test::application();
  VLSummaryGaugeView gauge;
  gauge.resize(100, 100);
  // isVisible() is true for a child only when its parents are shown too, so the bars cannot be
  // checked before this.
  gauge.show();
  EXPECT_TRUE(gauge.isEmpty());
  EXPECT_TRUE(gauge.emptyBarView(0)->isVisible());
  gauge.setEmpty(false);
  gauge.setGaugeValueString(QStringLiteral("12"));
  EXPECT_FALSE(gauge.emptyBarView(2)->isVisible());
  EXPECT_EQ(gauge.gaugeValueString(), "12");
  // Having no value reads back as an empty string, and the earlier "12" is gone.
  gauge.setGaugeValueString(std::nullopt);
  EXPECT_EQ(gauge.gaugeValueString(), "");
  // The disc is drawn; its corners show only the shadow.
  QImage img(gauge.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; clearing it means that alpha at the centre can only come
  // from the drawing. Rendering without DrawWindowBackground keeps the widget's background from
  // supplying it.
  img.fill(Qt::transparent);
  gauge.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_GT(qAlpha(img.pixel(50, 50)), 0);
}

TEST(VLSummaryGaugeView, GradientPoints) {
  // Points are in unit coordinates: 90 runs straight along y at x = 0.5.
  const auto [start, end] = VLSummaryGaugeView::gradientPoints(90);  // a = 0
  EXPECT_NEAR(start.x(), 0.5, 1e-6);
  EXPECT_NEAR(start.y(), 0.0, 1e-6);
  EXPECT_NEAR(end.x(), 0.5, 1e-6);
  EXPECT_NEAR(end.y(), 1.0, 1e-6);
}

TEST(VLSummaryPopoverViewController, Sentences) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  const QDate first(2026, 3, 14);
  // Formatted with the same locale as the sentence, so the test does not depend on how Qt spells a
  // long date.
  const QString date = en.toString(first, QLocale::LongFormat);
  struct Case {
    QString identifier;
    VLSummaryTotals totals;
    QString sentence;
  };
  // Totals are files, decibels, repaired peaks and first date. No files gives the starting hint
  // for both gauges tried. The decibel word turns plural between 1.5 and 2, 1200 is grouped as
  // 1,200, and an unknown identifier leaves just the opening words.
  const Case cases[] = {
      {"decibalsSummaryGauge", {0, 0, 0, {}}, "Use the ADD FILES or ADD FOLDERS buttons to begin using Velmora."},
      {"processedSongsSummaryGauge", {0, 0, 0, {}}, "Use the ADD FILES or ADD FOLDERS buttons to begin using Velmora."},
      {"decibalsSummaryGauge", {1, 1, 0, first}, "Velmora has adjusted the volume of 1 audio file by 1 decibel since " + date + "."},
      {"decibalsSummaryGauge", {2, 1.5, 0, first}, "Velmora has adjusted the volume of 2 audio files by 1.5 decibel since " + date + "."},
      {"decibalsSummaryGauge", {1200, 2, 0, first}, "Velmora has adjusted the volume of 1,200 audio files by 2 decibels since " + date + "."},
      {"clippedPeaksSummaryGauge", {3, 0, 1, first}, "Velmora has repaired 1 clipped peak from 3 audio files since " + date + "."},
      {"processedSongsSummaryGauge", {1, 0, 0, first}, "Velmora has processed 1 audio file since " + date + "."},
      {"somethingElse", {1, 0, 0, first}, "Velmora has "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VLSummaryPopoverViewController::messageString(c.identifier, c.totals, "Velmora", en), c.sentence);
  }
}

TEST(VLSummaryPopoverViewController, UpdatesOnlyWithAGaugeAndResets) {
  vl::ui::test::application();
  VLSummaryPopoverViewController popover;
  popover.gaugeIdentifier = "processedSongsSummaryGauge";
  // The identifier alone is not enough: without a gauge view the text stays empty. The same totals
  // are passed again below, so the gauge is the only difference.
  popover.updatePopoverSummary({1, 0, 0, QDate(2026, 1, 1)}, "Velmora");
  EXPECT_TRUE(popover.summaryText()->text().isEmpty());
  VLSummaryGaugeView gauge;
  popover.gaugeView = &gauge;
  popover.updatePopoverSummary({1, 0, 0, QDate(2026, 1, 1)}, "Velmora");
  // Only the beginning is compared, because no locale is passed here and the date's form may vary.
  EXPECT_TRUE(popover.summaryText()->text().startsWith("Velmora has processed 1 audio file since "));
  EXPECT_EQ(popover.summaryText()->palette().color(QPalette::WindowText), QColor(Qt::white));
  QSignalSpy reset(&popover, &VLSummaryPopoverViewController::resetRequested);
  popover.findChild<QPushButton*>()->click();
  EXPECT_EQ(reset.count(), 1);
}
