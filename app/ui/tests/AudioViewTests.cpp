/*
 * Checks what an audio view paints and when its progress indicator runs, given only what its scope
 * answers. A fake scope supplies path, spectrum and file status, the view is rendered onto a
 * magenta canvas, and single pixels show what was touched. The last test skips the painting and
 * checks the outline computed from a spectrum point by point.
 */
#include "UiTestSupport.h"

#include <vlui/AudioView.h>

#include <QImage>
#include <QPainterPath>
#include <QProgressBar>

#include <gtest/gtest.h>

using namespace vl::ui;

namespace {

// Answers with whatever the test put in its fields, which start out empty. The view gets a plain
// pointer to it, so each test declares the scope before the view and it is destroyed after it.
struct FakeScope : VLAudioScope {
  std::optional<QString> path;
  std::shared_ptr<const VLAudioSpectrum> spectrum;
  std::optional<VLAudioScopeFile> item;
  std::optional<QString> filePathForView(VLAudioView*) override { return path; }
  std::shared_ptr<const VLAudioSpectrum> spectrumForView(VLAudioView*) override { return spectrum; }
  std::optional<VLAudioScopeFile> file() override { return item; }
};

// None of the greys the view draws equals this colour, so a pixel that still has it was not
// painted.
const QColor kUntouched(255, 0, 255);

// The view alone (no background, no indicator) over a magenta canvas.
QImage draw(VLAudioView& view) {
  QImage img(view.size(), QImage::Format_ARGB32);
  img.fill(kUntouched);
  // The default render flags would paint the window background and the child widgets too; empty
  // flags leave both out.
  view.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
  return img;
}

bool blank(const QImage& img) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) != kUntouched) return false;
  return true;
}

std::shared_ptr<VLAudioSpectrum> flatSpectrum(std::size_t count, float level, bool adjusted = false) {
  auto s = std::make_shared<VLAudioSpectrum>();
  s->left.assign(count, level);
  s->right.assign(count, level);
  s->adjusted = adjusted;
  return s;
}

}  // namespace

TEST(AudioView, DrawsByWhatItsScopeKnows) {
  vl::ui::test::application();
  struct Case {
    const char* name;
    std::optional<QString> path;
    int status;
    std::shared_ptr<const VLAudioSpectrum> spectrum;
    bool drawn;
    bool animating;
  };
  // The protected file and the adjusted spectrum draw nothing although a spectrum is there. Only a
  // missing spectrum for a known path starts the indicator.
  const Case cases[] = {
      {"no path", std::nullopt, 0, flatSpectrum(40, 0.5f), false, false},
      {"protected file", QStringLiteral("/a.wav"), kVLAudioScopeFileStatusProtected, flatSpectrum(40, 0.5f), false, false},
      {"spectrum being made", QStringLiteral("/a.wav"), 0, nullptr, true, true},
      {"adjusted spectrum", QStringLiteral("/a.wav"), 0, flatSpectrum(40, 0.5f, true), false, false},
      {"spectrum", QStringLiteral("/a.wav"), 0, flatSpectrum(40, 0.5f), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope;
    scope.path = c.path;
    scope.item = VLAudioScopeFile{c.status};
    scope.spectrum = c.spectrum;
    VLAudioView view;
    view.resize(40, 20);
    view.setAudioScope(&scope);
    view.setProgressAnimation(!c.animating);  // each case must turn it the other way
    const QImage img = draw(view);
    EXPECT_EQ(!blank(img), c.drawn);
    EXPECT_EQ(view.isProgressAnimating(), c.animating);
    // The view is never shown, so isVisible() would be false in every case; isVisibleTo() tells
    // whether the indicator would appear with its parent.
    EXPECT_EQ(view.progressIndicator()->isVisibleTo(&view), c.animating);
  }
}

TEST(AudioView, WaitingDrawsADashedGreyFrame) {
  vl::ui::test::application();
  // Neither spectrum nor file item is set: a path alone is enough for the waiting state.
  FakeScope scope;
  scope.path = QStringLiteral("/a.wav");
  VLAudioView view;
  view.resize(40, 20);
  view.setAudioScope(&scope);
  const QImage img = draw(view);
  // Dashes of 5 and gaps of 3 along the top edge, starting with a dash.
  const QColor grey = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
  // One dash and gap take 8 points, so x = 1 and 3 lie within the first dash (0 to 5) and x = 6 in
  // the gap after it (5 to 8).
  for (int x : {1, 3}) EXPECT_NEAR(img.pixelColor(x, 0).red(), grey.red(), 2) << x;
  EXPECT_EQ(img.pixelColor(6, 0), kUntouched);
  EXPECT_EQ(img.pixelColor(20, 10), kUntouched);  // the inside is left alone
}

TEST(AudioView, SpectrumFillsItsAreaWithTheImageInsideAGreyFrame) {
  vl::ui::test::application();
  FakeScope scope;
  scope.path = QStringLiteral("/a.wav");
  // A view 100 wide has 101 points, one more than its width, hence 202 buckets.
  scope.spectrum = flatSpectrum(202, 0.5f);  // two buckets per point
  VLAudioView view;
  view.resize(100, 40);
  view.setAudioScope(&scope);
  const QImage img = draw(view);
  // Made at the view's size, so the same coordinates can be compared in both pictures.
  const QImage art = VLAudioView::audioImage(view.size());
  // Half the height either side of the centre (10..30) is the image; outside it the light fill.
  const QRgb light = QColor::fromRgbF(0.9f, 0.9f, 0.9f).rgb(), frame = QColor::fromRgbF(0.8f, 0.8f, 0.8f).rgb();
  EXPECT_EQ(img.pixel(50, 20), art.pixel(50, 20));
  EXPECT_EQ(img.pixel(50, 12), art.pixel(50, 12));
  EXPECT_EQ(img.pixel(50, 27), art.pixel(50, 27));
  EXPECT_EQ(img.pixel(50, 5), light);
  EXPECT_EQ(img.pixel(50, 35), light);
  EXPECT_EQ(img.pixel(50, 0), frame);
  EXPECT_EQ(img.pixel(0, 20), frame);
}

TEST(AudioView, SpectrumAreaHasOnePointPerColumnOnBothSides) {
  vl::ui::test::application();
  VLAudioView view;
  view.resize(9, 40);  // 10 points, k = 20
  VLAudioSpectrum s;
  for (int i = 0; i < 10; ++i) s.left.push_back(float(i) / 10.0f);
  s.right = {1.0f, 0.5f};  // short: the rest is silence
  const std::optional<QPainterPath> area = view.calculatePathsForSpectrum(&s);
  ASSERT_TRUE(area);
  // At least 20, not exactly: closing the path may add an element after the ten points of each
  // side.
  ASSERT_GE(area->elementCount(), 20);
  for (int i = 0; i < 10; ++i) {
    EXPECT_DOUBLE_EQ(area->elementAt(i).x, i);
    // The left channel goes up from the centre line at 20: a level of 0.5 at i = 5 gives y = 10.
    EXPECT_NEAR(area->elementAt(i).y, 20.0 - 20.0 * (i / 10.0), 1e-4) << i;
    const auto back = area->elementAt(10 + i);  // from the last point to the first
    EXPECT_DOUBLE_EQ(back.x, 9 - i);
    // The way back runs from x = 9 to x = 0, so the two values of the right channel come last: y =
    // 30 at x = 1 and y = 40 at x = 0.
    const double r = (9 - i) == 0 ? 1.0 : (9 - i) == 1 ? 0.5 : 0.0;
    EXPECT_NEAR(back.y, 20.0 + 20.0 * r, 1e-4) << i;
  }
  // Closed: it ends where it began.
  const auto last = area->elementAt(area->elementCount() - 1);
  EXPECT_DOUBLE_EQ(last.x, area->elementAt(0).x);
  EXPECT_DOUBLE_EQ(last.y, area->elementAt(0).y);

  EXPECT_FALSE(view.calculatePathsForSpectrum(nullptr));
  const VLAudioSpectrum empty;
  EXPECT_FALSE(view.calculatePathsForSpectrum(&empty));
  // The spectrum is still the valid one from above, so the missing width alone prevents an area.
  view.resize(0, 40);
  EXPECT_FALSE(view.calculatePathsForSpectrum(&s));
}
