#pragma once

#include <vlui/RoundedButton.h>
#include <vlui/SummaryGauge.h>
#include <vlui/ViewController.h>
#include <vlui/WaveformView.h>

#include <brvtoolkit/Foundation.h>
#include <vlplatform/Export.h>

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;

namespace vl::pipeline {
class VLProcessor;
class VLProcessingInfo;
class VLFile;
}  // namespace vl::pipeline

namespace vl::ui {

class BatchBar;
class VLAudioFileSplitView;
class VLFileListModel;
class VLFileTableView;

// The names of the summary gauges' notifications (the gauge's own names).
inline constexpr const char* kSummaryGaugeResetNotification = "VLSummaryGaugeViewReset";
inline constexpr const char* kSummaryGaugeUpdateNotification = "VLSummaryGaugeViewUpdate";
inline constexpr const char* kSummaryGaugePopoverNotification = "VLSummaryGaugeViewPopover";

// The "files" panel: the file list in its split view with the two waveforms of the selected file
// below it, the add and start buttons, the template choice and the three gauges of the lifetime
// totals (loudness change, repaired peaks, files) with their details popover.
class VL_EXPORT VLProcessAudioFilesViewController : public VLViewController {
  Q_OBJECT
 public:
  explicit VLProcessAudioFilesViewController(vl::pipeline::VLProcessor& processor, QObject* parent = nullptr);
  ~VLProcessAudioFilesViewController() override;

  vl::pipeline::VLProcessor& processor() const { return processor_; }
  VLFileTableView* filesTable() const { return filesTable_; }
  VLFileListModel* filesController() const { return filesController_; }
  VLAudioFileSplitView* splitView() const { return splitView_; }
  VLRoundedButton* addButton() const { return addButton_; }
  VLRoundedButton* addFolderButton() const { return addFolderButton_; }
  VLRoundedButton* startButton() const { return startButton_; }
  QComboBox* templateChooser() const { return templates_; }
  // "12 of 300 files done · About 4 min left": the batch's count at the top left, with one bar
  // for the whole batch under it while it runs (none shows the bar hidden).
  QLabel* batchProgressLabel() const { return batchLabel_; }
  void showBatchProgress(const QString& text, std::optional<double> fraction);
  std::optional<double> batchBarFraction() const;
  // Where the waveforms go: "Select a file…" while no single row is selected.
  QLabel* infoMessage() const { return infoMessage_; }
  VLSummaryGaugeView* decibalsSummaryGauge() const { return decibels_; }
  VLSummaryGaugeView* clippedPeaksSummaryGauge() const { return peaks_; }
  VLSummaryGaugeView* processedSongsSummaryGauge() const { return songs_; }
  // The shown details popover (none before the first and after it closed) and its content.
  QFrame* gaugePopover() const { return popover_; }
  VLSummaryPopoverViewController* popoverController() const { return popoverContent_; }
  QString popoverGaugeIdentifier() const;
  // The gauge's role name: "decibalsSummaryGauge", "clippedPeaksSummaryGauge" or
  // "processedSongsSummaryGauge"; empty for any other view.
  QString gaugeIdentifier(const VLSummaryGaugeView* gauge) const;

  // The waveforms of the selected file: the input on the left, the result on the right.
  VLWaveformViewController* waveformController() const { return waveformController_; }
  std::shared_ptr<vl::pipeline::VLFile> waveformFile() const { return waveformFile_; }
  // Shows the file's waveforms (none clears them); the same file again reloads the result.
  void setWaveformFile(const std::shared_ptr<vl::pipeline::VLFile>& file);

  // The lifetime totals, kept in the standard defaults.
  static std::optional<brv::Date> firstFileProcessedDate();
  static std::int64_t decibelTotal();
  static std::int64_t clippedPeaksTotal();
  static std::int64_t processedSongsTotal();
  static VLSummaryTotals summaryTotals();

  // Colours the add and start buttons after the list: the one to press next has the focus.
  void updateButtons();
  bool addButtonHasFocus() const { return addFocus_; }
  bool startButtonHasFocus() const { return startFocus_; }
  void updateGauges();
  void resetGauges();
  void incrementProcessedFileTotals(const std::shared_ptr<vl::pipeline::VLProcessingInfo>& info);
  void showPopoverSummary(VLSummaryGaugeView* gauge);
  void closePopover();
  void fillTemplates();

  // Asked where the popover opens: below the gauge while the update panel shows.
  std::function<bool()> isUpdatePanelVisible;
  // The name the popover's sentence gives the application.
  QString applicationName = QStringLiteral("Velmora");

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  // Closes the popover when the user works outside it (a press elsewhere, Escape).
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // The popover's reset button: the window asks and resets.
  void resetTotalsRequested();

 private:
  vl::pipeline::VLProcessor& processor_;
  VLFileTableView* filesTable_ = nullptr;
  VLFileListModel* filesController_ = nullptr;
  VLAudioFileSplitView* splitView_ = nullptr;
  VLRoundedButton* addButton_ = nullptr;
  VLRoundedButton* addFolderButton_ = nullptr;
  VLRoundedButton* startButton_ = nullptr;
  QComboBox* templates_ = nullptr;
  QLabel* batchLabel_ = nullptr;
  BatchBar* batchBar_ = nullptr;
  QLabel* infoMessage_ = nullptr;
  VLSummaryGaugeView* decibels_ = nullptr;
  VLSummaryGaugeView* peaks_ = nullptr;
  VLSummaryGaugeView* songs_ = nullptr;
  QPointer<QFrame> popover_;
  QPointer<VLSummaryPopoverViewController> popoverContent_;
  QPointer<VLSummaryGaugeView> popoverGauge_;
  VLWaveformViewController* waveformController_ = nullptr;
  std::shared_ptr<vl::pipeline::VLFile> waveformFile_;
  bool addFocus_ = false;
  bool startFocus_ = false;
  std::vector<int> observers_;
};

}  // namespace vl::ui
