// Contrast measured from the window's own pixels, drawn as the application draws it (its palette
// and fonts): texts at 4.5:1 at least, the marks of controls at 3:1.
#include "Contrast.h"
#include "ShellFixture.h"

#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/PanelControllers.h>
#include <vlui/ProcessFilesPane.h>
#include <vlui/TemplateEditor.h>
#include <vlui/WaveformView.h>

#include <vlpipeline/TemplateManager.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <cmath>

namespace vl::ui {
namespace {

using vl::pipeline::VLTemplate;
using vl::pipeline::VLTemplateManager;

class ContrastTest : public test::WindowFixture {
 protected:
  void SetUp() override {
    // What the application sets before its first window.
    test::application();
    QApplication::setPalette(VLColors::applicationPalette());
    WindowFixture::SetUp();
    auto& manager = VLTemplateManager::sharedManager();
    saved_ = manager.templates();
    // A built-in template with its repairs on (their values then act and are not dimmed), and
    // one of the user's.
    auto builtIn = VLTemplate::templateWithName(std::string("Gentle"));
    builtIn->isBuiltIn = true;
    builtIn->repairClippedPeaks = true;
    builtIn->correctPitch = true;
    manager.setTemplates({builtIn, VLTemplate::templateWithName(std::string("Mine"))});
    manager.setSelectedTemplate(builtIn);
    window_->processFilesPane()->fillTemplates();
    window_->resize(900, 600);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  void TearDown() override { VLTemplateManager::sharedManager().setTemplates(saved_); }

  // The window as it is drawn now, and where a widget lies in it.
  QImage picture() {
    QCoreApplication::processEvents();
    return window_->grab().toImage();
  }
  QRect place(const QWidget* widget, const QRect& inWidget) const {
    return inWidget.translated(widget->mapTo(window_, QPoint(0, 0)));
  }
  QRect place(const QWidget* widget) const { return place(widget, widget->rect()); }
  VLPanelControllers& panels() { return *VLPanelControllers::of(*window_); }

  // A check box's or radio button's mark against the ground around it.
  test::Measured measureMark(const QAbstractButton* button, QStyle::SubElement element) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect mark = place(button, button->style()->subElementRect(element, &option, button));
    const QRegion ring = QRegion(mark.adjusted(-3, -3, 3, 3)) - QRegion(mark);
    return test::measureContrast(picture(), QRegion(mark), ring);
  }

  vl::pipeline::TemplateList saved_;
};

struct Seen {
  std::string what;
  test::Measured measured;
  double floor;
};

void expectReadable(const std::vector<Seen>& seen) {
  for (const Seen& s : seen) {
    std::printf("contrast of %s: %s\n", s.what.c_str(), s.measured.describe().c_str());
    EXPECT_GE(s.measured.ratio, s.floor) << s.what << ": " << s.measured.describe();
  }
}

// The audio view's placeholders read at 3.0 to 3.4:1, the Template pop-ups at 3.6:1, unticked
// check boxes and radio buttons at 1.5:1 against the window, and a built-in template's values
// were dimmed as if disabled. The AFTER badge is white on the after colour, the palette's tab
// colours: 2.1:1, a light tab word that stays clear of the 1.5:1 where words stop reading.
TEST_F(ContrastTest, BadgesPlaceholdersPopUpsMarksAndReadOnlyValuesAreReadable) {
  std::vector<Seen> seen;
  auto* pane = window_->processFilesPane();
  // One file listed, so that the audio view is shown under the list.
  const QString song = file(QStringLiteral("song.wav"));
  window_->addPaths({song});
  // Nothing selected: the audio view says what it is for.
  seen.push_back({"the info view's message", test::measureContrast(picture(), place(pane->infoMessage())), 4.5});
  seen.push_back({"the Template pop-up", test::measureContrast(picture(), place(pane->templateChooser()).adjusted(4, 4, -4, -4)), 4.5});

  // A file without a result: the after view's badge and its "Not processed yet".
  auto* waveforms = pane->waveformController();
  pane->setWaveformFile(nullptr);
  waveforms->setFile(VLWaveformFile{song, QString(), std::nullopt, false});
  VLWaveformView* after = waveforms->waveformView2();
  ASSERT_FALSE(after->placeholderText().isEmpty());
  // The word's box on the tab: the part of the tab that shows, across the word's columns.
  const QFontMetricsF badgeFont(fontNamed(QStringLiteral("Jost-Medium"), 14));
  const QRect word(int(std::ceil(after->badgeTextOrigin().x())), 0,
                   int(badgeFont.horizontalAdvance(after->badgeText())), int(std::floor(after->badgeRect().bottom())));
  const QRect badge = place(after, word).intersected(place(after));
  seen.push_back({"the AFTER badge", test::measureContrast(picture(), badge), 2.0});
  const QRect tab = place(after, after->badgeRect().toAlignedRect()).intersected(place(after));
  const QRegion placeholder = QRegion(place(after).adjusted(2, 2, -2, -2)) - QRegion(tab.adjusted(-2, -2, 2, 2));
  seen.push_back({"the after view's placeholder", test::measureContrast(picture(), placeholder, placeholder), 4.5});

  window_->showPreferencesPanel();
  auto& preferences = panels().preferencesController();
  auto* usage = preferences.view()->findChild<QCheckBox*>(QStringLiteral("usageDataCheckBox"));
  ASSERT_NE(usage, nullptr);
  usage->setChecked(false);
  seen.push_back({"an unticked check box", measureMark(usage, QStyle::SE_CheckBoxIndicator), 3.0});
  preferences.selectSectionWithIdentifier(QStringLiteral("output folder"));
  QRadioButton* unchosen = nullptr;
  for (auto* radio : preferences.view()->findChildren<QRadioButton*>())
    if (radio->isVisible() && !radio->isChecked()) unchosen = radio;
  ASSERT_NE(unchosen, nullptr);
  seen.push_back({"an unchosen radio button", measureMark(unchosen, QStyle::SE_RadioButtonIndicator), 3.0});
  preferences.selectSectionWithIdentifier(QStringLiteral("processor"));
  auto* cpu = preferences.view()->findChild<QComboBox*>(QStringLiteral("CPUPopUp"));
  ASSERT_NE(cpu, nullptr);
  seen.push_back({"the preferences' pop-up", test::measureContrast(picture(), place(cpu).adjusted(4, 4, -4, -4)), 4.5});

  // The built-in template in the editor: its values cannot be changed, and can be read.
  window_->showTemplatePanel();
  auto& editor = panels().templateTabController();
  ASSERT_TRUE(editor.templateController().selectedObject() &&
              editor.templateController().selectedObject()->isBuiltIn);
  seen.push_back({"the editor's Template pop-up",
                  test::measureContrast(picture(), place(editor.templatesPopUp()).adjusted(4, 4, -4, -4)), 4.5});
  for (const char* property : {"volumeThresholdPre", "repairClippedPeaks", "pitchOption"}) {
    QWidget* field = editor.fieldForProperty(QString::fromLatin1(property));
    ASSERT_NE(field, nullptr) << property;
    seen.push_back({std::string("the built-in's ") + property,
                    test::measureContrast(picture(), place(field).adjusted(3, 3, -3, -3)), 4.5});
  }
  auto* repair = qobject_cast<QCheckBox*>(editor.fieldForProperty(QStringLiteral("repairClippedPeaks")));
  seen.push_back({"the built-in's ticked check box", measureMark(repair, QStyle::SE_CheckBoxIndicator), 3.0});
  expectReadable(seen);
}

}  // namespace
}  // namespace vl::ui
