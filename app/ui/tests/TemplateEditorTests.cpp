// The template editor tab: its menu, editing rules, duplicates, import and export.
#include "ShellFixture.h"

#include <vlui/PanelControllers.h>
#include <vlui/PopupButton.h>
#include <vlui/ProcessFilesPane.h>
#include <vlui/RoundedButton.h>
#include <vlui/TemplateEditor.h>

#include <brvtoolkit/Desktop.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QPainter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>
#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace vl::ui {
namespace {

using vl::pipeline::VLTemplate;

struct Presenter : brv::AlertPresenter {
  int answer = 0;
  std::vector<brv::Alert> shown;
  int runModal(const brv::Alert& alert) override {
    shown.push_back(alert);
    return answer;
  }
};

std::shared_ptr<VLTemplate> named(const char* name, bool builtIn) {
  auto t = VLTemplate::templateWithName(std::string(name));
  t->isBuiltIn = builtIn;
  t->info = std::string("About ") + name;
  // Peaks are repaired and the tuning corrected, so that those values act and can be edited.
  t->repairClippedPeaks = true;
  t->correctPitch = true;
  return t;
}

// A field that shows its value and takes no change: a read-only line edit, or a check box or
// pop-up marked read-only.
bool readOnly(const QWidget* field) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(field)) return edit->isReadOnly();
  return field->property("readOnly").toBool();
}

class TemplateEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application();
    ASSERT_TRUE(home_.isValid());
    defaults_ = std::make_shared<vl::pipeline::UserDefaults>((home_.path() + QStringLiteral("/defaults.conf")).toStdString());
    manager_ = std::make_unique<vl::pipeline::VLTemplateManager>(
        vl::pipeline::VLTemplateManager::Locations{(home_.path() + QStringLiteral("/builtin.xml")).toStdString(),
                                                   (home_.path() + QStringLiteral("/user.xml")).toStdString()},
        defaults_);
    // Given in mixed order; the editor sorts them.
    manager_->setTemplates({named("D", false), named("B", true), named("c", false), named("A", true)});
    presenter_ = std::make_shared<Presenter>();
    window_ = std::make_unique<QWidget>();
    window_->resize(1000, 700);
    make();
  }

  void make() {
    VLTemplateTabController::Services services;
    services.manager = manager_.get();
    services.isProcessing = [this] { return processing_; };
    services.presenter = presenter_;
    services.chooseFile = [this](QWidget*, const QString& title, bool save, const QString& suggested) {
      panels_.push_back({title, save, suggested});
      return chosenFile_;
    };
    services.logPage = [this](const QString& page) { pages_.push_back(page); };
    tab_ = std::make_unique<VLTemplateTabController>(services);
    tab_->view()->setParent(window_.get());
    tab_->view()->setGeometry(window_->rect());
    window_->show();
  }

  QString selectedName() {
    const auto t = tab_->templateController().selectedObject();
    return t ? QString::fromStdString(t->name.value_or("")) : QString();
  }

  void selectNamed(const char* name) {
    const auto& list = tab_->templateController().arrangedObjects();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i]->name == std::string(name)) tab_->templateController().setSelectionIndex(int(i));
  }

  QString writeFile(const QString& name, const QByteArray& text) {
    const QString path = home_.path() + u'/' + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }

  struct Panel {
    QString title;
    bool save;
    QString suggested;
  };
  QTemporaryDir home_;
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
  std::unique_ptr<vl::pipeline::VLTemplateManager> manager_;
  std::shared_ptr<Presenter> presenter_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<VLTemplateTabController> tab_;
  bool processing_ = false;
  std::optional<QString> chosenFile_;
  std::vector<Panel> panels_;
  std::vector<QString> pages_;
};

TEST_F(TemplateEditorTest, MenuListsBuiltInsFirstThenBySeparatedNames) {
  const struct {
    std::vector<std::pair<const char*, bool>> templates;
    std::vector<std::pair<QString, int>> menu;
  } cases[] = {
      {{{"D", false}, {"B", true}, {"c", false}, {"A", true}},
       {{"A", 0}, {"B", 1}, {"", -1}, {"c", 2}, {"D", 3}}},
      {{{"b", false}, {"", false}}, {{"", -1}, {"[nameless template]", 0}, {"b", 1}}},
      {{{"Z", true}}, {{"Z", 0}}},
  };
  for (const auto& c : cases) {
    vl::pipeline::TemplateList list;
    for (const auto& [name, builtIn] : c.templates) list.push_back(named(name, builtIn));
    manager_->setTemplates(list);
    make();
    std::vector<std::pair<QString, int>> menu;
    for (const auto& item : tab_->menuItems()) menu.emplace_back(item.title, item.tag);
    EXPECT_EQ(menu, c.menu);
    // The pop-up shows the same items, the separator where the menu has it.
    QComboBox* popUp = tab_->templatesPopUp();
    ASSERT_EQ(popUp->count(), int(c.menu.size()));
    for (int i = 0; i < popUp->count(); ++i) {
      EXPECT_EQ(popUp->itemData(i).toInt(), c.menu[std::size_t(i)].second);
      if (c.menu[std::size_t(i)].second >= 0) { EXPECT_EQ(popUp->itemText(i), c.menu[std::size_t(i)].first); }
    }
  }
}

TEST_F(TemplateEditorTest, SelectionFollowsTheSettingAndAnEmptySelectionClearsIt) {
  manager_->setSelectedTemplate(manager_->templates()[2]);  // "c"
  make();
  EXPECT_EQ(selectedName(), QStringLiteral("c"));
  EXPECT_EQ(tab_->templatesPopUp()->currentText(), QStringLiteral("c"));
  // Choosing from the menu selects and stores.
  tab_->templatesPopUp()->setCurrentIndex(tab_->templatesPopUp()->findData(3));
  emit tab_->templatesPopUp()->activated(tab_->templatesPopUp()->currentIndex());
  EXPECT_EQ(selectedName(), QStringLiteral("D"));
  EXPECT_EQ(defaults_->stringForKey("selected template"), manager_->templates()[0]->uniqueID);
  tab_->templateController().setSelectionIndex(-1);
  EXPECT_FALSE(defaults_->stringForKey("selected template"));
  EXPECT_EQ(manager_->selectedTemplate(), manager_->defaultTemplate());
}

TEST_F(TemplateEditorTest, BuiltInsAreReadOnlyAndNothingIsEditedDuringABatch) {
  const struct {
    const char* name;
    bool processing;
    bool editable;
  } cases[] = {{"A", false, false}, {"c", false, true}, {"c", true, false}, {"A", true, false}};
  for (const auto& c : cases) {
    processing_ = c.processing;
    tab_->processingDidChange();
    selectNamed(c.name);
    EXPECT_EQ(tab_->canEditTemplates(), !c.processing);
    // Read-only, not disabled: the values stay readable (only a switched-off stage's values are
    // dimmed, which the editable case shows too).
    for (const QString& property : tab_->editedProperties())
      EXPECT_EQ(readOnly(tab_->fieldForProperty(property)), !c.editable) << c.name << " " << property.toStdString();
    for (const char* property : {"volumeThresholdPre", "repairClippedPeaks", "pitchOption", "exciterOption"})
      EXPECT_TRUE(tab_->fieldForProperty(QString::fromLatin1(property))->isEnabled()) << c.name << " " << property;
    EXPECT_EQ(tab_->view()->findChild<QAbstractButton*>("removeTemplateButton")->isEnabled(), c.editable);
  }
}

TEST_F(TemplateEditorTest, EveryTemplateValueHasAField) {
  std::set<QString> expected = {
      "volumeThresholdPre", "repairClippedPeaks", "clipHeadroom", "clipThreshold", "clipThresholdVolumeLow",
      "clipThresholdVolumeHigh", "correctPitch", "pitchThreshold", "pitchOption", "exciterOption",
      "multibandExpansion", "expansionThresholdVolumeLow", "expansionThresholdVolumeHigh", "expansionTargetVolume",
      "expansionHeadroom", "multibandCompression", "compressionThresholdVolumeLow", "compressionThresholdVolumeHigh",
      "compressionTargetVolume", "volumeLimiterThreshold", "volumeLimiterHeadroom", "volumeLimiterCharacter"};
  for (const char* stage : {"expansionSettings", "compressionSettings"}) {
    for (int band = 1; band <= 4; ++band)
      for (const char* value : {"threshold", "gain", "ratio", "attack", "releaseValue"})
        expected.insert(QStringLiteral("%1.band%2.%3").arg(QLatin1String(stage)).arg(band).arg(QLatin1String(value)));
    for (const char* midpoint : {"midpoint12", "midpoint23", "midpoint34"})
      expected.insert(QStringLiteral("%1.%2").arg(QLatin1String(stage), QLatin1String(midpoint)));
  }
  const auto edited = tab_->editedProperties();
  EXPECT_EQ(std::set<QString>(edited.begin(), edited.end()), expected);
  EXPECT_EQ(edited.size(), expected.size());  // one field each
}

TEST_F(TemplateEditorTest, FieldsWriteThroughTheTemplatesOwnRules) {
  selectNamed("c");
  auto t = tab_->templateController().selectedObject();
  auto type = [&](const char* property, const char* text) {
    auto* edit = qobject_cast<QLineEdit*>(tab_->fieldForProperty(QString::fromLatin1(property)));
    ASSERT_NE(edit, nullptr) << property;
    edit->setText(QString::fromLatin1(text));
    emit edit->editingFinished();
  };
  type("clipThresholdVolumeHigh", "-20");
  type("clipThresholdVolumeLow", "-10");  // above the high bound: raises it
  EXPECT_FLOAT_EQ(t->clipThresholdVolumeLow(), -10.0f);
  EXPECT_FLOAT_EQ(t->clipThresholdVolumeHigh(), -10.0f);
  EXPECT_EQ(qobject_cast<QLineEdit*>(tab_->fieldForProperty("clipThresholdVolumeHigh"))->text(), QStringLiteral("-10"));
  type("compressionSettings.midpoint34", "4000");
  type("compressionSettings.midpoint12", "6000");  // pushes the others up
  EXPECT_FLOAT_EQ(t->compressionSettings.midpoint34(), 6000.0f);
  type("expansionSettings.band3.ratio", "2.5");
  EXPECT_FLOAT_EQ(t->expansionSettings.band3.ratio, 2.5f);
  type("pitchThreshold", "12");
  EXPECT_EQ(t->pitchThreshold, 12);
  qobject_cast<QCheckBox*>(tab_->fieldForProperty("multibandCompression"))->click();
  EXPECT_TRUE(t->multibandCompression);
}

TEST_F(TemplateEditorTest, PageSwitchIsRefusedWhileAFieldHoldsAnUnusableValue) {
  selectNamed("c");
  QApplication::setActiveWindow(window_.get());
  EXPECT_EQ(tab_->tabView()->currentIndex(), 0);
  EXPECT_TRUE(tab_->editVolumeAndPitchButton()->isHidden());
  auto* edit = qobject_cast<QLineEdit*>(tab_->fieldForProperty("clipHeadroom"));  // 0 to 10 dB
  edit->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  edit->setText(QStringLiteral("50"));
  EXPECT_FALSE(tab_->editMultibandDynamics());
  EXPECT_EQ(tab_->tabView()->currentIndex(), 0);
  EXPECT_TRUE(pages_.empty());
  // A usable value is taken and the page changes.
  edit->setText(QStringLiteral("3"));
  tab_->editMultibandDynamicsButton()->click();
  EXPECT_EQ(tab_->tabView()->currentIndex(), 1);
  EXPECT_FLOAT_EQ(tab_->templateController().selectedObject()->clipHeadroom, 3.0f);
  EXPECT_TRUE(tab_->editMultibandDynamicsButton()->isHidden());
  EXPECT_FALSE(tab_->editVolumeAndPitchButton()->isHidden());
  tab_->editVolumeAndPitchButton()->click();
  EXPECT_EQ(pages_, (std::vector<QString>{"Edit Template Multiband Dynamics", "Edit Template Volume Pitch"}));
}

// A value outside the range used to stay on screen while the template kept the old one.
TEST_F(TemplateEditorTest, AValueOutOfRangeIsMarkedAtOnceAndClampedWhenTheEditEnds) {
  selectNamed("c");
  QApplication::setActiveWindow(window_.get());
  auto* edit = qobject_cast<QLineEdit*>(tab_->fieldForProperty("clipHeadroom"));  // 0 to 10 dB
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("50"));
  EXPECT_TRUE(edit->property("outOfRange").toBool());
  EXPECT_TRUE(edit->toolTip().contains(QStringLiteral("0 to 10"))) << edit->toolTip().toStdString();
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(edit->text(), QStringLiteral("10"));
  EXPECT_FLOAT_EQ(tab_->templateController().selectedObject()->clipHeadroom, 10.0f);
  EXPECT_FALSE(edit->property("outOfRange").toBool());
  EXPECT_TRUE(edit->toolTip().isEmpty());
}

TEST_F(TemplateEditorTest, DuplicatingABuiltInMakesANamedUserCopyOnlyWhenConfirmed) {
  manager_->setTemplates({named("Warm", true), named("c", false)});
  make();
  selectNamed("Warm");
  const auto source = tab_->templateController().selectedObject();
  source->clipHeadroom = 4.5f;
  tab_->duplicateTemplateAction();
  ASSERT_TRUE(tab_->duplicateWindow()->isVisible());
  auto copy = tab_->duplicateTemplate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->name, std::string("Warm copy"));
  EXPECT_EQ(copy->info, std::string());
  EXPECT_FALSE(copy->isBuiltIn);
  EXPECT_NE(copy->uniqueID, source->uniqueID);
  EXPECT_FLOAT_EQ(copy->clipHeadroom, 4.5f);

  tab_->duplicateWindow()->findChild<QAbstractButton*>("cancelDuplicateButton")->click();
  EXPECT_EQ(manager_->templates().size(), 2u);
  EXPECT_EQ(tab_->duplicateTemplate(), nullptr);

  tab_->duplicateTemplateAction();
  tab_->duplicateWindow()->findChild<QAbstractButton*>("confirmDuplicateButton")->click();
  EXPECT_EQ(manager_->templates().size(), 3u);
  EXPECT_EQ(selectedName(), QStringLiteral("Warm copy"));
  std::vector<QString> titles;
  for (const auto& item : tab_->menuItems()) titles.push_back(item.title);
  EXPECT_EQ(titles, (std::vector<QString>{"Warm", "", "c", "Warm copy"}));
  // A user template's copy keeps its description.
  selectNamed("c");
  tab_->duplicateTemplateAction();
  EXPECT_EQ(tab_->duplicateTemplate()->info, std::string("About c"));
  tab_->chooseDuplicate(1);
}

TEST_F(TemplateEditorTest, DuplicatingWithoutASelectionIsLoggedAndIgnored) {
  tab_->templateController().setSelectionIndex(-1);
  std::vector<std::string> lines;
  const int token = vl::log::addObserver([&](vl::log::Level, std::string_view line) { lines.emplace_back(line); });
  tab_->duplicateTemplateAction();
  vl::log::removeObserver(token);
  EXPECT_EQ(tab_->duplicateTemplate(), nullptr);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "-[VLTemplateTabController duplicateTemplate:]: no template to duplicate!"), lines.end());
}

TEST_F(TemplateEditorTest, ImportSelectsTheTemplateOrTellsWhyNot) {
  auto exported = named("Imported", false);
  pugi::xml_document document;
  exported->XMLElement(document.append_child("Templates"));
  std::ostringstream text;
  document.save(text);
  const struct {
    QString file;
    bool imports;
    const char* why;
  } cases[] = {
      {writeFile(QStringLiteral("good.vltemplate"), QByteArray::fromStdString(text.str())), true, ""},
      {writeFile(QStringLiteral("empty.vltemplate"), "<Templates/>"), false, "It holds no templates."},
      {writeFile(QStringLiteral("garbage.vltemplate"), "\x01\x02 not xml"), false,
       "It is not a templates file, or it is damaged."},
      {home_.path() + QStringLiteral("/missing.vltemplate"), false, "The file is not there any more."},
  };
  for (const auto& c : cases) {
    presenter_->shown.clear();
    const std::size_t before = manager_->templates().size();
    chosenFile_ = c.file;
    tab_->view()->findChild<QAbstractButton*>("importTemplateButton")->click();
    EXPECT_EQ(panels_.back().title, QStringLiteral("Import processing template"));
    EXPECT_FALSE(panels_.back().save);
    if (c.imports) {
      EXPECT_TRUE(presenter_->shown.empty());
      EXPECT_EQ(manager_->templates().size(), before + 1);
      EXPECT_EQ(selectedName(), QStringLiteral("Imported"));
      EXPECT_EQ(tab_->templatesPopUp()->currentText(), QStringLiteral("Imported"));
    } else {
      ASSERT_EQ(presenter_->shown.size(), 1u) << c.file.toStdString();
      EXPECT_EQ(presenter_->shown[0].messageText, "Template Import Failed");
      // The reason follows the file's name.
      EXPECT_EQ(presenter_->shown[0].informativeText, "Could not import templates from this file:\n\n  '" +
                                                          QFileInfo(c.file).fileName().toStdString() + "'\n\n" + c.why);
      EXPECT_EQ(manager_->templates().size(), before);
    }
  }
}

// Importing the same template file twice added a second template of the same name (and the same
// identifier) without a word. The second import adds nothing and says so; a different template
// under a name already taken comes in under the next free name, and that is said too.
TEST_F(TemplateEditorTest, ImportingTheSameTemplateFileTwiceAddsItOnceAndSaysSo) {
  const auto fileOf = [this](const QString& name, const std::shared_ptr<VLTemplate>& t) {
    pugi::xml_document document;
    t->XMLElement(document.append_child("Templates"));
    std::ostringstream text;
    document.save(text);
    return writeFile(name, QByteArray::fromStdString(text.str()));
  };
  auto shared = named("Shared", false);
  const QString file = fileOf(QStringLiteral("shared.vltemplate"), shared);
  const std::size_t before = manager_->templates().size();
  chosenFile_ = file;
  auto* import = tab_->view()->findChild<QAbstractButton*>("importTemplateButton");
  import->click();
  ASSERT_EQ(manager_->templates().size(), before + 1);
  EXPECT_TRUE(presenter_->shown.empty());
  import->click();
  EXPECT_EQ(manager_->templates().size(), before + 1) << "the same file added a second template";
  ASSERT_EQ(presenter_->shown.size(), 1u) << "the second import said nothing";
  EXPECT_EQ(presenter_->shown[0].messageText, "Template Already There");
  EXPECT_NE(presenter_->shown[0].informativeText.find("'Shared'"), std::string::npos) << presenter_->shown[0].informativeText;
  EXPECT_EQ(selectedName(), QStringLiteral("Shared"));

  // Another template under the same name (and the same identifier): added as "Shared 2".
  auto changed = named("Shared", false);
  changed->uniqueID = shared->uniqueID;
  changed->info = std::string("louder");
  chosenFile_ = fileOf(QStringLiteral("changed.vltemplate"), changed);
  import->click();
  ASSERT_EQ(manager_->templates().size(), before + 2);
  ASSERT_EQ(presenter_->shown.size(), 2u);
  EXPECT_EQ(presenter_->shown[1].messageText, "Template Imported Under Another Name");
  EXPECT_EQ(selectedName(), QStringLiteral("Shared 2"));
  std::set<std::string> identifiers;
  for (const auto& t : manager_->templates()) EXPECT_TRUE(identifiers.insert(t->uniqueID.value_or("")).second);
}

TEST_F(TemplateEditorTest, ExportWritesACopyOfTheSelectedTemplateAlone) {
  selectNamed("c");
  const auto source = tab_->templateController().selectedObject();
  source->volumeLimiterThreshold = -9.5f;
  chosenFile_ = home_.path() + QStringLiteral("/mine");
  tab_->view()->findChild<QAbstractButton*>("exportTemplateButton")->click();
  EXPECT_EQ(panels_.back().title, QStringLiteral("Save processing template"));
  EXPECT_TRUE(panels_.back().save);
  EXPECT_EQ(panels_.back().suggested, QStringLiteral("c.vltemplate"));
  const auto written =
      vl::pipeline::VLTemplateManager::loadTemplatesFromFile((home_.path() + QStringLiteral("/mine.vltemplate")).toStdString());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]->name, std::string("c"));
  EXPECT_NE(written[0]->uniqueID, source->uniqueID);
  EXPECT_FLOAT_EQ(written[0]->volumeLimiterThreshold, -9.5f);
}

// An exported .vltemplate was readable by its owner alone (0600), although it is made to be passed
// on: it gets the mode any document the user saves gets, from the umask.
TEST_F(TemplateEditorTest, AnExportedTemplateFollowsTheUmask) {
  selectNamed("c");
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {002, 0664}, {077, 0600}};
  for (const auto& c : cases) {
    const mode_t before = ::umask(c.umask);
    chosenFile_ = home_.path() + QStringLiteral("/shared-%1.vltemplate").arg(int(c.umask), 3, 8, QLatin1Char('0'));
    tab_->view()->findChild<QAbstractButton*>("exportTemplateButton")->click();
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat(chosenFile_->toLocal8Bit().constData(), &st), 0) << chosenFile_->toStdString();
    EXPECT_EQ(st.st_mode & 0777, c.mode) << std::oct << c.umask;
  }
  EXPECT_TRUE(presenter_->shown.empty());
}

// An export into a folder that cannot be written showed nothing: the user believed it saved.
// It says so on screen, with the file and the reason.
TEST_F(TemplateEditorTest, AFailedExportSaysSoWithTheReason) {
  selectNamed("c");
  const QString locked = home_.path() + QStringLiteral("/locked");
  ASSERT_TRUE(QDir().mkpath(locked));
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const struct {
    QString chosen;
    const char* reason;
    bool skip;
  } cases[] = {
      {home_.path() + QStringLiteral("/gone/mine.vltemplate"), "No such file or directory", false},
      // The owner's permissions do not hold for root.
      {locked + QStringLiteral("/mine.vltemplate"), "Permission denied", ::geteuid() == 0},
  };
  for (const auto& c : cases) {
    if (c.skip) continue;
    presenter_->shown.clear();
    chosenFile_ = c.chosen;
    tab_->exportTemplate();
    ASSERT_EQ(presenter_->shown.size(), 1u) << c.reason;
    EXPECT_EQ(presenter_->shown[0].messageText, "Template Export Failed");
    const QString text = QString::fromStdString(presenter_->shown[0].informativeText);
    EXPECT_TRUE(text.contains(c.chosen)) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(c.reason))) << text.toStdString();
    EXPECT_FALSE(QFile::exists(c.chosen));
  }
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // A written export says nothing.
  presenter_->shown.clear();
  chosenFile_ = home_.path() + QStringLiteral("/fine.vltemplate");
  tab_->exportTemplate();
  EXPECT_TRUE(presenter_->shown.empty());
  EXPECT_TRUE(QFile::exists(*chosenFile_));
}

// "Correct by" was cut at the window's smallest size ("Shifting the pitch (same len…").
TEST_F(TemplateEditorTest, EveryChoiceIsShownWholeAtTheSmallestSize) {
  selectNamed("c");
  window_->resize(850, 500);
  tab_->view()->setGeometry(window_->rect());
  QCoreApplication::processEvents();
  auto* box = qobject_cast<VLPopupButton*>(tab_->fieldForProperty("pitchOption"));
  ASSERT_NE(box, nullptr);
  for (int i = 0; i < box->count(); ++i) {
    box->setCurrentIndex(i);
    EXPECT_EQ(box->shownTitle().toStdString(), box->itemText(i).toStdString());
  }
}

// A built-in template's Name and Description looked editable and silently refused typing; the
// Duplicate question ended on a line holding only "is.".
// The user's own templates were drawn in the system's sans in the template pop-up and in the name
// sheet, where the built-in ones stood in Jost. Every name is in Jost in both.
TEST_F(TemplateEditorTest, OwnTemplatesAreDrawnInJostInThePopUpAndTheNameSheet) {
  QComboBox* popUp = tab_->templatesPopUp();
  const auto drawnIn = [popUp](int row) {
    const QVariant font = popUp->view()->model()->index(row, 0).data(Qt::FontRole);
    return font.isValid() ? font.value<QFont>() : popUp->view()->font();
  };
  const auto items = tab_->menuItems();
  ASSERT_EQ(popUp->count(), int(items.size()));
  int own = 0, builtIn = 0;
  for (int i = 0; i < popUp->count(); ++i) {
    if (items[std::size_t(i)].separator) continue;
    (items[std::size_t(i)].builtIn ? builtIn : own)++;
    EXPECT_TRUE(drawnIn(i).families().contains(QStringLiteral("Jost"))) << popUp->itemText(i).toStdString();
  }
  ASSERT_GT(own, 0);
  ASSERT_GT(builtIn, 0);
  for (const char* name : {"A", "c"}) {
    selectNamed(name);
    tab_->editInfo();
    auto* field = tab_->infoWindow()->findChild<QLineEdit*>("nameField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->font().families().contains(QStringLiteral("Jost"))) << name;
    tab_->closeInfo();
  }
}

TEST_F(TemplateEditorTest, ABuiltInsNameSheetSaysItCannotBeChanged) {
  const struct {
    const char* name;
    bool editable;
  } cases[] = {{"A", false}, {"c", true}};
  for (const auto& c : cases) {
    selectNamed(c.name);
    tab_->editInfo();
    ASSERT_TRUE(tab_->infoWindow()->isVisible()) << c.name;
    auto* note = tab_->infoWindow()->findChild<QLabel*>("infoReadOnlyNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->isVisible(), !c.editable) << c.name;
    if (!c.editable) { EXPECT_TRUE(note->text().contains(QStringLiteral("cannot be changed"))) << note->text().toStdString(); }
    auto* name = tab_->infoWindow()->findChild<QLineEdit*>("nameField");
    EXPECT_EQ(name->isReadOnly(), !c.editable) << c.name;
    // A field that takes no typing has no field ground.
    EXPECT_EQ(name->palette().color(QPalette::Base) == tab_->infoWindow()->palette().color(QPalette::Window), !c.editable)
        << c.name;
    tab_->closeInfo();
  }
  selectNamed("A");
  tab_->duplicateTemplateAction();
  const QString text = tab_->duplicateWindow()->findChild<QLabel*>("duplicateText")->text();
  EXPECT_TRUE(text.endsWith(QStringLiteral("as it\u00A0is."))) << text.toStdString();
  tab_->chooseDuplicate(1);
}

// The Duplicate question put "it is." onto a line of its own: its text was held at 360 pixels.
// The sentence after the question stands on one line, for a built-in template and an own one.
TEST_F(TemplateEditorTest, TheDuplicateQuestionKeepsItsSecondSentenceOnOneLine) {
  for (const char* name : {"A", "c"}) {
    selectNamed(name);
    tab_->duplicateTemplateAction();
    QCoreApplication::processEvents();
    auto* label = tab_->duplicateWindow()->findChild<QLabel*>("duplicateText");
    ASSERT_NE(label, nullptr);
    const QStringList paragraphs = label->text().split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 2) << label->text().toStdString();
    const QFontMetrics metrics(label->font());
    const QRect laid = metrics.boundingRect(QRect(0, 0, label->contentsRect().width(), 10000), Qt::TextWordWrap, paragraphs[1]);
    EXPECT_LT(laid.height(), 2 * metrics.lineSpacing()) << name << ": '" << paragraphs[1].toStdString() << "' wraps at "
                                                        << label->contentsRect().width() << " px";
    tab_->chooseDuplicate(1);
  }
}

TEST_F(TemplateEditorTest, RemovingAsksFirst) {
  selectNamed("c");
  presenter_->answer = 1;  // Cancel
  tab_->removeTemplate();
  ASSERT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(presenter_->shown[0].messageText, "Remove template");
  EXPECT_EQ(presenter_->shown[0].informativeText, "Are you sure you want to remove template 'c'?");
  EXPECT_EQ(presenter_->shown[0].buttons, (std::vector<std::string>{"Remove", "Cancel"}));
  EXPECT_EQ(presenter_->shown[0].defaultButton, 1) << "Return keeps the template";
  EXPECT_EQ(manager_->templates().size(), 4u);
  presenter_->answer = 0;
  tab_->removeTemplate();
  EXPECT_EQ(manager_->templates().size(), 3u);
  std::vector<QString> titles;
  for (const auto& item : tab_->menuItems()) titles.push_back(item.title);
  EXPECT_EQ(titles, (std::vector<QString>{"A", "B", "", "D"}));
}

TEST_F(TemplateEditorTest, NameAndDescriptionSheetResortsTheMenu) {
  selectNamed("D");
  tab_->editInfo();
  ASSERT_TRUE(tab_->infoWindow()->isVisible());
  tab_->infoWindow()->findChild<QLineEdit*>("nameField")->setText(QStringLiteral("a first"));
  tab_->infoWindow()->findChild<QTextEdit*>("infoField")->setPlainText(QStringLiteral("Bright"));
  tab_->closeInfo();
  EXPECT_FALSE(tab_->infoWindow()->isVisible());
  const auto t = tab_->templateController().selectedObject();
  EXPECT_EQ(t->name, std::string("a first"));
  EXPECT_EQ(t->info, std::string("Bright"));
  std::vector<QString> titles;
  for (const auto& item : tab_->menuItems()) titles.push_back(item.title);
  EXPECT_EQ(titles, (std::vector<QString>{"A", "B", "", "a first", "c"}));
  // A built-in's sheet only shows.
  selectNamed("A");
  tab_->editInfo();
  EXPECT_TRUE(tab_->infoWindow()->findChild<QLineEdit*>("nameField")->isReadOnly());
  tab_->infoWindow()->findChild<QLineEdit*>("nameField")->setText(QStringLiteral("Changed"));
  tab_->closeInfo();
  EXPECT_EQ(tab_->templateController().selectedObject()->name, std::string("A"));
}

TEST_F(TemplateEditorTest, ReturnInTheNameConfirmsTheSheet) {
  selectNamed("D");
  tab_->editInfo();
  auto* name = tab_->infoWindow()->findChild<QLineEdit*>("nameField");
  name->setText(QStringLiteral("Late Night"));
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_FALSE(tab_->infoWindow()->isVisible());
  EXPECT_EQ(tab_->templateController().selectedObject()->name, std::string("Late Night"));
  EXPECT_GE(tab_->infoWindow()->minimumWidth(), 440) << "room for its title";
}

TEST_F(TemplateEditorTest, TabGoesFromThePageButtonsThroughTheShownPagesFields) {
  selectNamed("c");
  QApplication::setActiveWindow(window_.get());
  // The first fields of the volume page follow the page buttons in the keyboard order.
  std::vector<QString> reached;
  QWidget* focus = tab_->editMultibandDynamicsButton();
  for (int i = 0; i < 6; ++i) {
    focus = focus->nextInFocusChain();
    while (focus && (!focus->isVisible() || !(focus->focusPolicy() & Qt::TabFocus))) focus = focus->nextInFocusChain();
    if (focus) reached.push_back(focus->objectName());
  }
  EXPECT_EQ(reached, (std::vector<QString>{"volumeThresholdPre", "repairClippedPeaks", "clipHeadroom", "clipThreshold",
                                           "clipThresholdVolumeLow", "clipThresholdVolumeHigh"}));
}

// Every number carries its unit, for the eye (a unit beside it or in its column's header) and for
// screen readers (its name).
TEST_F(TemplateEditorTest, EveryValueFieldNamesItsUnit) {
  const QStringList units = {"(dB)", "(%)", "(cents)", "(Hz)", "(ms)", "(:1)"};
  int checked = 0;
  for (const QString& property : tab_->editedProperties()) {
    auto* edit = qobject_cast<QLineEdit*>(tab_->fieldForProperty(property));
    if (!edit) continue;
    ++checked;
    const QString name = edit->accessibleName();
    EXPECT_TRUE(std::any_of(units.begin(), units.end(), [&](const QString& u) { return name.endsWith(u); }))
        << property.toStdString() << ": " << name.toStdString();
    // Beside the field unless the band table's header says it.
    if (!property.contains(QStringLiteral(".band"))) {
      auto* unit = tab_->view()->findChild<QLabel*>(property + QStringLiteral("Unit"));
      ASSERT_NE(unit, nullptr) << property.toStdString();
      EXPECT_TRUE(name.endsWith(QStringLiteral("(%1)").arg(unit->text()))) << property.toStdString();
    }
  }
  EXPECT_GT(checked, 50);
}

// The stored numbers of the pitch shift mode and the warmth show as named choices; choosing one
// stores its number, and a number the choice already stands for stays as stored.
TEST_F(TemplateEditorTest, ShiftModeAndWarmthAreNamedChoicesOverTheStoredNumbers) {
  selectNamed("c");
  const auto t = tab_->templateController().selectedObject();
  auto* mode = qobject_cast<QComboBox*>(tab_->fieldForProperty("pitchOption"));
  auto* warmth = qobject_cast<QComboBox*>(tab_->fieldForProperty("exciterOption"));
  ASSERT_TRUE(mode && warmth);
  EXPECT_EQ(mode->count(), 3);
  EXPECT_EQ(warmth->count(), 3);
  auto choose = [](QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
  };
  const struct {
    int stored;
    const char* shown;
  } warmths[] = {{-1, "None"}, {-7, "None"}, {0, "Soft"}, {1, "Soft"}, {2, "Strong"}, {3, "Strong"}};
  for (const auto& w : warmths) {
    t->exciterOption = w.stored;
    selectNamed("D");
    selectNamed("c");  // shown afresh
    EXPECT_EQ(warmth->currentText(), QString::fromLatin1(w.shown)) << w.stored;
    choose(warmth, warmth->currentIndex());  // the same choice again
    EXPECT_EQ(t->exciterOption, w.stored);
  }
  t->exciterOption = 1;
  choose(warmth, warmth->findText(QStringLiteral("Strong")));
  EXPECT_EQ(t->exciterOption, 2);
  choose(warmth, warmth->findText(QStringLiteral("None")));
  EXPECT_EQ(t->exciterOption, -1);
  for (int stored = 0; stored < 3; ++stored) {
    choose(mode, stored);
    EXPECT_EQ(t->pitchOption, stored);
    EXPECT_EQ(mode->itemData(stored).toInt(), stored);
    EXPECT_FALSE(mode->itemText(stored).contains(QRegularExpression(QStringLiteral("[0-9]"))));
  }
  // A built-in template's choices cannot be changed: neither the keys nor the wheel move them.
  selectNamed("A");
  for (QComboBox* box : {mode, warmth}) {
    const int shown = box->currentIndex();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
    EXPECT_EQ(box->currentIndex(), shown);
    EXPECT_TRUE(readOnly(box));
  }
}

// Each page scrolls on its own and opens at its top: a position left on one page never shows
// on the other.
TEST_F(TemplateEditorTest, EachPageOpensAtItsTop) {
  tab_->view()->resize(900, 380);
  QCoreApplication::processEvents();
  ASSERT_NE(tab_->pageScrollView(0), tab_->pageScrollView(1));
  tab_->editMultibandDynamics();
  QCoreApplication::processEvents();
  QScrollBar* bar = tab_->pageScrollView(1)->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the multiband page should be taller than the view";
  bar->setValue(bar->maximum());
  tab_->editVolumeAndPitch();
  EXPECT_EQ(tab_->pageScrollView(0)->verticalScrollBar()->value(), 0);
  tab_->editMultibandDynamics();
  EXPECT_EQ(bar->value(), 0);
}

// The values of a stage or repair that is switched off do nothing: they used to stay editable.
TEST_F(TemplateEditorTest, AStagesValuesAreDimmedWhileItsSwitchIsOff) {
  selectNamed("c");
  auto t = tab_->templateController().selectedObject();
  const struct {
    const char* switchProperty;
    std::vector<const char*> governed;
  } cases[] = {
      {"multibandCompression",
       {"compressionThresholdVolumeLow", "compressionThresholdVolumeHigh", "compressionTargetVolume",
        "compressionSettings.band2.ratio", "compressionSettings.midpoint12"}},
      {"multibandExpansion",
       {"expansionThresholdVolumeLow", "expansionHeadroom", "expansionSettings.band4.releaseValue",
        "expansionSettings.midpoint34"}},
      {"repairClippedPeaks", {"clipHeadroom", "clipThreshold", "clipThresholdVolumeHigh"}},
      {"correctPitch", {"pitchThreshold", "pitchOption"}},
  };
  for (const auto& c : cases) {
    auto* box = qobject_cast<QCheckBox*>(tab_->fieldForProperty(QString::fromLatin1(c.switchProperty)));
    ASSERT_NE(box, nullptr) << c.switchProperty;
    for (bool on : {false, true, false}) {
      if (box->isChecked() != on) box->click();
      ASSERT_EQ(box->isChecked(), on) << c.switchProperty;
      for (const char* property : c.governed)
        EXPECT_EQ(tab_->fieldForProperty(QString::fromLatin1(property))->isEnabled(), on)
            << c.switchProperty << (on ? " on: " : " off: ") << property;
    }
    // The other stages' values do not follow this switch.
    EXPECT_TRUE(tab_->fieldForProperty(QStringLiteral("volumeThresholdPre"))->isEnabled());
  }
  EXPECT_FALSE(t->multibandCompression);
}

// The "up to" of Expansion stood 30 points right of Compression's: two grids, two label widths.
TEST_F(TemplateEditorTest, ExpansionAndCompressionLineUpTheirRangeFields) {
  selectNamed("c");
  tab_->editMultibandDynamics();
  QCoreApplication::processEvents();
  QWidget* page = tab_->pageScrollView(1)->widget();
  const auto x = [page, this](const char* property) {
    return tab_->fieldForProperty(QString::fromLatin1(property))->mapTo(page, QPoint(0, 0)).x();
  };
  EXPECT_EQ(x("expansionThresholdVolumeHigh"), x("compressionThresholdVolumeHigh"));
  EXPECT_EQ(x("expansionThresholdVolumeLow"), x("compressionThresholdVolumeLow"));
  EXPECT_EQ(x("expansionTargetVolume"), x("compressionTargetVolume"));
}

// The pitch note was 8 points high at the minimum width and sat under "Correct by", not under the
// threshold it explains.
TEST_F(TemplateEditorTest, ThePitchNoteSitsWholeUnderTheThresholdItExplains) {
  selectNamed("c");
  for (const int width : {1000, 850}) {
    window_->resize(width, 700);
    tab_->view()->setGeometry(window_->rect());
    QCoreApplication::processEvents();
    auto* note = tab_->view()->findChild<QLabel*>(QStringLiteral("pitchThresholdNote"));
    ASSERT_NE(note, nullptr);
    QWidget* page = tab_->pageScrollView(0)->widget();
    const QRect threshold(tab_->fieldForProperty(QStringLiteral("pitchThreshold"))->mapTo(page, QPoint(0, 0)),
                          tab_->fieldForProperty(QStringLiteral("pitchThreshold"))->size());
    const QRect mode(tab_->fieldForProperty(QStringLiteral("pitchOption"))->mapTo(page, QPoint(0, 0)),
                     tab_->fieldForProperty(QStringLiteral("pitchOption"))->size());
    const QRect shown(note->mapTo(page, QPoint(0, 0)), note->size());
    EXPECT_GE(shown.top(), threshold.bottom()) << width;
    EXPECT_LE(shown.bottom(), mode.top()) << width;
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << width;
    EXPECT_GE(QFontInfo(note->font()).pixelSize(), 12) << width;
  }
}

// Why the fields are greyed out is said in words: a built-in template is copied with Duplicate.
TEST_F(TemplateEditorTest, TheNoteSaysWhyFieldsCannotBeChanged) {
  const struct {
    const char* name;
    bool processing;
    const char* says;  // empty: no note
  } cases[] = {{"A", false, "Duplicate makes an editable copy"}, {"c", false, ""}, {"c", true, "being processed"}};
  for (const auto& c : cases) {
    processing_ = c.processing;
    tab_->processingDidChange();
    selectNamed(c.name);
    QLabel* note = tab_->readOnlyNote();
    EXPECT_EQ(note->isVisibleTo(tab_->view()), *c.says != 0) << c.name;
    EXPECT_TRUE(note->text().contains(QString::fromLatin1(c.says))) << note->text().toStdString();
  }
}

// The duplicate sheet is a small dialog: room around its text and buttons, nothing to minimise
// or maximise, a size of its own.
TEST_F(TemplateEditorTest, TheDuplicateSheetHasRoomAndNoMinimiseOrMaximise) {
  selectNamed("A");
  tab_->duplicateTemplateAction();
  QDialog* sheet = tab_->duplicateWindow();
  ASSERT_TRUE(sheet && sheet->isVisible());
  EXPECT_FALSE(sheet->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(sheet->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(sheet->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(sheet->layout()->sizeConstraint(), QLayout::SetFixedSize);
  const QMargins margins = sheet->layout()->contentsMargins();
  EXPECT_GE(std::min({margins.left(), margins.top(), margins.right(), margins.bottom()}), 16);
  for (const char* name : {"cancelDuplicateButton", "confirmDuplicateButton"}) {
    auto* button = sheet->findChild<QWidget*>(QString::fromLatin1(name));
    const QRect at(button->mapTo(sheet, QPoint(0, 0)), button->size());
    EXPECT_GE(sheet->width() - at.right(), 16) << name;
    EXPECT_GE(sheet->height() - at.bottom(), 16) << name;
  }
  EXPECT_TRUE(sheet->findChild<QLabel*>(QStringLiteral("duplicateText"))->text().contains(QStringLiteral("can be changed")));
  tab_->chooseDuplicate(1);
}

// A template file handed to the application opens the template panel and imports through it.
class TemplateFileOpenTest : public test::WindowFixture {};

// The process pane's template menu shows a duplicate made in the editor at once, and the
// editor follows a template chosen in that menu.
TEST_F(TemplateFileOpenTest, TheProcessPaneMenuFollowsTheEditorAtOnce) {
  vl::pipeline::VLTemplateManager::sharedManager().setTemplates({named("Warm", true), named("Loud", true)});
  window_->processFilesPane()->fillTemplates();
  window_->showTemplatePanel();
  auto& tab = VLPanelControllers::of(*window_)->templateTabController();
  ASSERT_NE(tab.templateController().selectedObject(), nullptr);
  const QString name = QString::fromStdString(tab.templateController().selectedObject()->name.value_or("")) +
                       QStringLiteral(" copy");
  QComboBox* chooser = window_->templateChooser();
  EXPECT_EQ(chooser->findText(name), -1);
  tab.duplicateTemplateAction();
  tab.duplicateWindow()->findChild<QAbstractButton*>("confirmDuplicateButton")->click();
  EXPECT_NE(chooser->findText(name), -1);
  EXPECT_EQ(chooser->currentText(), name);  // and it is the one selected
  // Chosen in the pane's menu, another template becomes the editor's.
  const int other = chooser->currentIndex() == 0 ? 1 : 0;
  chooser->setCurrentIndex(other);
  emit chooser->activated(other);
  EXPECT_EQ(QString::fromStdString(tab.templateController().selectedObject()->name.value_or("")), chooser->itemText(other));
}

TEST_F(TemplateFileOpenTest, AnUnreadableTemplateFileShowsTheImportAlertOnTheTemplatePanel) {
  const QString path = file(QStringLiteral("broken.vltemplate"));
  delegate_->openFiles({path});
  EXPECT_EQ(window_->currentPanel(), QStringLiteral("template"));
  ASSERT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(presenter_->shown[0].messageText, "Template Import Failed");
  auto& tab = VLPanelControllers::of(*window_)->templateTabController();
  EXPECT_TRUE(window_->tabView()->currentWidget()->isAncestorOf(tab.view()));
}

// The tab's pictures come from the application bundle of the build tree. The main bundle is
// resolved once a process, by whatever asks for it first, so the program names it before any
// test runs: whichever test comes first, in whatever order, finds the same bundle.
const bool kTemplateImagesBundleNamed = [] {
  setenv("VELMORA_MAIN_BUNDLE", std::filesystem::path(VL_APP_CONTENTS_DIR).parent_path().c_str(), 0);
  return true;
}();

class TemplateImagesTest : public TemplateEditorTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTemplateImagesBundleNamed);
    const auto app = std::filesystem::path(VL_APP_CONTENTS_DIR).parent_path();
    const auto bundle = vl::bundle::Bundle::main();
    ASSERT_TRUE(bundle && bundle->path() == app) << "the main bundle was resolved before this test named it";
    TemplateEditorTest::SetUp();
  }

  static constexpr QRgb kUnder = 0xFFFF00FF;  // what lies under the view: opaque magenta

  static QImage render(QWidget& view) {
    QImage shot(view.size(), QImage::Format_ARGB32);
    shot.fill(kUnder);
    view.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    return shot;
  }
  // The image's pixel drawn over magenta.
  static QColor over(const QColor& top) {
    const double a = top.alphaF();
    const QColor under = QColor::fromRgba(kUnder);
    return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)), float(top.greenF() * a + under.greenF() * (1 - a)),
                            float(top.blueF() * a + under.blueF() * (1 - a)));
  }
  static bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
  }
};

// One panel per group, cut from the page's own image and stretched to the group: every field
// lies on a panel, the panel's inside is the image's, and the page between panels is bare.
TEST_F(TemplateImagesTest, EachGroupOfFieldsSitsOnAPanelCutFromThePageImage) {
  const struct {
    const char* item;
    const char* image;
    std::size_t groups;
  } cases[] = {{"page1", "template panels 1", 2}, {"page2", "template panels 2", 3}};
  for (int page = 0; page < 2; ++page) {
    const auto& c = cases[page];
    const QImage image = templateImage(QString::fromLatin1(c.image)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    page == 0 ? tab_->editVolumeAndPitch() : tab_->editMultibandDynamics();
    QCoreApplication::processEvents();
    auto* view = tab_->view()->findChild<VLTemplatePanelView*>(QString::fromLatin1(c.item));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->tabViewItem(), QString::fromLatin1(c.item));
    const auto panels = view->panelRects();
    ASSERT_EQ(panels.size(), c.groups) << c.item;
    int fields = 0;
    for (const QString& property : tab_->editedProperties()) {
      QWidget* field = tab_->fieldForProperty(property);
      if (!view->isAncestorOf(field)) continue;
      ++fields;
      const QRect at(field->mapTo(view, QPoint(0, 0)), field->size());
      EXPECT_TRUE(std::any_of(panels.begin(), panels.end(), [&](const QRect& p) { return p.contains(at); }))
          << c.item << " " << property.toStdString();
    }
    EXPECT_GT(fields, 10) << c.item;
    const QImage shot = render(*view);
    for (const QRect& p : panels) {
      // Inside the panel's left margin, half way down: the image's left part, unscaled across.
      const QPoint inside(p.left() + 8, p.center().y());
      EXPECT_TRUE(near(shot.pixelColor(inside), over(image.pixelColor(8, image.height() / 2))))
          << c.item << " " << shot.pixelColor(inside).name().toStdString();
    }
    // Between two panels lies the bare page.
    const QRect& first = panels[0];
    const QPoint between = page == 0 ? QPoint(first.right() + 6, first.top() + 40) : QPoint(first.left() + 40, first.bottom() + 6);
    EXPECT_TRUE(near(shot.pixelColor(between), QColor::fromRgba(kUnder))) << c.item;
  }
  // A page of no known identifier draws no panels.
  VLTemplatePanelView stray{QStringLiteral("page3")};
  auto* group = new VLTemplateGroupPanel(QStringLiteral("Group"), &stray);
  stray.resize(300, 200);
  group->setGeometry(10, 10, 200, 150);
  const QImage shot = render(stray);
  EXPECT_TRUE(near(shot.pixelColor(18, 100), QColor::fromRgba(kUnder)));
}

TEST_F(TemplateImagesTest, ThePaneIsFilledWithTheBackgroundScaledToItsBounds) {
  const QImage background = templateImage(QStringLiteral("velmora background")).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(background.isNull());
  EXPECT_NE(dynamic_cast<VLTemplatePaneView*>(tab_->view()), nullptr);

  // Twice the image's size and of another shape: the whole image, stretched.
  VLTemplatePaneView pane;
  pane.resize(background.width() * 2, background.height() * 3 / 2);
  const QImage shot = render(pane);
  const double sx = double(background.width()) / pane.width(), sy = double(background.height()) / pane.height();
  for (int y = 3; y < shot.height() - 3; y += 11) {
    for (int x = 3; x < shot.width() - 3; x += 11) {
      const QColor want = over(background.pixelColor(int(x * sx), int(y * sy)));
      // Smooth scaling blends neighbours: allow for the steepest step of the picture.
      const QColor got = shot.pixelColor(x, y);
      ASSERT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()), 24)
          << x << "," << y << ": " << got.name().toStdString() << " not " << want.name().toStdString();
    }
  }
}

// The user's own templates reached the disk only at Quit: a duplicate, a new name or a changed
// value was lost to a crash or a power cut. Each change is in the file once its edit ends.
TEST_F(TemplateEditorTest, EveryChangeToOwnTemplatesIsOnDiskOnceTheEditEnds) {
  const QString file = home_.path() + QStringLiteral("/user.xml");
  const auto onDisk = [&] {
    std::vector<std::string> names;
    for (const auto& t : vl::pipeline::VLTemplateManager::loadTemplatesFromFile(file.toStdString()))
      names.push_back(t->name.value_or("") + "/" + std::to_string(t->clipHeadroom) + "/" + (t->multibandCompression ? "on" : "off"));
    std::sort(names.begin(), names.end());
    return names;
  };
  auto exported = named("Imported", false);
  pugi::xml_document document;
  exported->XMLElement(document.append_child("Templates"));
  std::ostringstream text;
  document.save(text);
  const QString importable = writeFile(QStringLiteral("in.vltemplate"), QByteArray::fromStdString(text.str()));
  const auto headroom = [](const char* name, float value, bool multiband = false) {
    auto t = named(name, false);
    t->clipHeadroom = value;
    t->multibandCompression = multiband;
    return t->name.value_or("") + "/" + std::to_string(t->clipHeadroom) + "/" + (multiband ? "on" : "off");
  };
  const float start = named("x", false)->clipHeadroom;
  const struct {
    const char* edit;
    std::function<void()> run;
    std::vector<std::string> expected;
  } steps[] = {
      {"duplicate", [&] {
         selectNamed("c");
         tab_->duplicateTemplateAction();
         tab_->duplicateWindow()->findChild<QAbstractButton*>("confirmDuplicateButton")->click();
       },
       {headroom("D", start), headroom("c", start), headroom("c copy", start)}},
      {"rename", [&] {
         tab_->editInfo();
         tab_->infoWindow()->findChild<QLineEdit*>("nameField")->setText(QStringLiteral("Mine"));
         tab_->closeInfo();
       },
       {headroom("D", start), headroom("Mine", start), headroom("c", start)}},
      {"a value", [&] {
         auto* edit = qobject_cast<QLineEdit*>(tab_->fieldForProperty("clipHeadroom"));
         edit->setText(QStringLiteral("7.5"));
         emit edit->editingFinished();
       },
       {headroom("D", start), headroom("Mine", 7.5f), headroom("c", start)}},
      {"a switch", [&] { qobject_cast<QCheckBox*>(tab_->fieldForProperty("multibandCompression"))->click(); },
       {headroom("D", start), headroom("Mine", 7.5f, true), headroom("c", start)}},
      {"import", [&] { tab_->importTemplateFile(importable); },
       {headroom("D", start), headroom("Imported", start), headroom("Mine", 7.5f, true), headroom("c", start)}},
      {"remove", [&] {
         selectNamed("D");
         presenter_->answer = 0;
         tab_->removeTemplate();
       },
       {headroom("Imported", start), headroom("Mine", 7.5f, true), headroom("c", start)}},
  };
  for (const auto& step : steps) {
    step.run();
    auto expected = step.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(onDisk(), expected) << step.edit;
  }
  // Nothing half written is left beside the file.
  for (const auto& entry : std::filesystem::directory_iterator(home_.path().toStdString()))
    EXPECT_EQ(entry.path().filename().string().rfind(".user.xml.", 0), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace vl::ui
