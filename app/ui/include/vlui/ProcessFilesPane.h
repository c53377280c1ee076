#pragma once

#include <vlui/ViewController.h>

#include <brvtoolkit/Foundation.h>
#include <vlplatform/Export.h>

#include <QPushButton>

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
}  // namespace vl::pipeline

namespace vl::ui {

class VLAudioFileSplitView;
class VLFileListModel;
class VLFileTableView;

// The names of the summary gauges' notifications.
inline constexpr const char* kSummaryGaugeResetNotification = "VLSummaryGaugeViewResetNotification";
inline constexpr const char* kSummaryGaugeUpdateNotification = "VLSummaryGaugeViewUpdateNotification";
inline constexpr const char* kSummaryGaugePopoverNotification = "VLSummaryGaugeViewPopoverNotification";

// One lifetime total: its value as text, empty while every total is 0 (and then disabled).
// Clicking it asks for its details popover.
class VL_EXPORT VLSummaryGaugePlace : public QPushButton {
  Q_OBJECT
 public:
  VLSummaryGaugePlace(const QString& identifier, const QString& title, QWidget* parent = nullptr);
  bool isEmpty() const { return empty_; }
  void setEmpty(bool empty);
  QString value() const { return value_; }
  void setValue(const QString& value);
  QString title() const { return title_; }

 private:
  void showText();
  QString title_;
  QString value_;
  bool empty_ = true;
};

// The "files" panel: the file list in its split view, the add and start buttons, the template
// choice and the three gauges of the lifetime totals (loudness change, repaired peaks, files).
class VL_EXPORT VLProcessAudioFilesViewController : public VLViewController {
  Q_OBJECT
 public:
  explicit VLProcessAudioFilesViewController(vl::pipeline::VLProcessor& processor, QObject* parent = nullptr);
  ~VLProcessAudioFilesViewController() override;

  vl::pipeline::VLProcessor& processor() const { return processor_; }
  VLFileTableView* filesTable() const { return filesTable_; }
  VLFileListModel* filesController() const { return filesController_; }
  VLAudioFileSplitView* splitView() const { return splitView_; }
  QPushButton* addButton() const { return addButton_; }
  QPushButton* addFolderButton() const { return addFolderButton_; }
  QPushButton* startButton() const { return startButton_; }
  QComboBox* templateChooser() const { return templates_; }
  VLSummaryGaugePlace* decibalsSummaryGauge() const { return decibels_; }
  VLSummaryGaugePlace* clippedPeaksSummaryGauge() const { return peaks_; }
  VLSummaryGaugePlace* processedSongsSummaryGauge() const { return songs_; }
  QFrame* gaugePopover() const { return popover_; }
  QString popoverGaugeIdentifier() const;

  // The lifetime totals, kept in the standard defaults.
  static std::optional<brv::Date> firstFileProcessedDate();
  static std::int64_t decibelTotal();
  static std::int64_t clippedPeaksTotal();
  static std::int64_t processedSongsTotal();

  // Colours the add and start buttons after the list: the one to press next has the focus.
  void updateButtons();
  bool addButtonHasFocus() const { return addFocus_; }
  bool startButtonHasFocus() const { return startFocus_; }
  void updateGauges();
  void resetGauges();
  void incrementProcessedFileTotals(const std::shared_ptr<vl::pipeline::VLProcessingInfo>& info);
  void showPopoverSummary(VLSummaryGaugePlace* gauge);
  void fillTemplates();

  // Asked where the popover opens: below the gauge while the update panel shows.
  std::function<bool()> isUpdatePanelVisible;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  vl::pipeline::VLProcessor& processor_;
  VLFileTableView* filesTable_ = nullptr;
  VLFileListModel* filesController_ = nullptr;
  VLAudioFileSplitView* splitView_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* addFolderButton_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QComboBox* templates_ = nullptr;
  VLSummaryGaugePlace* decibels_ = nullptr;
  VLSummaryGaugePlace* peaks_ = nullptr;
  VLSummaryGaugePlace* songs_ = nullptr;
  QFrame* popover_ = nullptr;
  QPointer<VLSummaryGaugePlace> popoverGauge_;
  bool addFocus_ = false;
  bool startFocus_ = false;
  std::vector<int> observers_;
};

}  // namespace vl::ui
