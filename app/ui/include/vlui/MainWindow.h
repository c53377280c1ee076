#pragma once

#include <vlplatform/Export.h>

#include <QAbstractTableModel>
#include <QMainWindow>

#include <any>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace vl::pipeline {
class VLProcessor;
class VLFile;
}  // namespace vl::pipeline

namespace vl::ui {

// The rows of the file list: one per file of the processor, name and status.
class VL_EXPORT VLFileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit VLFileListModel(vl::pipeline::VLProcessor& processor, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  // Re-reads the processor's files (after adding or removing).
  void reload();
  std::shared_ptr<vl::pipeline::VLFile> fileAt(int row) const;
  // Interaction lock: while set, drops are refused.
  std::function<bool()> isInteractionDisabled;

 private:
  void watch();
  vl::pipeline::VLProcessor& processor_;
  std::vector<std::shared_ptr<vl::pipeline::VLFile>> rows_;
};

// The application's one main window: the file list with its empty state, the template choice,
// the totals and the start button, and the menus with a shortcut for every command.
class VL_EXPORT VLMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit VLMainWindow(vl::pipeline::VLProcessor& processor, QWidget* parent = nullptr);
  ~VLMainWindow() override;

  void addPaths(const QStringList& paths);
  void addFiles();
  void addFolder();
  void startOrCancel();
  // Removes the selected rows from the list and cancels those among them that run.
  void removeSelectedFiles();
  void refresh();
  // Counts a finished file into the lifetime totals (the batch's "incrementProcessedFileTotals",
  // whose object is the file's processing information) and shows them.
  void incrementProcessedFileTotals(const std::any& object);
  // The lifetime totals back to 0.
  void resetGauges();

  QLabel* totalsLabel() const { return totals_; }

  QTableView* fileTable() const { return table_; }
  QPushButton* startButton() const { return startButton_; }
  QComboBox* templateChooser() const { return templates_; }
  QLabel* emptyStateLabel() const { return emptyLabel_; }
  VLFileListModel* fileListModel() const { return model_; }
  QAction* action(const QString& objectName) const;

  // Asked before the window closes: the delegate decides about quitting.
  std::function<bool()> shouldClose;
  // Files the user opens (dialogs) are chosen through this; tests answer it.
  std::function<QStringList(bool folder)> choosePaths;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void buildMenus();
  void fillTemplates();
  vl::pipeline::VLProcessor& processor_;
  VLFileListModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QStackedWidget* listStack_ = nullptr;
  QLabel* emptyLabel_ = nullptr;
  QComboBox* templates_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* addFilesButton_ = nullptr;
  QPushButton* addFolderButton_ = nullptr;
  QLabel* totals_ = nullptr;
  int totalsObserver_ = 0;
};

}  // namespace vl::ui
