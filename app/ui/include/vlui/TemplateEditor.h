#pragma once

#include <vlui/ViewController.h>

#include <vlpipeline/TemplateManager.h>

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QGridLayout;
class QLineEdit;
class QStackedWidget;
class QTextEdit;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace brv {
class AlertPresenter;
}

namespace vl::ui {

class VLRoundedButton;

// The images the template tab paints, from the bundle's "images" resources (null when missing).
VL_EXPORT QImage templateImage(const QString& name);

// The tab's background: the "velmora background" image scaled to the whole view.
class VL_EXPORT VLTemplatePaneView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One group of the editor's fields (volume, pitch, expansion...): its title over a grid of
// labelled values. The page it sits on draws its panel behind it.
class VL_EXPORT VLTemplateGroupPanel : public QWidget {
  Q_OBJECT
 public:
  explicit VLTemplateGroupPanel(const QString& title, QWidget* parent = nullptr);
  QVBoxLayout* content() const { return content_; }

 private:
  QVBoxLayout* content_ = nullptr;
};

// One editor page ("page1" volume and pitch, "page2" multiband dynamics). Behind each of its
// groups it draws one panel cut from the page's image ("template panels 1" or "template panels 2"),
// stretched to the group with its rounded corners kept, so panel and fields always match and
// scroll together.
class VL_EXPORT VLTemplatePanelView : public QWidget {
  Q_OBJECT
 public:
  explicit VLTemplatePanelView(QString tabViewItem, QWidget* parent = nullptr);
  const QString& tabViewItem() const { return tabViewItem_; }
  // The panels drawn, in this view's coordinates: one per group.
  std::vector<QRect> panelRects() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString tabViewItem_;
};

// The list of templates the editor shows: the manager's templates sorted (built-in first, then
// by name regardless of case) and one selection.
class VL_EXPORT VLTemplateListController {
 public:
  explicit VLTemplateListController(vl::pipeline::VLTemplateManager& manager) : manager_(manager) {}
  const vl::pipeline::TemplateList& arrangedObjects() const { return arranged_; }
  // -1 when nothing is selected.
  int selectionIndex() const { return selection_; }
  std::shared_ptr<vl::pipeline::VLTemplate> selectedObject() const;
  void setSelectionIndex(int index);
  bool setSelectedObject(const std::shared_ptr<vl::pipeline::VLTemplate>& t);
  // Sorts again, keeping the selected template selected.
  void rearrangeObjects();
  // Adds to the manager's list (replacing it) and selects the new template.
  void addObject(std::shared_ptr<vl::pipeline::VLTemplate> t);
  void removeSelection();
  std::function<void()> onSelectionChange;

 private:
  vl::pipeline::VLTemplateManager& manager_;
  vl::pipeline::TemplateList arranged_;
  int selection_ = -1;
};

// What the template tab needs from the application; each has a default for the running one.
struct VL_EXPORT TemplateTabServices {
  vl::pipeline::VLTemplateManager* manager = nullptr;  // the shared manager when none
  std::function<bool()> isProcessing;
  std::shared_ptr<brv::AlertPresenter> presenter;     // modal alerts
  // Open (save false) or save panel with a title and a suggested name; none when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, bool save,
                                       const QString& suggestedName)>
      chooseFile;
  std::function<void(const QString&)> logPage;
};

// The "template" panel: the template menu, a two-page editor of the selected template and the
// commands to edit its name and description, duplicate, remove, import and export templates.
// Built-in templates are read-only, and nothing is edited while a batch runs.
class VL_EXPORT VLTemplateTabController : public VLViewController {
  Q_OBJECT
 public:
  using Services = TemplateTabServices;
  // One edited value: its control, how it reads and writes the template.
  struct Field;

  explicit VLTemplateTabController(Services services = {}, QObject* parent = nullptr);
  ~VLTemplateTabController() override;

  vl::pipeline::VLTemplateManager& templateManager() const { return *manager_; }
  VLTemplateListController& templateController() { return list_; }
  bool canEditTemplates() const { return canEdit_; }
  // Tells the tab that a batch started or ended.
  void processingDidChange();

  QStackedWidget* tabView() const { return tabView_; }
  QComboBox* templatesPopUp() const { return popUp_; }
  VLRoundedButton* editVolumeAndPitchButton() const { return volumeButton_; }
  VLRoundedButton* editMultibandDynamicsButton() const { return dynamicsButton_; }
  QDialog* duplicateWindow() const { return duplicateWindow_; }
  QDialog* infoWindow() const { return infoWindow_; }
  std::shared_ptr<vl::pipeline::VLTemplate> duplicateTemplate() const { return duplicate_; }
  // The editor's field for a template property, by its name ("clipHeadroom", "compressionSettings.band2.gain").
  QWidget* fieldForProperty(const QString& property) const;
  std::vector<QString> editedProperties() const;

  struct MenuItem {
    QString title;
    int tag = 0;
    bool separator = false;
    bool builtIn = false;
  };
  std::vector<MenuItem> menuItems() const;
  void menuNeedsUpdate();
  // The scroll view of each page (0 volume and pitch, 1 multiband dynamics).
  QScrollArea* pageScrollView(int page) const;
  // The line under the commands that says why the fields cannot be changed (hidden when they can).
  QLabel* readOnlyNote() const { return readOnlyNote_; }

 signals:
  // The list of templates, a name or the selection changed: other menus of templates follow.
  void templatesChanged();

 public:

  void importTemplate();
  void importTemplateFile(const QString& path);
  void exportTemplate();
  void removeTemplate();
  void duplicateTemplateAction();
  void chooseDuplicate(int tag);
  void editInfo();
  void closeInfo();
  // Page switches: refused (false) while the field being edited holds a value it cannot take.
  bool editVolumeAndPitch();
  bool editMultibandDynamics();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  bool endEditing();
  bool selectPage(int page);
  void selectionDidChange();
  void refreshFields();
  // An edit of one of the user's templates ended: the user's templates are written.
  void userTemplateEdited();
  void updateEnabledState();
  QWidget* makeEditorPage(int page);
  void addField(QWidget* page, QGridLayout* grid, int row, int column, Field field);
  void addBandTable(QWidget* page, QVBoxLayout* group, int stage);

  Services services_;
  vl::pipeline::VLTemplateManager* manager_ = nullptr;
  VLTemplateListController list_;
  bool canEdit_ = true;
  std::shared_ptr<vl::pipeline::VLTemplate> duplicate_;
  std::vector<Field> fields_;
  QStackedWidget* tabView_ = nullptr;
  QComboBox* popUp_ = nullptr;
  VLRoundedButton* volumeButton_ = nullptr;
  VLRoundedButton* dynamicsButton_ = nullptr;
  QPointer<QDialog> duplicateWindow_;
  QPointer<QDialog> infoWindow_;
  QLineEdit* infoName_ = nullptr;
  QTextEdit* infoText_ = nullptr;
  // Said in the sheet while the name and description cannot be changed.
  QLabel* infoReadOnlyNote_ = nullptr;
  std::vector<QWidget*> commandButtons_;
  std::vector<QScrollArea*> pageScrollViews_;
  QLabel* readOnlyNote_ = nullptr;
  QObject* readOnlyGuard_ = nullptr;
  bool rebuildingMenu_ = false;
};

}  // namespace vl::ui
