#pragma once

#include <vlui/ConfirmReplaceOriginals.h>
#include <vlui/ViewController.h>

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QMimeData;
class QPropertyAnimation;
class QParallelAnimationGroup;

namespace vl::pipeline {
class UserDefaults;
}

namespace vl::ui {

class VLRoundedButton;

// The output setup assistant: four pages laid over the whole content of the main window on which
// the user decides where processed files go and picks the backup or output folder. Every choice
// is stored at once, except replacing the originals, which is stored only once the warning sheet
// has been accepted.
class VL_EXPORT VLSetupViewController : public VLViewController {
  Q_OBJECT
 public:
  static VLSetupViewController* viewController();
  // The settings default to the application's standard defaults.
  explicit VLSetupViewController(std::shared_ptr<vl::pipeline::UserDefaults> defaults = {});
  ~VLSetupViewController() override;

  // Covers the container (following its size) and hides its other views. Nothing without one.
  void showInView(QWidget* container);
  // Shows the container's views again, fades out over 0.5 s, then leaves and calls onClose.
  void closeView();
  // Ends running slides and fades at once (tests never wait).
  void finishAnimations();

  // Called after the assistant has closed; its owner drops it here.
  std::function<void()> onClose;
  // The last page says where files go and takes them itself: files and folders dragged from
  // outside onto it go to the list (`onDrop`), and the assistant closes on the list. Whether the
  // list would take them now (`acceptsDrop`); without either nothing is taken.
  std::function<bool(const QMimeData*)> acceptsDrop;
  std::function<void(const QMimeData*)> onDrop;
  // Whether a drag of `data` from `source` (nullptr: from outside) is taken at this moment.
  bool takesDrop(const QMimeData* data, const QObject* source) const;

  // Pages 0 to 3; pages 1 and 2 come in a variant for replacing the originals ("a") and one
  // for the other choices ("b"), picked when the page is shown.
  long page() const { return page_; }
  std::vector<QWidget*> pageViews();
  unsigned long pageCount() { return static_cast<unsigned long>(pageViews().size()); }
  QString pageTitle();
  bool canShowPrevious() const { return page_ > 0; }
  QWidget* shownView() const { return shownView_; }
  QWidget* pageContainerView() const { return pageContainer_; }
  QWidget* pageView(const QString& name) const;
  VLRoundedButton* nextButton() const { return next_; }
  VLRoundedButton* previousButton() const { return previous_; }

  // The choice shown: replacing waits for the warning to be accepted before it is stored.
  bool replaceFiles() const;
  bool saveNextToInputFiles() const;
  bool saveToOuptputFolder() const;
  bool confirmedReplaceFiles() const { return confirmed_; }
  VLConfirmReplaceOriginalsWindowController* confirmationWC() const { return confirmation_; }

  void nextPage();
  void previousPage();
  // The sender's tag: 0 output folder, 1 next to the input files, 2 replace the originals.
  void selectOutputOption(std::int64_t tag);
  void selectBackupLocation();
  void selectOutputLocation();
  void showPage(long index, int direction);
  void showReplaceFilesConfirmation();

 signals:
  // The output choice changed (the replace/next-to/folder properties).
  void outputChoiceChanged();
  void pageChanged();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::int64_t shownOption() const;
  void outputOptionDidChange();
  void updateControls();
  QWidget* makeOptionsPage(bool replacing);
  QWidget* makeFolderPage(bool backup);
  void didClose();

  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
  long page_ = 0;
  bool confirmed_ = false;
  // Replacing chosen but not yet confirmed; the pages follow it.
  std::optional<std::int64_t> pendingOption_;
  QPointer<VLConfirmReplaceOriginalsWindowController> confirmation_;
  QPointer<QWidget> container_;
  std::vector<QPointer<QWidget>> hidden_;
  QPointer<QPropertyAnimation> fade_;
  QPointer<QParallelAnimationGroup> slide_;
  bool closing_ = false;
  QWidget* pageContainer_ = nullptr;
  QLabel* title_ = nullptr;
  VLRoundedButton* next_ = nullptr;
  VLRoundedButton* previous_ = nullptr;
  QPointer<QWidget> shownView_;
  QWidget* page1_ = nullptr;
  QWidget* page2a_ = nullptr;
  QWidget* page2b_ = nullptr;
  QWidget* page3a_ = nullptr;
  QWidget* page3b_ = nullptr;
  QWidget* page4_ = nullptr;
  std::vector<QButtonGroup*> optionGroups_;
  std::vector<QLabel*> folderLabels_;
  // The choice page's explanation, which follows the option shown.
  std::vector<QLabel*> optionTexts_;
  QMetaObject::Connection notifierConnection_;
};

}  // namespace vl::ui
