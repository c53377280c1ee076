/*
 * Builds the pane that lists audio files for a batch: progress and lifetime-total gauges on top,
 * the list with the selected file's two waveforms in the middle, add, template and start controls
 * below. Gauge clicks and changes of the totals travel as notifications to observers that the
 * constructor registers and the destructor removes. The totals are read anew through
 * VLProcessedTotals over the standard user defaults at each use, so the gauges and the popover
 * draw on the same stored numbers. The widgets exist only once loadView has run, and the update
 * methods return early until then. One popover at a time is open, described by three members that
 * are set and cleared together, and an application-wide event filter closes it.
 */
#include <vlui/ProcessFilesPane.h>
#include <vlui/ProcessedTotals.h>

#include <vlui/Colors.h>
#include <vlui/FileList.h>
#include <vlui/FileNames.h>
#include <vlui/Fonts.h>
#include <vlui/PopupButton.h>
#include <vlui/Utilities.h>

#include <vlpipeline/FileItem.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/UserDefaults.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace vl::ui {

using vl::pipeline::NotificationCenter;
using vl::pipeline::UserDefaults;

namespace {

// The colours of the two buttons: the button to press next is white with smokey-blue text.
void colour(VLRoundedButton* button, bool focus) {
  button->setFillColor(focus ? ColorConstructors::whiteColor() : VLColors::buttonBackgroundColor());
  button->setTextColor(focus ? VLColors::decoratorSmokeyBlueColor() : VLColors::defaultTextColor());
  button->setHighlightedTextColor(focus ? ColorConstructors::blackColor() : VLColors::defaultTextColorHighlighted());
}

// The width is only a minimum, so a longer translated title can widen the button, while the fixed
// height keeps the row of controls even. The parent owns the result.
VLRoundedButton* makeButton(const QString& title, const char* name, QWidget* parent) {
  auto* button = new VLRoundedButton(title, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFont(jostFont(JostFace::Medium, 14));
  button->setMinimumWidth(130);
  button->setFixedHeight(36);
  return button;
}

// The info view under the list: the two waveforms of the selected file side by side.
class InfoView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Paints only the background; the waveforms or the message are child widgets and draw themselves
  // on top.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), VLColors::tableDataRowColorBackground());
  }
};

}  // namespace

// The batch's one bar: the part done of all its files, running files counted by their progress.
class BatchBar : public QWidget {
 public:
  using QWidget::QWidget;
  // Values outside 0 to 1 are pulled to the nearer end, so 1.2 shows as a full bar and the filled
  // part cannot run past the track.
  void setFraction(double fraction) {
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    update();
  }
  double fraction() const { return fraction_; }

 protected:
  // The whole track is drawn first and the done part over it from the left: at a width of 200 and
  // a fraction of 0.25 the filled part is 50 wide. The corner radius of 3 is half the height of 6
  // that loadView gives the bar, which makes the ends round.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    painter.setBrush(VLColors::tableSeparatorColor());
    painter.drawRoundedRect(track, 3, 3);
    painter.setBrush(VLColors::decoratorBabyBlueColor());
    painter.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * fraction_, track.height())), 3, 3);
  }

 private:
  double fraction_ = 0;
};

namespace {

// The returned widget has no parent yet, so the caller has to place it in one. The label goes back
// through the message argument and remains owned by the widget.
QWidget* makeInfoView(VLWaveformViewController* controller, QLabel** message) {
  auto* info = new InfoView;
  info->setObjectName(QStringLiteral("infoView"));
  auto* stack = new QStackedLayout(info);
  // The two waveforms side by side, their badges inside their top outer corners.
  auto* views = new QWidget(info);
  views->setObjectName(QStringLiteral("waveformViews"));
  auto* layout = new QHBoxLayout(views);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(16);
  auto* input = new VLWaveformView(views);
  input->setObjectName(QStringLiteral("waveformView"));
  auto* result = new VLWaveformView(views);
  result->setObjectName(QStringLiteral("waveformView2"));
  layout->addWidget(input, 1);
  layout->addWidget(result, 1);
  controller->setWaveformViews(input, result);
  // Until one file is selected the area says what it is for.
  auto* label = new QLabel(QObject::tr("Select a file in the list to see its sound before and after processing."), info);
  label->setObjectName(QStringLiteral("infoMessage"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(jostFont(JostFace::Book, 14));
  // The label hands out its palette as read-only, so a copy is changed and set back.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, VLColors::placeholderTextColor());
  label->setPalette(palette);
  stack->addWidget(views);
  stack->addWidget(label);
  // A stacked layout makes the first widget added its current one, so the message has to be chosen
  // explicitly.
  stack->setCurrentWidget(label);
  // The info widget is the connection's context: the lambda uses the stack and both pages, which
  // are its children, so the connection must end when it is destroyed.
  QObject::connect(controller, &VLWaveformViewController::fileChanged, info, [controller, stack, views, label] {
    stack->setCurrentWidget(controller->file() ? views : label);
  });
  *message = label;
  return info;
}

// Turns a stored instant into the user's calendar day. The zone matters: 23:30 UTC already belongs
// to the next day at UTC+2.
QDate localDate(const brv::Date& date) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date();
}

}  // namespace

// --- pane ------------------------------------------------------------------------------------

VLProcessAudioFilesViewController::VLProcessAudioFilesViewController(vl::pipeline::VLProcessor& processor, QObject* parent)
    : VLViewController(parent), processor_(processor) {
  waveformController_ = new VLWaveformViewController(this);
  auto& center = NotificationCenter::defaultCenter();
  // Each token is kept because the callbacks hold this object and have to be removed before it is
  // gone.
  observers_.push_back(center.addObserver(kSummaryGaugeResetNotification, [this](const auto&) { resetGauges(); }));
  observers_.push_back(center.addObserver(vl::pipeline::kIncrementProcessedFileTotalsNotification, [this](const auto& n) {
    // Any other object is ignored.
    if (const auto* info = std::any_cast<std::shared_ptr<vl::pipeline::VLProcessingInfo>>(&n.object))
      incrementProcessedFileTotals(*info);
  }));
  observers_.push_back(center.addObserver(kSummaryGaugePopoverNotification, [this](const auto& n) {
    // The cast gives null unless the posted object is exactly a VLSummaryGaugeView pointer, the
    // type the gauges' click handler in loadView posts.
    if (const auto* gauge = std::any_cast<VLSummaryGaugeView*>(&n.object)) showPopoverSummary(*gauge);
  }));
  // The shown popover's sentence follows the totals.
  observers_.push_back(center.addObserver(kSummaryGaugeUpdateNotification, [this](const auto&) {
    // The content pointer is null while no popover is open, so an update then changes nothing
    // here.
    if (popoverContent_) popoverContent_->updatePopoverSummary(summaryTotals(), applicationName);
  }));
}

VLProcessAudioFilesViewController::~VLProcessAudioFilesViewController() {
  // The notification center outlives this object, and a callback left behind would run on a
  // destroyed controller.
  for (int token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
  // The application object may already be gone at exit. Removing a filter that is not installed
  // does nothing, so it does not matter whether a popover is open.
  if (qApp) qApp->removeEventFilter(this);
}

// Creates the widgets and stores them in members, while the pane owns them as their parent. Gauge
// values and the colours of the add and start buttons are left to viewDidLoad, and the start
// button has no title yet.
QWidget* VLProcessAudioFilesViewController::loadView() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("files"));
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(22, 16, 22, 16);
  layout->setSpacing(14);

  filesController_ = new VLFileListModel(processor_, pane);
  filesTable_ = new VLFileTableView;
  splitView_ = new VLAudioFileSplitView(filesTable_, makeInfoView(waveformController_, &infoMessage_), pane);
  filesTable_->setSplitView(splitView_);
  filesTable_->setFileModel(filesController_);

  // The lifetime totals over the list, at its right.
  auto* totals = new QHBoxLayout;
  totals->setSpacing(16);
  // At the left, across from the totals: how far the batch is, in words and as one bar.
  auto* batch = new QVBoxLayout;
  batch->setSpacing(8);
  batch->addStretch(1);
  batchLabel_ = new QLabel(pane);
  batchLabel_->setObjectName(QStringLiteral("batchProgress"));
  batchLabel_->setFont(jostFont(JostFace::Medium, 16));
  batchLabel_->setWordWrap(true);
  // With the horizontal size ignored, a long text wraps within the space it is given instead of
  // pushing the gauges aside or widening the window.
  batchLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  batchBar_ = new BatchBar(pane);
  batchBar_->setObjectName(QStringLiteral("batchProgressBar"));
  batchBar_->setFixedHeight(6);
  // Stays hidden until showBatchProgress is given a fraction.
  batchBar_->hide();
  batch->addWidget(batchLabel_);
  // The bar keeps to the width of a long line of text however wide the window.
  auto* barRow = new QHBoxLayout;
  // The stretch of 3 against 1 gives the bar about three quarters of its row.
  barRow->addWidget(batchBar_, 3);
  barRow->addStretch(1);
  batch->addLayout(barRow);
  batch->addStretch(1);
  totals->addLayout(batch, 1);
  totals->addSpacing(8);
  // Each slot is the address of the member that receives the new gauge. The identifiers are the
  // same strings gaugeIdentifier returns, so the two places have to change together.
  const struct {
    VLSummaryGaugeView** slot;
    const char* identifier;
    QString description;
  } gauges[] = {
      {&decibels_, "decibalsSummaryGauge", tr("dB adjusted")},
      {&peaks_, "clippedPeaksSummaryGauge", tr("peaks repaired")},
      {&songs_, "processedSongsSummaryGauge", tr("files processed")},
  };
  for (const auto& g : gauges) {
    auto* gauge = new VLSummaryGaugeView(pane);
    gauge->setObjectName(QString::fromLatin1(g.identifier));
    gauge->setGaugeDescription(g.description);
    gauge->setFixedSize(96, 96);
    *g.slot = gauge;
    totals->addWidget(gauge);
    // The gauge asks; whoever listens (this pane) opens or closes the popover.
    connect(gauge, &VLSummaryGaugeView::popoverRequested, pane, [](VLSummaryGaugeView* clicked) {
      // Arrives at the constructor's observer, which calls showPopoverSummary with the clicked
      // gauge.
      NotificationCenter::defaultCenter().post(kSummaryGaugePopoverNotification, clicked);
    });
  }
  layout->addLayout(totals);
  layout->addWidget(splitView_, 1);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(12);
  addButton_ = makeButton(tr("Add Files"), "addButton", pane);
  addFolderButton_ = makeButton(tr("Add Folders"), "addFolderButton", pane);
  templates_ = new VLPopupButton(pane);
  templates_->setObjectName(QStringLiteral("templateChooser"));
  templates_->setMinimumWidth(140);
  startButton_ = makeButton(QString(), "startButton", pane);
  startButton_->setProperty("tag", 10);
  startButton_->setContextMenuPolicy(Qt::NoContextMenu);
  // Coloured once here, because updateButtons recolours only the add and start buttons.
  colour(addFolderButton_, false);
  controls->addWidget(addButton_);
  controls->addWidget(addFolderButton_);
  controls->addSpacing(12);
  controls->addWidget(new QLabel(tr("Template:"), pane));
  controls->addWidget(templates_);
  controls->addStretch(1);
  controls->addWidget(startButton_);
  layout->addLayout(controls);

  // This signal comes only from a choice by the user, so the index set in fillTemplates is not
  // written back to the manager. The index counts in the manager's list as it is now; the range
  // check covers a list that has become shorter since the popup was filled.
  connect(templates_, &QComboBox::activated, pane, [](int index) {
    auto& manager = vl::pipeline::VLTemplateManager::sharedManager();
    const auto& all = manager.templates();
    if (index >= 0 && std::size_t(index) < all.size()) manager.setSelectedTemplate(all[std::size_t(index)]);
  });
  // Each call puts its second widget right after its first, so the pairs have to be given in order
  // from the start of the chain to its end.
  QWidget::setTabOrder(decibels_, peaks_);
  QWidget::setTabOrder(peaks_, songs_);
  QWidget::setTabOrder(songs_, filesTable_);
  QWidget::setTabOrder(filesTable_, addButton_);
  QWidget::setTabOrder(addButton_, addFolderButton_);
  QWidget::setTabOrder(addFolderButton_, templates_);
  QWidget::setTabOrder(templates_, startButton_);

  fillTemplates();
  return pane;
}

void VLProcessAudioFilesViewController::viewDidLoad() {
  updateGauges();
  updateButtons();
}

// Rebuilds the popup from the manager's list and marks the selected template. Before loadView
// there is no popup and the call returns.
void VLProcessAudioFilesViewController::fillTemplates() {
  if (!templates_) return;
  auto& manager = vl::pipeline::VLTemplateManager::sharedManager();
  templates_->clear();
  const auto selected = manager.selectedTemplate();
  for (const auto& t : manager.templates()) {
    // A template without a name still gets an entry, as the popup's positions must match those in
    // the manager's list.
    templates_->addItem(QString::fromStdString(t->name.value_or(std::string())));
    // The list in the application's face, the user's own templates as the built-in ones.
    templates_->setItemData(templates_->count() - 1, jostFont(JostFace::Book, 14), Qt::FontRole);
    // The description the user wrote for it shows where the template is chosen.
    if (t->info && !t->info->empty())
      templates_->setItemData(templates_->count() - 1, QString::fromStdString(*t->info), Qt::ToolTipRole);
    if (t == selected) templates_->setCurrentIndex(templates_->count() - 1);
  }
}

std::optional<brv::Date> VLProcessAudioFilesViewController::firstFileProcessedDate() {
  return VLProcessedTotals(UserDefaults::standard()).firstFileProcessedDate();
}
std::int64_t VLProcessAudioFilesViewController::decibelTotal() {
  return VLProcessedTotals(UserDefaults::standard()).decibelTotal();
}
std::int64_t VLProcessAudioFilesViewController::clippedPeaksTotal() {
  return VLProcessedTotals(UserDefaults::standard()).clippedPeaksTotal();
}
std::int64_t VLProcessAudioFilesViewController::processedSongsTotal() {
  return VLProcessedTotals(UserDefaults::standard()).processedSongsTotal();
}

// Gathers one snapshot for the popover's sentence. The date is left unset when no first processing
// date is stored.
VLSummaryTotals VLProcessAudioFilesViewController::summaryTotals() {
  VLSummaryTotals totals;
  totals.filesProcessed = processedSongsTotal();
  totals.decibelAdjustment = double(decibelTotal());
  totals.peaksClipped = clippedPeaksTotal();
  if (const auto date = firstFileProcessedDate()) totals.firstFileProcessed = localDate(*date);
  return totals;
}

// At most one button is highlighted: add for an empty list, start for a list that can be processed
// now. With three files and a batch running, neither is.
void VLProcessAudioFilesViewController::updateButtons() {
  if (!isViewLoaded()) return;
  const std::size_t n = processor_.files().size();
  addFocus_ = n == 0;
  startFocus_ = n > 0 && !processor_.isProcessing() && processor_.canProcessFiles();
  colour(addButton_, addFocus_);
  colour(startButton_, startFocus_);
}

void VLProcessAudioFilesViewController::updateGauges() {
  if (!isViewLoaded()) return;
  const std::int64_t decibels = decibelTotal(), peaks = clippedPeaksTotal(), files = processedSongsTotal();
  // The three gauges share one empty state. With five files processed and no peaks repaired, the
  // peaks gauge is still enabled.
  const bool empty = decibels == 0 && peaks == 0 && files == 0;
  const struct {
    VLSummaryGaugeView* gauge;
    std::int64_t total;
    int precision;
  } gauges[] = {{decibels_, decibels, 1}, {peaks_, peaks, 1}, {songs_, files, 0}};
  for (const auto& g : gauges) {
    g.gauge->setEmpty(empty);
    g.gauge->setEnabledGauge(!empty);
    // The total is raised to at least 0 before it becomes unsigned, since -3 would otherwise turn
    // into 18446744073709551613.
    g.gauge->setGaugeValueString(
        stringWithMetricUnit(std::uint64_t(std::max<std::int64_t>(0, g.total)), unsigned(g.precision), QStringLiteral("0")));
    g.gauge->update();
  }
}

void VLProcessAudioFilesViewController::incrementProcessedFileTotals(
    const std::shared_ptr<vl::pipeline::VLProcessingInfo>& info) {
  // The gauges are redrawn only when the totals report that the info was counted.
  if (VLProcessedTotals(UserDefaults::standard()).incrementProcessedFileTotals(std::any(info))) updateGauges();
}

// The totals are reset first because updateGauges reads them back from the store.
void VLProcessAudioFilesViewController::resetGauges() {
  VLProcessedTotals(UserDefaults::standard()).reset();
  updateGauges();
  closePopover();
}

// Compares by pointer and answers with an empty string for null or for a gauge that is not one of
// this pane's three; showPopoverSummary relies on that to turn such a gauge away.
QString VLProcessAudioFilesViewController::gaugeIdentifier(const VLSummaryGaugeView* gauge) const {
  if (!gauge) return {};
  if (gauge == decibels_) return QStringLiteral("decibalsSummaryGauge");
  if (gauge == peaks_) return QStringLiteral("clippedPeaksSummaryGauge");
  if (gauge == songs_) return QStringLiteral("processedSongsSummaryGauge");
  return {};
}

QString VLProcessAudioFilesViewController::popoverGaugeIdentifier() const {
  return popover_ && popover_->isVisible() ? gaugeIdentifier(popoverGauge_) : QString();
}

// Can be called with nothing open. The popover is hidden at once but deleted later, because the
// call may come from a signal or event of its own content, whose code is still running.
void VLProcessAudioFilesViewController::closePopover() {
  if (qApp) qApp->removeEventFilter(this);
  if (popover_) {
    popover_->hide();
    popover_->deleteLater();
  }
  popover_ = nullptr;
  popoverContent_ = nullptr;
  popoverGauge_ = nullptr;
}

// Opens the summary for one gauge, or closes it when that gauge's popover is already showing. The
// steps depend on each other: the content is filled before the height is measured, and the height
// is needed to place the frame.
void VLProcessAudioFilesViewController::showPopoverSummary(VLSummaryGaugeView* gauge) {
  const QString identifier = gaugeIdentifier(gauge);
  if (identifier.isEmpty() || !isViewLoaded()) return;
  if (popover_ && popover_->isVisible() && popoverGauge_ == gauge) {
    closePopover();  // a second click closes
    return;
  }
  // Also removes a popover that belongs to another gauge.
  closePopover();

  // A new popover for each opening, over the window's content, anchored to the gauge.
  QWidget* host = view()->window();
  // A child of the window rather than a window of its own, so it is clipped to the host and has to
  // be positioned within it.
  auto* frame = new QFrame(host);
  frame->setObjectName(QStringLiteral("gaugePopover"));
  frame->setFixedWidth(300);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  auto* root = new VLPopoverRootView(frame);
  frameLayout->addWidget(root);
  auto* rootLayout = new QVBoxLayout(root);
  rootLayout->setContentsMargins(12, 10, 12, 10);
  auto* content = new VLSummaryPopoverViewController(root);
  content->setObjectName(QStringLiteral("gaugeSummary"));
  content->gaugeView = gauge;
  content->gaugeIdentifier = identifier;
  rootLayout->addWidget(content);
  // The popover only passes the request on; the totals are reset in resetGauges.
  connect(content, &VLSummaryPopoverViewController::resetRequested, this,
          &VLProcessAudioFilesViewController::resetTotalsRequested);
  content->updatePopoverSummary(summaryTotals(), applicationName);
  // A wrapped sentence's height depends on its width: the popover takes the height its layout
  // asks for at the popover's width (its plain size hint cut the first and last lines).
  frame->adjustSize();
  const int height = frameLayout->hasHeightForWidth() ? frameLayout->totalHeightForWidth(frame->width())
                                                      : frame->sizeHint().height();
  frame->setFixedHeight(std::max(height, frame->minimumSizeHint().height()));
  // Applies the layout now, so the content has its final geometry before the frame is shown.
  frameLayout->activate();

  // At the gauge's lower edge while the update panel shows, else at its upper edge; an edge
  // without room gives way to the other.
  const QRect anchor(gauge->mapTo(host, QPoint(0, 0)), gauge->size());
  // The callback is optional; when it is not set, the update panel counts as hidden.
  const bool below = isUpdatePanelVisible && isUpdatePanelVisible();
  // Leaves a gap of 6 on either side. A gauge of 96 by 96 at (500, 100) has its centre at x 547,
  // so a frame 300 wide starts at 397. Its bottom() is 195, the last row inside, which is why 7 is
  // added: the frame starts at 202. With a height of 120 the upper place would be at -26, so the
  // lower one is taken instead.
  const QPoint above(anchor.center().x() - frame->width() / 2, anchor.top() - frame->height() - 6);
  const QPoint under(above.x(), anchor.bottom() + 7);
  QPoint at = below ? under : above;
  if (at.y() < 0 || at.y() + frame->height() > host->height()) at.setY((below ? above : under).y());
  // Keeps a margin of 4 at the sides. The inner maximum keeps the upper limit from falling below
  // the lower one, which clamp requires: a host 280 wide would give -24.
  at.setX(std::clamp(at.x(), 4, std::max(4, host->width() - frame->width() - 4)));
  frame->move(at);
  frame->raise();
  frame->show();

  // The members are set before the notification below, as its observer updates the popover through
  // popoverContent_.
  popover_ = frame;
  popoverContent_ = content;
  popoverGauge_ = gauge;
  // Installed on the application, so that presses and keys aimed at other widgets are seen too.
  qApp->installEventFilter(this);
  NotificationCenter::defaultCenter().post(kSummaryGaugeUpdateNotification);
}

// A press outside closes the popover but is passed on, so the same click still acts on what lies
// beneath. Escape is consumed and does nothing else.
bool VLProcessAudioFilesViewController::eventFilter(QObject* watched, QEvent* event) {
  if (!popover_ || !popover_->isVisible()) return VLViewController::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress) {
    // Presses inside the popover are its own; a press on its gauge is the gauge's toggle. The
    // place decides, as an ignored press travels on to the parents.
    if (qobject_cast<QWidget*>(watched)) {
      // Qt delivers a press to the native window object before the widget, and only the widget's
      // delivery is judged. Global coordinates allow a comparison with the popover and the gauge
      // whichever widget received it.
      const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      const auto inside = [&at](QWidget* w) { return w && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(at); };
      // Closing on a press on the gauge would let the gauge's own request open the popover again,
      // and a second click could never close it.
      if (!inside(popover_) && !inside(popoverGauge_)) closePopover();
    }
  } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    closePopover();
    return true;
  }
  return VLViewController::eventFilter(watched, event);
}

// Without a fraction the bar is hidden and the text stands alone.
void VLProcessAudioFilesViewController::showBatchProgress(const QString& text, std::optional<double> fraction) {
  if (!isViewLoaded()) return;
  if (batchLabel_->text() != text) batchLabel_->setText(text);
  batchBar_->setVisible(fraction.has_value());
  if (fraction) batchBar_->setFraction(*fraction);
}

std::optional<double> VLProcessAudioFilesViewController::batchBarFraction() const {
  // Asks whether the bar itself was hidden, not whether it is on screen, so the fraction is also
  // reported while the window is not shown.
  if (!batchBar_ || batchBar_->isHidden()) return std::nullopt;
  return batchBar_->fraction();
}

// Passes the waveform controller a description made from the file's state at this moment; later
// changes to the file need another call. Null clears the view, which brings back the message.
void VLProcessAudioFilesViewController::setWaveformFile(const std::shared_ptr<vl::pipeline::VLFile>& file) {
  waveformFile_ = file;
  if (!file) {
    waveformController_->setFile(std::nullopt);
    return;
  }
  // Named by the files' own bytes: a name that is not UTF-8 still names its file.
  VLWaveformFile shown{fileNameFromNative(file->path()), fileNameFromNative(file->resultPath), std::nullopt};
  if (file->processingInfo) shown.fixedPeakLocations = file->processingInfo->fixedPeakLocations;
  // A failed file with error 1 counts as processed earlier and gets no failure text; other
  // failures and protected files carry their status text.
  shown.processedEarlier = file->status() == vl::pipeline::VLFile::Failed && file->error == 1;
  const auto status = file->status();
  if (!shown.processedEarlier && (status == vl::pipeline::VLFile::Failed || status == vl::pipeline::VLFile::DrmProtected))
    shown.failure = QString::fromStdString(file->statusString());
  // The result took the original's name and the original went to the backup folder: BEFORE shows
  // it from there, not the result at the row's name.
  if (status == vl::pipeline::VLFile::Finished && file->backupPath && !file->backupPath->empty() &&
      file->resultPath == file->path())
    shown.originalPath = QString::fromStdString(*file->backupPath);
  waveformController_->setFile(std::move(shown));
}

}  // namespace vl::ui
