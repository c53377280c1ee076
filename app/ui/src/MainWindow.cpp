#include <vlui/MainWindow.h>

#include <vlui/Colors.h>
#include <vlui/ProcessedTotals.h>
#include <vlui/Utilities.h>

#include <vlpipeline/FileItem.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/ProcessorTask.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/UserDefaults.h>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <set>

namespace vl::ui {

using vl::pipeline::VLFile;
using vl::pipeline::VLProcessor;

namespace {

std::vector<std::string> localPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

}  // namespace

// --- file list -------------------------------------------------------------------------------

VLFileListModel::VLFileListModel(VLProcessor& processor, QObject* parent)
    : QAbstractTableModel(parent), processor_(processor) {
  reload();
}

void VLFileListModel::reload() {
  beginResetModel();
  rows_ = processor_.files();
  endResetModel();
  watch();
}

void VLFileListModel::watch() {
  QPointer<VLFileListModel> self(this);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::weak_ptr<VLFile> weak = rows_[i];
    rows_[i]->onChange = [self, weak](VLFile&) {
      if (!self) return;
      const auto file = weak.lock();
      for (std::size_t row = 0; row < self->rows_.size(); ++row)
        if (self->rows_[row] == file)
          emit self->dataChanged(self->index(int(row), 0), self->index(int(row), self->columnCount() - 1));
    };
  }
}

std::shared_ptr<VLFile> VLFileListModel::fileAt(int row) const {
  return row >= 0 && std::size_t(row) < rows_.size() ? rows_[std::size_t(row)] : nullptr;
}

int VLFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int VLFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant VLFileListModel::data(const QModelIndex& index, int role) const {
  const auto file = fileAt(index.row());
  if (!file) return {};
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0: return QString::fromStdString(file->name());
      case 1: return QString::fromStdString(file->statusString());
      case 2: return file->showsProgress() ? QStringLiteral("%1 %").arg(int(file->progress() * 100.0)) : QString();
    }
  }
  if (role == Qt::ToolTipRole) return QString::fromStdString(file->path());
  return {};
}

QVariant VLFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0: return tr("Name");
    case 1: return tr("Status");
    case 2: return tr("Progress");
  }
  return {};
}

Qt::ItemFlags VLFileListModel::flags(const QModelIndex& index) const {
  const auto base = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
  return index.isValid() ? base | Qt::ItemIsDragEnabled : base;
}

QStringList VLFileListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

// Rows dragged out carry their files' URLs, so other programs (and this list) take them as files.
QMimeData* VLFileListModel::mimeData(const QModelIndexList& indexes) const {
  std::set<int> rows;
  for (const auto& index : indexes) rows.insert(index.row());
  QList<QUrl> urls;
  for (int row : rows)
    if (const auto file = fileAt(row)) urls << QUrl::fromLocalFile(QString::fromStdString(file->path()));
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

bool VLFileListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
  if (isInteractionDisabled && isInteractionDisabled()) return false;
  return !localPaths(data).empty();
}

bool VLFileListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  // Files already listed (rows dragged out and back) are not added twice: the processor skips them.
  processor_.addPaths(localPaths(data));
  reload();
  return true;
}

// --- window ----------------------------------------------------------------------------------

VLMainWindow::VLMainWindow(VLProcessor& processor, QWidget* parent) : QMainWindow(parent), processor_(processor) {
  setObjectName(QStringLiteral("VLMainWindow"));
  setWindowTitle(QStringLiteral("Velmora"));
  setAcceptDrops(true);
  setMinimumSize(640, 400);
  resize(900, 560);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(22, 22, 22, 16);

  model_ = new VLFileListModel(processor_, this);
  model_->isInteractionDisabled = [this] { return false; };
  table_ = new QTableView(central);
  table_->setObjectName(QStringLiteral("fileTable"));
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setDragEnabled(true);
  table_->setAcceptDrops(true);
  table_->setDropIndicatorShown(false);
  table_->setDragDropMode(QAbstractItemView::DragDrop);
  table_->setDefaultDropAction(Qt::CopyAction);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);

  emptyLabel_ = new QLabel(tr("Drop audio files or folders here, or use Add Files…"), central);
  emptyLabel_->setObjectName(QStringLiteral("emptyState"));
  emptyLabel_->setAlignment(Qt::AlignCenter);
  listStack_ = new QStackedWidget(central);
  listStack_->addWidget(emptyLabel_);
  listStack_->addWidget(table_);
  layout->addWidget(listStack_, 1);

  auto* controls = new QHBoxLayout;
  addFilesButton_ = new QPushButton(tr("Add Files…"), central);
  addFolderButton_ = new QPushButton(tr("Add Folder…"), central);
  templates_ = new QComboBox(central);
  templates_->setObjectName(QStringLiteral("templateChooser"));
  totals_ = new QLabel(central);
  totals_->setObjectName(QStringLiteral("totals"));
  startButton_ = new QPushButton(central);
  startButton_->setObjectName(QStringLiteral("startButton"));
  startButton_->setDefault(true);
  controls->addWidget(addFilesButton_);
  controls->addWidget(addFolderButton_);
  controls->addSpacing(16);
  controls->addWidget(new QLabel(tr("Template:"), central));
  controls->addWidget(templates_, 1);
  controls->addWidget(totals_);
  controls->addWidget(startButton_);
  layout->addLayout(controls);
  setCentralWidget(central);

  connect(addFilesButton_, &QPushButton::clicked, this, &VLMainWindow::addFiles);
  connect(addFolderButton_, &QPushButton::clicked, this, &VLMainWindow::addFolder);
  connect(startButton_, &QPushButton::clicked, this, &VLMainWindow::startOrCancel);
  connect(templates_, &QComboBox::activated, this, [this](int index) {
    auto& manager = vl::pipeline::VLTemplateManager::sharedManager();
    const auto& all = manager.templates();
    if (index >= 0 && std::size_t(index) < all.size()) manager.setSelectedTemplate(all[std::size_t(index)]);
  });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    listStack_->setCurrentWidget(model_->rowCount() ? static_cast<QWidget*>(table_) : emptyLabel_);
  });

  setTabOrder(table_, addFilesButton_);
  setTabOrder(addFilesButton_, addFolderButton_);
  setTabOrder(addFolderButton_, templates_);
  setTabOrder(templates_, startButton_);

  processor_.onChange = [self = QPointer<VLMainWindow>(this)] {
    if (self) self->refresh();
  };
  totalsObserver_ = processor_.notificationCenter().addObserver(
      vl::pipeline::kIncrementProcessedFileTotalsNotification,
      [this](const vl::pipeline::NotificationCenter::Notification& n) { incrementProcessedFileTotals(n.object); });
  buildMenus();
  fillTemplates();
  refresh();
}

VLMainWindow::~VLMainWindow() { processor_.notificationCenter().removeObserver(totalsObserver_); }

void VLMainWindow::incrementProcessedFileTotals(const std::any& object) {
  if (VLProcessedTotals(vl::pipeline::UserDefaults::standard()).incrementProcessedFileTotals(object)) refresh();
}

void VLMainWindow::resetGauges() {
  VLProcessedTotals(vl::pipeline::UserDefaults::standard()).reset();
  refresh();
}

void VLMainWindow::buildMenus() {
  auto add = [this](QMenu* menu, const QString& name, const QString& title, QList<QKeySequence> keys,
                    std::function<void()> run) {
    auto* action = menu->addAction(title);
    action->setObjectName(name);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [run] { run(); });
    return action;
  };
  QMenu* file = menuBar()->addMenu(tr("&File"));
  add(file, "addFiles", tr("Add Files…"), {QKeySequence::Open}, [this] { addFiles(); });
  add(file, "addFolder", tr("Add Folder…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}, [this] { addFolder(); });
  file->addSeparator();
  add(file, "quit", tr("Quit Velmora"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { close(); });
  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  add(edit, "remove", tr("Remove Selected Files"), {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)},
      [this] { removeSelectedFiles(); });
  add(edit, "selectAll", tr("Select All"), {QKeySequence::SelectAll}, [this] { table_->selectAll(); });
  QMenu* process = menuBar()->addMenu(tr("&Process"));
  add(process, "start", tr("Start / Cancel"), {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)},
      [this] { startOrCancel(); });
}

QAction* VLMainWindow::action(const QString& objectName) const { return findChild<QAction*>(objectName); }

void VLMainWindow::fillTemplates() {
  auto& manager = vl::pipeline::VLTemplateManager::sharedManager();
  templates_->clear();
  const auto selected = manager.selectedTemplate();
  for (const auto& t : manager.templates()) {
    templates_->addItem(QString::fromStdString(t->name.value_or(std::string())));
    if (t == selected) templates_->setCurrentIndex(templates_->count() - 1);
  }
}

void VLMainWindow::refresh() {
  if (model_->rowCount() != int(processor_.files().size())) model_->reload();
  startButton_->setText(QString::fromStdString(processor_.startButtonTitle()));
  startButton_->setEnabled(processor_.startButtonCancels() || processor_.canProcessFiles());
  templates_->setEnabled(!processor_.isProcessing());
  // The lifetime totals: files whole, decibels and peaks with one decimal in their compact form.
  const VLProcessedTotals totals(vl::pipeline::UserDefaults::standard());
  const auto count = [](std::int64_t value, unsigned precision) {
    return stringWithMetricUnit(std::uint64_t(std::max<std::int64_t>(0, value)), precision, QStringLiteral("0"));
  };
  totals_->setText(tr("%1 files processed · %2 dB adjusted · %3 peaks repaired")
                       .arg(count(totals.processedSongsTotal(), 0), count(totals.decibelTotal(), 1),
                            count(totals.clippedPeaksTotal(), 1)));
  totals_->setEnabled(!totals.isEmpty());
  listStack_->setCurrentWidget(model_->rowCount() ? static_cast<QWidget*>(table_) : emptyLabel_);
}

void VLMainWindow::addPaths(const QStringList& paths) {
  std::vector<std::string> list;
  for (const auto& p : paths) list.push_back(p.toStdString());
  processor_.addPaths(list);
  model_->reload();
  refresh();
}

void VLMainWindow::addFiles() {
  const QStringList paths = choosePaths ? choosePaths(false)
                                        : QFileDialog::getOpenFileNames(this, tr("Add Files"));
  if (!paths.isEmpty()) addPaths(paths);
}

void VLMainWindow::addFolder() {
  QStringList paths;
  if (choosePaths) {
    paths = choosePaths(true);
  } else {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Add Folder"));
    if (!folder.isEmpty()) paths << folder;
  }
  if (!paths.isEmpty()) addPaths(paths);
}

void VLMainWindow::startOrCancel() {
  if (processor_.startButtonCancels())
    processor_.cancel();
  else if (processor_.canProcessFiles())
    processor_.start();
  refresh();
}

void VLMainWindow::removeSelectedFiles() {
  std::vector<std::shared_ptr<VLFile>> selected;
  for (const auto& index : table_->selectionModel()->selectedRows())
    if (auto file = model_->fileAt(index.row())) selected.push_back(file);
  if (selected.empty()) return;
  // A file runs while the processor has a task for it.
  std::set<std::shared_ptr<VLFile>> busy;
  for (const auto& task : processor_.tasks()) busy.insert(task->file());
  std::vector<std::shared_ptr<VLFile>> running;
  std::vector<std::shared_ptr<VLFile>> keep;
  for (const auto& file : processor_.files()) {
    const bool isSelected = std::find(selected.begin(), selected.end(), file) != selected.end();
    const bool isBusy = busy.count(file) != 0;
    if (isSelected && isBusy) running.push_back(file);
    if (!isSelected) keep.push_back(file);
  }
  // The rows leave the list first, so a cancelled file is not taken again; then exactly the
  // running ones among them are cancelled.
  processor_.setFiles(std::move(keep));
  if (!running.empty()) processor_.cancelProcessingFiles(running);
  model_->reload();
  refresh();
}

void VLMainWindow::closeEvent(QCloseEvent* event) {
  if (shouldClose && !shouldClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

void VLMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!localPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void VLMainWindow::dropEvent(QDropEvent* event) {
  const auto paths = localPaths(event->mimeData());
  if (paths.empty()) return;
  processor_.addPaths(paths);
  model_->reload();
  refresh();
  event->acceptProposedAction();
}

}  // namespace vl::ui
