// A gallery of the controls in their states and of the waveform views, taken at the scale the
// script gives (1 and 2). Each picture must have the control's size in device pixels and show
// more than one colour. The pictures go to a temporary folder (VL_GALLERY_DIR keeps them).
#include "ScreenshotSupport.h"
#include <vlui/AudioView.h>
#include <vlui/Colors.h>
#include <vlui/HoverButton.h>
#include <vlui/PopupButton.h>
#include <vlui/RoundedButton.h>
#include <vlui/SummaryGauge.h>
#include <vlui/TextFieldViews.h>
#include <vlui/ThemedTable.h>
#include <vlui/ToggleControls.h>
#include <vlui/WaveformView.h>

#include <brvtoolkit/Buttons.h>
#include <brvtoolkit/Scrollers.h>
#include <brvtoolkit/TextFields.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>

namespace vl::ui {
namespace {

// Each test calls this before it builds a control, because Qt lets no widget be constructed before
// the application object exists.
QApplication& application() { return vl::ui::test::screenshotApplication(); }

// Qt reads the same variable when the application starts, so the checks follow the scale the
// pictures are really drawn at. Unset or empty counts as 1.
qreal expectedScale() {
  const QByteArray s = qgetenv("QT_SCALE_FACTOR");
  return s.isEmpty() ? 1.0 : s.toDouble();
}

QString galleryDir() {
  // Static, so that the folder outlives the call and every picture of the run lands in the same
  // one; Qt removes it when the program ends.
  static QTemporaryDir temp;
  const QByteArray kept = qgetenv("VL_GALLERY_DIR");
  return kept.isEmpty() ? temp.path() : QString::fromLocal8Bit(kept);
}

// Samples every second pixel of every second row and stops at the fourth colour. The result is
// therefore 0 for an empty image and otherwise 1 to 4, which is enough to tell a blank control
// from a drawn one.
int colourCount(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      seen.insert(image.pixel(x, y));
      if (seen.size() > 3) return int(seen.size());
    }
  return int(seen.size());
}

// Shows the control on a dark window, takes it and checks the picture.
// The window owns the control and deletes it: `check` runs while it still lives.
void shoot(const QString& name, QWidget* control, const QSize& size, const std::function<void()>& state = {},
           const std::function<void()>& check = {}) {
  QWidget window;
  window.setPalette(VLColors::applicationPalette());
  window.setAutoFillBackground(true);
  // Leaves a margin of 30 points on each side: a 120 x 32 control gets a 180 x 92 window.
  window.resize(size + QSize(60, 60));
  // The control must be a child before window.show(), which shows the children along with the
  // window; one added later would stay hidden.
  control->setParent(&window);
  control->setGeometry(QRect(QPoint(30, 30), size));
  window.show();
  // A failed assertion leaves shoot() alone, so the calling test goes on with its next control.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Runs once the window is exposed, so a pressed or selected state is set on a control that is
  // already on show. The events processed next deliver the repaints this asks for before the
  // picture is taken.
  if (state) state();
  QApplication::processEvents();
  const QPixmap shot = window.grab();
  const QImage image = shot.toImage();
  const qreal scale = expectedScale();
  // The grabbed image counts device pixels: a window of 180 x 92 points gives 360 x 184 at scale
  // 2.
  EXPECT_EQ(image.size(), (QSizeF(window.size()) * scale).toSize()) << name.toStdString();
  // QImage::copy works in device pixels, so the position is scaled as well as the size: at scale 2
  // the cut starts at (60, 60). The margin is left out, so the colours counted belong to the
  // control's own area.
  const QImage part = image.copy(QRectF(QPointF(30, 30) * scale, QSizeF(size) * scale).toRect());
  EXPECT_GT(colourCount(part), 1) << name.toStdString() << " is blank";
  // The scale is part of the file name, so runs at 1 and at 2 can share a folder without
  // overwriting each other.
  part.save(QDir(galleryDir()).filePath(QStringLiteral("%1@%2x.png").arg(name).arg(scale)));
  if (check) check();
}

// The pointers are good until shoot() returns, since its window deletes the control. Anything that
// needs the live control goes in through the two callbacks.
TEST(Gallery, ToolkitControls) {
  application();
  shoot("BRVButton", new brv::BRVButton("Continue"), {120, 32});
  auto* down = new brv::BRVButton("Continue");
  shoot("BRVButton-pressed", down, {120, 32}, [down] { down->setDown(true); });
  auto* disabled = new brv::BRVButton("Continue");
  disabled->setEnabled(false);
  shoot("BRVButton-disabled", disabled, {120, 32});
  auto* check = new brv::BRVRadioCheckboxButton(brv::BRVRadioCheckboxButton::Kind::CheckBox);
  check->setText("Keep tags");
  check->setChecked(true);
  shoot("BRVCheckbox-on", check, {120, 22});
  auto* field = new brv::BRVTextField;
  field->setText("text");
  shoot("BRVTextField", field, {140, 30});
  auto* scroller = new brv::BRVScroller(Qt::Vertical);
  scroller->setRange(0, 100);
  scroller->setPageStep(30);
  shoot("BRVScroller", scroller, {21, 160});
}

TEST(Gallery, LayeredControls) {
  application();
  auto* text = new VLTextField;
  text->setText("Field");
  shoot("VLTextField", text, {160, 30});
  shoot("VLRoundedBoxView", new VLRoundedBoxView, {160, 60});
  auto* popup = new VLPopupButton;
  // The first item added becomes the current one, so the picture shows how the long title is
  // fitted into 160 points.
  popup->addItems({"A rather long title for the pop-up", "Short"});
  shoot("VLPopupButton", popup, {160, 30});
  auto* gear = new VLPopupButton;
  gear->addItem(QString(QChar(kGearGlyph)));
  shoot("VLPopupButton-gear", gear, {60, 30});
  auto* rounded = new VLRoundedButton("add files");
  shoot("VLRoundedButton", rounded, {140, 30});
  auto* pressed = new VLRoundedButton("start");
  shoot("VLRoundedButton-pressed", pressed, {140, 30}, [pressed] { pressed->setDown(true); });
  auto* off = new VLRoundedButton("start");
  off->setEnabled(false);
  shoot("VLRoundedButton-disabled", off, {140, 30});
  auto* blue = new VLBlueButton;
  blue->setText("choose");
  shoot("VLBlueButton", blue, {120, 40});
  auto* tab = new VLHoverButton;
  tab->setText("Process");
  tab->markerHeight = 3;
  tab->markerColor = Qt::white;
  tab->textColor = Qt::white;
  tab->setChecked(true);
  // The marker and colour settings above are plain fields, so this call is what brings them into
  // effect.
  tab->updateControl();
  shoot("VLHoverButton-on", tab, {120, 40});
  shoot("VLGradientBackgroundView", new VLGradientBackgroundView, {200, 80});
  auto* radio = new VLToggleButton(VLToggleButton::Kind::Radio);
  radio->setText("Radio");
  radio->setChecked(true);
  shoot("VLRadio-on", radio, {100, 20});
  auto* box = new VLToggleButton(VLToggleButton::Kind::CheckBox);
  box->setText("Check");
  box->setCheckState(Qt::Checked);
  shoot("VLCheckBox-on", box, {100, 20});
  shoot("VLStepper", new VLStepper, {13, 22});
  auto* gauge = new VLSummaryGaugeView;
  gauge->setEmpty(false);
  gauge->setGaugeValueString(QStringLiteral("42"));
  shoot("VLSummaryGaugeView", gauge, {110, 110});
}

TEST(Gallery, WaveformViewsCacheAtDevicePixels) {
  application();
  VLWaveformViewController controller;
  auto* input = new VLWaveformView;
  auto* result = new VLWaveformView;
  controller.setWaveformViews(input, result);
  std::vector<float> left(400), right(400);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The channels stay between 0.1 and 0.9 and run at different rates, so the two can be told
    // apart in the picture.
    left[i] = 0.5f + 0.4f * std::sin(float(i) * 0.1f);
    right[i] = 0.5f + 0.4f * std::cos(float(i) * 0.07f);
  }
  const auto waveform = std::make_shared<BRVWaveform>(left, right);
  input->setWaveform(waveform);
  result->setWaveform(waveform);
  // The view's cached image must have device pixels too, 600 x 160 at scale 2, or it would be
  // stretched when drawn. It is read in the callback because the view is gone after the call.
  shoot("VLWaveformView-before", input, {300, 80}, {}, [input] {
    EXPECT_EQ(input->cacheImage().size(), (QSizeF(300, 80) * expectedScale()).toSize());
  });
  shoot("VLWaveformView-after", result, {300, 80});
}

// A scope that answers one file with or without its spectrum.
struct GalleryScope : VLAudioScope {
  // Null stands for a spectrum that is still being made; the view then runs its progress
  // animation.
  std::shared_ptr<const VLAudioSpectrum> spectrum;
  std::optional<QString> filePathForView(VLAudioView*) override { return QStringLiteral("/music/a.wav"); }
  std::shared_ptr<const VLAudioSpectrum> spectrumForView(VLAudioView*) override { return spectrum; }
  std::optional<VLAudioScopeFile> file() override { return VLAudioScopeFile{}; }
};

TEST(Gallery, SpectrumAndThemedViews) {
  application();
  // Both scopes live in the test body and so outlive the views that are given their addresses, as
  // those die with the window in shoot().
  GalleryScope making, made;
  auto spectrum = std::make_shared<VLAudioSpectrum>();
  for (int i = 0; i < 300; ++i) {
    spectrum->left.push_back(0.5f + 0.45f * std::sin(float(i) * 0.09f));
    spectrum->right.push_back(0.4f + 0.35f * std::cos(float(i) * 0.05f));
  }
  made.spectrum = spectrum;
  auto* waiting = new VLAudioView;
  waiting->setAudioScope(&making);
  shoot("VLAudioView-making", waiting, {300, 80}, {}, [waiting] { EXPECT_TRUE(waiting->isProgressAnimating()); });
  auto* shown = new VLAudioView;
  shown->setAudioScope(&made);
  shoot("VLAudioView", shown, {300, 80}, {}, [shown] { EXPECT_FALSE(shown->isProgressAnimating()); });

  // The table does not own its model. Declared here, the model is still alive when shoot() deletes
  // the table.
  QStandardItemModel model(6, 2);
  model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Status")});
  for (int row = 0; row < 6; ++row) {
    model.setItem(row, 0, new QStandardItem(QStringLiteral("Track %1").arg(row + 1)));
    model.setItem(row, 1, new QStandardItem(row % 2 ? QStringLiteral("Finished") : QStringLiteral("Waiting")));
  }
  auto* table = new BRVThemeTableView;
  table->setHorizontalHeader(new BRVThemeTableHeaderView(table));
  table->setModel(&model);
  // A view does not take ownership of a delegate, so the table is made its parent to have it
  // deleted too.
  table->setItemDelegateForColumn(1, new BRVThemeLinkCell(table));
  // Different rows are selected and clicked, counted from 0, so the picture shows both marks
  // apart: Track 3 and Track 5.
  shoot("BRVThemeTableView", table, {320, 200}, [table] {
    table->selectRow(2);
    table->setClickedRow(4);
    table->menuWillOpen();
  });
  shoot("BRVThemeView", new BRVThemeView, {300, 80});
  auto* web = new BRVThemeWebView;
  web->setHtml(QStringLiteral("<h3>Velmora</h3><p>Start page of the theme, with <a href=\"#x\">a link</a>.</p>"));
  shoot("BRVThemeWebView", web, {300, 120});
}

}  // namespace
}  // namespace vl::ui
